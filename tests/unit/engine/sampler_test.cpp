#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/bytes.h"
#include "engine/profiler.h"
#include "session_fakes.h"

namespace quarvel {
namespace {

using testing::TFakeDebuggee;
using testing::TFakeHost;

constexpr uint32_t kImageBase = 0x400000;
constexpr uint32_t kCode = kImageBase + 0x1000;  // unit ranges count from here
constexpr uint32_t kStack = 0x12F000;            // a stack page
constexpr uint32_t kHot = 0x401234;

// A session driven step by step: a fake host, a fake debuggee with two units of 0x100 bytes each
// (the first being the run-time library), and the main thread stopped at kHot.
struct TSession {
  TFakeHost Host;
  TProfiler Profiler;
  TFakeDebuggee* Target;

  TSession() {
    auto target = std::make_unique<TFakeDebuggee>();
    Target = target.get();
    Target->RangeStarts = {0x0, 0x100};
    Target->RangeEnds = {0x100, 0x200};
    Target->Contexts[Target->Main].Ip = kHot;
    Target->Contexts[Target->Main].Sp = kStack;
    Profiler.Host = &Host;
    // Once a second: samples fired back to back are never paced, however slowly an emulator runs
    // the fakes.
    Profiler.Frequency = 1;
    Profiler.AttachDebuggee(std::move(target));
  }
  // The process exists and the first tick has started the sampling timer.
  void StartSampling(int32_t startDelay = 0) {
    Profiler.StartDelay = startDelay;
    Target->Create();
    Profiler.Tick();
  }
  int32_t Samples() const { return static_cast<int32_t>(Profiler.RawKeys.size()); }
};

// Code bytes in front of a return address: a 5-byte direct call, a 6-byte indirect call, or
// neither.
enum class TCall { Direct, Indirect, None };
void PutReturnAddress(TFakeDebuggee& target, uint32_t returnAddress, TCall call) {
  std::vector<uint8_t> code(8, 0x90);
  if (call == TCall::Direct) code[3] = 0xE8;
  if (call == TCall::Indirect) code[2] = 0xFF;
  target.PutBytes(returnAddress - 8, code);
}

TEST(Sampler, ContextCrcIsTheReflectedCrc32WithoutInversions) {
  const std::string check = "123456789";
  EXPECT_EQ(0x2DFD2D88u, ContextCrc(reinterpret_cast<const uint8_t*>(check.data()), check.size()));
}

struct TStartStep {
  double At;    // seconds since the process was created
  bool Resume;  // the user resumes (or "SAMPLING ON") just before this tick
  std::string_view State;
  float Progress;
  bool TimerRunning;
};
struct TStartCase {
  const char* Name;
  int32_t StartDelay;
  bool PausedBefore;
  int32_t Duration;
  bool TimerAtCreation;  // the timer starts inside the process-creation event
  std::vector<TStartStep> Steps;
};

TEST(Session, StartModesStateTextsAndProgress) {
  const std::vector<TStartCase> cases = {
      {"immediate, 10 s",
       -1,
       false,
       10,
       true,
       {{0, false, kStateSampling, 0, true}, {5, false, kStateSampling, 0.5f, true}}},
      {"at start-up, until the end",
       0,
       false,
       0,
       false,
       {{0, false, kStateSampling, 0, true}, {3, false, kStateSampling, 0.5f, true}}},
      {"on command, 10 s",
       0,
       true,
       10,
       false,
       {{0, false, kStatePaused, 0, true},
        {4, false, kStatePaused, 0, true},
        {4, true, kStateSampling, 0, true},
        {6, false, kStateSampling, 0.2f, true}}},
      {"delayed 5 s, 10 s",
       5,
       false,
       10,
       false,
       {{1, false, kStateWaiting, -0.4f, false},
        {5, false, kStateSampling, 0, true},
        {10, false, kStateSampling, 0.5f, true}}},
      {"delayed 5 s, until the end",
       5,
       false,
       0,
       false,
       {{2, false, kStateWaiting, -3, false}, {6, false, kStateSampling, 0.5f, true}}},
  };
  // Every case again with a wall clock that steps back by a second and forward by an hour between
  // the ticks, as a time-service correction and a daylight-saving change do: the delay, the duration
  // and the progress are measured on the monotonic clock and do not move.
  for (const bool wallClockSteps : {false, true})
    for (const TStartCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (wallClockSteps ? ", wall clock stepping" : ""));
      TSession s;
      s.Profiler.StartDelay = c.StartDelay;
      s.Profiler.SampleDuration = c.Duration;
      s.Profiler.SetPaused(c.PausedBefore);
      std::string_view state;
      float progress = 99;
      s.Profiler.OnProgress = [&](TProfiler&, std::string_view text, float p) {
        state = text;
        progress = p;
      };
      s.Target->Create();
      EXPECT_EQ(c.TimerAtCreation, s.Profiler.IsSampling());
      double now = 0;
      bool back = true;
      for (const TStartStep& step : c.Steps) {
        s.Host.AdvanceSeconds(step.At - now);
        now = step.At;
        if (wallClockSteps) {
          s.Host.StepWallClock(back ? -1.0 : 3600.0);
          back = !back;
        }
        if (step.Resume) s.Profiler.DebugStringReceived("SAMPLING ON");
        s.Profiler.Tick();
        SCOPED_TRACE(step.At);
        EXPECT_EQ(step.State, state);
        EXPECT_NEAR(step.Progress, progress, 1e-3);
        EXPECT_EQ(step.TimerRunning, s.Profiler.IsSampling());
      }
      EXPECT_EQ(1, s.Target->Releases);  // debug information is not held during the run
    }
}

TEST(Session, TimerPeriodFollowsTheFrequency) {
  for (auto [frequency, period] : {std::pair{1000, 1u}, {300, 3u}, {10, 100u}}) {
    TSession s;
    s.Profiler.Frequency = frequency;
    s.StartSampling();
    EXPECT_EQ(period, s.Host.TimerPeriod) << frequency;
  }
}

TEST(Session, RefusedTimerIsRetriedByTheNextTick) {
  TSession s;
  s.Host.RefuseTimer = true;
  s.StartSampling(-1);
  EXPECT_FALSE(s.Profiler.IsSampling());
  EXPECT_FALSE(s.Profiler.SamplingStartMs);
  s.Host.RefuseTimer = false;
  s.Profiler.Tick();
  EXPECT_TRUE(s.Profiler.IsSampling());
  EXPECT_TRUE(s.Profiler.SamplingStartMs);
}

// A started target runs on to its own end unless asked to be ended; a process attached to is let
// go at once (Terminate detaches from it).
TEST(Session, CompletionStopsSamplingAndTerminatesOnlyWhenAskedOrAttached) {
  for (const auto& [autoTerminate, attached] : {std::pair{false, false}, {true, false}, {false, true}}) {
    SCOPED_TRACE(std::string(autoTerminate ? "terminate" : "") + (attached ? "attached" : ""));
    TSession s;
    s.Profiler.SampleDuration = 2;
    s.Profiler.AutoTerminate = autoTerminate;
    s.Profiler.AttachProcessId = attached ? 1234 : 0;
    int stopped = 0;
    s.Profiler.OnSamplingStopped = [&](TProfiler&) { ++stopped; };
    std::string_view state;
    s.Profiler.OnProgress = [&](TProfiler&, std::string_view text, float) { state = text; };
    s.StartSampling();
    s.Host.AdvanceSeconds(1.5);
    s.Profiler.Tick();
    EXPECT_EQ(kStateSampling, state);
    s.Host.AdvanceSeconds(1);
    s.Profiler.Tick();
    EXPECT_EQ(kStateCompleted, state);
    EXPECT_EQ(-1, s.Profiler.TimerId);
    EXPECT_EQ(0, s.Host.LiveTimer);
    EXPECT_EQ(1, stopped);
    EXPECT_EQ(autoTerminate || attached ? 1 : 0, s.Target->Terminates);
    // Later ticks neither restart the timer nor sample.
    s.Profiler.Tick();
    s.Profiler.TakeSample(true);
    EXPECT_EQ(-1, s.Profiler.TimerId);
    EXPECT_EQ(0, s.Samples());
  }
}

TEST(Session, PumpsMessagesAtMostEvery100Ms) {
  TSession s;
  s.StartSampling();
  const int first = s.Host.Pumps;
  s.Host.Ticks += 50;
  s.Profiler.Tick();
  EXPECT_EQ(first, s.Host.Pumps);
  s.Host.Ticks += 51;
  s.Profiler.Tick();
  EXPECT_EQ(first + 1, s.Host.Pumps);
}

struct TCommandCase {
  std::string Text;
  bool PausedBefore;
  uint32_t ThreadBefore;
  bool Paused;
  uint32_t Thread;
};

TEST(Session, CommandProtocol) {
  const std::vector<TCommandCase> cases = {
      {"SAMPLING OFF", false, 0, true, 0},
      {"sampling off", false, 0, true, 0},
      {"Sampling Off", false, 0, true, 0},
      {"SAMPLING OFF\n", false, 0, false, 0},
      {"SAMPLING OFF ", false, 0, false, 0},
      {"SAMPLING ON", true, 0, false, 0},
      {"sampling on\r\n", true, 0, true, 0},
      {"SAMPLING", false, 0, false, 0},
      {"SAMPLING THREAD 1234", false, 0, false, 1234},
      {"sampling thread 1234", false, 0, false, 1234},
      {"SAMPLING THREAD $4D2", false, 0, false, 1234},
      {"SAMPLING THREAD 0", false, 1234, false, 0},
      {"SAMPLING THREAD x", false, 1234, false, 0},
      {"SAMPLING THREAD ", false, 1234, false, 0},
      {"SAMPLING THREAD 1234\n", false, 1234, false, 0},
      // Not a thread of the target: ignored, whatever was chosen stays.
      {"SAMPLING THREAD 999", false, 0, false, 0},
      {"SAMPLING THREAD 999", false, 1234, false, 1234},
      {"SAMPLING THREADS 1234", false, 0, false, 0},
  };
  for (const TCommandCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TSession s;
    s.Target->TargetThreads[1234] = 50;
    s.Profiler.SetPaused(c.PausedBefore);
    s.Profiler.SetSampleThread(c.ThreadBefore);
    s.Profiler.DebugStringReceived(c.Text);
    EXPECT_EQ(c.Paused, s.Profiler.Paused());
    EXPECT_EQ(c.Thread, s.Profiler.SampleThreadId);
  }
}

TEST(Session, PauseTakesEffectAtTheNextTimerTick) {
  TSession s;
  s.StartSampling();
  s.Host.Fire();
  s.Profiler.DebugStringReceived("SAMPLING OFF");
  s.Host.Fire();
  s.Host.Fire();
  EXPECT_EQ(1, s.Samples());
  EXPECT_TRUE(s.Profiler.IsSampling());  // the timer keeps running while paused
  s.Profiler.DebugStringReceived("SAMPLING ON");
  s.Host.Fire();
  EXPECT_EQ(2, s.Samples());
}

TEST(Session, SamplingOffFirstKeepsTheStartOfAnImmediateSessionButNotOfAnOnCommandOne) {
  TSession immediate;
  immediate.Profiler.StartDelay = -1;
  immediate.Target->Create();
  immediate.Profiler.DebugStringReceived("SAMPLING OFF");
  EXPECT_EQ(1000u, immediate.Profiler.SamplingStartMs);
  EXPECT_EQ(TFakeHost::kStart, immediate.Profiler.SamplingStartTime);

  TSession onCommand;
  onCommand.Profiler.SetPaused(true);
  onCommand.StartSampling();
  onCommand.Profiler.DebugStringReceived("SAMPLING OFF");
  EXPECT_FALSE(onCommand.Profiler.SamplingStartMs);
  onCommand.Host.AdvanceSeconds(3);
  onCommand.Profiler.DebugStringReceived("SAMPLING ON");
  EXPECT_EQ(onCommand.Host.Ticks, onCommand.Profiler.SamplingStartMs);
}

TEST(Sampler, DesignatedThreadIsSampledUntilTheDefaultChoiceReturns) {
  TSession s;
  s.Target->TargetThreads[1234] = 50;
  s.Target->Contexts[50].Ip = 0x401500;
  s.StartSampling();
  s.Profiler.DebugStringReceived("SAMPLING THREAD 1234");
  s.Host.Fire();
  s.Profiler.DebugStringReceived("SAMPLING THREAD 0");
  s.Host.Fire();
  ASSERT_EQ(2, s.Samples());
  EXPECT_EQ(0x401500, static_cast<int32_t>(s.Profiler.RawKeys[0].Address));
  EXPECT_EQ(static_cast<int32_t>(kHot), static_cast<int32_t>(s.Profiler.RawKeys[1].Address));
  EXPECT_EQ(std::vector<TTargetHandle>{50}, s.Target->Closed);
}

TEST(Sampler, ThreadThatCannotBeOpenedLeavesTheDefaultChoice) {
  TSession s;
  s.Target->TargetThreads[1234] = 50;
  s.Target->FailOpen = true;
  s.StartSampling();
  s.Profiler.SetSampleThread(1234);
  s.Host.Fire();
  ASSERT_EQ(1, s.Samples());
  EXPECT_EQ(static_cast<int32_t>(kHot), static_cast<int32_t>(s.Profiler.RawKeys[0].Address));
}

struct TGateCase {
  int32_t SystemThreshold, ProcessThreshold;
  int32_t SystemBusyMs, ProcessBusyMs;  // in the last 250 ms period of one processor
  bool Sampled;
};

TEST(Sampler, CpuGates) {
  const std::vector<TGateCase> cases = {
      {0, 0, 0, 0, true},      {50, 0, 100, 0, false},   {40, 0, 100, 0, true},     {0, 50, 250, 100, false},
      {0, 40, 250, 100, true}, {40, 40, 100, 100, true}, {40, 41, 100, 100, false},
  };
  for (const TGateCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(
        std::vector<int32_t>{c.SystemThreshold, c.ProcessThreshold, c.SystemBusyMs, c.ProcessBusyMs}));
    TSession s;
    s.Host.SystemMask = 1;
    s.Profiler.SystemCPUThreshold = c.SystemThreshold;
    s.Profiler.ProcessCPUThreshold = c.ProcessThreshold;
    s.Host.Times.Processes[77] = {};
    s.Host.StartCPUMeter(true, 250);
    s.Host.Meter().AddProcessMeter(77, 1);
    s.Host.Times.System.User = static_cast<uint64_t>(c.SystemBusyMs) * 10000;
    s.Host.Times.System.First = static_cast<uint64_t>(250 - c.SystemBusyMs) * 10000;
    s.Host.Times.System.Kernel = s.Host.Times.System.First;  // the kernel time includes the idle time
    s.Host.Times.Processes[77].User = static_cast<uint64_t>(c.ProcessBusyMs) * 10000;
    s.Host.Meter().Refresh();
    s.StartSampling();
    s.Host.Fire();
    EXPECT_EQ(c.Sampled ? 1 : 0, s.Samples());
  }
}

struct TTakeCase {
  const char* Name;
  int32_t TimerState;  // 0 never started, 1 running, -1 stopped
  bool TimerSample;
  bool Paused;
  bool Sampled;
};

TEST(Sampler, WhenASampleIsTaken) {
  const std::vector<TTakeCase> cases = {
      {"timer running", 1, true, false, true},
      {"paused", 1, true, true, false},
      {"never started, timer", 0, true, false, false},
      {"never started, breakpoint", 0, false, false, false},
      {"stopped, late timer tick", -1, true, false, false},
      {"stopped, breakpoint", -1, false, false, true},
      {"paused, breakpoint", 1, false, true, false},
  };
  for (const TTakeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSession s;
    s.Target->Create();
    if (c.TimerState != 0) s.Profiler.StartSampling();
    if (c.TimerState < 0) s.Profiler.StopSampling();
    s.Profiler.SetPaused(c.Paused);
    if (c.TimerSample)
      s.Profiler.TakeSample(true);
    else
      s.Target->OnBreakpoint(1);
    EXPECT_EQ(c.Sampled ? 1 : 0, s.Samples());
    EXPECT_EQ(s.Target->Suspends, s.Target->Resumes);
  }
}

TEST(Sampler, NoTimerSampleWhileTheTargetIsHeldForADebugEvent) {
  TSession s;
  s.StartSampling();
  s.Target->Held = true;
  s.Host.Fire();
  EXPECT_EQ(0, s.Samples());
  EXPECT_EQ(0, s.Target->Suspends) << "the held thread is not even suspended";
  s.Target->OnBreakpoint(1);
  EXPECT_EQ(1, s.Samples()) << "a breakpoint is sampled from its own event";
  s.Target->Held = false;
  s.Host.Fire();
  EXPECT_EQ(2, s.Samples());
}

TEST(Sampler, ASampleThatHeldTheThreadForMoreThanHalfThePeriodLeavesItAsLongToRun) {
  TSession s;
  s.Profiler.Frequency = 100;  // a period of 10 ms
  s.StartSampling();
  int slow = 1;
  s.Target->OnReadContext = [&slow] {
    if (slow-- > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  };
  s.Host.Fire();  // held 40 ms: the next 40 ms are the target's
  s.Host.Fire();
  EXPECT_EQ(1, s.Samples()) << "the tick right after the long sample is dropped";
  s.Target->OnBreakpoint(1);
  EXPECT_EQ(2, s.Samples()) << "breakpoint samples are not paced";
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  s.Host.Fire();
  s.Host.Fire();
  EXPECT_EQ(4, s.Samples()) << "short samples leave the rate alone";
  EXPECT_EQ(s.Target->Suspends, s.Target->Resumes);
}

TEST(Sampler, ThreadThatCannotBeSuspendedOrReadYieldsNoSampleAndIsAlwaysResumed) {
  TSession suspend;
  suspend.Target->FailSuspend = true;
  suspend.StartSampling();
  suspend.Host.Fire();
  EXPECT_EQ(0, suspend.Samples());
  EXPECT_EQ(0, suspend.Target->Resumes);

  TSession context;
  context.Target->FailContext = true;
  context.StartSampling();
  context.Host.Fire();
  EXPECT_EQ(0, context.Samples());
  EXPECT_EQ(1, context.Target->Suspends);
  EXPECT_EQ(1, context.Target->Resumes);
}

TEST(Sampler, MonteCarloDropsThreadsWhoseRegistersDidNotChange) {
  TSession s;
  s.Profiler.MonteCarlo = true;
  s.Target->Track(60, 600);
  TSampleContext& blocked = s.Target->Contexts[60];
  blocked.Ip = 0x401300;
  blocked.State.fill(0x11);
  s.StartSampling();
  s.Host.Fire();
  s.Host.Fire();
  EXPECT_EQ(1, s.Samples());
  blocked.State[kContextStateSize - 1] = 0x12;  // it ran: SegSs is the last byte compared
  s.Host.Fire();
  EXPECT_EQ(2, s.Samples());
  EXPECT_EQ(3, s.Target->Resumes);
  for (bool full : s.Target->FullReads) EXPECT_TRUE(full);
}

TEST(Sampler, MonteCarloWithoutThreadsTakesNoSample) {
  TSession s;
  s.Profiler.MonteCarlo = true;
  s.StartSampling();
  s.Host.Fire();
  EXPECT_EQ(0, s.Samples());
  EXPECT_EQ(0, s.Target->Suspends);
}

TEST(Sampler, MainThreadIsReadWithControlRegistersOnly) {
  TSession s;
  s.StartSampling();
  s.Host.Fire();
  s.Host.Fire();
  EXPECT_EQ(2, s.Samples());
  EXPECT_EQ((std::vector<bool>{false, false}), s.Target->FullReads);
}

struct TCallerCase {
  const char* Name;
  bool IgnoreSystemCallers;
  bool DebugInfo;
  std::vector<std::pair<uint32_t, TCall>> Stack;  // words from the stack pointer up
  uint32_t Caller;
};

TEST(Sampler, CallerSearch) {
  const uint32_t system = kCode + 0x50;  // a return address in the first unit
  const uint32_t own = kCode + 0x150;
  const uint32_t other = kCode + 0x180;
  const std::vector<TCallerCase> cases = {
      {"direct call", false, true, {{own, TCall::Direct}}, own - 5},
      {"indirect call", false, true, {{own, TCall::Indirect}}, own - 6},
      {"no call in front: the next word", false, true, {{own, TCall::None}, {other, TCall::Direct}}, other - 5},
      {"out of range words are skipped", false, true, {{0x7C800000, TCall::Direct}, {own, TCall::Direct}}, own - 5},
      {"system unit counts", false, true, {{system, TCall::Direct}, {own, TCall::Direct}}, system - 5},
      {"system unit skipped", true, true, {{system, TCall::Direct}, {own, TCall::Direct}}, own - 5},
      {"none found", false, true, {{own, TCall::None}}, 0},
      {"no debug information", false, false, {{own, TCall::Direct}}, 0},
  };
  for (const TCallerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSession s;
    s.Profiler.IgnoreSystemCallers = c.IgnoreSystemCallers;
    if (!c.DebugInfo) s.Target->RangeStarts.clear(), s.Target->RangeEnds.clear();
    std::vector<uint32_t> words(256, 0);
    for (size_t i = 0; i < c.Stack.size(); ++i) {
      words[i * 3 + 1] = c.Stack[i].first;  // locals between the frames
      PutReturnAddress(*s.Target, c.Stack[i].first, c.Stack[i].second);
    }
    s.Target->PutWords(kStack, words);
    s.StartSampling();
    s.Host.Fire();
    ASSERT_EQ(1, s.Samples());
    EXPECT_EQ(static_cast<int32_t>(c.Caller), static_cast<int32_t>(s.Profiler.RawKeys[0].Caller));
  }
}

TEST(Sampler, OnlyTheStackIsReadWhileTheThreadIsSuspended) {
  TSession s;
  const uint32_t own = kCode + 0x150;
  PutReturnAddress(*s.Target, own, TCall::Direct);
  std::vector<uint32_t> words(256, 0);
  words[3] = own;
  s.Target->PutWords(kStack, words);
  s.StartSampling();
  s.Host.Fire();
  ASSERT_EQ(1, s.Samples());
  EXPECT_EQ(static_cast<int32_t>(own - 5), static_cast<int32_t>(s.Profiler.RawKeys[0].Caller));
  EXPECT_EQ(2, s.Target->MemoryReads) << "the stack, then the code in front of the return address";
  EXPECT_EQ(1, s.Target->ReadsWhileSuspended) << "the code is read once the thread runs again";
}

TEST(Sampler, CallerRange) {
  TSession s;
  s.Target->Create();
  EXPECT_EQ(kCode, s.Profiler.Sampler.CallerRangeStart);
  EXPECT_EQ(kCode + 0x200, s.Profiler.Sampler.CallerRangeEnd);
  EXPECT_EQ(0x200u, s.Profiler.Sampler.CallerRangeSize);

  TSession bare;
  bare.Target->RangeStarts.clear();
  bare.Target->RangeEnds.clear();
  bare.Target->Create();
  EXPECT_EQ(0x400000u, bare.Profiler.Sampler.CallerRangeStart);
  EXPECT_EQ(0x401000u, bare.Profiler.Sampler.CallerRangeEnd);
  EXPECT_EQ(0u, bare.Profiler.Sampler.CallerRangeSize);
}

struct TStackCase {
  const char* Name;
  uint32_t ToPageEnd;     // bytes from the stack pointer to the end of its page
  uint32_t Readable;      // bytes readable from the stack pointer
  uint32_t ReturnOffset;  // where the return address lies above the stack pointer
  bool Found;
};

TEST(Sampler, StackReadFallsBackToThePageEnd) {
  const std::vector<TStackCase> cases = {
      {"whole scan readable", 4096, 1024, 1020, true},
      {"beyond the scan", 4096, 2048, 1024, false},
      {"top near the page end", 512, 512, 508, true},
      {"unreadable page rest", 512, 256, 100, false},
      {"far from the page end but short", 2048, 512, 100, false},
  };
  for (const TStackCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSession s;
    const uint32_t esp = kStack + kStackPageSize - c.ToPageEnd;
    s.Target->Contexts[s.Target->Main].Sp = esp;
    std::vector<uint32_t> words(c.Readable / 4, 0);
    const uint32_t returnAddress = kCode + 0x150;
    words[c.ReturnOffset / 4] = returnAddress;
    s.Target->PutWords(esp, words);
    PutReturnAddress(*s.Target, returnAddress, TCall::Direct);
    s.StartSampling();
    s.Host.Fire();
    ASSERT_EQ(1, s.Samples());
    EXPECT_EQ(c.Found ? static_cast<int32_t>(returnAddress - 5) : 0,
              static_cast<int32_t>(s.Profiler.RawKeys[0].Caller));
  }
}

// The main thread at kHot in the procedure at 0x401200, called from 0x401100 + 0x40 with the
// return address 2000 bytes up the stack: beyond what the caller search reads.
constexpr uint32_t kProc = 0x401200, kCallerProc = 0x401100, kSite = kCallerProc + 0x40;
constexpr uint32_t kBase = kStack + 0x1000, kEsp = kStack + 0x100, kDeep = 2000;

// The stack and code of that call, and the modules that make it a frame.
std::shared_ptr<TCodeMap> PutDeepCall(TFakeDebuggee& target) {
  target.Contexts[target.Main].Sp = kEsp;
  std::vector<uint32_t> words((kBase - kEsp) / 4, 0);
  words[kDeep / 4] = kSite + 5;
  target.PutWords(kEsp, words);
  std::vector<uint8_t> code(0x1000, 0x90);
  code[kSite - kCode] = 0xE8;
  StoreLE32(&code[kSite - kCode + 1], kProc - (kSite + 5));
  target.PutBytes(kCode, code);
  auto map = std::make_shared<TCodeMap>();
  map->AddModule({"app.exe", kImageBase, kImageBase + 0x10000, {{kCode, kCode + 0x1000}}, {kCallerProc, kProc}});
  return map;
}

TEST(Sampler, TheWholeStackIsReadInOneReadUpToItsBaseAndWalked) {
  struct TCase {
    const char* Name;
    uint32_t Base;
    uint32_t StackBytes;
    bool DeepFrame;
  };
  const TCase cases[] = {
      {"up to the base", kBase, kDefaultStackBytes, true},
      {"no base known: the caller search's bytes", 0, kDefaultStackBytes, false},
      {"capped below the frame", kBase, 1536, false},
      {"a cap below the caller search's bytes is raised to them", kBase, 16, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSession s;
    s.Target->StackBase = c.Base;
    s.Profiler.Sampler.SetCodeMap(PutDeepCall(*s.Target));
    s.Profiler.Sampler.SetStackBytes(c.StackBytes);
    EXPECT_GE(s.Profiler.Sampler.StackBytes(), kStackScanBytes);

    for (int i = 0; i < 2; ++i) {
      TSampler::TSample sample;
      s.Target->ReadsWhileSuspended = 0;
      ASSERT_TRUE(s.Profiler.Sampler.Sample(false, sample));
      EXPECT_EQ(s.Target->ReadsWhileSuspended, 1);
      EXPECT_EQ(sample.ThreadId, s.Target->MainThread()->ThreadId);
      EXPECT_EQ(sample.Address, kHot);
      EXPECT_EQ(sample.Caller, 0u);  // the caller search still reads its first kilobyte only
      ASSERT_EQ(sample.FrameCount, c.DeepFrame ? 2u : 1u);
      EXPECT_EQ(sample.Frames[0], kHot);
      if (c.DeepFrame) {
        EXPECT_EQ(sample.Frames[1], kSite);
      }
    }
    EXPECT_EQ(s.Target->StackBaseReads, 1);  // once per thread
  }
}

TEST(Sampler, TheSessionCountsTheStacksOfItsSamplesByThread) {
  TSession s;
  s.Target->StackBase = kBase;
  s.StartSampling();
  s.Host.Fire();  // no modules known yet: the stack is the instruction pointer alone
  // The debuggee's modules change; the next tick hands them to the sampler.
  s.Target->Modules = PutDeepCall(*s.Target);
  s.Target->ModulesVersion = 1;
  s.Profiler.Tick();
  s.Host.Fire();
  s.Host.Fire();
  ASSERT_EQ(s.Samples(), 3);
  EXPECT_NE(s.Profiler.RawKeys[0].Stack, s.Profiler.RawKeys[1].Stack);
  EXPECT_EQ(s.Profiler.RawKeys[1].Stack, s.Profiler.RawKeys[2].Stack);
  s.Profiler.HandOverBatch();
  EXPECT_EQ(s.Samples(), 0);
  s.Profiler.Aggregate(*s.Target);
  const TStackTree& stacks = s.Profiler.CallStacks.Tree;
  EXPECT_EQ(stacks.Samples(), 3);
  ASSERT_EQ(s.Profiler.CallStacks.Threads.size(), 1u);
  EXPECT_EQ(s.Profiler.CallStacks.Threads[0].Id, s.Target->MainThread()->ThreadId);
  std::map<std::vector<uint64_t>, int64_t> counted;
  std::vector<uint64_t> frames;
  for (const TStackTree::TLeafCount& c : stacks.LeafCounts()) {
    EXPECT_EQ(c.Thread, 0u);
    stacks.Frames(c.Node, frames);
    counted[frames] += c.Count;
  }
  EXPECT_EQ(counted, (std::map<std::vector<uint64_t>, int64_t>{{{kHot}, 1}, {{kHot, kSite}, 2}}));

  s.Profiler.NameThreads(*s.Target);
  EXPECT_EQ(s.Profiler.CallStacks.Threads[0].Name, "Main thread");
  s.Target->ThreadNames[s.Target->MainThread()->ThreadId] = "Loader";
  s.Profiler.NameThreads(*s.Target);
  EXPECT_EQ(s.Profiler.CallStacks.Threads[0].Name, "Loader");
}

TEST(Sampler, CallSiteCacheRemembersTheLastEightChecks) {
  TSession s;
  std::vector<uint32_t> candidates;
  for (uint32_t i = 0; i < 9; ++i) {
    candidates.push_back(kCode + 0x110 + i * 0x10);
    PutReturnAddress(*s.Target, candidates.back(), TCall::Direct);
  }
  EXPECT_EQ(candidates[0] - 5, s.Profiler.Sampler.CallSiteOf(candidates[0]));
  const int reads = s.Target->MemoryReads;
  // The code changes under the cached answer: the cache still answers.
  PutReturnAddress(*s.Target, candidates[0], TCall::None);
  EXPECT_EQ(candidates[0] - 5, s.Profiler.Sampler.CallSiteOf(candidates[0]));
  EXPECT_EQ(reads, s.Target->MemoryReads);
  for (size_t i = 1; i < 9; ++i) s.Profiler.Sampler.CallSiteOf(candidates[i]);  // the ninth takes the first's slot
  EXPECT_EQ(0u, s.Profiler.Sampler.CallSiteOf(candidates[0]));
  EXPECT_EQ(candidates[8] - 5, s.Profiler.Sampler.CallSiteOf(candidates[8]));
  EXPECT_EQ(reads + 9, s.Target->MemoryReads);
}

// A timer sample held inside its context read, as under Wine a context read waits for the sampled
// thread, which may itself wait for the debug loop to continue one of the target's events. The
// hold ends when the test releases it, or after five seconds, which the test reports as a
// deadlock instead of hanging.
class TSampleHold {
 public:
  explicit TSampleHold(TFakeDebuggee& target) {
    target.OnReadContext = [this] {
      std::unique_lock<std::mutex> lock(lock_);
      if (used_) return;
      used_ = true;
      entered_ = true;
      changed_.notify_all();
      timedOut_ = !changed_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
    };
  }
  bool WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    changed_.notify_all();
  }
  bool TimedOut() const { return timedOut_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool used_ = false, entered_ = false, released_ = false, timedOut_ = false;
};

TEST(Sampler, ASampleUnderWayNeverHoldsUpTheDebugLoop) {
  TSession s;
  s.Target->TargetThreads[1234] = 50;
  TSampleHold hold(*s.Target);
  s.StartSampling();
  std::thread timer([&] { s.Host.Fire(); });
  ASSERT_TRUE(hold.WaitUntilEntered());
  // What the debug loop does while the target waits for it: a thread's command, a breakpoint
  // sample, ticks that hand samples over, pause and resume.
  s.Target->OnDebugString("SAMPLING THREAD 1234");
  s.Target->OnBreakpoint(1);
  s.Profiler.Tick();
  s.Profiler.SetPaused(true);
  s.Profiler.SetPaused(false);
  s.Target->OnDebugString("SAMPLING THREAD 0");
  s.Profiler.Tick();
  hold.Release();
  timer.join();
  EXPECT_FALSE(hold.TimedOut()) << "the debug loop waited for the sample under way";
  EXPECT_EQ(2, s.Samples()) << "the breakpoint's and the held one";
  EXPECT_EQ(s.Target->Suspends, s.Target->Resumes);
  EXPECT_EQ(std::vector<TTargetHandle>{50}, s.Target->Closed);
}

// Wine's way of not answering: a context read that waits until the thread is resumed and then
// suspended again. The session's tick nudges a read that has been under way for half a second.
TEST(Session, AContextReadThatIsNotAnsweredIsNudged) {
  TSession s;
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, resumed = false, nudged = false;
  s.Target->OnSuspendResume = [&](bool suspend) {
    std::lock_guard<std::mutex> guard(lock);
    if (!entered) return;
    if (!suspend) resumed = true;
    if (suspend && resumed) nudged = true;
    changed.notify_all();
  };
  bool answered = false;
  s.Target->OnReadContext = [&] {
    std::unique_lock<std::mutex> guard(lock);
    entered = true;
    changed.notify_all();
    answered = changed.wait_for(guard, std::chrono::seconds(5), [&] { return nudged; });
  };
  s.StartSampling();
  std::thread timer([&] { s.Host.Fire(); });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return entered; }));
  }
  s.Profiler.Tick();
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_FALSE(resumed) << "no nudge before half a second";
  }
  s.Host.AdvanceSeconds(kContextNudgeMs / 1000.0);
  s.Profiler.Tick();
  timer.join();
  EXPECT_TRUE(answered) << "the nudge made the read come back";
  EXPECT_EQ(1, s.Samples());
  EXPECT_EQ(s.Target->Suspends, s.Target->Resumes);
  EXPECT_TRUE(s.Profiler.RunMessages.empty());
}

TEST(Session, ASampleThatDoesNotComeBackEndsTheRunWithItsMessage) {
  TSession s;
  TSampleHold hold(*s.Target);
  s.StartSampling();
  std::thread timer([&] { s.Host.Fire(); });
  ASSERT_TRUE(hold.WaitUntilEntered());
  s.Host.AdvanceSeconds(kSampleStallMs / 1000.0 - 1);
  s.Profiler.Tick();
  EXPECT_TRUE(s.Profiler.IsSampling());
  EXPECT_EQ(0, s.Target->Terminates);
  s.Host.AdvanceSeconds(1);
  s.Profiler.Tick();
  EXPECT_FALSE(s.Profiler.IsSampling());
  EXPECT_EQ(1, s.Target->Terminates) << "closing the target ends the sample's wait";
  EXPECT_EQ(std::vector<std::string>{std::string(kSampleStalledMessage)}, s.Profiler.RunMessages);
  hold.Release();
  timer.join();
  EXPECT_FALSE(hold.TimedOut());
  EXPECT_EQ(s.Target->Suspends, s.Target->Resumes);
}

// A tick that comes while a timer sample is only beginning (under way, but it has not read its
// start from the clock yet) must not take it for one under way since the clock's origin.
TEST(Session, ASampleThatIsOnlyBeginningIsNotTakenForAStalledOne) {
  TSession s;
  s.Host.Ticks = 10 * kSampleStallMs;  // the clock's origin lies far beyond the stall bound
  s.StartSampling();
  bool ticked = false;
  // The sample's first read of the clock is its start: the session's tick comes just before.
  s.Host.OnClock = [&] {
    s.Profiler.Tick();
    ticked = true;
  };
  s.Host.Fire();
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(s.Profiler.RunMessages.empty());
  EXPECT_TRUE(s.Profiler.IsSampling());
  EXPECT_EQ(0, s.Target->Terminates);
  EXPECT_EQ(1, s.Samples());
}

TEST(Session, BatchesAreHandedOverBeyond10000RawSamples) {
  TSession s;
  s.StartSampling();
  for (int i = 0; i < kBatchThreshold; ++i) s.Host.Fire();
  s.Profiler.Tick();
  EXPECT_EQ(0, s.Profiler.Condensed.Samples());
  EXPECT_EQ(kBatchThreshold, s.Profiler.TotalProfilingSamples);
  s.Host.Fire();
  s.Profiler.Tick();
  EXPECT_EQ(kBatchThreshold + 1, s.Profiler.Condensed.Samples());
  EXPECT_EQ(0, s.Samples());
  // Every sample of the fake target is taken at the same place.
  const TSamplingBaseStats condensed = s.Profiler.Condensed.Snapshot();
  ASSERT_EQ(1u, condensed.size());
  EXPECT_EQ(kBatchThreshold + 1, condensed[0].Count);
  for (int i = 0; i < 5; ++i) s.Host.Fire();
  s.Profiler.Tick();
  EXPECT_EQ(kBatchThreshold + 6, s.Profiler.TotalProfilingSamples);
}

// A whole run through Run: the target is created, sampled three times by the timer and once at a
// breakpoint, says goodbye and ends; the session stops, aggregates and cleans up after itself.
TEST(Session, RunFromStartToResults) {
  TFakeHost host;
  auto target = std::make_unique<TFakeDebuggee>();
  TFakeDebuggee& t = *target;  // freed by the run once it has aggregated
  t.RangeStarts = {0x0, 0x100};
  t.RangeEnds = {0x100, 0x200};
  t.Contexts[t.Main] = {.Ip = kHot, .Sp = kStack};
  const uint32_t returnAddress = kCode + 0x150;
  std::vector<uint32_t> stack(256, 0);
  stack[1] = returnAddress;
  t.PutWords(kStack, stack);
  int terminates = 0;
  t.TerminateLog = &terminates;
  PutReturnAddress(t, returnAddress, TCall::Direct);
  t.Script = {
      [](TFakeDebuggee& d) { d.Create(); },
      [&](TFakeDebuggee& d) {
        host.Fire();
        host.Fire();
        d.OnBreakpoint(1);
        host.Fire();
      },
      [](TFakeDebuggee& d) { d.HasExited = true; },
  };
  host.NextTarget = std::move(target);
  host.SystemMask = 0xF;

  TProfiler p;
  p.Host = &host;
  p.Frequency = 1000;
  p.StartDelay = -1;
  p.ProfilerAffinity = 0x6;
  p.ProcessCPUThreshold = 0;
  // Left over from before: a cached answer for the return address that this target contradicts.
  {
    auto stale = std::make_unique<TFakeDebuggee>();
    PutReturnAddress(*stale, returnAddress, TCall::None);
    p.AttachDebuggee(std::move(stale));
    EXPECT_EQ(0u, p.Sampler.CallSiteOf(returnAddress));
  }
  p.Run();

  EXPECT_EQ(4, p.TotalProfilingSamples);
  ASSERT_EQ(1, p.InfoCount());
  EXPECT_EQ("Hot", p.Infos(0).Location.Proc);
  EXPECT_EQ(4, p.Infos(0).HitCount);
  EXPECT_EQ((TSamplingStats{{static_cast<int32_t>(returnAddress - 5), 4}}), p.Infos(0).Callers);
  EXPECT_TRUE(p.RawKeys.empty());
  EXPECT_EQ(-1, p.TimerId);
  EXPECT_EQ(0, host.LiveTimer);
  EXPECT_GE(terminates, 1);
  EXPECT_EQ(nullptr, p.Debug());
  EXPECT_EQ(std::vector<uint32_t>{0x6}, host.AffinitySet);
  EXPECT_EQ(1, host.AffinityRestores);
  EXPECT_EQ((std::vector<bool>{true, false}), host.CursorChanges);
  EXPECT_FALSE(host.MeterRunning);
  EXPECT_THROW(p.Run(), EAssertionFailed);
}

// A 64-bit target's thread is unwound through its modules (here without exception entries, so
// each function is a leaf that returns through the word at RSP): the sample sits in a system DLL
// above 4 GiB, its caller is the frame returning into the executable's units, and the per-address
// records hold both as numbers that locate at their real addresses.
TEST(Session, A64BitTargetIsUnwoundAndItsWideAddressesAreLocated) {
  constexpr uint64_t kBase64 = 0x140000000, kDll = 0x7FF800000000, kSystemHot = kDll + 0x500;
  constexpr uint64_t kStack64 = 0x22F000, kReturn = kBase64 + 0x1015;
  TFakeHost host;
  auto target = std::make_unique<TFakeDebuggee>();
  TFakeDebuggee& t = *target;
  t.X64 = true;
  t.Base = kBase64;
  t.RangeStarts = {0x0, 0x100};
  t.RangeEnds = {0x100, 0x200};
  t.Contexts[t.Main] = {.X64 = true, .Ip = kSystemHot, .Sp = kStack64};
  // The leaf returns after a direct call in the executable, which returns to zero: the outermost
  // frame.
  t.PutBytes(kStack64, std::vector<uint8_t>(kStackScanBytes, 0));
  std::memcpy(t.Memory[kStack64].data(), &kReturn, sizeof kReturn);
  std::vector<uint8_t> image(0x2000, 0xCC);
  image[0x1010] = 0xE8;
  auto map = std::make_shared<TCodeMap>();
  map->AddX64Module(std::make_shared<const TX64Module>(kBase64, image, 0, 0));
  map->AddX64Module(std::make_shared<const TX64Module>(kDll, std::vector<uint8_t>(0x1000, 0xCC), 0, 0));
  t.Modules = map;
  t.ModulesVersion = 1;
  t.Places = [&](uint64_t address) {
    TAddrLocationInfo info;
    if (address == kSystemHot) info = {"ntdll.dll", "", "NtDelayExecution", "", 0};
    if (address == kReturn - 5) info = {"demo.exe", "Main", "Wait", "Main.pas", 7};
    return info;
  };
  t.Script = {
      [](TFakeDebuggee& d) { d.Create(); },
      [&](TFakeDebuggee&) {
        host.Fire();
        host.Fire();
      },
      [](TFakeDebuggee& d) { d.HasExited = true; },
  };
  host.NextTarget = std::move(target);
  TProfiler p;
  p.Host = &host;
  p.Frequency = 1000;
  p.StartDelay = -1;
  p.ProcessCPUThreshold = 0;
  p.Run();

  EXPECT_EQ(2, p.TotalProfilingSamples);
  ASSERT_EQ(1, p.InfoCount());
  EXPECT_EQ("NtDelayExecution", p.Infos(0).Location.Proc);
  ASSERT_EQ(1u, p.Infos(0).Callers.size());
  EXPECT_EQ(2, p.Infos(0).Callers[0].Count);
  TInfoList callers;
  p.ListCallers(callers, "ntdll.dll", "", "NtDelayExecution");
  ASSERT_FALSE(callers.empty());
  EXPECT_EQ("Wait", callers[0].Info->Name);
  // The stack keeps the real addresses: the sampled one and the call into it.
  std::vector<uint64_t> frames;
  ASSERT_EQ(1u, p.CallStacks.Tree.LeafCounts().size());
  p.CallStacks.Tree.Frames(p.CallStacks.Tree.LeafCounts()[0].Node, frames);
  EXPECT_EQ((std::vector<uint64_t>{kSystemHot, kReturn - 5}), frames);
}

// A process attached to runs on after the run: a sample whose context read was left unanswered
// when the run ended (Wine's way, see above) is nudged until it comes back, so that its thread is
// resumed rather than left suspended in the running program.
TEST(Session, AnAttachedRunNudgesTheSampleUnderWayAtItsEndUntilItComesBack) {
  TFakeHost host;
  auto target = std::make_unique<TFakeDebuggee>();
  target->Contexts[target->Main] = {.Ip = kHot, .Sp = kStack};
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, resumed = false, nudged = false, answered = false;
  int suspends = 0, resumes = 0;
  target->OnSuspendResume = [&](bool suspend) {
    std::lock_guard<std::mutex> guard(lock);
    ++(suspend ? suspends : resumes);
    if (!entered) return;
    if (!suspend) resumed = true;
    if (suspend && resumed) nudged = true;
    changed.notify_all();
  };
  target->OnReadContext = [&] {
    std::unique_lock<std::mutex> guard(lock);
    entered = true;
    changed.notify_all();
    answered = changed.wait_for(guard, std::chrono::seconds(5), [&] { return nudged; });
  };
  std::thread timer;
  target->Script = {
      [](TFakeDebuggee& d) { d.Create(); },
      [&](TFakeDebuggee&) {
        timer = std::thread([&] { host.Fire(); });
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(5), [&] { return entered; });
      },
      [](TFakeDebuggee& d) { d.HasExited = true; },
  };
  host.NextTarget = std::move(target);
  TProfiler p;
  p.Host = &host;
  p.Frequency = 1000;
  p.AttachProcessId = 4321;
  p.Run();
  timer.join();
  EXPECT_EQ(4321u, host.AttachedProcessId);
  EXPECT_TRUE(answered) << "the end of the run nudged the read";
  EXPECT_EQ(std::vector<std::string>{}, p.RunMessages);
  EXPECT_EQ(1, p.TotalProfilingSamples);
  EXPECT_EQ(suspends, resumes);
}

TEST(Session, StopWhileWaitingEndsTheRunWithoutSamples) {
  TFakeHost host;
  auto target = std::make_unique<TFakeDebuggee>();
  TProfiler p;
  target->Script = {[](TFakeDebuggee& d) { d.Create(); }, [](TFakeDebuggee&) {}, [](TFakeDebuggee&) {}};
  host.NextTarget = std::move(target);
  host.OnPump = [&] { p.Stop(); };  // the user's Stop command, handled while messages are pumped
  p.Host = &host;
  p.Frequency = 100;
  p.StartDelay = 30;
  p.Run();
  EXPECT_EQ(0, p.TotalProfilingSamples);
  EXPECT_EQ(0, p.InfoCount());
  EXPECT_EQ(0, p.TimerId);
}

}  // namespace
}  // namespace quarvel
