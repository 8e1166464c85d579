// The sampler: one sample of the target per timer tick (or breakpoint), and the search for the
// caller of each sample on the sampled thread's stack.
#include <cstring>

#include "engine/profiler.h"

namespace quarvel {

std::mutex& SamplingLock() {
  static std::mutex lock;
  return lock;
}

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

uint32_t LoadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Resumes a suspended thread on every way out of a sample.
class TResumeGuard {
 public:
  TResumeGuard(TSampleTarget& target, TTargetHandle thread) : target_(target), thread_(thread) {}
  ~TResumeGuard() { target_.ResumeThread(thread_); }
  TResumeGuard(const TResumeGuard&) = delete;
  TResumeGuard& operator=(const TResumeGuard&) = delete;

 private:
  TSampleTarget& target_;
  TTargetHandle thread_;
};

}  // namespace

uint32_t ContextCrc(const uint8_t* data, size_t size) {
  static const TCrcTable table;
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = table.Entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void TProfiler::TimerCallback(void* user) {
  // Engine-wide: a tick that arrives while the previous one still samples is dropped rather than
  // queued behind it.
  static std::atomic<bool> busy{false};
  if (busy.exchange(true)) return;
  try {
    static_cast<TProfiler*>(user)->TakeSample(true);
  } catch (...) {
    // Nothing may escape onto the timer's thread; the only failure is running out of memory for
    // the raw lists, which costs this one sample.
  }
  busy.store(false);
}

void TProfiler::TakeSample(bool timerSample) {
  std::lock_guard<std::mutex> lock(SamplingLock());
  if (!debug_ || !Host) return;
  TCpuMeter& meter = Host->Meter();
  if (SystemCPUThreshold > 0 && meter.SystemCPUUsage() < SystemCPUThreshold) return;
  if (ProcessCPUThreshold > 0 && meter.ProcessCPUUsage(debug_->ProcessHandle()) < ProcessCPUThreshold) return;
  if (TimerId == 0 || (timerSample && TimerId < 0) || Paused()) return;

  TSampleTarget& target = *debug_;
  TDebugThread* record = nullptr;
  TTargetHandle thread;
  if (sampleThreadHandle_ != 0) {
    thread = sampleThreadHandle_;
  } else if (MonteCarlo) {
    const int32_t count = target.ThreadCount();
    if (count <= 0) return;
    record = &target.Threads(std::uniform_int_distribution<int32_t>(0, count - 1)(random_));
    thread = record->Handle;
  } else {
    thread = target.MainThread();
  }

  if (!target.SuspendThread(thread)) return;
  TSampleContext context;
  uint32_t stackBytes = 0;
  {
    TResumeGuard resume(target, thread);
    if (!target.ReadContext(thread, record != nullptr, context)) return;
    if (record) {
      const uint32_t crc = ContextCrc(context.State.data(), context.State.size());
      const bool unchanged = crc == record->LastContextCrc;
      record->LastContextCrc = crc;
      if (unchanged) return;
    }
    stackBytes = ReadStack(context.Esp);
  }
  // The thread runs again: the caller search needs only the copy of its stack and the code in
  // front of return addresses, which does not change.
  RawSamples.Add(static_cast<int32_t>(context.Eip));
  CallerRawSamples.Add(static_cast<int32_t>(FindCaller(stackBytes)));
}

uint32_t TProfiler::ReadStack(uint32_t esp) {
  if (debug_->ReadMemory(esp, stack_.data(), kStackScanBytes)) return kStackScanBytes;
  // The stack's top may be closer than the scan length to the end of its committed pages.
  const uint32_t toPageEnd = kStackPageSize - esp % kStackPageSize;
  return toPageEnd < kStackScanBytes && debug_->ReadMemory(esp, stack_.data(), toPageEnd) ? toPageEnd : 0;
}

uint32_t TProfiler::FindCaller(uint32_t stackBytes) {
  for (uint32_t offset = 0; offset + 4 <= stackBytes; offset += 4) {
    const uint32_t word = LoadLittleEndian32(stack_.data() + offset);
    if (word - CallerRangeStart >= CallerRangeSize) continue;
    const uint32_t site = CallSiteOf(word);
    if (site != 0 && site >= CallerRangeStart) return site;
  }
  return 0;
}

uint32_t TProfiler::CallSiteOf(uint32_t candidate) {
  for (const TCallSiteEntry& entry : callSiteCache_)
    if (entry.Candidate == candidate) return entry.CallSite;
  uint8_t code[8];
  uint32_t site = 0;
  if (debug_ && candidate >= sizeof code && debug_->ReadMemory(candidate - 8, code, sizeof code)) {
    if (code[3] == 0xE8)  // call rel32: 5 bytes
      site = candidate - 5;
    else if (code[2] == 0xFF)  // call [mem32]: 6 bytes
      site = candidate - 6;
  }
  callSiteCache_[nextCallSiteSlot_] = {candidate, site};
  nextCallSiteSlot_ = (nextCallSiteSlot_ + 1) % callSiteCache_.size();
  return site;
}

void TProfiler::ComputeCallerRange() {
  std::vector<int32_t> starts, ends;
  debug_->UnitRanges(starts, ends);
  if (starts.empty() || ends.empty()) {
    // Without debug information nothing counts as a caller.
    CallerRangeStart = 0x400000;
    CallerRangeEnd = 0x401000;
    return;
  }
  const uint32_t codeBase = debug_->ImageBase() + 0x1000;
  // The first unit of a Delphi executable is its run-time library.
  const int32_t start = IgnoreSystemCallers && starts.size() >= 2 ? starts[1] : starts[0];
  CallerRangeStart = static_cast<uint32_t>(start) + codeBase;
  CallerRangeEnd = static_cast<uint32_t>(ends.back()) + codeBase;
  CallerRangeSize = CallerRangeEnd - CallerRangeStart;
}

}  // namespace quarvel
