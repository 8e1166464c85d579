// TSampler: one sample of a target's thread (suspend, registers, a copy of its stack, resume), the
// search for the sample's caller on the top of that copy, and the walk of the whole copy into the
// sample's call stack. It holds what samples share: the designated thread, the caller range, a
// small cache of call-site checks and the stack walker with the code it has read.
//
// Samples come from the sampling timer's thread and, for breakpoints, from the user-interface
// thread, possibly at the same moment. The sampler's lock is held only to read or change its own
// state, never across a call into the target: a context read may wait on the target, and the
// target may wait on the user-interface thread's debug loop, which must never wait on a sample.
// The walker's lock is held across a walk, which reads the target's code but never waits on its
// threads; only a breakpoint sample walking at the same moment as a timer sample waits on it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "engine/debuggee.h"
#include "engine/stack_walk.h"

namespace quarvel {

// Bytes of the sampled thread's stack searched for a caller, and the page size of that search.
inline constexpr uint32_t kStackScanBytes = 1024;
inline constexpr uint32_t kStackPageSize = 4096;

// CRC-32 of the reflected polynomial 0xEDB88320 starting from 0, without final inversion.
uint32_t ContextCrc(const uint8_t* data, size_t size);

class TSampler {
 public:
  // Samples the given target from now on (borrowed; null: none), with no designated thread and an
  // empty call-site cache.
  void Reset(TSampleTarget* target);

  // The caller range: the code of the executable's units, from the unit ranges (code offsets) and
  // the image base; without unit ranges nothing counts as a caller. ignoreSystemCallers leaves the
  // first unit (the run-time library of a Delphi executable) out.
  void ComputeCallerRange(const std::vector<int32_t>& starts, const std::vector<int32_t>& ends, uint64_t imageBase,
                          bool ignoreSystemCallers);
  uint64_t CallerRangeStart = 0;
  uint64_t CallerRangeEnd = 0;
  uint64_t CallerRangeSize = 0;

  // Samples from now on that thread (null: the default choice). The previous record is released
  // outside the lock; a sample still using it keeps it until it is done.
  void SetSampleThread(TThreadRef thread);

  struct TSample {
    uint64_t Address = 0;  // the instruction pointer
    uint64_t Caller = 0;   // the nearest call site in the caller range on the stack, or 0
    uint32_t ThreadId = 0;
    // The call stack, innermost first: the instruction pointer, then call sites (WalkStack).
    uint32_t FrameCount = 0;
    std::array<uint64_t, kMaxStackFrames> Frames{};
  };
  // One sample: of the designated thread if there is one, otherwise in Monte-Carlo mode of a
  // tracked thread chosen at random (dropped when its registers have not changed since its last
  // sample: it has not run), otherwise of the main thread. False when no sample was taken; a
  // suspended thread is resumed on every way out. A thread of a 64-bit target is unwound through
  // its modules' exception directories (WalkX64Stack): its caller is the first frame returning
  // into the caller range.
  bool Sample(bool monteCarlo, TSample& sample);

  // The address of the call instruction that candidate returns to, or 0.
  uint32_t CallSiteOf(uint32_t candidate);

  // The most bytes of a thread's stack copied per sample, from its stack pointer towards its base;
  // never less than the caller search reads. Set before sampling starts.
  void SetStackBytes(uint32_t bytes);
  uint32_t StackBytes() const { return stackBytes_; }
  // The target's modules for the walks from now on (null: none, so stacks hold the instruction
  // pointer only).
  void SetCodeMap(std::shared_ptr<const TCodeMap> map);

  // Unsticks a context read that the target has not answered: the thread is resumed and suspended
  // again. Under Wine a suspend that lands while the target is held for a debug event can leave the
  // thread asleep without ever sending its registers, and only a new suspend makes it send them.
  // Called from the user-interface thread; does nothing when no context read is under way.
  void NudgeContextRead();

 private:
  // Copies the suspended thread's stack from esp up to its base (at most the stack bytes) into
  // stack; answers the bytes copied. Without a base, the caller search's bytes.
  uint32_t ReadStack(uint64_t sp, uint64_t base, std::vector<uint8_t>& stack);
  uint32_t FindCaller(const uint8_t* stack, uint32_t stackBytes);
  // The frames and the caller of a 64-bit thread's sample from its registers and stack copy.
  void WalkX64(const TSampleContext& context, std::span<const uint8_t> stack, TSample& sample);
  // The base of the thread's stack, read once per thread; 0 when unknown.
  uint64_t StackBaseOf(TDebugThread& thread);
  // Stack copies, one per sample under way (timer and breakpoint samples may overlap).
  std::unique_ptr<std::vector<uint8_t>> TakeBuffer();
  void GiveBuffer(std::unique_ptr<std::vector<uint8_t>> buffer);

  // The walker's access to the target's memory.
  class TTargetCode : public TCodeReader {
   public:
    explicit TTargetCode(TSampler& sampler) : sampler_(sampler) {}
    bool Read(uint32_t address, void* buffer, uint32_t size) override;

   private:
    TSampler& sampler_;
  };

  TSampleTarget* target_ = nullptr;
  // The thread whose context read is under way, and whether a nudge left it resumed (its suspend
  // failed: the thread has gone), so that the sample does not resume it a second time.
  std::mutex readLock_;
  TThreadRef reading_;           // under readLock_
  bool readingResumed_ = false;  // under readLock_
  std::mutex lock_;
  TThreadRef sampleThread_;  // under lock_
  struct TCallSiteEntry {
    uint32_t Candidate = 0;
    uint32_t CallSite = 0;
  };
  std::array<TCallSiteEntry, 8> callSiteCache_{};               // under lock_
  uint32_t nextCallSiteSlot_ = 0;                               // under lock_
  std::minstd_rand random_;                                     // under lock_
  std::shared_ptr<const TCodeMap> codeMap_;                     // under lock_
  std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers_;  // under lock_
  uint32_t stackBytes_ = kDefaultStackBytes;
  std::mutex walkLock_;
  TTargetCode targetCode_{*this};
  TStackWalker walker_{targetCode_};                 // under walkLock_
  std::shared_ptr<const TCodeMap> walkerMap_;        // under walkLock_: the map the walker has
  std::array<TStackFrame, kMaxStackFrames> frames_;  // under walkLock_
};

}  // namespace quarvel
