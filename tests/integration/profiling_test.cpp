// Profiling runs of the target programs (built beside the tests, each with its MAP file): what a
// user checks in the results. Each sample costs far more under Wine than on Windows, so the checks
// use tolerances, never exact counts.
#include <gtest/gtest.h>

#include <fstream>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "base/files.h"
#include "debuginfo/compile_map.h"
#include "debuginfo/debug_info.h"
#include "engine/debug_win.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "engine/session_host_win.h"
#include "test_support.h"

namespace quarvel {
namespace {

// The build's folder as the program sees it: Wine shows the Linux root as drive Z:.
std::string TargetPath(const std::string& name) {
  std::string path = QUARVEL_TARGETS_DIR "/" + name;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

struct TRun {
  std::unique_ptr<TProfiler> Results;
  uint32_t ExitCode = 0;
  std::string CreateError;
  std::vector<std::string> Failures;
  std::vector<std::string> States;    // each state text once, in order of appearance
  std::vector<std::string> Messages;  // why the run ended early, if it did
  float FirstProgress = 0;
  int32_t ThreadsLeft = -1;
  int32_t DllRecords = 0;
  int32_t Suspends = 0;
  int32_t Resumes = 0;
  DWORD Milliseconds = 0;
};

// A run of the target; unless mayStall, the run must not have been cut short by a sample that did
// not come back.
TRun Profile(const std::string& exe, const std::string& parameters,
             const std::function<void(TProfiler&)>& configure = nullptr, bool mayStall = false) {
  TWinSessionHost host;
  TRun run;
  run.Results = std::make_unique<TProfiler>();
  TProfiler& p = *run.Results;
  p.FileName = exe;
  p.Parameters = parameters;
  p.Frequency = 1000;
  p.Host = &host;
  bool first = true;
  p.OnProgress = [&](TProfiler&, std::string_view state, float progress) {
    if (first) run.FirstProgress = progress;
    first = false;
    if (run.States.empty() || run.States.back() != state) run.States.emplace_back(state);
  };
  p.OnRunFinished = [&](TDebuggee& debuggee) {
    auto& debug = static_cast<TDebug&>(debuggee);
    run.ExitCode = debug.ExitCode();
    run.CreateError = debug.CreateError();
    run.Failures = debug.InfoFailures();
    run.ThreadsLeft = debug.ThreadCount();
    run.DllRecords = debug.ModuleCount();
    run.Suspends = debug.SuspendCount();
    run.Resumes = debug.ResumeCount();
  };
  if (configure) configure(p);
  // Named before the run, so that a run that hangs into the test's time limit says which it was.
  std::printf("profiling %s %s\n", exe.c_str(), parameters.c_str());
  std::fflush(stdout);
  const DWORD start = GetTickCount();
  p.Run();
  run.Milliseconds = GetTickCount() - start;
  EXPECT_EQ(run.Suspends, run.Resumes) << "every thread the run suspended was resumed";
  run.Messages = p.RunMessages;
  if (!mayStall) {
    EXPECT_EQ(run.Messages, std::vector<std::string>{}) << exe;
  }
  return run;
}

const TPrfProcInfo* FindProc(const TInfoList& list, const std::string& name) {
  for (const auto& e : list)
    if (e.Info->Name == name) return static_cast<const TPrfProcInfo*>(e.Info.get());
  return nullptr;
}

int32_t Samples(const TInfoList& list, const std::string& name) {
  for (const auto& e : list)
    if (e.Info->Name == name) return e.Info->Samples;
  return 0;
}

int32_t ProcSamples(const TProfilingData& results, const std::string& proc) {
  TInfoList list;
  results.ListProcedures(list, "");
  return Samples(list, proc);
}

// The calling procedures of a procedure's samples, with their counts.
TInfoList CallersOf(const TProfilingData& results, const std::string& module, const std::string& unit,
                    const std::string& proc) {
  TInfoList list;
  results.ListCallers(list, module, unit, proc);
  return list;
}

std::string Describe(const TProfilingData& results) {
  TInfoList list;
  results.ListProcedures(list, "");
  std::string text = "total " + std::to_string(results.TotalProfilingSamples) + ":";
  for (const auto& e : list) text += " " + e.Info->Name + "=" + std::to_string(e.Info->Samples);
  return text;
}

TEST(Profiling, HotProceduresComeOutInTheirCostRatioWithLinesAndCallers) {
  const TRun run = Profile(TargetPath("busy_target.exe"), "3000");
  const TProfiler& r = *run.Results;
  SCOPED_TRACE(Describe(r));
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_TRUE(r.HasMap);
  EXPECT_EQ(run.States.front(), kStateSampling);
  EXPECT_GT(r.TotalProfilingSamples, 300) << "at 1000 samples per second for 3 s, even under Wine";

  TInfoList procs;
  r.ListProcedures(procs, "");
  const TPrfProcInfo* hotA = FindProc(procs, "HotA");
  const TPrfProcInfo* hotB = FindProc(procs, "HotB");
  ASSERT_TRUE(hotA && hotB);
  EXPECT_EQ(hotA->UnitName, "hot");
  EXPECT_GT(hotA->Line, 0);
  const double ratio = double(hotA->Samples) / std::max(1, hotB->Samples);
  // HotA costs three times HotB. Under Wine through an emulator on a loaded machine the ratio
  // drifts upwards (time slices of the emulated thread against the timer), hence the wide band.
  EXPECT_GT(ratio, 1.8);
  EXPECT_LT(ratio, 8.0);
  // The program's start-up under Wine runs in Wine's own modules; of the target's samples the hot
  // procedures take nearly all.
  TInfoList modules;
  r.ListModules(modules);
  EXPECT_GT(hotA->Samples + hotB->Samples, Samples(modules, "busy_target.exe") * 8 / 10);

  TInfoList lines;
  r.ListLines(lines, "hot", "HotA");
  ASSERT_GE(lines.size(), 2u) << "HotA's two loops stand on lines of their own";
  for (const auto& e : lines) EXPECT_GT(static_cast<TPrfLineInfo&>(*e.Info).Line, 0);

  const TInfoList callersA = CallersOf(r, "busy_target.exe", "hot", "HotA");
  const TInfoList callersB = CallersOf(r, "busy_target.exe", "hot", "HotB");
  EXPECT_GT(Samples(callersA, "CallHotA"), hotA->Samples / 2);
  EXPECT_EQ(Samples(callersA, "CallHotB"), 0);
  EXPECT_GT(Samples(callersB, "CallHotB"), hotB->Samples / 2);
}

// Messages of the Tools command are not needed here; the command's result is checked on disk.
class TSilentMessages : public TCompileMapMessages {
 public:
  void Error(const std::string& text) override { errors += text + "\n"; }
  void Information(const std::string&) override {}
  void RefreshHint() override {}
  std::string errors;
};

TEST(Profiling, EveryKindOfDebugInformationResolvesTheSamples) {
  struct Case {
    const char* Name;
    bool Zjdbg, Embed;
    TDebugSource Expected;
  };
  for (const Case& c :
       {Case{"MAP", false, false, TDebugSource::MapFile}, Case{"JDBG", false, false, TDebugSource::JDBGFile},
        Case{"ZJDBG", true, false, TDebugSource::ZJDBGFile},
        Case{"embedded JDBG", false, true, TDebugSource::EmbeddedJDBG},
        Case{"embedded ZJDBG", true, true, TDebugSource::EmbeddedZJDBG}}) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string exe = dir.Path("busy_target.exe");
    const std::string map = dir.Path("busy_target.map");
    WriteFile(exe, ReadFile(TargetPath("busy_target.exe")));
    WriteFile(map, ReadFile(TargetPath("busy_target.map")));
    if (c.Expected != TDebugSource::MapFile) {
      TSilentMessages messages;
      CompileMapCommand(map, c.Zjdbg, c.Embed, messages);
      ASSERT_EQ(messages.errors, "");
      DeleteFileUtf8(map);
      if (c.Embed) {
        DeleteFileUtf8(dir.Path("busy_target.zjdbg"));
        DeleteFileUtf8(dir.Path("busy_target.jdbg"));
      }
    }
    ASSERT_EQ(TDebugInfo(exe).Source(), c.Expected);

    const TRun run = Profile(exe, "1000");
    SCOPED_TRACE(Describe(*run.Results));
    EXPECT_EQ(run.ExitCode, 0u) << "the target still runs after the change";
    TInfoList procs;
    run.Results->ListProcedures(procs, "");
    const TPrfProcInfo* hotA = FindProc(procs, "HotA");
    ASSERT_NE(hotA, nullptr);
    EXPECT_EQ(hotA->UnitName, "hot");
    EXPECT_GT(hotA->Line, 0);
    EXPECT_GT(hotA->Samples, ProcSamples(*run.Results, "HotB"));
    EXPECT_EQ(run.Results->HasJDBG, c.Expected != TDebugSource::MapFile);
  }
}

TEST(Profiling, WithoutDebugInformationOnlyTheModuleIsKnown) {
  TempDir dir;
  const std::string exe = dir.Path("busy_target.exe");
  WriteFile(exe, ReadFile(TargetPath("busy_target.exe")));
  const TRun run = Profile(exe, "800");
  const TProfiler& r = *run.Results;
  EXPECT_FALSE(r.HasMap || r.HasJDBG || r.HasTD32);
  TInfoList modules;
  r.ListModules(modules);
  EXPECT_GT(Samples(modules, "busy_target.exe"), 50);
  EXPECT_EQ(ProcSamples(r, "HotA"), 0);
}

TEST(Profiling, DamagedDebugInformationIsReportedAndTheRunKept) {
  TempDir dir;
  const std::string exe = dir.Path("busy_target.exe");
  WriteFile(exe, ReadFile(TargetPath("busy_target.exe")));
  WriteFile(dir.Path("busy_target.zjdbg"), "not compressed debug information at all");
  const TRun run = Profile(exe, "800");
  const TProfiler& r = *run.Results;
  EXPECT_EQ(run.ExitCode, 0u);
  ASSERT_EQ(run.Failures.size(), 1u) << "reported once, however often the module was asked";
  EXPECT_NE(run.Failures[0].find("busy_target.exe: DeCompressString"), std::string::npos) << run.Failures[0];
  TInfoList modules;
  r.ListModules(modules);
  EXPECT_GT(Samples(modules, "busy_target.exe"), 50) << "samples kept, module-level only";
  EXPECT_EQ(ProcSamples(r, "HotA"), 0);
}

TEST(Profiling, TheCommandLineToolProfilesSavesAndReports) {
  TempDir dir;
  const std::string results = dir.Path("run.krs");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = CliMain({"profile", "--output", results, "--top", "2", TargetPath("busy_target.exe"), "1000"});
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0) << err;
  EXPECT_NE(err.find("Sampling..."), std::string::npos) << err;
  EXPECT_NE(err.find(" samples\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Results saved to " + results), std::string::npos) << err;
  EXPECT_EQ(out.rfind("Procedure", 0), 0u) << out;
  EXPECT_NE(out.find("\nHotA "), std::string::npos) << out;
  EXPECT_NE(out.find("\nHotB "), std::string::npos) << out;
  auto saved = LoadResultsFile(results);
  EXPECT_GT(saved->TotalProfilingSamples, 100);

  testing::internal::CaptureStderr();
  EXPECT_EQ(CliMain({"profile", TargetPath("no_such_target.exe")}), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Couldn't find the application to profile"), std::string::npos);
}

TEST(Profiling, AProjectFileGivesTheSessionAndOptionsOverrideIt) {
  TempDir dir;
  // A project as the window writes it: the target with its parameter, sampling started on command
  // (so nothing would be sampled without the override), 200 samples per second.
  const std::string project = dir.Path("busy.kpj");
  {
    std::ofstream file(project, std::ios::binary);
    file << "[TMainForm]\r\nFEProcess_FileName=" << TargetPath("busy_target.exe")
         << "\r\nEDCmdLineParameters_Text=1500\r\nRBSampleImmediate_Checked=False\r\n"
            "RBStartSamplingonCommand_Checked=True\r\nSESamplingFrequency_Value=200\r\nVersion=4\r\n";
  }
  const std::string commanded = dir.Path("commanded.krs");
  testing::internal::CaptureStderr();
  CliMain({"profile", "--project", project, "--output", commanded, "--quiet"});
  const std::string err = testing::internal::GetCapturedStderr();
  auto paused = LoadResultsFile(commanded);
  EXPECT_EQ(paused->TotalProfilingSamples, 0) << "sampling waits for a command that never comes\n" << err;

  const std::string started = dir.Path("started.krs");
  testing::internal::CaptureStderr();
  EXPECT_EQ(CliMain({"profile", "--project", project, "--start", "immediately", "--output", started, "--quiet"}), 0);
  testing::internal::GetCapturedStderr();
  auto sampled = LoadResultsFile(started);
  // 1.5 s at 200/s: about 300 samples, far fewer than 1000/s would give.
  EXPECT_GT(sampled->TotalProfilingSamples, 50);
  EXPECT_LT(sampled->TotalProfilingSamples, 700);
  EXPECT_GT(ProcSamples(*sampled, "HotA"), 0);
}

TEST(Profiling, MonteCarloSamplesRunningThreadsOnly) {
  const TRun run = Profile(TargetPath("threads_target.exe"), "3000", [](TProfiler& p) { p.MonteCarlo = true; });
  const TProfiler& r = *run.Results;
  SCOPED_TRACE(Describe(r));
  EXPECT_EQ(run.ExitCode, 0u);
  const int32_t spinning = ProcSamples(r, "SpinWorker");
  EXPECT_GT(spinning, 100);
  // A blocked thread's registers do not change between samples, so after its first sample it is
  // never counted again.
  EXPECT_LE(ProcSamples(r, "BlockedWorker"), 4);
}

TEST(Profiling, TheTargetsCommandsPauseResumeAndChooseTheThread) {
  const TRun run = Profile(TargetPath("command_target.exe"), "700", [](TProfiler& p) { p.StartDelay = -1; });
  const TProfiler& r = *run.Results;
  SCOPED_TRACE(Describe(r));
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_LE(ProcSamples(r, "PhaseOff"), 3) << "\"SAMPLING OFF\" pauses";
  EXPECT_GT(ProcSamples(r, "PhaseOn"), 50) << "\"sampling on\" resumes";
  EXPECT_GT(ProcSamples(r, "PhaseIgnored"), 50) << "a command with a line break is ignored";
  EXPECT_GT(ProcSamples(r, "WorkerSpin"), 50) << "the designated thread is sampled";
  EXPECT_LE(ProcSamples(r, "MainSpin"), 3) << "and the main thread is not";
  EXPECT_LE(ProcSamples(r, "MainSpinForeign"), 3) << "a foreign thread id is ignored";
  EXPECT_GT(ProcSamples(r, "MainSpinDefault"), 50) << "\"x\" returns to the main thread";
  EXPECT_TRUE(std::find(run.States.begin(), run.States.end(), kStatePaused) != run.States.end());
}

TEST(Profiling, BreakpointsAreSampledAndExceptionsPassThrough) {
  // A slow timer, so that the samples taken inside the system's break routine come from the
  // breakpoints.
  const TRun run = Profile(TargetPath("exceptions_target.exe"), "1500", [](TProfiler& p) { p.Frequency = 10; });
  const TProfiler& r = *run.Results;
  SCOPED_TRACE(Describe(r));
  EXPECT_EQ(run.ExitCode, 0u) << "every raised exception reached the target's own handler";
  int32_t fromBreakHere = 0;
  TInfoList modules;
  r.ListModules(modules);
  for (const auto& m : modules) {
    if (m.Info->Name == "exceptions_target.exe") continue;
    for (const auto& caller : CallersOf(r, m.Info->Name, "", ""))
      if (caller.Info->Name == "BreakHere") fromBreakHere += caller.Info->Samples;
  }
  EXPECT_GE(fromBreakHere, 3) << "each DebugBreak is one sample, called from BreakHere";
}

TEST(Profiling, ACrashEndsTheRunWithItsResults) {
  const TRun run = Profile(TargetPath("crash_target.exe"), "1000");
  SCOPED_TRACE(Describe(*run.Results));
  // The system ends the target with the status of its fault.
  EXPECT_GE(run.ExitCode, 0xC0000000u);
  EXPECT_GT(ProcSamples(*run.Results, "SpinBeforeCrash"), 100);
}

TEST(Profiling, ADurationCompletesAndTerminationClosesOrEndsTheTarget) {
  // Delayed by a second, sampling for a second, and the target runs on to its own end.
  TRun run = Profile(TargetPath("busy_target.exe"), "4000", [](TProfiler& p) {
    p.StartDelay = 1;
    p.SampleDuration = 1;
  });
  EXPECT_EQ(run.States, (std::vector<std::string>{"Waiting...", "Sampling...", "Completed."}));
  EXPECT_LT(run.FirstProgress, 0);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_GE(run.Milliseconds, 4000u);
  EXPECT_GT(run.Results->TotalProfilingSamples, 100);
  EXPECT_LT(run.Results->TotalProfilingSamples, 1600) << "about one second of samples";

  // A window that closes on request ends by itself (its own exit code 3); one that answers with a
  // modal prompt is terminated (exit code 0) after the rounds of waiting.
  for (const auto& [parameters, exitCode] : {std::pair<std::string, uint32_t>{"", 3}, {"--prompt", 0}}) {
    SCOPED_TRACE(parameters);
    // Sampling starts once the window is up: a GUI program takes a while to start under Wine.
    run = Profile(TargetPath("gui_target.exe"), parameters, [](TProfiler& p) {
      p.StartDelay = 2;
      p.SampleDuration = 1;
      p.AutoTerminate = true;
    });
    SCOPED_TRACE(Describe(*run.Results));
    EXPECT_EQ(run.ExitCode, exitCode);
    EXPECT_GT(ProcSamples(*run.Results, "GuiSpin"), 50);
    ASSERT_FALSE(run.States.empty());
    EXPECT_EQ(run.States.back(), kStateCompleted);
  }
}

TEST(Profiling, SamplesInADllLandInItsModuleWithItsOwnDebugInformation) {
  const TRun run = Profile(TargetPath("dll_target.exe"), "2000");
  const TProfiler& r = *run.Results;
  SCOPED_TRACE(Describe(r));
  EXPECT_EQ(run.ExitCode, 0u);
  TInfoList modules;
  r.ListModules(modules);
  EXPECT_GT(Samples(modules, "hotdll.dll"), 2 * ProcSamples(r, "ExeWork")) << "DllHot does four times the work";
  TInfoList procs;
  r.ListProcedures(procs, "hotdll");
  const TPrfProcInfo* hot = FindProc(procs, "DllHot");
  ASSERT_NE(hot, nullptr);
  EXPECT_GT(hot->Line, 0);
  EXPECT_GT(ProcSamples(r, "ExeWork"), 0);
}

TEST(Profiling, ThreadsComeAndGoInMonteCarloMode) {
  const TRun run = Profile(TargetPath("many_threads_target.exe"), "300", [](TProfiler& p) { p.MonteCarlo = true; });
  SCOPED_TRACE(Describe(*run.Results));
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_GT(run.Results->TotalProfilingSamples, 0);
  EXPECT_GE(run.ThreadsLeft, 1);
  EXPECT_LE(run.ThreadsLeft, 3) << "the ended workers left the thread list";
}

// Threads that start and end while they are sampled, many at a time: the sampler picks threads
// that are being created or are ending, whose events the debug loop must continue while a sample
// may be waiting on them. The run must end by itself with every suspended thread resumed. Under
// Wine a context read of a thread in some moment of its life (seen about once in thirty runs of a
// thousand threads) is not answered at all; the run then ends at the stall bound with its samples
// and its message, which is allowed here: what must never happen is a run that does not end.
TEST(Profiling, ShortLivedThreadsNeverStallTheRun) {
  for (const bool monteCarlo : {true, false}) {
    SCOPED_TRACE(monteCarlo ? "Monte-Carlo" : "main thread");
    const TRun run = Profile(
        TargetPath("many_threads_target.exe"), "1000", [monteCarlo](TProfiler& p) { p.MonteCarlo = monteCarlo; }, true);
    EXPECT_GT(run.Results->TotalProfilingSamples, 0);
    EXPECT_GT(run.Suspends, 0);
    if (run.Messages.empty()) {
      EXPECT_EQ(run.ExitCode, 0u);
    } else {
      EXPECT_EQ(run.Messages, std::vector<std::string>{std::string(kSampleStalledMessage)});
    }
  }
}

TEST(Profiling, ATargetThatCannotBeStartedEndsTheRunEmpty) {
  const TRun run = Profile(TargetPath("no_such_target.exe"), "");
  EXPECT_FALSE(run.CreateError.empty());
  EXPECT_EQ(run.Results->TotalProfilingSamples, 0);
  EXPECT_EQ(run.Results->InfoCount(), 0);
}

}  // namespace
}  // namespace quarvel
