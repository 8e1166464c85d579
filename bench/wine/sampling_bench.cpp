// The sampler at 1000 samples per second on busy_target, under the real debuggee and timers.
//
// Five measurements in one run, each against a reference taken in the same run:
//   alone     busy_target --rounds N without the debugger: its wall time (median of a few runs);
//   floor     a bare SuspendThread + context read (as the sampler reads it) + ResumeThread of a running
//             busy_target's main thread, about once a millisecond: what one sample cannot go below
//             (and the same with the sampler's 1 KiB stack read, to show what that read costs);
//             measured before and after the profiled run and pooled;
//   bare      busy_target --rounds N with its main thread suspended, its context read and resumed
//             about once a millisecond: what suspension alone costs the target's wall time;
//   profiled  TProfiler at 1000 samples per second on busy_target --rounds N: the rate achieved,
//             how long each sample holds the target's thread suspended against the floor, the
//             target's wall time against alone, and the aggregation at the end;
//   shallow   the profiled run again with the stack copy capped at the caller search's 1 KiB: the
//             hold times of the whole-stack read against the read the sampler made before it walked
//             whole stacks;
//   long      a profiled run of busy_target in its time mode (60 s by default): the aggregation of
//             a long run's samples.
//
// Usage: sampling_bench [--rounds N] [--seconds S] [--runs K] [--floor-seconds S] [--long SECONDS]
//                       [--target PATH]
//   --rounds N        rounds of busy_target; 0 (default): calibrated to about --seconds alone
//   --seconds S       wall time alone the calibration aims at (default 5)
//   --runs K          runs alone, of which the median counts (default 3)
//   --floor-seconds S length of each floor measurement (before and after the profiled run), half
//                     of it each kind (default 2)
//   --long SECONDS    length of the long run (default 60; 0 skips it)
//   --target PATH     busy_target.exe elsewhere than in the build's targets folder
#include <windows.h>
// after windows.h, which it needs
#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "bench_support.h"
#include "engine/debug_win.h"
#include "engine/profiler.h"
#include "engine/session_host_win.h"

namespace quarvel {
namespace {

using namespace bench;

constexpr int32_t kFrequency = 1000;
// Room for the hold times of a run: a sample per millisecond for the run's sampling seconds, plus
// slack for a slow start and a slow end.
constexpr double kHoldSlackSeconds = 120;

struct TStats {
  size_t Count = 0;
  double TotalSeconds = 0;
  double MeanUs = 0;
  double MedianUs = 0;
  double P99Us = 0;
  double MaxUs = 0;
};

TStats StatsOf(std::vector<int64_t> ticks) {
  TStats stats;
  stats.Count = ticks.size();
  if (ticks.empty()) return stats;
  std::sort(ticks.begin(), ticks.end());
  int64_t total = 0;
  for (const int64_t t : ticks) total += t;
  stats.TotalSeconds = Seconds(total);
  stats.MeanUs = stats.TotalSeconds * 1e6 / static_cast<double>(ticks.size());
  stats.MedianUs = Microseconds(ticks[ticks.size() / 2]);
  const size_t p99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(ticks.size()))) - 1;
  stats.P99Us = Microseconds(ticks[std::min(p99, ticks.size() - 1)]);
  stats.MaxUs = Microseconds(ticks.back());
  return stats;
}

// A target process started without the debugger; closes its handles and, if it still runs, ends
// it.
class TPlainProcess {
 public:
  TPlainProcess(const std::string& fileName, const std::string& parameters) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + WideOf(fileName) + L"\" " + WideOf(parameters);
    const std::wstring application = WideOf(fileName);
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info_))
      throw std::runtime_error("cannot start " + fileName + " (error " + std::to_string(GetLastError()) + ")");
  }
  ~TPlainProcess() {
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, INFINITE);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  TPlainProcess(const TPlainProcess&) = delete;
  TPlainProcess& operator=(const TPlainProcess&) = delete;

  HANDLE Process() const { return info_.hProcess; }
  HANDLE MainThread() const { return info_.hThread; }
  DWORD Wait() {
    WaitForSingleObject(info_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
};

// Seconds from the start of busy_target --rounds N to its end, without the debugger.
double RunAlone(const std::string& target, uint32_t rounds) {
  const int64_t start = Qpc();
  TPlainProcess process(target, "--rounds " + std::to_string(rounds));
  const DWORD code = process.Wait();
  const int64_t end = Qpc();
  if (code != 0) throw std::runtime_error("busy_target alone exited with " + std::to_string(code));
  return Seconds(end - start);
}

// Rounds for about targetSeconds alone: doubles a small count until a run lasts a second, scales
// it to the aim, and then fits start-up time and time per round through both runs.
uint32_t CalibrateRounds(const std::string& target, double targetSeconds) {
  uint32_t first = 8;
  double firstSeconds = RunAlone(target, first);
  while (firstSeconds < 1.0 && first < (1u << 24)) {
    first *= firstSeconds < 0.1 ? 8 : 2;
    firstSeconds = RunAlone(target, first);
  }
  const auto clampRounds = [](double rounds) { return static_cast<uint32_t>(std::clamp(std::ceil(rounds), 1.0, 4e9)); };
  const uint32_t second = clampRounds(first * targetSeconds / std::max(firstSeconds, 1e-3));
  if (second <= first) return second;
  const double secondSeconds = RunAlone(target, second);
  const double perRound = (secondSeconds - firstSeconds) / (second - first);
  const double startUp = firstSeconds - perRound * first;
  if (perRound <= 0 || startUp < 0 || startUp >= targetSeconds)
    return clampRounds(second * targetSeconds / std::max(secondSeconds, 1e-3));
  return clampRounds((targetSeconds - startUp) / perRound);
}

// Hold times of the bare floor and of the floor with the stack read, as QPC ticks.
struct TFloorHolds {
  std::vector<int64_t> Bare;
  std::vector<int64_t> WithStack;
};

struct TFloor {
  TStats Bare;
  TStats WithStack;
};

// A bare suspend, control-context read and resume of a running busy_target's main thread, with a
// short sleep between (Sleep(1) at a 1 ms timer resolution), for `seconds`; every other one also
// reads the sampler's 1 KiB of stack between context and resume. Alternating keeps a change in
// the machine's load from falling on one kind only.
// Adds the holds to `holds`.
// The control registers of a thread of the target, read the way the sampler reads them: a 32-bit
// target's through the system's 32-bit layer in the 64-bit build, a 64-bit target's with its
// integer registers, which the unwinder needs. Answers the stack pointer, or false.
bool ReadControl(HANDLE thread, bool x86Target, uint64_t& sp) {
#ifdef _WIN64
  if (x86Target) {
    WOW64_CONTEXT context{};
    context.ContextFlags = WOW64_CONTEXT_CONTROL;
    if (!Wow64GetThreadContext(thread, &context)) return false;
    sp = context.Esp;
    return true;
  }
  alignas(16) CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  if (!GetThreadContext(thread, &context)) return false;
  sp = context.Rsp;
#else
  (void)x86Target;
  alignas(16) CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  if (!GetThreadContext(thread, &context)) return false;
  sp = context.Esp;
#endif
  return true;
}

void MeasureFloor(const std::string& target, double seconds, TFloorHolds& holds) {
  const DWORD runMs = static_cast<DWORD>(seconds * 1000) + 10000;
  TPlainProcess process(target, std::to_string(runMs));
  Sleep(500);  // past the process start, into the hot loop
  BOOL wow64 = FALSE;
  const bool x86Target = sizeof(void*) == 4 || (IsWow64Process(process.Process(), &wow64) && wow64);

  std::vector<uint8_t> stack(kStackScanBytes);
  const int64_t end = Qpc() + static_cast<int64_t>(seconds * static_cast<double>(QpcFrequency()));
  for (bool withStack = false; Qpc() < end; withStack = !withStack) {
    const int64_t start = Qpc();
    if (SuspendThread(process.MainThread()) == static_cast<DWORD>(-1))
      throw std::runtime_error("SuspendThread failed (error " + std::to_string(GetLastError()) + ")");
    uint64_t sp = 0;
    const bool read = ReadControl(process.MainThread(), x86Target, sp);
    if (read && withStack) {
      SIZE_T done = 0;
      const auto address = reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(sp));
      if (!ReadProcessMemory(process.Process(), address, stack.data(), kStackScanBytes, &done)) {
        const auto toPageEnd = static_cast<uint32_t>(kStackPageSize - sp % kStackPageSize);
        if (toPageEnd < kStackScanBytes) ReadProcessMemory(process.Process(), address, stack.data(), toPageEnd, &done);
      }
    }
    ResumeThread(process.MainThread());
    const int64_t stop = Qpc();
    if (!read) throw std::runtime_error("GetThreadContext failed (error " + std::to_string(GetLastError()) + ")");
    (withStack ? holds.WithStack : holds.Bare).push_back(stop - start);
    Sleep(1);
  }
}

// The wall time of busy_target --rounds N while its main thread is suspended, its context read and
// resumed about once a millisecond, as the floor measures: what suspending alone costs the target
// at the sampling rate (under Wine every suspension interrupts the thread with a signal).
double RunUnderBareSuspension(const std::string& target, uint32_t rounds) {
  const int64_t start = Qpc();
  TPlainProcess process(target, "--rounds " + std::to_string(rounds));
  BOOL wow64 = FALSE;
  const bool x86Target = sizeof(void*) == 4 || (IsWow64Process(process.Process(), &wow64) && wow64);
  while (WaitForSingleObject(process.Process(), 0) == WAIT_TIMEOUT) {
    if (SuspendThread(process.MainThread()) != static_cast<DWORD>(-1)) {
      uint64_t sp = 0;
      ReadControl(process.MainThread(), x86Target, sp);
      ResumeThread(process.MainThread());
    }
    Sleep(1);
  }
  const DWORD code = process.Wait();
  const int64_t end = Qpc();
  if (code != 0) throw std::runtime_error("busy_target under bare suspension exited with " + std::to_string(code));
  return Seconds(end - start);
}

// The floor of holds measured at different moments, pooled: the machine's load then counts as it
// was on average over the measured run.
TFloor FloorOf(const TFloorHolds& first, const TFloorHolds& second) {
  const auto pooled = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  TFloor floor;
  floor.Bare = StatsOf(pooled(first.Bare, second.Bare));
  floor.WithStack = StatsOf(pooled(first.WithStack, second.WithStack));
  return floor;
}

// Hold times of the samples of one run: from the sampler's suspend of the target's thread to the
// end of its resume. Written only under the sampling lock (the sampling timer's thread, or the
// user-interface thread for breakpoint samples), so it needs no lock of its own; read after Run.
struct THoldLog {
  explicit THoldLog(size_t capacity) : Ticks(capacity) {}
  std::vector<int64_t> Ticks;  // preallocated; the first Count are used
  size_t Count = 0;
  size_t Dropped = 0;  // holds beyond the capacity
  int64_t SuspendedAt = 0;

  std::vector<int64_t> Used() const { return {Ticks.begin(), Ticks.begin() + static_cast<ptrdiff_t>(Count)}; }
};

// Timestamps each suspend and resume, and notes when the debug loop returned.
class TTimedDebuggee : public TForwardingDebuggee {
 public:
  TTimedDebuggee(std::unique_ptr<TDebuggee> inner, THoldLog& holds)
      : TForwardingDebuggee(std::move(inner)), holds_(holds) {}

  int64_t LoopEnded = 0;  // when the debug loop returned: the target has ended

  void DebugLoop(uint32_t timeoutMs) override {
    TForwardingDebuggee::DebugLoop(timeoutMs);
    LoopEnded = Qpc();
  }
  bool SuspendThread(TTargetHandle thread) override {
    const int64_t start = Qpc();
    const bool suspended = TForwardingDebuggee::SuspendThread(thread);
    if (suspended) holds_.SuspendedAt = start;
    return suspended;
  }
  void ResumeThread(TTargetHandle thread) override {
    TForwardingDebuggee::ResumeThread(thread);
    const int64_t end = Qpc();
    if (holds_.Count < holds_.Ticks.size())
      holds_.Ticks[holds_.Count++] = end - holds_.SuspendedAt;
    else
      ++holds_.Dropped;
  }

 private:
  THoldLog& holds_;
};

// The real session host, with the debuggee wrapped for hold times and the aggregation timed by
// the busy cursor Run shows around it.
class TBenchHost : public TWinSessionHost {
 public:
  explicit TBenchHost(THoldLog& holds) : holds_(holds) {}

  int64_t TargetStarted = 0;
  int64_t BusyStarted = 0;
  int64_t BusyEnded = 0;
  TTimedDebuggee* Debuggee = nullptr;  // owned by the session

  std::unique_ptr<TDebuggee> StartTarget(const std::string& fileName, bool trackThreads, uint32_t targetAffinity,
                                         const std::string& parameters) override {
    TargetStarted = Qpc();
    auto timed = std::make_unique<TTimedDebuggee>(
        TWinSessionHost::StartTarget(fileName, trackThreads, targetAffinity, parameters), holds_);
    Debuggee = timed.get();
    return timed;
  }
  void SetBusyCursor(bool busy) override {
    if (!busy) BusyEnded = Qpc();
    TWinSessionHost::SetBusyCursor(busy);
    if (busy) BusyStarted = Qpc();
  }

 private:
  THoldLog& holds_;
};

struct TProfiledRun {
  int32_t Samples = 0;
  double SamplingSeconds = 0;
  double WallSeconds = 0;  // target start to the end of the debug loop
  double AggregateMs = 0;  // Aggregate alone
  double BusyMs = 0;       // Aggregate, the run's end and the debuggee's release
  TStats Holds;
  size_t HoldsDropped = 0;
  bool HasMap = false;
  size_t Procedures = 0;
  double OwnModuleShare = 0;  // of the samples, those in the target's own module

  double Rate() const { return SamplingSeconds > 0 ? Samples / SamplingSeconds : 0; }
};

TProfiledRun Profile(const std::string& target, const std::string& parameters, double expectedSeconds,
                     uint32_t stackBytes = kDefaultStackBytes) {
  THoldLog holds(static_cast<size_t>((expectedSeconds + kHoldSlackSeconds) * kFrequency));
  TBenchHost host(holds);
  TProfiler profiler;
  profiler.StackBytes = stackBytes;
  profiler.FileName = target;
  profiler.Parameters = parameters;
  profiler.Frequency = kFrequency;
  profiler.Host = &host;
  int64_t samplingStarted = 0, samplingStopped = 0, aggregated = 0;
  DWORD exitCode = STILL_ACTIVE;
  std::string createError;
  profiler.OnSamplingStarted = [&](TProfiler&) { samplingStarted = Qpc(); };
  profiler.OnSamplingStopped = [&](TProfiler&) { samplingStopped = Qpc(); };
  profiler.OnRunFinished = [&](TDebuggee&) { aggregated = Qpc(); };
  const TRunOutcome outcome = profiler.Run();
  exitCode = outcome.ExitCode;
  createError = outcome.CreateError;
  if (!createError.empty()) throw std::runtime_error("cannot start " + target + ": " + createError);
  if (exitCode != 0) throw std::runtime_error("busy_target under the profiler exited with " + std::to_string(exitCode));

  TProfiledRun run;
  run.Samples = profiler.TotalProfilingSamples;
  run.SamplingSeconds = Seconds(samplingStopped - samplingStarted);
  run.WallSeconds = Seconds(host.Debuggee->LoopEnded - host.TargetStarted);
  run.AggregateMs = Seconds(aggregated - host.BusyStarted) * 1e3;
  run.BusyMs = Seconds(host.BusyEnded - host.BusyStarted) * 1e3;
  run.Holds = StatsOf(holds.Used());
  run.HoldsDropped = holds.Dropped;
  run.HasMap = profiler.HasMap;
  TInfoList procedures;
  profiler.ListProcedures(procedures, "");
  run.Procedures = procedures.size();
  TInfoList modules;
  profiler.ListModules(modules);
  const std::string own = ExtractFileName(target);
  for (const auto& e : modules)
    if (CompareTextAscii(e.Info->Name, own) == 0)
      run.OwnModuleShare = static_cast<double>(e.Info->Samples) / std::max(1, profiler.TotalProfilingSamples);
  return run;
}

struct TOptions {
  uint32_t Rounds = 0;
  double AloneSeconds = 5;
  int32_t Runs = 3;
  double FloorSeconds = 2;
  double LongSeconds = 60;
  std::string Target = TargetPath("busy_target.exe");
};

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(stderr,
               "sampling_bench: %s\nusage: sampling_bench [--rounds N] [--seconds S] [--runs K] "
               "[--floor-seconds S] [--long SECONDS] [--target PATH]\n",
               problem);
  std::exit(2);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") Usage("sampler benchmark under Wine");
    if (i + 1 >= argc) Usage(("missing value of " + name).c_str());
    const char* value = argv[++i];
    char* end = nullptr;
    const double number = std::strtod(value, &end);
    const bool numeric = end != value && *end == '\0' && number >= 0;
    if (name == "--target") {
      options.Target = value;
    } else if (!numeric) {
      Usage(("not a number: " + name + " " + value).c_str());
    } else if (name == "--rounds") {
      options.Rounds = static_cast<uint32_t>(number);
    } else if (name == "--seconds") {
      options.AloneSeconds = std::max(number, 0.1);
    } else if (name == "--runs") {
      options.Runs = std::max(1, static_cast<int32_t>(number));
    } else if (name == "--floor-seconds") {
      options.FloorSeconds = std::max(number, 0.1);
    } else if (name == "--long") {
      options.LongSeconds = number;
    } else {
      Usage(("unknown option " + name).c_str());
    }
  }
  return options;
}

void Row(const char* figure, const std::string& measured, const std::string& reference, const std::string& ratio) {
  std::printf("  %-34s %16s %22s %9s\n", figure, measured.c_str(), reference.c_str(), ratio.c_str());
}

// The rows every profiled run reports: rate, hold times against the floor, aggregation.
void PrintRunRows(const TProfiledRun& run, const TFloor& floor) {
  Row("samples per second", Fixed(run.Rate(), 1), Fixed(kFrequency, 0, " asked"), Ratio(run.Rate(), kFrequency));
  Row("samples, sampling time", std::to_string(run.Samples), Fixed(run.SamplingSeconds, 2, " s"), "");
  Row("hold median", Fixed(run.Holds.MedianUs, 1, " us"), Fixed(floor.Bare.MedianUs, 1, " us floor"),
      Ratio(run.Holds.MedianUs, floor.Bare.MedianUs));
  Row("hold p99", Fixed(run.Holds.P99Us, 1, " us"), Fixed(floor.Bare.P99Us, 1, " us floor"),
      Ratio(run.Holds.P99Us, floor.Bare.P99Us));
  Row("hold mean", Fixed(run.Holds.MeanUs, 1, " us"), Fixed(floor.Bare.MeanUs, 1, " us floor"),
      Ratio(run.Holds.MeanUs, floor.Bare.MeanUs));
  Row("hold median vs floor+stack read", Fixed(run.Holds.MedianUs, 1, " us"), Fixed(floor.WithStack.MedianUs, 1, " us"),
      Ratio(run.Holds.MedianUs, floor.WithStack.MedianUs));
  Row("hold p99 vs floor+stack read", Fixed(run.Holds.P99Us, 1, " us"), Fixed(floor.WithStack.P99Us, 1, " us"),
      Ratio(run.Holds.P99Us, floor.WithStack.P99Us));
  Row("hold max", Fixed(run.Holds.MaxUs, 1, " us"), Fixed(floor.Bare.MaxUs, 1, " us floor"), "");
  Row("samples in the target's own module", Fixed(run.OwnModuleShare * 100, 1, " %"), "", "");
  Row("aggregation (Aggregate)", Fixed(run.AggregateMs, 1, " ms"), Fixed(run.BusyMs, 1, " ms busy cursor"), "");
  Row("aggregation per 1000 samples", Fixed(run.AggregateMs * 1000 / std::max(1, run.Samples), 2, " ms"), "", "");
  std::printf("  (%zu holds%s; MAP %s; %zu procedures in the results)\n", run.Holds.Count,
              run.HoldsDropped ? ", more than the log holds" : "", run.HasMap ? "read" : "missing", run.Procedures);
}

int Main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  timeBeginPeriod(1);
  std::printf("sampling_bench: %s at %d samples per second\n", options.Target.c_str(), kFrequency);
  std::fflush(stdout);

  uint32_t rounds = options.Rounds;
  if (rounds == 0) {
    rounds = CalibrateRounds(options.Target, options.AloneSeconds);
    std::printf("  calibrated: --rounds %u for about %.0f s alone\n", rounds, options.AloneSeconds);
    std::fflush(stdout);
  }

  std::vector<double> alone;
  for (int32_t i = 0; i < options.Runs; ++i) alone.push_back(RunAlone(options.Target, rounds));
  std::sort(alone.begin(), alone.end());
  const double aloneSeconds = alone[alone.size() / 2];

  const double suspendedSeconds = RunUnderBareSuspension(options.Target, rounds);
  TFloorHolds before, after;
  MeasureFloor(options.Target, options.FloorSeconds, before);
  const TProfiledRun run = Profile(options.Target, "--rounds " + std::to_string(rounds), aloneSeconds * 10);
  MeasureFloor(options.Target, options.FloorSeconds, after);
  const TFloor floor = FloorOf(before, after);

  std::printf("\nbusy_target --rounds %u; alone, %d run%s, the median counts (", rounds, options.Runs,
              options.Runs == 1 ? "" : "s");
  for (size_t i = 0; i < alone.size(); ++i) std::printf("%s%.2f s", i ? ", " : "", alone[i]);
  std::printf(
      ")\nfloor: before and after the profiled run, %zu bare holds (median %.1f us before, %.1f us after), "
      "%zu with a %u-byte stack read\n",
      floor.Bare.Count, StatsOf(before.Bare).MedianUs, StatsOf(after.Bare).MedianUs, floor.WithStack.Count,
      kStackScanBytes);
  Row("figure", "measured", "reference", "ratio");
  Row("target wall time, profiled/alone", Fixed(run.WallSeconds, 2, " s"), Fixed(aloneSeconds, 2, " s alone"),
      Ratio(run.WallSeconds, aloneSeconds));
  Row("wall time, profiled/bare suspension", Fixed(run.WallSeconds, 2, " s"),
      Fixed(suspendedSeconds, 2, " s bare suspension"), Ratio(run.WallSeconds, suspendedSeconds));
  Row("time held, all samples", Fixed(run.Holds.TotalSeconds, 2, " s"),
      Fixed(run.WallSeconds - aloneSeconds, 2, " s wall added"),
      Ratio(run.Holds.TotalSeconds, run.WallSeconds - aloneSeconds));
  PrintRunRows(run, floor);
  std::fflush(stdout);

  // The whole-stack read against the caller search's 1 KiB read alone, which the sampler made
  // before it walked whole stacks: the same run with the stack copy capped there.
  const TProfiledRun shallow =
      Profile(options.Target, "--rounds " + std::to_string(rounds), aloneSeconds * 10, kStackScanBytes);
  std::printf("\nthe whole stack (up to %u bytes) against a %u-byte stack read, the same run\n", kDefaultStackBytes,
              kStackScanBytes);
  Row("figure", "whole stack", "1 KiB read", "ratio");
  Row("hold median", Fixed(run.Holds.MedianUs, 1, " us"), Fixed(shallow.Holds.MedianUs, 1, " us"),
      Ratio(run.Holds.MedianUs, shallow.Holds.MedianUs));
  Row("hold p99", Fixed(run.Holds.P99Us, 1, " us"), Fixed(shallow.Holds.P99Us, 1, " us"),
      Ratio(run.Holds.P99Us, shallow.Holds.P99Us));
  Row("target wall time", Fixed(run.WallSeconds, 2, " s"), Fixed(shallow.WallSeconds, 2, " s"),
      Ratio(run.WallSeconds, shallow.WallSeconds));
  std::fflush(stdout);

  if (options.LongSeconds > 0) {
    const uint32_t ms = static_cast<uint32_t>(options.LongSeconds * 1000);
    const TProfiledRun longRun = Profile(options.Target, std::to_string(ms), options.LongSeconds);
    std::printf("\nbusy_target %u (time mode)\n", ms);
    Row("figure", "measured", "reference", "ratio");
    PrintRunRows(longRun, floor);
    Row("aggregation vs the short run", Fixed(longRun.AggregateMs, 1, " ms"), Fixed(run.AggregateMs, 1, " ms"),
        Ratio(longRun.AggregateMs, run.AggregateMs));
  }
  timeEndPeriod(1);
  return 0;
}

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  try {
    return quarvel::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sampling_bench: %s\n", e.what());
    return 1;
  }
}
