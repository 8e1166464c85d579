#include "engine/profiler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "base/bytes.h"
#include "base/exceptions.h"
#include "base/strings.h"
#include "engine/thread_names.h"

namespace quarvel {

namespace {

constexpr std::string_view kCommandOn = "SAMPLING ON";
constexpr std::string_view kCommandOff = "SAMPLING OFF";
constexpr std::string_view kCommandThread = "SAMPLING THREAD ";
constexpr uint32_t kMeterPeriodMs = 250;

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The commands are ASCII, and no character of the 8-bit character set other than an ASCII letter
// folds onto an ASCII letter, so an ASCII comparison is the full case-insensitive one.
bool StartsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

}  // namespace

TProfiler::~TProfiler() {
  const int32_t timer = TimerId.exchange(-1);
  if (timer > 0 && Host) Host->KillTimer(timer);
  // A sample under way uses the debuggee and this object; the timer is gone, so at most the one
  // sample already under way remains.
  WaitForSampleInFlight(kSampleDrainMs);
}

void TProfiler::ApplySettings(const TSessionSettings& settings) {
  static_cast<TSessionSettings&>(*this) = settings;
  if (StartPaused) SetPaused(true);
}

void TProfiler::AttachDebuggee(std::unique_ptr<TDebuggee> debuggee) {
  debug_ = std::move(debuggee);
  Sampler.Reset(debug_.get());
  BindEvents();
}

void TProfiler::BindEvents() {
  debug_->OnTick = [this] { Tick(); };
  debug_->OnProcessCreated = [this] { ProcessCreated(); };
  debug_->OnBreakpoint = [this](uint32_t threadId) { BreakpointHit(threadId); };
  debug_->OnDebugString = [this](const std::string& text) { DebugStringReceived(text); };
}

TRunOutcome TProfiler::Run() {
  Check(TimerId == 0, "Profiler cannot be restarted");
  Check(Host != nullptr, "Profiler has no session host");
  TotalProfilingSamples = 0;
  Clear();
  debug_.reset();
  RunMessages.clear();
  stallReported_ = false;
  Sampler.Reset(nullptr);

  const uint32_t systemMask = Host->SystemAffinityMask();
  uint32_t processors = ProcessorCountOfMask(systemMask);
  if (ProfilerAffinity != 0) {
    const uint32_t mask = ProfilerAffinity & systemMask;
    if (mask != 0) {
      Host->SetProfilerAffinity(mask);
      processors = PopCount32(mask);
    }
  }

  debug_ = AttachProcessId != 0 ? Host->AttachTarget(AttachProcessId, MonteCarlo)
                                : Host->StartTarget(FileName, MonteCarlo, TargetAffinity, Parameters);
  Sampler.Reset(debug_.get());
  BindEvents();
  Host->StartCPUMeter(SystemCPUThreshold > 0 || ProcessCPUThreshold > 0, kMeterPeriodMs);
  if (ProcessCPUThreshold > 0) Host->Meter().AddProcessMeter(debug_->ProcessHandle(), processors);

  debug_->DebugLoop(EventWaitMs);
  Stop();
  // The target is closed, which ends any wait of a sample on its threads. A process attached to
  // runs on: a context read it has not answered is nudged, so that no thread is left suspended.
  const bool sampleReturned = WaitForSampleInFlight(kSampleDrainMs, AttachProcessId != 0);
  if (!sampleReturned && !stallReported_) RunMessages.emplace_back(kSampleStalledMessage);
  if (std::string abnormal = debug_->AbnormalEnd(); !abnormal.empty()) RunMessages.push_back(std::move(abnormal));

  Host->SetBusyCursor(true);
  TRunOutcome outcome;
  try {
    {
      // A sample that comes back late waits here rather than meeting half-built results.
      std::lock_guard<std::mutex> lock(samplesLock_);
      Aggregate(*debug_);
    }
    NameThreads(*debug_);
    outcome = debug_->Outcome();
    if (OnRunFinished) OnRunFinished(*debug_);
    if (sampleReturned) {
      Sampler.Reset(nullptr);
      debug_.reset();
    } else
      (void)debug_.release();  // still in use by the late sample: kept rather than freed under it
  } catch (...) {
    Host->SetBusyCursor(false);
    throw;
  }
  Host->SetBusyCursor(false);
  return outcome;
}

void TProfiler::Stop() {
  if (TimerId > 0) StopSampling();
  if (Host) {
    Host->StartCPUMeter(false, 0);
    if (debug_) Host->Meter().RemoveProcessMeter(debug_->ProcessHandle());
  }
  if (debug_) debug_->Terminate();
  SetSampleThread(0);
  if (Host) Host->RestoreProfilerAffinity();
}

void TProfiler::ComputeCallerRange() {
  std::vector<int32_t> starts, ends;
  debug_->UnitRanges(starts, ends);
  Sampler.ComputeCallerRange(starts, ends, debug_->ImageBase(), IgnoreSystemCallers);
}

void TProfiler::TimerCallback(void* user) {
  auto* self = static_cast<TProfiler*>(user);
  if (self->timerSampleBusy_.exchange(true)) return;
  // The start is set after the busy flag and cleared before it: a stall check that finds the flag
  // set sees this sample's start or none yet, never an earlier sample's (or the 0 of the first).
  if (self->Host) self->timerSampleStart_.store(std::max<uint64_t>(self->Host->ClockMs(), 1));
  try {
    self->TakeSample(true);
  } catch (...) {
    // Nothing may escape onto the timer's thread; the only failure is running out of memory for
    // the raw lists, which costs this one sample.
  }
  self->timerSampleStart_.store(0);
  self->timerSampleBusy_.store(false);
}

void TProfiler::TakeSample(bool timerSample) {
  if (!debug_ || !Host) return;
  TCpuMeter& meter = Host->Meter();
  if (SystemCPUThreshold > 0 && meter.SystemCPUUsage() < SystemCPUThreshold) return;
  if (ProcessCPUThreshold > 0 && meter.ProcessCPUUsage(debug_->ProcessHandle()) < ProcessCPUThreshold) return;
  const int32_t timer = TimerId.load();
  if (timer == 0 || (timerSample && timer < 0) || Paused()) return;
  // A sample that holds the thread for more than half the period leaves it at least as long to
  // run before the next one. Under Wine on a busy machine a sample can take the thread longer than
  // the period: every suspension interrupts a system call under way, and a thread sampled faster
  // than it can finish one stays in it, taking samples in the system's code as long as the rate
  // holds, and its run stretches to several times its length.
  const int64_t started = SteadyNanoseconds();
  if (timerSample && started < nextTimerSample_.load(std::memory_order_relaxed)) return;
  // While the debug loop holds one of the target's events its threads stand inside the system; a
  // timer sample would find them there. (A breakpoint's sample is taken from its own event.)
  if (timerSample && debug_->EventHeld()) return;
  TSampler::TSample sample;
  const bool taken = Sampler.Sample(MonteCarlo, sample);
  if (timerSample) {
    const int64_t ended = SteadyNanoseconds();
    const int64_t held = ended - started;
    const int64_t period = 1'000'000'000LL / std::max<int32_t>(Frequency, 1);
    nextTimerSample_.store(2 * held > period ? ended + held : 0, std::memory_order_relaxed);
  }
  if (!taken) return;
  std::array<uint64_t, kMaxStackFrames> frames;
  std::copy_n(sample.Frames.begin(), sample.FrameCount, frames.begin());
  Record(sample.Address, sample.Caller, sample.ThreadId, std::span<const uint64_t>(frames.data(), sample.FrameCount));
}

void TProfiler::Record(uint64_t address, uint64_t caller, uint32_t threadId, std::span<const uint64_t> frames) {
  std::lock_guard<std::mutex> lock(samplesLock_);
  // A run samples a handful of threads: the list is searched, most recent first.
  auto id = std::find(threadIds_.rbegin(), threadIds_.rend(), threadId);
  uint32_t thread = static_cast<uint32_t>(threadIds_.rend() - id) - 1;
  if (id == threadIds_.rend()) {
    threadIds_.push_back(threadId);
    thread = static_cast<uint32_t>(threadIds_.size() - 1);
  }
  // A stack holds at least the instruction pointer.
  const std::span<const uint64_t> stack = frames.empty() ? std::span<const uint64_t>(&address, 1) : frames;
  RawKeys.push_back({NarrowAddress(address), NarrowAddress(caller), stackPaths_.Path(stack), thread});
}

uint64_t TProfiler::NarrowAddress(uint64_t address) {
  if (address < kWideAddressBase || (address <= UINT32_MAX && !(debug_ && debug_->Is64Bit()))) return address;
  const auto [at, added] = wideNumbers_.try_emplace(address, 0);
  if (added) {
    // Beyond the numbers there are, the address is not known.
    if (wideAddresses_.size() > UINT32_MAX - kWideAddressBase) {
      wideNumbers_.erase(at);
      return 0;
    }
    at->second = static_cast<uint32_t>(kWideAddressBase + wideAddresses_.size());
    wideAddresses_.push_back(address);
  }
  return at->second;
}

size_t TProfiler::SessionBytesHeld() {
  std::lock_guard<std::mutex> lock(samplesLock_);
  return Condensed.BytesHeld() + CallStacks.Tree.BytesHeld() + stackPaths_.BytesHeld() +
         (RawKeys.capacity() + keysTaken_.capacity()) * sizeof(TSampleKey) + stackCounts_.BytesHeld();
}

size_t TProfiler::StackNodes() {
  std::lock_guard<std::mutex> lock(samplesLock_);
  return std::max(CallStacks.Tree.NodeCount(), stackPaths_.NodeCount());
}

void TProfiler::CountKeys(std::span<const TSampleKey> keys) {
  Condensed.Take(keys);
  for (const TSampleKey& key : keys) stackCounts_.Add(key.Stack, key.Thread, 1);
}

void TProfiler::NameThreads(TDebuggee& debuggee) {
  const TThreadRef main = debuggee.MainThread();
  for (TThreadInfo& thread : CallStacks.Threads)
    thread.Name = ThreadDisplayName(thread.Id, main && main->ThreadId == thread.Id, debuggee.ThreadName(thread.Id));
}

void TProfiler::UpdateCodeMap() {
  if (!debug_ || debug_->CodeMapVersion() == codeMapVersion_) return;
  codeMapVersion_ = debug_->CodeMapVersion();
  Sampler.SetCodeMap(debug_->CodeMap());
}

void TProfiler::ProcessCreated() {
  processCreatedMs_ = Host->ClockMs();
  ComputeCallerRange();
  debug_->ReleaseMainInfo();
  UpdateCodeMap();
  if (StartDelay < 0) {
    StartSampling();
    StartDelay = 0;
  }
}

void TProfiler::StartSampling() {
  Check(TimerId == 0, "Sampling timer already started");
  Check(Frequency > 0, "Sampling frequency must be positive");
  Sampler.SetStackBytes(StackBytes);
  UpdateCodeMap();
  const int32_t id = Host->StartTimer(1000u / static_cast<uint32_t>(Frequency), &TProfiler::TimerCallback, this);
  TimerId = id;
  if (id <= 0) return;  // refused: the next tick tries again
  if (OnSamplingStarted) OnSamplingStarted(*this);
  if (!Paused() && !SamplingStartMs) MarkSamplingStart();
}

void TProfiler::StopSampling() {
  const int32_t timer = TimerId.load();
  if (timer <= 0) return;
  // Samples that start from here on find the timer stopped. One under way is not waited for: it may
  // be waiting on the target, and the target on this thread's debug loop. The end of the run
  // waits for it once the target is closed.
  TimerId = -1;
  Host->KillTimer(timer);
  if (OnSamplingStopped) OnSamplingStopped(*this);
}

bool TProfiler::WaitForSampleInFlight(uint32_t timeoutMs, bool nudge) {
  if (!timerSampleBusy_.load()) return true;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(timeoutMs);
  auto nextNudge = start + std::chrono::milliseconds(kContextNudgeMs);
  while (timerSampleBusy_.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    if (nudge && now >= nextNudge) {
      Sampler.NudgeContextRead();
      nextNudge = now + std::chrono::milliseconds(kContextNudgeMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void TProfiler::CheckSampleStall() {
  if (stallReported_ || !timerSampleBusy_.load()) return;
  const uint64_t now = Host->ClockMs();
  const uint64_t started = timerSampleStart_.load();
  if (started == 0) return;  // a sample that is only beginning
  const uint64_t underWay = now > started ? now - started : 0;
  if (underWay >= kContextNudgeMs && now - lastNudge_ >= kContextNudgeMs) {
    lastNudge_ = now;
    Sampler.NudgeContextRead();
  }
  if (underWay < kSampleStallMs) return;
  // Sample again the busy flag: the sample may have ended between the two reads.
  if (!timerSampleBusy_.load()) return;
  stallReported_ = true;
  RunMessages.emplace_back(kSampleStalledMessage);
  Stop();
}

void TProfiler::SetPaused(bool paused) {
  if (paused == Paused()) return;
  if (!paused && !SamplingStartMs && Host) MarkSamplingStart();
  paused_.store(paused, std::memory_order_relaxed);
}

void TProfiler::SetSampleThread(uint32_t threadId) {
  if (threadId != 0 && !(debug_ && debug_->IsTargetThread(threadId))) return;
  SampleThreadId = threadId;
  Sampler.SetSampleThread(threadId != 0 ? debug_->OpenThread(threadId) : nullptr);
}

void TProfiler::BreakpointHit(uint32_t) { TakeSample(false); }

void TProfiler::DebugStringReceived(const std::string& text) {
  if (SameTextAscii(text, kCommandOn)) {
    SetPaused(false);
  } else if (SameTextAscii(text, kCommandOff)) {
    SetPaused(true);
  } else if (StartsWithText(text, kCommandThread)) {
    const std::optional<int32_t> id = ParseInteger(std::string_view(text).substr(kCommandThread.size()));
    SetSampleThread(static_cast<uint32_t>(id.value_or(0)));
  }
}

void TProfiler::MarkSamplingStart() {
  SamplingStartMs = Host->ClockMs();
  SamplingStartTime = Host->Now();
}

float TProfiler::Progress() {
  // Seconds since a moment of the host's clock, which never goes back.
  const auto since = [this](uint64_t startMs) {
    const uint64_t now = Host->ClockMs();
    return now > startMs ? static_cast<double>(now - startMs) / 1000.0 : 0.0;
  };
  double seconds = 0;
  if (SamplingStartMs)
    seconds = since(*SamplingStartMs) - StartDelay;
  else if (StartDelay > 0 && TimerId == 0 && processCreatedMs_)
    seconds = since(*processCreatedMs_) - StartDelay;  // still waiting
  float p = static_cast<float>(seconds);
  if (SampleDuration > 0)
    p /= static_cast<float>(SampleDuration);
  else if (p > 0)
    p = 0.5f;
  return p;
}

void TProfiler::Tick() {
  UpdateCodeMap();
  if (StartDelay == 0 && TimerId == 0) StartSampling();
  const uint64_t now = Host->ClockMs();
  if (now > NextPump) {
    Host->ProcessMessages();
    NextPump = now + PumpIntervalMs;
  }
  const float p = Progress();
  std::string_view state;
  if (p < 0) {
    state = kStateWaiting;
  } else {
    if (StartDelay > 0 && TimerId == 0) {
      StartSampling();
      StartDelay = 0;
    }
    if (p > 1.0f) {
      state = kStateCompleted;
      // A process attached to is let go at once: it runs on without the debugger.
      if (AutoTerminate || AttachProcessId != 0)
        Stop();
      else
        StopSampling();
    } else {
      state = Paused() ? kStatePaused : kStateSampling;
    }
  }
  if (OnProgress) OnProgress(*this, state, p);
  if (TimerId > 0) CheckSampleStall();

  std::unique_lock<std::mutex> lock(samplesLock_);
  // Only the copy of the raw samples happens under the lock; counting and merging them waits for
  // it to be released, so that a sample never waits for more than the copy.
  const bool handOver = RawKeys.size() > kBatchThreshold;
  if (handOver) keysTaken_.swap(RawKeys);
  TotalProfilingSamples = static_cast<int32_t>(Condensed.Samples() + RawKeys.size() + keysTaken_.size());
  lock.unlock();
  if (handOver) {
    CountKeys(keysTaken_);
    keysTaken_.clear();
    Condensed.Condense();
  }
}

void TProfiler::Clear() {
  TProfilingData::Clear();
  Condensed.Clear();
  std::lock_guard<std::mutex> lock(samplesLock_);
  RawKeys = {};
  stackPaths_.Clear();
  threadIds_ = {};
  wideNumbers_ = {};
  wideAddresses_ = {};
  stackCounts_.Clear();
}

void TProfiler::HandOverBatch() {
  {
    std::lock_guard<std::mutex> lock(samplesLock_);
    keysTaken_.swap(RawKeys);
  }
  CountKeys(keysTaken_);
  keysTaken_.clear();
  Condensed.Condense();
}

namespace {

// Locates through the locations of the run's frames, and through the debuggee for the rest.
class TFramesFirstLocator : public TLocator {
 public:
  // wide: the addresses numbered for the per-address records (see TProfiler::NarrowAddress).
  TFramesFirstLocator(TLocator& locator, const std::map<uint64_t, TAddrLocationInfo>& frames,
                      const std::vector<uint64_t>& wide)
      : locator_(locator), frames_(frames), wide_(wide) {}
  void LoadMainInfo() override { locator_.LoadMainInfo(); }
  bool MainHasTD32() const override { return locator_.MainHasTD32(); }
  bool MainHasMap() const override { return locator_.MainHasMap(); }
  bool MainHasJDBG() const override { return locator_.MainHasJDBG(); }
  TAddrLocationInfo Locate(uint64_t address) override {
    if (address >= kWideAddressBase && address - kWideAddressBase < wide_.size())
      address = wide_[address - kWideAddressBase];
    const auto at = frames_.find(address);
    return at != frames_.end() ? at->second : locator_.Locate(address);
  }

 private:
  TLocator& locator_;
  const std::map<uint64_t, TAddrLocationInfo>& frames_;
  const std::vector<uint64_t>& wide_;
};

}  // namespace

void TProfiler::Aggregate(TLocator& locator) {
  locator.LoadMainInfo();
  HasTD32 = locator.MainHasTD32();
  HasMap = locator.MainHasMap();
  HasJDBG = locator.MainHasJDBG();
  // Called under the samples lock, sampling over: the keys and the run's stacks are this thread's.
  CountKeys(RawKeys);
  RawKeys = {};
  stackPaths_.Count(std::move(stackCounts_));
  // A run's own stacks become its results as they are; stacks already held take them in.
  const bool fresh = CallStacks.Threads.empty() && CallStacks.Tree.NodeCount() == 1;
  std::vector<uint32_t> threadMap;
  for (uint32_t id : threadIds_) {
    std::vector<TThreadInfo>& threads = CallStacks.Threads;
    auto thread = std::find_if(threads.begin(), threads.end(), [&](const TThreadInfo& t) { return t.Id == id; });
    if (thread == threads.end()) thread = threads.insert(threads.end(), TThreadInfo{id, {}, 0});
    threadMap.push_back(static_cast<uint32_t>(thread - threads.begin()));
  }
  threadIds_ = {};
  if (fresh)
    std::swap(CallStacks.Tree, stackPaths_);
  else
    CallStacks.Tree.Merge(stackPaths_, threadMap);
  stackPaths_.Clear();
  // Every frame address is located once; the sampled addresses are frames too, and many callers
  // are, so the records take the frames' locations.
  for (size_t n = 1; n < CallStacks.Tree.NodeCount(); ++n) {
    const uint64_t address = CallStacks.Tree.Nodes()[n].Address;
    if (auto at = CallStacks.Locations.lower_bound(address); at == CallStacks.Locations.end() || at->first != address)
      CallStacks.Locations.emplace_hint(at, address, locator.Locate(address));
  }
  TFramesFirstLocator framesFirst(locator, CallStacks.Locations, wideAddresses_);
  AggregateSamples(framesFirst, Condensed, IgnoreIdle);
  CallStacks.CountThreadSamples();
  SamplingRate = Frequency;
  RunFacts.Target = FileName;
  RunFacts.Parameters = Parameters;
  RunFacts.QuarvelVersion = QUARVEL_VERSION;
  RunFacts.Start = SamplingStartTime;
  RunFacts.Duration = SamplingStartMs && Host ? static_cast<double>(Host->ClockMs() - *SamplingStartMs) / 1000.0 : 0;
  RunFacts.Attached = AttachProcessId != 0;
}

}  // namespace quarvel
