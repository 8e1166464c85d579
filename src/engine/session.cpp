// The session's state machine: start modes, progress and completion, pause and the target's
// commands, the sampling timer, and the run from the target's start to the aggregated results.
#include <optional>

#include "base/exceptions.h"
#include "base/strings.h"
#include "engine/profiler.h"

namespace quarvel {

namespace {

// The target sends these through its debug output, and DebugStringReceived compares them
// case-insensitively; the thread command's trailing blank is part of the prefix, so the integer
// starts right after it.
constexpr std::string_view kCommandOn = "SAMPLING ON";
constexpr std::string_view kCommandOff = "SAMPLING OFF";
constexpr std::string_view kCommandThread = "SAMPLING THREAD ";
constexpr uint32_t kLoopTimeoutMs = 100;
// Tick pumps the host's messages at most once per this many milliseconds of TickCount.
constexpr uint32_t kPumpIntervalMs = 100;
constexpr uint32_t kMeterPeriodMs = 250;
// Now answers a TDateTime in days, so Progress multiplies a difference of two readings by this to
// get seconds.
constexpr double kSecondsPerDay = 86400.0;

// An integer as the program reads one from text: optional blanks, an optional sign, decimal
// digits or hexadecimal ones after "$" or "0x", and nothing after them; anything else is not one.
std::optional<int32_t> ParseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign comes before the hex prefix, so "-$10" parses to -16, while "$-10" is rejected.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A prefix or blanks with no digits after them is not an integer.
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * base + digit;
    // The limit is checked after every digit, so the int64 never overflows. Hex is allowed up to
    // 0xFFFFFFFF, and decimal up to 2^31 so that "-2147483648" passes.
    if (value > (base == 16 ? 0xFFFFFFFFll : 0x80000000ll)) return std::nullopt;
  }
  if (negative) value = -value;
  // A positive decimal beyond int32 is rejected: "2147483648" gives nullopt, while "-2147483648"
  // gives -2^31.
  if (base == 10 && value > 0x7FFFFFFFll) return std::nullopt;
  // Hex values wrap through uint32: "$FFFFFFFF" gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The commands are ASCII, and no character of the 8-bit character set other than an ASCII letter
// folds onto an ASCII letter, so an ASCII comparison is the full case-insensitive one.
bool StartsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

}  // namespace

TProfiler::~TProfiler() {
  if (TimerId > 0 && Host) Host->KillTimer(TimerId);
  if (sampleThreadHandle_ != 0 && debug_) debug_->CloseThread(sampleThreadHandle_);
}

void TProfiler::AttachDebuggee(std::unique_ptr<TDebuggee> debuggee) {
  debug_ = std::move(debuggee);
  BindEvents();
}

void TProfiler::BindEvents() {
  debug_->OnTick = [this] { Tick(); };
  debug_->OnProcessCreated = [this] { ProcessCreated(); };
  debug_->OnBreakpoint = [this](uint32_t threadId) { BreakpointHit(threadId); };
  debug_->OnDebugString = [this](const std::string& text) { DebugStringReceived(text); };
}

void TProfiler::Run() {
  // StopSampling leaves TimerId at -1, so once sampling has started on this object, a second Run
  // fails here.
  Check(TimerId == 0, "Profiler cannot be restarted");
  Check(Host != nullptr, "Profiler has no session host");
  TotalProfilingSamples = 0;
  Clear();
  debug_.reset();
  callSiteCache_ = {};
  nextCallSiteSlot_ = 0;

  const uint32_t systemMask = Host->SystemAffinityMask();
  // This count goes to the process meter. When the profiler's mask overlaps the system's, the
  // count of the overlap replaces it: a mask of 0b1100 against a system of 0b0111 gives 0b0100,
  // one processor.
  uint32_t processors = ProcessorCountOfMask(systemMask);
  if (ProfilerAffinity != 0) {
    const uint32_t mask = ProfilerAffinity & systemMask;
    if (mask != 0) {
      Host->SetProfilerAffinity(mask);
      processors = static_cast<uint32_t>(__builtin_popcount(mask));
    }
  }

  debug_ = Host->StartTarget(FileName, MonteCarlo, TargetAffinity, Parameters);
  // The new debuggee needs its handlers bound, or its events would not reach this profiler.
  BindEvents();
  Host->StartCPUMeter(SystemCPUThreshold > 0 || ProcessCPUThreshold > 0, kMeterPeriodMs);
  if (ProcessCPUThreshold > 0) Host->Meter().AddProcessMeter(debug_->ProcessHandle(), processors);

  debug_->DebugLoop(kLoopTimeoutMs);
  // Sampling, the meter and the target are ended before aggregation begins.
  Stop();

  Host->SetBusyCursor(true);
  // The busy cursor is reset on both paths and the exception is rethrown; the debuggee is only
  // released on success.
  try {
    Aggregate(*debug_);
    if (OnRunFinished) OnRunFinished(*debug_);
    debug_.reset();
  } catch (...) {
    Host->SetBusyCursor(false);
    throw;
  }
  Host->SetBusyCursor(false);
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

void TProfiler::ProcessCreated() {
  processCreated_ = Host->Now();
  ComputeCallerRange();
  debug_->ReleaseMainInfo();
  // Immediate mode starts at process creation. Setting StartDelay to 0 lets Tick retry if the
  // timer was refused and TimerId stayed 0.
  if (StartDelay < 0) {
    StartSampling();
    StartDelay = 0;
  }
}

void TProfiler::StartSampling() {
  Check(TimerId == 0, "Sampling timer already started");
  Check(Frequency > 0, "Sampling frequency must be positive");
  // The period in whole milliseconds: 1000 Hz gives 1, 10 Hz gives 100, and 300 Hz gives 3 through
  // integer division.
  const int32_t id = Host->StartTimer(1000u / static_cast<uint32_t>(Frequency), &TProfiler::TimerCallback, this);
  {
    std::lock_guard<std::mutex> lock(SamplingLock());
    TimerId = id;
  }
  if (id <= 0) return;  // refused: the next tick tries again
  if (OnSamplingStarted) OnSamplingStarted(*this);
  // A paused start leaves SamplingStart at 0, and SetPaused(false) sets it on resume, so Progress
  // counts from the first unpaused moment.
  if (!Paused() && SamplingStart == 0) SamplingStart = Host->Now();
}

void TProfiler::StopSampling() {
  if (TimerId <= 0) return;
  {
    std::lock_guard<std::mutex> lock(SamplingLock());
    Host->KillTimer(TimerId);
    // The value is -1 rather than 0, so Tick's TimerId == 0 checks never restart sampling after it
    // has stopped.
    TimerId = -1;
  }
  if (OnSamplingStopped) OnSamplingStopped(*this);
}

void TProfiler::SetPaused(bool paused) {
  if (paused == Paused()) return;
  if (!paused && SamplingStart == 0 && Host) SamplingStart = Host->Now();
  paused_.store(paused, std::memory_order_relaxed);
}

void TProfiler::SetSampleThread(uint32_t threadId) {
  std::lock_guard<std::mutex> lock(SamplingLock());
  // A nonzero id that is not one of the target's threads is ignored and the current choice stays;
  // 0 clears the choice.
  if (threadId != 0 && !(debug_ && debug_->IsTargetThread(threadId))) return;
  SampleThreadId = threadId;
  if (sampleThreadHandle_ != 0) {
    if (debug_) debug_->CloseThread(sampleThreadHandle_);
    sampleThreadHandle_ = 0;
  }
  if (threadId != 0) sampleThreadHandle_ = debug_->OpenThread(threadId);
}

void TProfiler::BreakpointHit(uint32_t) { TakeSample(false); }

void TProfiler::DebugStringReceived(const std::string& text) {
  if (SameTextAscii(text, kCommandOn)) {
    SetPaused(false);
  } else if (SameTextAscii(text, kCommandOff)) {
    SetPaused(true);
  } else if (StartsWithText(text, kCommandThread)) {
    const std::optional<int32_t> id = ParseInteger(std::string_view(text).substr(kCommandThread.size()));
    // An unreadable id such as "SAMPLING THREAD abc" becomes 0 and clears the chosen thread.
    SetSampleThread(static_cast<uint32_t>(id.value_or(0)));
  }
}

float TProfiler::Progress() {
  double seconds = 0;
  // Worked example while waiting: with StartDelay 5 and 2 s since process creation, seconds is -3,
  // so the state is waiting. Before creation, both branches are skipped and seconds stays 0.
  if (SamplingStart != 0)
    seconds = (Host->Now() - SamplingStart) * kSecondsPerDay - StartDelay;
  else if (StartDelay > 0 && TimerId == 0 && processCreated_ != 0)
    seconds = (Host->Now() - processCreated_) * kSecondsPerDay - StartDelay;  // still waiting
  float p = static_cast<float>(seconds);
  // With SampleDuration 10 and 4 s elapsed, p is 0.4. With no duration, any positive time gives
  // 0.5, so progress never passes 1 and the run never completes by time.
  if (SampleDuration > 0)
    p /= static_cast<float>(SampleDuration);
  else if (p > 0)
    p = 0.5f;
  return p;
}

void TProfiler::Tick() {
  // In the on-start mode the first tick starts sampling, and later ticks retry a refused timer.
  if (StartDelay == 0 && TimerId == 0) StartSampling();
  const uint32_t now = Host->TickCount();
  if (now > NextPump) {
    Host->ProcessMessages();
    NextPump = now + kPumpIntervalMs;
  }
  const float p = Progress();
  std::string_view state;
  if (p < 0) {
    state = kStateWaiting;
  } else {
    // The delay is over: sampling starts once, and StartDelay is set to 0 so that Progress stops
    // subtracting it.
    if (StartDelay > 0 && TimerId == 0) {
      StartSampling();
      StartDelay = 0;
    }
    if (p > 1.0f) {
      state = kStateCompleted;
      // AutoTerminate ends the target through Stop; otherwise only the timer stops and the target
      // runs on.
      if (AutoTerminate)
        Stop();
      else
        StopSampling();
    } else {
      state = Paused() ? kStatePaused : kStateSampling;
    }
  }
  if (OnProgress) OnProgress(*this, state, p);

  // The lock is held to the end of the method. Raw samples are handed over as a batch once they
  // exceed kBatchThreshold, and the total counts both the batched and the raw samples.
  std::lock_guard<std::mutex> lock(SamplingLock());
  if (RawSamples.Count() > kBatchThreshold) HandOverBatch();
  TotalProfilingSamples = BatchedSamples + RawSamples.Count();
}

}  // namespace quarvel
