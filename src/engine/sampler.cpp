#include "engine/sampler.h"

#include <algorithm>

#include "base/bytes.h"

namespace quarvel {

namespace {

struct TCrcTable {
  uint32_t Entries[256];
  TCrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      Entries[i] = c;
    }
  }
};

// Resumes a suspended thread on every way out of a sample, unless it was resumed already.
class TResumeGuard {
 public:
  TResumeGuard(TSampleTarget& target, TTargetHandle thread) : target_(target), thread_(thread) {}
  ~TResumeGuard() {
    if (!resumed_) target_.ResumeThread(thread_);
  }
  TResumeGuard(const TResumeGuard&) = delete;
  TResumeGuard& operator=(const TResumeGuard&) = delete;
  void Resumed() { resumed_ = true; }

 private:
  TSampleTarget& target_;
  TTargetHandle thread_;
  bool resumed_ = false;
};

// Where the code section of an image starts, from its base: unit ranges count from here.
constexpr uint32_t kCodeOffset = 0x1000;

}  // namespace

uint32_t ContextCrc(const uint8_t* data, size_t size) {
  static const TCrcTable table;
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = table.Entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void TSampler::Reset(TSampleTarget* target) {
  TThreadRef released;
  {
    std::lock_guard<std::mutex> lock(lock_);
    target_ = target;
    released.swap(sampleThread_);
    callSiteCache_ = {};
    nextCallSiteSlot_ = 0;
    codeMap_.reset();
  }
  std::lock_guard<std::mutex> walking(walkLock_);
  walkerMap_.reset();
  walker_.SetMap(nullptr);
}

void TSampler::SetStackBytes(uint32_t bytes) { stackBytes_ = std::clamp(bytes, kStackScanBytes, kMaxStackBytes); }

void TSampler::SetCodeMap(std::shared_ptr<const TCodeMap> map) {
  std::lock_guard<std::mutex> lock(lock_);
  codeMap_ = std::move(map);
}

bool TSampler::TTargetCode::Read(uint32_t address, void* buffer, uint32_t size) {
  // The target is set before sampling starts and cleared after the last sample is done.
  TSampleTarget* target = sampler_.target_;
  return target && target->ReadMemory(address, buffer, size);
}

std::unique_ptr<std::vector<uint8_t>> TSampler::TakeBuffer() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!buffers_.empty()) {
      auto buffer = std::move(buffers_.back());
      buffers_.pop_back();
      return buffer;
    }
  }
  return std::make_unique<std::vector<uint8_t>>();
}

void TSampler::GiveBuffer(std::unique_ptr<std::vector<uint8_t>> buffer) {
  std::lock_guard<std::mutex> lock(lock_);
  buffers_.push_back(std::move(buffer));
}

uint64_t TSampler::StackBaseOf(TDebugThread& thread) {
  uint64_t base = thread.StackBase.load(std::memory_order_relaxed);
  if (base == 0) {
    base = target_->ReadStackBase(thread);
    if (base < kStackPageSize) base = TDebugThread::kUnknownStackBase;
    thread.StackBase.store(base, std::memory_order_relaxed);
  }
  return base == TDebugThread::kUnknownStackBase ? 0 : base;
}

void TSampler::ComputeCallerRange(const std::vector<int32_t>& starts, const std::vector<int32_t>& ends,
                                  uint64_t imageBase, bool ignoreSystemCallers) {
  if (starts.empty() || ends.empty()) {
    // Without debug information nothing counts as a caller.
    CallerRangeStart = 0x400000;
    CallerRangeEnd = 0x401000;
    CallerRangeSize = 0;
    return;
  }
  const uint64_t codeBase = imageBase + kCodeOffset;
  // The first unit of a Delphi executable is its run-time library.
  const int32_t start = ignoreSystemCallers && starts.size() >= 2 ? starts[1] : starts[0];
  CallerRangeStart = static_cast<uint32_t>(start) + codeBase;
  CallerRangeEnd = static_cast<uint32_t>(ends.back()) + codeBase;
  CallerRangeSize = CallerRangeEnd - CallerRangeStart;
}

void TSampler::SetSampleThread(TThreadRef thread) {
  std::lock_guard<std::mutex> lock(lock_);
  sampleThread_.swap(thread);
}

bool TSampler::Sample(bool monteCarlo, TSample& sample) {
  if (!target_) return false;
  TSampleTarget& target = *target_;
  // The thread is chosen under the lock and sampled without it: the record keeps the thread's
  // handle open even if the thread ends meanwhile.
  TThreadRef thread;
  bool full = false;
  uint32_t random = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    thread = sampleThread_;
    if (!thread && monteCarlo) {
      full = true;
      random = static_cast<uint32_t>(random_());
    }
  }
  if (full)
    thread = target.PickThread(random);
  else if (!thread)
    thread = target.MainThread();
  if (!thread) return false;

  // Read before the thread is held: it does not need the thread to stand still.
  const uint64_t stackBase = StackBaseOf(*thread);
  std::unique_ptr<std::vector<uint8_t>> buffer = TakeBuffer();
  std::vector<uint8_t>& stack = *buffer;
  struct TGiveBack {
    TSampler& Sampler;
    std::unique_ptr<std::vector<uint8_t>>& Buffer;
    ~TGiveBack() { Sampler.GiveBuffer(std::move(Buffer)); }
  } giveBack{*this, buffer};

  if (!target.SuspendThread(thread->Handle)) return false;
  TSampleContext context;
  uint32_t stackBytes = 0;
  {
    TResumeGuard resume(target, thread->Handle);
    {
      std::lock_guard<std::mutex> lock(readLock_);
      reading_ = thread;
      readingResumed_ = false;
    }
    const bool read = target.ReadContext(thread->Handle, full, context);
    {
      std::lock_guard<std::mutex> lock(readLock_);
      reading_.reset();
      if (readingResumed_) resume.Resumed();
    }
    if (!read) return false;
    if (full) {
      const uint32_t crc = ContextCrc(context.State.data(), context.State.size());
      if (thread->LastContextCrc.exchange(crc) == crc) return false;
    }
    stackBytes = ReadStack(context.Sp, stackBase, stack);
  }
  // The thread runs again: the caller search and the walk need only the copy of its stack and the
  // code in front of return addresses, which does not change.
  sample.Address = context.Ip;
  sample.ThreadId = thread->ThreadId;
  if (context.X64) {
    WalkX64(context, std::span<const uint8_t>(stack.data(), stackBytes), sample);
    return true;
  }
  // The caller search reads what it always read, whatever more was copied for the walk.
  sample.Caller = FindCaller(stack.data(), std::min(stackBytes, kStackScanBytes));
  {
    std::shared_ptr<const TCodeMap> map;
    {
      std::lock_guard<std::mutex> lock(lock_);
      map = codeMap_;
    }
    std::lock_guard<std::mutex> walking(walkLock_);
    if (map != walkerMap_) {
      walker_.SetMap(map);
      walkerMap_ = std::move(map);
    }
    sample.FrameCount = static_cast<uint32_t>(walker_.Walk(
        {static_cast<uint32_t>(context.Ip), static_cast<uint32_t>(context.Sp), static_cast<uint32_t>(context.Fp)},
        std::span<const uint8_t>(stack.data(), stackBytes), std::span<TStackFrame>(frames_)));
    for (uint32_t i = 0; i < sample.FrameCount; ++i) sample.Frames[i] = frames_[i].Address;
  }
  return true;
}

uint32_t TSampler::ReadStack(uint64_t sp, uint64_t base, std::vector<uint8_t>& stack) {
  const uint32_t cap = stackBytes_;
  if (stack.size() < cap) stack.resize(cap);
  // The whole stack from the stack pointer up to its base is committed: one read.
  if (base > sp) {
    const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(cap, base - sp));
    if (target_->ReadMemory(sp, stack.data(), bytes)) return bytes;
  }
  if (target_->ReadMemory(sp, stack.data(), kStackScanBytes)) return kStackScanBytes;
  // The stack's top may be closer than the scan length to the end of its committed pages.
  const auto toPageEnd = static_cast<uint32_t>(kStackPageSize - sp % kStackPageSize);
  return toPageEnd < kStackScanBytes && target_->ReadMemory(sp, stack.data(), toPageEnd) ? toPageEnd : 0;
}

void TSampler::WalkX64(const TSampleContext& context, std::span<const uint8_t> stack, TSample& sample) {
  std::shared_ptr<const TCodeMap> map;
  {
    std::lock_guard<std::mutex> lock(lock_);
    map = codeMap_;
  }
  TX64Context registers;
  registers.Rip = context.Ip;
  registers.Regs = context.X64Regs;
  registers.Regs[kRsp] = context.Sp;
  static const TX64ModuleSet kNoModules;
  const TX64ModuleSet& modules = map ? map->X64Modules() : kNoModules;
  const std::vector<TX64Frame> frames = WalkX64Stack(modules, {context.Sp, stack}, registers, kMaxStackFrames);
  sample.FrameCount = static_cast<uint32_t>(frames.size());
  sample.Caller = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i == 0) {
      sample.Frames[0] = frames[0].Rip;
      continue;
    }
    // Frames after the first are recorded at their call instruction, as callers are.
    const uint64_t returnAddress = frames[i].Rip;
    const uint32_t call = X64CallBefore(modules, returnAddress);
    const uint64_t site = returnAddress - (call != 0 ? call : 1);
    sample.Frames[i] = site;
    if (sample.Caller == 0 && returnAddress - CallerRangeStart < CallerRangeSize) sample.Caller = site;
  }
}

uint32_t TSampler::FindCaller(const uint8_t* stack, uint32_t stackBytes) {
  for (uint32_t offset = 0; offset + 4 <= stackBytes; offset += 4) {
    const uint32_t word = LoadLE32(stack + offset);
    if (word - CallerRangeStart >= CallerRangeSize) continue;
    const uint32_t site = CallSiteOf(word);
    if (site != 0 && site >= CallerRangeStart) return site;
  }
  return 0;
}

void TSampler::NudgeContextRead() {
  // Under the lock, so that the sample cannot resume the thread between the two calls; both are
  // quick calls that never wait on the target.
  std::lock_guard<std::mutex> lock(readLock_);
  if (!reading_ || !target_ || readingResumed_) return;
  target_->ResumeThread(reading_->Handle);
  if (!target_->SuspendThread(reading_->Handle)) readingResumed_ = true;
}

uint32_t TSampler::CallSiteOf(uint32_t candidate) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const TCallSiteEntry& entry : callSiteCache_)
      if (entry.Candidate == candidate) return entry.CallSite;
  }
  uint8_t code[8];
  uint32_t site = 0;
  if (target_ && candidate >= sizeof code && target_->ReadMemory(candidate - 8, code, sizeof code)) {
    if (code[3] == 0xE8)  // call rel32: 5 bytes
      site = candidate - 5;
    else if (code[2] == 0xFF)  // call [mem32]: 6 bytes
      site = candidate - 6;
  }
  std::lock_guard<std::mutex> lock(lock_);
  callSiteCache_[nextCallSiteSlot_] = {candidate, site};
  nextCallSiteSlot_ = (nextCallSiteSlot_ + 1) % callSiteCache_.size();
  return site;
}

}  // namespace quarvel
