// Attaching to a running program against starting the same program under the debugger, with the
// real debuggee, timers and session at 1000 samples per second.
//
// Each round, alternating so that a change in the machine's load falls on both kinds alike:
//   started   TProfiler starts attach_target under the debugger and samples it for --duration
//             seconds, then ends it (asked to close, then terminated): the time from the start of
//             the target to the first sample taken, and how long ending the target takes;
//   attached  TProfiler attaches to one attach_target started without the debugger (the same
//             program, running since before the rounds) and samples it for --duration seconds,
//             then detaches: the time from the attach to the first sample taken, and how long the
//             detach takes.
// The medians of the attached figures are reported against those of the started ones. At the end
// the running program is asked to finish and must exit with its own code, no debugger left on it.
//
// Usage: attach_bench [--rounds N] [--duration SECONDS] [--target PATH]
#include <windows.h>
// after windows.h, which it needs
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/debug_win.h"
#include "engine/profiler.h"
#include "engine/session_host_win.h"

namespace quarvel {
namespace {

using namespace bench;

constexpr int32_t kFrequency = 1000;
constexpr int kTargetExitCode = 42;
constexpr DWORD kProgramWaitMs = 120000;

// Notes when the first sample's context read came back and how long Terminate (the end of a
// started target, or the detach) took.
class TTimedDebuggee : public TForwardingDebuggee {
 public:
  explicit TTimedDebuggee(std::unique_ptr<TDebug> inner) : TForwardingDebuggee(std::move(inner)) {}

  int64_t FirstSample = 0;
  int64_t TerminateTicks = 0;

  void Terminate() override {
    const int64_t start = Qpc();
    const bool open = !Exited();
    TForwardingDebuggee::Terminate();
    if (open) TerminateTicks = Qpc() - start;
  }
  bool ReadContext(TTargetHandle thread, bool full, TSampleContext& context) override {
    const bool read = TForwardingDebuggee::ReadContext(thread, full, context);
    if (read && FirstSample == 0) FirstSample = Qpc();
    return read;
  }
};

// The real session host, with the debuggee wrapped and the moment of its start or attach noted.
class TBenchHost : public TWinSessionHost {
 public:
  int64_t Began = 0;
  TTimedDebuggee* Debuggee = nullptr;  // owned by the session

  std::unique_ptr<TDebuggee> StartTarget(const std::string& fileName, bool trackThreads, uint32_t targetAffinity,
                                         const std::string& parameters) override {
    Began = Qpc();
    return Wrap(std::make_unique<TDebug>(fileName, trackThreads, targetAffinity, parameters));
  }
  std::unique_ptr<TDebuggee> AttachTarget(uint32_t processId, bool trackThreads) override {
    Began = Qpc();
    return Wrap(std::make_unique<TDebug>(processId, trackThreads));
  }

 private:
  std::unique_ptr<TDebuggee> Wrap(std::unique_ptr<TDebug> debug) {
    auto timed = std::make_unique<TTimedDebuggee>(std::move(debug));
    Debuggee = timed.get();
    return timed;
  }
};

struct TRound {
  double FirstSampleMs = 0;  // from the start or attach to the first sample
  double EndMs = 0;          // ending the started target, or detaching
  int32_t Samples = 0;
};

// One run: started (fileName given) or attached (processId given), sampling for duration seconds.
TRound Run(const std::string& fileName, uint32_t processId, int32_t duration) {
  TBenchHost host;
  TProfiler profiler;
  profiler.FileName = fileName;
  profiler.Parameters = std::to_string(kTargetExitCode);
  profiler.AttachProcessId = processId;
  profiler.Frequency = kFrequency;
  profiler.SampleDuration = duration;
  profiler.AutoTerminate = processId == 0;
  profiler.Host = &host;
  std::string error;
  bool detached = false;
  TRound round;
  profiler.OnRunFinished = [&](TDebuggee&) {
    TTimedDebuggee& timed = *host.Debuggee;
    if (timed.FirstSample != 0) round.FirstSampleMs = Milliseconds(timed.FirstSample - host.Began);
    round.EndMs = Milliseconds(timed.TerminateTicks);
  };
  const TRunOutcome outcome = profiler.Run();
  error = outcome.CreateError;
  detached = outcome.Detached;
  if (!error.empty()) throw std::runtime_error(error);
  if (processId != 0 && !detached) throw std::runtime_error("the running program was not detached from");
  if (round.FirstSampleMs == 0) throw std::runtime_error("no sample was taken");
  round.Samples = profiler.TotalProfilingSamples;
  return round;
}

// attach_target started without the debugger, ready to be attached to; asked to finish at the end.
class TRunningProgram {
 public:
  explicit TRunningProgram(const std::string& fileName) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = L"\"" + WideOf(fileName) + L"\" " + std::to_wstring(kTargetExitCode) + L" 3600000";
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_))
      throw std::runtime_error("cannot start " + fileName + " (error " + std::to_string(GetLastError()) + ")");
    const std::string id = std::to_string(info_.dwProcessId);
    ready_ = CreateEventA(nullptr, TRUE, FALSE, ("quarvel_attach_target_ready_" + id).c_str());
    stop_ = CreateEventA(nullptr, TRUE, FALSE, ("quarvel_attach_target_stop_" + id).c_str());
    const HANDLE handles[] = {ready_, info_.hProcess};
    if (!ready_ || !stop_ || WaitForMultipleObjects(2, handles, FALSE, kProgramWaitMs) != WAIT_OBJECT_0)
      throw std::runtime_error("attach_target did not get ready");
  }
  ~TRunningProgram() {
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, kProgramWaitMs);
    }
    for (HANDLE handle : {info_.hThread, info_.hProcess, ready_, stop_})
      if (handle) CloseHandle(handle);
  }
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  uint32_t Id() const { return info_.dwProcessId; }
  DWORD Finish() {
    SetEvent(stop_);
    WaitForSingleObject(info_.hProcess, kProgramWaitMs);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
  HANDLE ready_ = nullptr;
  HANDLE stop_ = nullptr;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void Row(const char* figure, const std::string& measured, const std::string& reference, const std::string& ratio) {
  std::printf("  %-34s %16s %18s %9s\n", figure, measured.c_str(), reference.c_str(), ratio.c_str());
}

std::string List(const std::vector<double>& values) {
  std::string text;
  for (const double value : values) text += (text.empty() ? "" : ", ") + Fixed(value, 0);
  return text;
}

struct TOptions {
  int32_t Rounds = 5;
  int32_t Duration = 1;
  std::string Target = TargetPath("attach_target.exe");
};

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(stderr, "attach_bench: %s\nusage: attach_bench [--rounds N] [--duration SECONDS] [--target PATH]\n",
               problem);
  std::exit(2);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") Usage("attaching against starting, under Wine");
    if (i + 1 >= argc) Usage(("missing value of " + name).c_str());
    const std::string value = argv[++i];
    if (name == "--target") {
      options.Target = value;
    } else if (name == "--rounds" || name == "--duration") {
      const int number = std::atoi(value.c_str());
      if (number < 1) Usage(("not a positive number: " + name + " " + value).c_str());
      (name == "--rounds" ? options.Rounds : options.Duration) = number;
    } else {
      Usage(("unknown option " + name).c_str());
    }
  }
  return options;
}

int Main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  timeBeginPeriod(1);
  std::printf("attach_bench: %s, %d rounds of %d s at %d samples per second\n", options.Target.c_str(), options.Rounds,
              options.Duration, kFrequency);
  std::fflush(stdout);

  TRunningProgram program(options.Target);
  std::vector<double> startedFirst, attachedFirst, startedEnd, attachedEnd, startedSamples, attachedSamples;
  for (int32_t round = 0; round < options.Rounds; ++round) {
    const TRound started = Run(options.Target, 0, options.Duration);
    const TRound attached = Run("", program.Id(), options.Duration);
    startedFirst.push_back(started.FirstSampleMs);
    attachedFirst.push_back(attached.FirstSampleMs);
    startedEnd.push_back(started.EndMs);
    attachedEnd.push_back(attached.EndMs);
    startedSamples.push_back(started.Samples);
    attachedSamples.push_back(attached.Samples);
  }
  const DWORD exitCode = program.Finish();

  std::printf("\nfirst sample, ms: started %s; attached %s\n", List(startedFirst).c_str(), List(attachedFirst).c_str());
  std::printf("end, ms: ending the started target %s; detaching %s\n", List(startedEnd).c_str(),
              List(attachedEnd).c_str());
  Row("figure (medians)", "attached", "started", "ratio");
  Row("time to the first sample", Fixed(Median(attachedFirst), 1, " ms"), Fixed(Median(startedFirst), 1, " ms"),
      Ratio(Median(attachedFirst), Median(startedFirst)));
  Row("detach / end of the started target", Fixed(Median(attachedEnd), 1, " ms"), Fixed(Median(startedEnd), 1, " ms"),
      Ratio(Median(attachedEnd), Median(startedEnd)));
  Row("samples in the run", Fixed(Median(attachedSamples), 0), Fixed(Median(startedSamples), 0),
      Ratio(Median(attachedSamples), Median(startedSamples)));
  std::printf("the running program %s (exit code %lu)\n",
              exitCode == static_cast<DWORD>(kTargetExitCode) ? "finished its work with no debugger on it"
                                                              : "did NOT finish as it should",
              static_cast<unsigned long>(exitCode));
  timeEndPeriod(1);
  return exitCode == static_cast<DWORD>(kTargetExitCode) ? 0 : 1;
}

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  try {
    return quarvel::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "attach_bench: %s\n", e.what());
    return 1;
  }
}
