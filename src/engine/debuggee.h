// What a profiling session needs of its debuggee: the events of the debug loop, closing the
// target, where addresses lie, and the sampler's access to the target's threads and memory. The
// debuggee controller of the windows build implements it; tests script a fake.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/profiling_data.h"
#include "engine/stack_walk.h"

namespace quarvel {

// An open handle of the target's process or of one of its threads; 0 = none.
using TTargetHandle = uintptr_t;

// One thread of the target as the sampler sees it. Records are shared: the debuggee's thread list
// holds one while the thread exists, and a sample under way holds the record it picked, so the
// record and the handle it owns outlive the thread's exit event until the last sample using them
// is done. The debuggee's records close their handle when they go.
struct TDebugThread {
  TDebugThread() = default;
  TDebugThread(TTargetHandle handle, uint32_t threadId) : Handle(handle), ThreadId(threadId) {}
  virtual ~TDebugThread() = default;
  TDebugThread(const TDebugThread&) = delete;
  TDebugThread& operator=(const TDebugThread&) = delete;

  const TTargetHandle Handle = 0;
  const uint32_t ThreadId = 0;
  // CRC of the register state at the thread's last Monte-Carlo sample: a thread whose state has
  // not changed since has not run, and its sample is dropped. Timer and breakpoint samples may
  // touch it at the same moment.
  std::atomic<uint32_t> LastContextCrc{0};
  // The base (upper end) of the thread's stack, read once by its first sample; 0 before that,
  // kUnknownStackBase when it could not be read. Timer and breakpoint samples may touch it at the
  // same moment.
  std::atomic<uint64_t> StackBase{0};
  static constexpr uint64_t kUnknownStackBase = 1;
};
using TThreadRef = std::shared_ptr<TDebugThread>;

// Size of the register state the Monte-Carlo sampler compares: the x86 context record from the
// floating-point save area up to and including SegSs.
inline constexpr size_t kContextStateSize = 176;

struct TSampleContext {
  // A thread of a 64-bit target: X64Regs hold its integer registers, for the unwinder.
  bool X64 = false;
  uint64_t Ip = 0;                     // the instruction pointer (EIP or RIP)
  uint64_t Sp = 0;                     // the stack pointer
  uint64_t Fp = 0;                     // the frame pointer (EBP or RBP)
  std::array<uint64_t, 16> X64Regs{};  // by TX64Register
  // Filled only by a full read. Of a 32-bit thread: the layout of the x86 context record
  // (floating-point save area, SegGs, SegFs, SegEs, SegDs, Edi, Esi, Ebx, Edx, Ecx, Eax, Ebp, Eip,
  // SegCs, EFlags, Esp, SegSs). Of a 64-bit thread: the integer registers, RIP and the flags.
  std::array<uint8_t, kContextStateSize> State{};
};

// The sampler's access to the target. Called on the sampler's thread and, for breakpoint samples,
// on the user-interface thread, possibly at the same moment. The debug loop never waits for a
// sample: a suspend or context read may wait on the target (under Wine the sampled thread itself
// must answer), and the target waits on the debug loop while one of its events is being handled.
// The thread list is therefore kept under a lock of its own, held only to add, remove or pick a
// record, never across a call into the target.
class TSampleTarget {
 public:
  virtual ~TSampleTarget() = default;
  // The record of the target's main thread; null before the target exists.
  virtual TThreadRef MainThread() = 0;
  // The number of tracked threads (Monte-Carlo mode only; none otherwise).
  virtual int32_t ThreadCount() = 0;
  // The tracked thread at index random modulo the count, or null when none is tracked.
  virtual TThreadRef PickThread(uint32_t random) = 0;
  virtual bool SuspendThread(TTargetHandle thread) = 0;
  virtual void ResumeThread(TTargetHandle thread) = 0;
  // full: every register and the state bytes; otherwise the control registers only.
  virtual bool ReadContext(TTargetHandle thread, bool full, TSampleContext& context) = 0;
  // All of size bytes or nothing, like the system's process-memory read.
  virtual bool ReadMemory(uint64_t address, void* buffer, uint32_t size) = 0;
  // The base (upper end) of the thread's stack, from its thread information block; 0 when it
  // cannot be read. Never waits on the target.
  virtual uint64_t ReadStackBase(const TDebugThread& thread) {
    (void)thread;
    return 0;
  }
  // Whether a thread with that id currently belongs to the target process.
  virtual bool IsTargetThread(uint32_t threadId) = 0;
  // Opens a thread for suspend, resume and context reads; null when that fails. The record closes
  // the handle when the last holder lets it go.
  virtual TThreadRef OpenThread(uint32_t threadId) = 0;
  // Whether the target is held for one of its debug events just now. Its threads stand still
  // inside the system until the event is continued: a timer sample would find them there rather
  // than in the program, and under Wine it makes the held thread answer a signal on top of it.
  virtual bool EventHeld() const { return false; }
  // Suspends and resumes done through this target so far: equal once no sample is under way.
  int32_t SuspendCount() const { return suspends_.load(); }
  int32_t ResumeCount() const { return resumes_.load(); }

 protected:
  std::atomic<int32_t> suspends_{0};
  std::atomic<int32_t> resumes_{0};
};

// How a run of a debuggee ended, as the window and quarvel-cli report it.
struct TRunOutcome {
  // Why the target could not be started or attached to, or why it never ran (the system's loader
  // ended it with a start failure); empty when it ran.
  std::string CreateError;
  uint32_t ExitCode = 0;    // a started target's, once it ended
  bool Detached = false;    // a process attached to was let go and runs on
  std::string DetachError;  // why letting it go failed (it is let go when the debugger ends)
  // Messages of debug-information readers that failed: those modules were resolved as if they had
  // no debug information.
  std::vector<std::string> InfoFailures;
  std::string FileName;  // the target's executable; empty when it could not be learnt
};

class TDebuggee : public TLocator, public TSampleTarget {
 public:
  // Bound by the session; all are called on the user-interface thread from DebugLoop.
  std::function<void()> OnTick;                                // before every wait once started
  std::function<void()> OnProcessCreated;                      // once, when the process exists
  std::function<void(uint32_t threadId)> OnBreakpoint;         // every breakpoint of the target
  std::function<void(const std::string& text)> OnDebugString;  // every non-empty debug string

  // Runs the debug-event loop until the target has ended.
  virtual void DebugLoop(uint32_t timeoutMs) = 0;
  // Closes the target (asks, then terminates) and its handles; safe to call more than once. A
  // process the session attached to is not closed: the debugger detaches and it runs on.
  virtual void Terminate() = 0;
  virtual bool Exited() const = 0;
  virtual uint64_t ImageBase() const = 0;
  // Whether the target is a 64-bit program.
  virtual bool Is64Bit() const { return false; }
  virtual TTargetHandle ProcessHandle() const = 0;
  // For a target that ended: why its end was not its own (an exception it left unhandled, or an
  // end it did not ask for), as a message for the user; empty otherwise.
  virtual std::string AbnormalEnd() const { return {}; }
  // How the run ended, once DebugLoop has returned.
  virtual TRunOutcome Outcome() const { return {}; }
  // The unit code ranges of the executable as code offsets (from 0x1000 bytes after the image
  // base); both empty when it has no debug information.
  virtual void UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) = 0;
  // Frees the executable's debug information; Locate and UnitRanges load it again when needed.
  virtual void ReleaseMainInfo() = 0;
  // The target's modules for the stack walk, as they stand (null: none known), and a number that
  // changes whenever they do. The executable's procedure starts are in it once its debug
  // information is loaded.
  virtual std::shared_ptr<const TCodeMap> CodeMap() const { return nullptr; }
  // The name the target gave one of its threads (the name-thread exception, or the system's thread
  // description while the thread exists); empty when it gave none.
  virtual std::string ThreadName(uint32_t threadId) {
    (void)threadId;
    return {};
  }
  virtual uint32_t CodeMapVersion() const { return 0; }
};

}  // namespace quarvel
