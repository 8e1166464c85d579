// What a profiling session needs of its debuggee: the events of the debug loop, closing the
// target, where addresses lie, and the sampler's access to the target's threads and memory. The
// debuggee controller of the windows build implements it; tests script a fake.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/profiling_data.h"

namespace quarvel {

// An open handle of the target's process or of one of its threads; 0 = none.
using TTargetHandle = uintptr_t;

// One tracked thread of the target. The record never closes its handle.
struct TDebugThread {
  TTargetHandle Handle = 0;
  uint32_t ThreadId = 0;
  // CRC of the register state at the thread's last Monte-Carlo sample: a thread whose state has
  // not changed since has not run, and its sample is dropped. Touched only by the sampler.
  uint32_t LastContextCrc = 0;
};

// Size of the register state the Monte-Carlo sampler compares: the x86 context record from the
// floating-point save area up to and including SegSs.
inline constexpr size_t kContextStateSize = 176;

struct TSampleContext {
  uint32_t Eip = 0;
  uint32_t Esp = 0;
  // Filled only by a full read, in the layout of the x86 context record (floating-point save
  // area, SegGs, SegFs, SegEs, SegDs, Edi, Esi, Ebx, Edx, Ecx, Eax, Ebp, Eip, SegCs, EFlags, Esp,
  // SegSs).
  std::array<uint8_t, kContextStateSize> State{};
};

// The sampler's access to the target. Called on the sampler's thread under the sampling lock, and
// on the user-interface thread for breakpoint samples; the thread list changes only under the
// same lock.
class TSampleTarget {
 public:
  virtual ~TSampleTarget() = default;
  virtual TTargetHandle MainThread() const = 0;
  // The tracked threads (Monte-Carlo mode only; empty otherwise).
  virtual int32_t ThreadCount() const = 0;
  virtual TDebugThread& Threads(int32_t index) = 0;
  virtual bool SuspendThread(TTargetHandle thread) = 0;
  virtual void ResumeThread(TTargetHandle thread) = 0;
  // full: every register and the state bytes; otherwise the control registers only.
  virtual bool ReadContext(TTargetHandle thread, bool full, TSampleContext& context) = 0;
  // All of size bytes or nothing, like the system's process-memory read.
  virtual bool ReadMemory(uint32_t address, void* buffer, uint32_t size) = 0;
  // Whether a thread with that id currently belongs to the target process.
  virtual bool IsTargetThread(uint32_t threadId) = 0;
  // Opens a thread for suspend, resume and context reads; 0 when that fails.
  virtual TTargetHandle OpenThread(uint32_t threadId) = 0;
  virtual void CloseThread(TTargetHandle thread) = 0;
};

class TDebuggee : public TLocator, public TSampleTarget {
 public:
  // Bound by the session; all are called on the user-interface thread from DebugLoop.
  std::function<void()> OnTick;                                 // before every wait once started
  std::function<void()> OnProcessCreated;                       // once, when the process exists
  std::function<void(uint32_t threadId)> OnBreakpoint;          // every breakpoint of the target
  std::function<void(const std::string& text)> OnDebugString;   // every non-empty debug string

  // Runs the debug-event loop until the target has ended.
  virtual void DebugLoop(uint32_t timeoutMs) = 0;
  // Closes the target (asks, then terminates) and its handles; safe to call more than once.
  virtual void Terminate() = 0;
  virtual bool Exited() const = 0;
  virtual uint32_t ImageBase() const = 0;
  virtual TTargetHandle ProcessHandle() const = 0;
  // The unit code ranges of the executable as code offsets (from 0x1000 bytes after the image
  // base); both empty when it has no debug information.
  virtual void UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) = 0;
  // Frees the executable's debug information; Locate and UnitRanges load it again when needed.
  virtual void ReleaseMainInfo() = 0;
};

}  // namespace quarvel
