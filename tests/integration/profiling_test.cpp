// Profiling runs of the target programs (built beside the tests, each with its MAP file): what a
// user checks in the results. Each sample costs far more under Wine than on Windows, so the checks
// use tolerances, never exact counts.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "base/files.h"
#include "base/strings.h"
#include "debuginfo/compile_map.h"
#include "debuginfo/debug_info.h"
#include "debuginfo/pe_fixtures.h"
#include "engine/debug_win.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "engine/session_host_win.h"
#include "test_support.h"

namespace quarvel {
namespace {

// A path of the build as the program sees it: Wine shows the Linux root as drive Z:.
std::string ProgramPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The 64-bit build runs the cases on the 32-bit build's targets, and again on its own 64-bit ones
// with QUARVEL_TARGET_BITS=64.
bool Targets64() {
  const char* bits = std::getenv("QUARVEL_TARGET_BITS");
  return bits != nullptr && std::string(bits) == "64";
}

// The targets keep their preferred base: 0x400000 for a 32-bit one, 0x140000000 for a 64-bit one.
uint64_t TargetImageBase() { return Targets64() ? 0x140000000 : 0x400000; }

std::string TargetPath(const std::string& name) {
  return ProgramPath(std::string(Targets64() ? QUARVEL_TARGETS64_DIR : QUARVEL_TARGETS_DIR) + "/" + name);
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
  bool Detached = false;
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
    auto& debug = static_cast<TDebug&>(debuggee);  // the controller's own counts
    run.ThreadsLeft = debug.ThreadCount();
    run.DllRecords = debug.ModuleCount();
    run.Suspends = debug.SuspendCount();
    run.Resumes = debug.ResumeCount();
  };
  if (configure) configure(p);
  // Named before the run, so that a run that hangs into the test's time limit says which it was.
  if (p.AttachProcessId != 0)
    std::printf("profiling process %u\n", p.AttachProcessId);
  else
    std::printf("profiling %s %s\n", exe.c_str(), parameters.c_str());
  std::fflush(stdout);
  const DWORD start = GetTickCount();
  const TRunOutcome outcome = p.Run();
  run.Milliseconds = GetTickCount() - start;
  run.ExitCode = outcome.ExitCode;
  run.CreateError = outcome.CreateError;
  run.Failures = outcome.InfoFailures;
  run.Detached = outcome.Detached;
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

// One stack of a run's results, its frames located by the run's debuggee.
struct TLocatedStack {
  std::vector<TAddrLocationInfo> Frames;  // innermost first
  std::string Thread;                     // its name
  int64_t Samples = 0;
};

// Makes the run locate every stack of its results into stacks while its debuggee still exists.
void LocateStacksAtTheEnd(TProfiler& p, std::vector<TLocatedStack>& stacks) {
  const auto finished = p.OnRunFinished;
  p.OnRunFinished = [&stacks, &p, finished](TDebuggee& debuggee) {
    finished(debuggee);
    p.NameThreads(debuggee);
    std::vector<uint64_t> frames;
    for (const TStackTree::TLeafCount& c : p.CallStacks.Tree.LeafCounts()) {
      p.CallStacks.Tree.Frames(c.Node, frames);
      TLocatedStack stack;
      for (uint64_t address : frames) stack.Frames.push_back(debuggee.Locate(address));
      stack.Thread = p.CallStacks.Threads.at(c.Thread).Name;
      stack.Samples = c.Count;
      stacks.push_back(std::move(stack));
    }
  };
}

// A run of stacks_target in that mode, with every stack located while the debuggee exists.
TRun ProfileStacks(const std::string& mode, std::vector<TLocatedStack>& stacks, bool monteCarlo = false) {
  return Profile(TargetPath("stacks_target.exe"), mode + " 2500", [&](TProfiler& p) {
    p.MonteCarlo = monteCarlo;
    LocateStacksAtTheEnd(p, stacks);
  });
}

// The procedures of the target's own frames, innermost first, up to and including main.
std::vector<std::string> OwnChain(const TLocatedStack& stack) {
  std::vector<std::string> chain;
  for (const TAddrLocationInfo& frame : stack.Frames) {
    if (!SameTextAscii(frame.Module, "stacks_target.exe")) continue;
    chain.push_back(frame.Proc);
    if (frame.Proc == "main") break;
  }
  return chain;
}

std::string Describe(const TLocatedStack& stack) {
  std::string text = std::to_string(stack.Samples) + " [" + stack.Thread + "]";
  for (const TAddrLocationInfo& frame : stack.Frames) text += " <- " + frame.Module + "!" + frame.Proc;
  return text;
}

TEST(Stacks, EveryKnownChainIsWalkedUpToMain) {
  struct TCase {
    std::string Mode;
    std::vector<std::string> Chain;  // the target's own frames, from the hot leaf to main
    int MinPercent;
  };
  const TCase cases[] = {
      {"chain", {"ChainLeaf", "ChainMiddle", "ChainOuter", "main"}, 99},
      {"recursion", {"RecursionLeaf", "Recurse", "Recurse", "Recurse", "Recurse", "main"}, 99},
      {"frameless", {"FramelessLeaf", "FramelessCaller", "main"}, 95},
      {"callback", {"CompareSlowly", "SortAll", "main"}, 99},
      {"enumwindows", {"EnumSlowly", "EnumAll", "main"}, 99},
      {"stale", {"StaleLeaf", "StaleParent", "main"}, 99},
      {"exception", {"AfterCatchLeaf", "CatchOuter", "main"}, 99},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    std::vector<TLocatedStack> stacks;
    const TRun run = ProfileStacks(c.Mode, stacks);
    EXPECT_EQ(run.ExitCode, 0u);
    int64_t leaf = 0, exact = 0, throughSystem = 0;
    std::string wrong;
    for (const TLocatedStack& stack : stacks) {
      if (stack.Frames.empty() || stack.Frames[0].Proc != c.Chain[0]) continue;
      // In the hot leaf's samples, no frame of a call that had returned, nor of the frames an
      // exception unwound (a sample taken while those ran has them, rightly).
      for (const TAddrLocationInfo& frame : stack.Frames)
        EXPECT_TRUE(frame.Proc.rfind("Dirty", 0) != 0 && frame.Proc.rfind("Throw", 0) != 0) << Describe(stack);
      leaf += stack.Samples;
      if (OwnChain(stack) == c.Chain) {
        exact += stack.Samples;
      } else if (wrong.size() < 2000) {
        wrong += Describe(stack) + "\n";
      }
      // The callbacks are called from inside msvcrt and user32: the DLL lies between the leaf and
      // the program's next frame. (Under Wine user32 reaches win32u through an indirect call whose
      // return address can stay on the stack, and the walk cannot tell it from a frame.)
      const char* system = c.Mode == "callback" ? "msvcrt.dll" : c.Mode == "enumwindows" ? "user32.dll" : nullptr;
      if (system) {
        for (size_t i = 1; i < stack.Frames.size() && !SameTextAscii(stack.Frames[i].Module, "stacks_target.exe");
             ++i) {
          if (SameTextAscii(stack.Frames[i].Module, system)) {
            throughSystem += stack.Samples;
            break;
          }
        }
      }
    }
    // Enough of the hot leaf's samples to judge the shares by (on a machine busy beyond its cores,
    // 2.5 seconds of the callback modes gave less than a hundred).
    ASSERT_GT(leaf, 50) << "the hot leaf takes nearly all the samples";
    EXPECT_GE(exact * 100, leaf * c.MinPercent) << exact << " of " << leaf << " exact; others:\n" << wrong;
    if (c.Mode == "callback" || c.Mode == "enumwindows") {
      EXPECT_GE(throughSystem * 100, leaf * 99) << throughSystem << " of " << leaf << "; others:\n" << wrong;
    }
  }
}

TEST(Stacks, ThreadsAreSeparatedAndNamed) {
  std::vector<TLocatedStack> stacks;
  const TRun run = ProfileStacks("thread", stacks, true);
  EXPECT_EQ(run.ExitCode, 0u);
  int64_t worker = 0, exact = 0, leafElsewhere = 0;
  std::string wrong;
  for (const TLocatedStack& stack : stacks) {
    const bool leaf = !stack.Frames.empty() && stack.Frames[0].Proc == "ChainLeaf";
    if (stack.Thread != "Worker") {
      leafElsewhere += leaf ? stack.Samples : 0;
      continue;
    }
    if (!leaf) continue;
    worker += stack.Samples;
    std::vector<std::string> chain;
    for (const TAddrLocationInfo& frame : stack.Frames)
      if (SameTextAscii(frame.Module, "stacks_target.exe")) chain.push_back(frame.Proc);
    if (chain == std::vector<std::string>{"ChainLeaf", "ChainMiddle", "ChainOuter", "ThreadStart"})
      exact += stack.Samples;
    else if (wrong.size() < 2000)
      wrong += Describe(stack) + "\n";
  }
  ASSERT_GT(worker, 100);
  EXPECT_GE(exact * 100, worker * 99) << exact << " of " << worker << " exact; others:\n" << wrong;
  EXPECT_EQ(leafElsewhere, 0) << "the main thread only waits";
  // The worker by the name it gave itself; the others by their role or id.
  const std::vector<TThreadInfo>& threads = run.Results->CallStacks.Threads;
  EXPECT_EQ(std::count_if(threads.begin(), threads.end(), [](const TThreadInfo& t) { return t.Name == "Worker"; }), 1);
  for (const TThreadInfo& thread : threads)
    EXPECT_TRUE(thread.Name == "Worker" || thread.Name == "Main thread" || thread.Name.rfind("Thread ", 0) == 0)
        << thread.Name;
}

TEST(RealPrograms, TheStacksOfDelphiProgramsReachTheirMainBlock) {
  const std::string realData = RealDataDir();
  if (realData.empty()) GTEST_SKIP() << "QUARVEL_REALDATA_DIR is not set: the real Delphi programs are not profiled";
  for (const std::string program : {"d7_circuit", "d2010_main"}) {
    SCOPED_TRACE(program);
    if (!FileExists(realData + "/" + program + ".exe")) GTEST_SKIP() << program << ".exe is not in " << realData;
    TempDir dir;
    const std::string exe = dir.Path(program + ".exe");
    WriteFile(exe, ReadFile(realData + "/" + program + ".exe"));
    WriteFile(dir.Path(program + ".map"), ReadFile(realData + "/" + program + ".map"));
    std::vector<TLocatedStack> stacks;
    const TRun run = Profile(
        exe, "",
        [&](TProfiler& p) {
          p.SampleDuration = 3;
          p.AutoTerminate = true;
          LocateStacksAtTheEnd(p, stacks);
        },
        /*mayStall=*/true);
    ASSERT_EQ(run.CreateError, "");
    // The main block is the code of the program's own unit, whose source is the project file. Every
    // frame passed the walk's call check; this is about how far the walks get.
    int64_t all = 0, reaching = 0, running = 0, loader = 0;
    std::string others;
    for (const TLocatedStack& stack : stacks) {
      all += stack.Samples;
      const auto has = [&](auto&& predicate) {
        return std::any_of(stack.Frames.begin(), stack.Frames.end(), predicate);
      };
      const bool main = has([](const TAddrLocationInfo& f) {
        return f.Source.size() > 4 && SameTextAscii(f.Source.substr(f.Source.size() - 4), ".dpr");
      });
      reaching += main ? stack.Samples : 0;
      if (has([](const TAddrLocationInfo& f) { return f.Proc == "TApplication.Run"; })) running += stack.Samples;
      const bool loading = !stack.Frames.empty() && stack.Frames.back().Proc == "LdrInitializeThunk";
      loader += loading ? stack.Samples : 0;
      if (!main && !loading && others.size() < 6000) others += Describe(stack) + "\n";
    }
    // Sampling starts with the process, so the system's loader, initialising the DLLs before the
    // program's entry, takes the first samples (a good part of a few seconds under the emulator):
    // those are the only ones that cannot reach the main block.
    ASSERT_GT(all - loader, 100);
    EXPECT_GE(reaching * 100, (all - loader) * 90)
        << reaching << " of " << all - loader << " after the loader reach the main block; others:\n"
        << others;
    // The older program comes to wait for its user in the application's message loop (after a
    // dialog it shows at its start, in the dialog's own loop).
    if (program == "d7_circuit") {
      EXPECT_GT(running * 10, reaching);
    }
    std::printf(
        "%s: %lld of %lld samples reach the main block, %lld pass through TApplication.Run, %lld in the loader\n",
        program.c_str(), static_cast<long long>(reaching), static_cast<long long>(all), static_cast<long long>(running),
        static_cast<long long>(loader));
  }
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

// Real Delphi programs, as their compiler built them, from the folder of real files: the Delphi 7
// and Delphi 2010 GUI programs with their detailed MAP files. Each is profiled from its start, while
// the VCL creates its form, through every form of its debug information; the last run's caller
// addresses, resolved again through every form, must name the same places.
TEST(RealPrograms, DelphiProgramsResolveTheirVclAndRtlUnitsThroughEveryFormOfTheirDebugInformation) {
  const std::string realData = RealDataDir();
  if (realData.empty()) GTEST_SKIP() << "QUARVEL_REALDATA_DIR is not set: the real Delphi programs are not profiled";
  struct Form {
    const char* Name;
    bool Zjdbg, Embed;
    TDebugSource Expected;
  };
  const Form forms[] = {{"MAP", false, false, TDebugSource::MapFile},
                        {"JDBG", false, false, TDebugSource::JDBGFile},
                        {"ZJDBG", true, false, TDebugSource::ZJDBGFile},
                        {"embedded JDBG", false, true, TDebugSource::EmbeddedJDBG}};
  // Delphi links these executables at 0x400000 with the code at 0x401000, and they do not move.
  constexpr uint32_t kCodeStart = 0x401000;
  const std::vector<std::string> vclAndRtl = {"System", "SysUtils", "Classes", "Forms", "Controls"};

  for (const std::string program : {"d7_circuit", "d2010_main"}) {
    SCOPED_TRACE(program);
    if (!FileExists(realData + "/" + program + ".exe")) GTEST_SKIP() << program << ".exe is not in " << realData;
    std::vector<TempDir> dirs(std::size(forms));
    std::vector<std::string> units;  // of every run of the program
    std::vector<std::pair<uint32_t, TAddrLocationInfo>> sampledCallers;
    for (size_t f = 0; f < std::size(forms); ++f) {
      const Form& form = forms[f];
      SCOPED_TRACE(form.Name);
      const std::string exe = dirs[f].Path(program + ".exe");
      const std::string map = dirs[f].Path(program + ".map");
      WriteFile(exe, ReadFile(realData + "/" + program + ".exe"));
      WriteFile(map, ReadFile(realData + "/" + program + ".map"));
      if (form.Expected != TDebugSource::MapFile) {
        TSilentMessages messages;
        CompileMapCommand(map, form.Zjdbg, form.Embed, messages);
        ASSERT_EQ(messages.errors, "");
        DeleteFileUtf8(map);
        if (form.Embed) DeleteFileUtf8(dirs[f].Path(program + ".jdbg"));
      }
      ASSERT_EQ(TDebugInfo(exe).Source(), form.Expected);

      const TRun run = Profile(
          exe, "",
          [](TProfiler& p) {
            p.SampleDuration = 3;
            p.AutoTerminate = true;
          },
          /*mayStall=*/true);
      const TProfiler& r = *run.Results;
      SCOPED_TRACE(Describe(r));
      ASSERT_EQ(run.CreateError, "");
      EXPECT_EQ(r.HasMap, form.Expected == TDebugSource::MapFile);
      EXPECT_EQ(r.HasJDBG, form.Expected != TDebugSource::MapFile);
      // Closed through its main window, the program ends by itself. Under Wine two other ends
      // happen, and each must be reported as the abnormal end it is, never as a clean one: the
      // Delphi 2010 program does not live long under a debugger (an exception at its start loops
      // in the system's dispatch until its stack is gone, with or without sampling), and now and
      // then the emulator under Wine dies under a program sampled this fast ("uncaught target
      // signal 11"), which ends the process without an exception or an exit of its own.
      const auto abnormal = std::find_if(run.Messages.begin(), run.Messages.end(), [](const std::string& m) {
        return m.rfind("The target ended abnormally: ", 0) == 0;
      });
      if (abnormal == run.Messages.end()) {
        EXPECT_EQ(run.Messages, std::vector<std::string>{}) << "closed cleanly";
        EXPECT_EQ(run.ExitCode, 0u) << "closed cleanly";
      }

      std::vector<std::string> runUnits = r.UnitNames();
      const TCallersLocationInfo& callers = r.CallersLocationInfo;
      sampledCallers.clear();
      for (int32_t i = 0; i < callers.Count(); ++i) {
        const TCallersLocationInfo::TEntry& entry = callers.Entry(i);
        if (!entry.Location || entry.Location->Module != program + ".exe") continue;
        runUnits.push_back(entry.Location->Unit);
        sampledCallers.emplace_back(std::stoul(entry.Key, nullptr, 16), *entry.Location);
      }
      // The frames of the stacks are resolved through the same information. The form's creation
      // (Classes, Controls) is a few dozen milliseconds at the start, which a busy machine samples
      // a few times at best: its frames are on every stack sampled meanwhile, its code rarely.
      for (const auto& [address, location] : r.CallStacks.Locations)
        if (location.Module == program + ".exe") runUnits.push_back(location.Unit);
      int32_t found = 0;
      for (const std::string& unit : vclAndRtl) {
        const bool here = std::find(runUnits.begin(), runUnits.end(), unit) != runUnits.end();
        found += here ? 1 : 0;
        if (here) units.push_back(unit);
      }
      EXPECT_GE(found, 2) << "a run from the start meets the RTL and the VCL in its samples, callers and stacks";
      EXPECT_FALSE(sampledCallers.empty()) << "callers in the program's own code";
    }
    // What every run of the program has on its stacks. The Delphi 7 program waits in its main
    // form's message loop (System, Classes, Forms and Controls on the stacks); SysUtils runs only
    // in its first milliseconds, which a busy machine may not sample at all. The Delphi 2010
    // program dies before its form is up: only the run-time library is sure.
    const std::vector<std::string> expected = program == "d2010_main"
                                                  ? std::vector<std::string>{"System", "SysUtils", "Classes"}
                                                  : std::vector<std::string>{"System", "Classes", "Forms", "Controls"};
    for (const std::string& unit : expected)
      EXPECT_NE(std::find(units.begin(), units.end(), unit), units.end()) << unit << " among the resolved units";

    // The last run's sampled addresses name the same unit, procedure and line through every form.
    // The Delphi 7 map has junk publics ("..", ".1"), which JDBG cannot carry (a name that begins
    // with "." has no parts): their addresses are left out.
    TDebugInfo mapInfo(dirs[0].Path(program + ".exe"));
    std::erase_if(sampledCallers, [&mapInfo](const auto& sampled) {
      return sampled.first == 0 || mapInfo.Locate(sampled.first - kCodeStart).Proc.rfind('.', 0) == 0;
    });
    EXPECT_FALSE(sampledCallers.empty());
    for (size_t f = 0; f < std::size(forms); ++f) {
      SCOPED_TRACE(forms[f].Name);
      TDebugInfo info(dirs[f].Path(program + ".exe"));
      for (const auto& [address, expected] : sampledCallers) {
        const TAddrLocationInfo found = info.Locate(address - kCodeStart);
        // Pascal names do not depend on letter case, and JDBG keeps one spelling of each.
        const std::string foundText = found.Unit + "." + found.Proc + ":" + std::to_string(found.Line);
        const std::string expectedText = expected.Unit + "." + expected.Proc + ":" + std::to_string(expected.Line);
        EXPECT_TRUE(SameTextAscii(foundText, expectedText))
            << Format("%08X: ", address) << foundText << " against " << expectedText;
      }
    }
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
  // On a loaded machine under Wine the rate achieved falls far below the one asked for, so the
  // running thread is asked for dozens of samples, not hundreds: what tells the modes apart is the
  // blocked thread's handful.
  const int32_t spinning = ProcSamples(r, "SpinWorker");
  EXPECT_GT(spinning, 30);
  // A blocked thread's registers do not change between samples, so after its first sample it is
  // never counted again.
  EXPECT_LE(ProcSamples(r, "BlockedWorker"), 4);
}

TEST(Profiling, TheTargetsCommandsPauseResumeAndChooseTheThread) {
  const TRun run = Profile(TargetPath("command_target.exe"), "700", [](TProfiler& p) { p.StartDelay = -1; });
  const TProfiler& r = *run.Results;
  SCOPED_TRACE(Describe(r));
  EXPECT_EQ(run.ExitCode, 0u);
  // A phase that is not sampled gets at most the few samples taken before the command arrived; a
  // sampled one, even at the rate a loaded machine under Wine achieves, several times more.
  constexpr int32_t kSampled = 15;
  EXPECT_LE(ProcSamples(r, "PhaseOff"), 3) << "\"SAMPLING OFF\" pauses";
  EXPECT_GT(ProcSamples(r, "PhaseOn"), kSampled) << "\"sampling on\" resumes";
  EXPECT_GT(ProcSamples(r, "PhaseIgnored"), kSampled) << "a command with a line break is ignored";
  EXPECT_GT(ProcSamples(r, "WorkerSpin"), kSampled) << "the designated thread is sampled";
  EXPECT_LE(ProcSamples(r, "MainSpin"), 3) << "and the main thread is not";
  EXPECT_LE(ProcSamples(r, "MainSpinForeign"), 3) << "a foreign thread id is ignored";
  EXPECT_GT(ProcSamples(r, "MainSpinDefault"), kSampled) << "\"x\" returns to the main thread";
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

// The process this test program started last that is still running, or 0.
uint32_t RunningChildProcess() {
  TWinHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  uint32_t found = 0;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry))
    if (entry.th32ParentProcessID == GetCurrentProcessId()) found = entry.th32ProcessID;
  return found;
}

TEST(Profiling, ACrashEndsTheRunWithItsResults) {
  const TRun run = Profile(TargetPath("crash_target.exe"), "1000", nullptr, /*mayStall=*/true);
  SCOPED_TRACE(Describe(*run.Results));
  // The system ends the target with the status of its fault, and the run says so.
  EXPECT_GE(run.ExitCode, 0xC0000000u);
  // The second before the crash is kept: dozens of samples even at the rate a loaded machine under
  // Wine achieves.
  EXPECT_GT(ProcSamples(*run.Results, "SpinBeforeCrash"), 30);
  ASSERT_EQ(run.Messages.size(), 1u);
  const std::string prefix = Format("The target ended abnormally: exception %08X at address ", run.ExitCode);
  const std::string& message = run.Messages[0];
  ASSERT_EQ(message.substr(0, prefix.size()), prefix) << message;
  // The address in as many digits as it takes, at least 8.
  size_t digits = 0;
  const uint64_t address = std::stoull(message.substr(prefix.size()), &digits, 16);
  EXPECT_GE(digits, 8u) << message;
  // Offsets count from the executable's code at 0x1000.
  EXPECT_EQ(TDebugInfo(TargetPath("crash_target.exe"))
                .Locate(static_cast<uint32_t>(address - TargetImageBase() - 0x1000))
                .Proc,
            "Crash")
      << message;
  EXPECT_EQ(message.substr(prefix.size() + digits), " was not handled.");
}

TEST(Profiling, ATargetThatDiesWithoutExitingIsNotReportedAsEndingWell) {
  // Ended from outside with exit code 0, as a process dies whose emulator crashed under it: the
  // exit code alone would call that a clean end.
  TRun run = Profile(
      TargetPath("busy_target.exe"), "60000",
      [](TProfiler& p) {
        auto progress = p.OnProgress;
        p.OnProgress = [progress, killed = false](TProfiler& q, std::string_view state, float value) mutable {
          progress(q, state, value);
          if (killed || q.TotalProfilingSamples < 300) return;
          killed = true;
          TWinHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, RunningChildProcess()));
          ASSERT_TRUE(process) << "the target is running";
          TerminateProcess(process.Get(), 0);
        };
      },
      /*mayStall=*/true);
  SCOPED_TRACE(Describe(*run.Results));
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_GT(ProcSamples(*run.Results, "HotA"), 50) << "the samples so far are kept";
  EXPECT_EQ(run.Messages,
            std::vector<std::string>{"The target ended abnormally: it did not exit by itself (it was ended from "
                                     "outside, or the system under it failed), with exit code 0."});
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
    // The spin is what the window's thread does of its own between rounds of its message loop; the
    // share of those rounds, in the system's message functions, grows on a busy machine (under one
    // busy core the spin has had from 3 to 500 of its second's samples).
    TInfoList procs;
    run.Results->ListProcedures(procs, "");
    const TPrfProcInfo* spin = FindProc(procs, "GuiSpin");
    ASSERT_NE(spin, nullptr) << "samples in the window's spin";
    TInfoList own;
    run.Results->ListProcedures(own, spin->UnitName);
    int32_t ownSamples = 0;
    for (const auto& e : own) ownSamples += e.Info->Samples;
    EXPECT_GT(2 * spin->Samples, ownSamples) << "the spin holds most of the samples in the target's own code";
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

// A program whose DLL is missing is ended by the system's loader before its first instruction: the
// run says so in plain words with the status, and the command line fails and saves nothing.
TEST(Profiling, ATargetWhoseDllIsMissingNeverRanAndSaysSo) {
  const std::string expected = "a DLL it needs was not found (status C0000135)";
  const TRun run = Profile(TargetPath("missing_dll_target.exe"), "");
  EXPECT_EQ(run.CreateError, expected);

  TempDir dir;
  const std::string results = dir.Path("never.krs");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = CliMain({"profile", "--output", results, TargetPath("missing_dll_target.exe")});
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1) << err;
  EXPECT_NE(err.find("The target could not be started: " + expected), std::string::npos) << err;
  EXPECT_FALSE(FileExists(results)) << "a run that profiled nothing saved results";
}

// --- Attaching to a running program ---

// How long a test waits for a program of its own to be up or to end: generous, since under an
// emulator on a loaded machine a program's start alone has taken many seconds.
constexpr DWORD kProgramWaitMs = 120000;

// A program started by the test without a debugger (by default attach_target, see its source),
// for the session to attach to. Ended by the test if it still runs when the test is done.
class TRunningProgram {
 public:
  // flags: the process creation flags.
  explicit TRunningProgram(const std::string& commandLine, DWORD flags = 0) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = Widen(commandLine);
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info_);
  }
  // attach_target with its exit code and its time in milliseconds.
  TRunningProgram(int exitCode, uint32_t ms)
      : TRunningProgram("\"" + TargetPath("attach_target.exe") + "\" " + std::to_string(exitCode) + " " +
                        std::to_string(ms)) {
    if (!started_) return;
    ready_ = Event("ready");
    stop_ = Event("stop");
  }
  ~TRunningProgram() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, kProgramWaitMs);
    }
    for (HANDLE handle : {info_.hThread, info_.hProcess, ready_, stop_})
      if (handle) CloseHandle(handle);
  }
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  bool Started() const { return started_; }
  uint32_t Id() const { return info_.dwProcessId; }
  HANDLE Process() const { return info_.hProcess; }
  // attach_target: both its threads spin.
  bool WaitReady() const {
    const HANDLE handles[] = {ready_, info_.hProcess};
    return ready_ && WaitForMultipleObjects(2, handles, FALSE, kProgramWaitMs) == WAIT_OBJECT_0;
  }
  bool Running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  bool Debugged() const {
    BOOL debugged = FALSE;
    return CheckRemoteDebuggerPresent(info_.hProcess, &debugged) && debugged;
  }
  // Its exit code once it has ended (STILL_ACTIVE if it does not end in time).
  DWORD WaitExit() const {
    WaitForSingleObject(info_.hProcess, kProgramWaitMs);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  // attach_target: asks it to end its work, and answers its exit code (STILL_ACTIVE if it does not
  // end in time).
  DWORD StopAndWait() const {
    SetEvent(stop_);
    return WaitExit();
  }
  // How often each of the program's threads is suspended (by anyone but this look): all zero for a
  // program left running as it was.
  std::vector<DWORD> SuspendCounts() const {
    std::vector<DWORD> counts;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return counts;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != info_.dwProcessId) continue;
      HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
      if (!thread) continue;
      const DWORD previous = SuspendThread(thread);
      if (previous != static_cast<DWORD>(-1)) ResumeThread(thread);
      counts.push_back(previous);
      CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return counts;
  }
  // The bytes of the code sections of the executable and of the system's ntdll.dll as they are in
  // the running program: a breakpoint left behind would show here. The test programs load at their
  // preferred base. Empty when either cannot be read.
  std::string CodeBytes() const {
    const std::string exe = ModuleCode(TargetImageBase());
    const std::string ntdll = ModuleCode(NtdllBase());
    return exe.empty() || ntdll.empty() ? std::string() : exe + ntdll;
  }

 private:
  // The program's own ntdll.dll: for a 32-bit program the 32-bit one, where the system's 32-bit
  // layer also maps a 64-bit one.
  uintptr_t NtdllBase() const {
    HMODULE modules[256];
    DWORD bytes = 0;
    if (!EnumProcessModulesEx(info_.hProcess, modules, sizeof modules, &bytes,
                              Targets64() ? LIST_MODULES_64BIT : LIST_MODULES_32BIT))
      return 0;
    for (DWORD i = 0; i < std::min<DWORD>(bytes, sizeof modules) / sizeof modules[0]; ++i) {
      wchar_t name[MAX_PATH];
      if (GetModuleBaseNameW(info_.hProcess, modules[i], name, MAX_PATH) && lstrcmpiW(name, L"ntdll.dll") == 0)
        return reinterpret_cast<uintptr_t>(modules[i]);
    }
    return 0;
  }

  std::string ModuleCode(uintptr_t base) const {
    std::string code;
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    if (!Read(base, &dos, sizeof dos) || !Read(base + static_cast<uintptr_t>(dos.e_lfanew), &nt, sizeof nt))
      return code;
    const uintptr_t sections = base + static_cast<uintptr_t>(dos.e_lfanew) +
                               offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section{};
      if (!Read(sections + i * sizeof section, &section, sizeof section)) return {};
      if (!(section.Characteristics & IMAGE_SCN_MEM_EXECUTE)) continue;
      std::string bytes(section.Misc.VirtualSize, '\0');
      if (!Read(base + section.VirtualAddress, bytes.data(), bytes.size())) return {};
      code += bytes;
    }
    return code;
  }
  HANDLE Event(const char* what) const {
    const std::string name = std::string("quarvel_attach_target_") + what + "_" + std::to_string(info_.dwProcessId);
    return CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  }
  bool Read(uintptr_t address, void* buffer, size_t size) const {
    SIZE_T done = 0;
    return ReadProcessMemory(info_.hProcess, reinterpret_cast<const void*>(address), buffer, size, &done) &&
           done == size;
  }

  PROCESS_INFORMATION info_{};
  bool started_ = false;
  HANDLE ready_ = nullptr;
  HANDLE stop_ = nullptr;
};

// The window program, run once without its window: it loads what its window needs (the common
// controls of its own kind among them), profiles the target and saves the results beside it.
// The 32-bit build cannot read a 64-bit program's threads: it does not start one, and says why.
TEST(Profiling, The32BitBuildSendsA64BitProgramToThe64BitBuild) {
  if (sizeof(void*) == 8) GTEST_SKIP() << "the 64-bit build profiles 64-bit programs";
  TempDir dir;
  const std::string x64 = dir.Path("x64.exe");
  fixtures::TPeBuilder image;
  image.Machine = kPeMachineX64;
  image.Sections.push_back({".text", std::string(16, '\xC3')});
  WriteFile(x64, image.Build());
  const TRun run = Profile(x64, "");
  EXPECT_EQ(run.CreateError, k64BitTargetNeeds64BitQuarvel);
  EXPECT_EQ(run.Results->TotalProfilingSamples, 0);
}

TEST(Profiling, TheWindowProgramRunsSilentlyAndSavesTheResults) {
  TempDir dir;
  const std::string exe = dir.Path("busy_target.exe");
  WriteFile(exe, ReadFile(TargetPath("busy_target.exe")));
  WriteFile(dir.Path("busy_target.map"), ReadFile(TargetPath("busy_target.map")));
  TRunningProgram quarvel("\"" + ProgramPath(QUARVEL_EXE) + "\" -silent \"" + exe + "\" 500");
  ASSERT_TRUE(quarvel.Started());
  EXPECT_EQ(quarvel.WaitExit(), 0u);
  bool saved = false;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir.Path(""))))
    saved = saved || entry.path().extension() == ".krs";
  EXPECT_TRUE(saved) << "a results file beside the target";
}

constexpr int kAttachExitCode = 42;
// What attach_target adds to its exit code when a debugger is still attached at its end.
constexpr DWORD kStillDebugged = 1;

TRun ProfileAttached(uint32_t processId, const std::function<void(TProfiler&)>& configure = nullptr) {
  return Profile("", "", [&](TProfiler& p) {
    p.AttachProcessId = processId;
    if (configure) configure(p);
  });
}

// Sampled for a duration, twice (the second attach also shows that the first let the program go):
// the samples land in the program's code, and the program runs on exactly as it was, no thread
// suspended, its code unchanged, until it finishes its work with no debugger on it.
TEST(Attach, ARunningProgramIsSampledForADurationAndRunsOnAsItWas) {
  TRunningProgram program(kAttachExitCode, kProgramWaitMs * 4);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitReady());
  const std::string code = program.CodeBytes();
  ASSERT_FALSE(code.empty());
  for (const bool monteCarlo : {false, true}) {
    SCOPED_TRACE(monteCarlo ? "Monte-Carlo" : "main thread");
    const TRun run = ProfileAttached(program.Id(), [monteCarlo](TProfiler& p) {
      p.SampleDuration = 2;
      p.MonteCarlo = monteCarlo;
    });
    SCOPED_TRACE(Describe(*run.Results));
    EXPECT_EQ(run.CreateError, "");
    EXPECT_TRUE(run.Detached);
    // Sampling from the attach to the duration's end.
    EXPECT_EQ(run.States, (std::vector<std::string>{"Sampling...", "Completed."}))
        << "first progress " << run.FirstProgress;
    EXPECT_TRUE(program.Running()) << "the program runs on after the detach";
    EXPECT_TRUE(run.Results->HasMap) << "the executable's debug information is found through the process";
    const int32_t mainSpin = ProcSamples(*run.Results, "MainSpin"),
                  workerSpin = ProcSamples(*run.Results, "WorkerSpin");
    if (monteCarlo) {
      // The two spinning threads take both cores of a small machine: when it is busy as well, only
      // some dozens of samples came in two seconds (a thread chosen that has not run since its
      // last sample gives none), split between the threads by chance.
      EXPECT_GT(mainSpin + workerSpin, 20);
      EXPECT_GT(mainSpin, 3);
      EXPECT_GT(workerSpin, 3) << "both threads came from the attach's events";
    } else {
      EXPECT_GT(mainSpin, 20);
      EXPECT_EQ(workerSpin, 0) << "the main thread is the process's first";
    }
    const std::vector<DWORD> counts = program.SuspendCounts();
    EXPECT_GE(counts.size(), 2u);
    EXPECT_EQ(counts, std::vector<DWORD>(counts.size(), 0)) << "no thread left suspended";
    EXPECT_TRUE(program.CodeBytes() == code) << "no breakpoint left in the program's code";
  }
  EXPECT_EQ(program.StopAndWait(), static_cast<DWORD>(kAttachExitCode)) << "finished, with no debugger on it";
}

// A program that ends while it is attached to ends the run, with its exit code, whether or not a
// duration was asked for.
TEST(Attach, TheProgramsOwnEndEndsTheRun) {
  for (const int32_t duration : {0, 600}) {
    SCOPED_TRACE(duration);
    // It works for 8 s once it is ready.
    TRunningProgram program(kAttachExitCode, 8000);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitReady());
    const TRun run = ProfileAttached(program.Id(), [duration](TProfiler& p) { p.SampleDuration = duration; });
    SCOPED_TRACE(Describe(*run.Results));
    EXPECT_EQ(run.CreateError, "");
    EXPECT_FALSE(run.Detached);
    EXPECT_FALSE(program.Running());
    EXPECT_EQ(run.ExitCode, kAttachExitCode + kStillDebugged);
    EXPECT_GT(ProcSamples(*run.Results, "MainSpin"), 20);
    ASSERT_FALSE(run.States.empty());
    EXPECT_EQ(run.States.back(), kStateSampling) << "the duration was not over";
  }
}

struct TCliRun {
  int Code = 0;
  std::string Out, Err;
};

TCliRun RunCli(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  TCliRun run;
  run.Code = CliMain(args);
  std::fflush(stdout);
  run.Out = testing::internal::GetCapturedStdout();
  run.Err = testing::internal::GetCapturedStderr();
  return run;
}

// A process id that no running process has.
uint32_t UnusedProcessId() {
  for (uint32_t id = 0x7FFFF000;; id += 4) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return id;
    CloseHandle(process);
  }
}

TEST(Attach, TheCommandLineAttachesByIdAndByNameAndSaysWhyItCannot) {
  TempDir dir;
  TRunningProgram program(kAttachExitCode, kProgramWaitMs * 4);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitReady());
  const std::string id = std::to_string(program.Id());

  const std::string byId = dir.Path("by_id.krs");
  TCliRun run = RunCli({"profile", "--pid", id, "--duration", "1", "--output", byId, "--top", "3"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_NE(run.Err.find("Detached from process " + id + ", which runs on."), std::string::npos) << run.Err;
  EXPECT_NE(run.Out.find("\nMainSpin "), std::string::npos) << run.Out;
  EXPECT_GT(LoadResultsFile(byId)->TotalProfilingSamples, 0);
  // By name, in any letter case, with or without ".exe".
  for (const char* name : {"ATTACH_TARGET.EXE", "attach_target"}) {
    SCOPED_TRACE(name);
    run = RunCli({"profile", "--attach", name, "--duration", "1", "--output", dir.Path("by_name.krs"), "--quiet"});
    EXPECT_EQ(run.Code, 0) << run.Err;
  }

  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;
  };
  std::vector<Case> cases = {
      {"no process of that name",
       {"--attach", "no_such_program.exe"},
       "No running process is named no_such_program.exe."},
      {"no process of that id",
       {"--pid", std::to_string(UnusedProcessId())},
       "Could not attach to process " + std::to_string(UnusedProcessId()) + ": no running process has that id"},
  };
  // A second program of the same name: the name no longer says which.
  TRunningProgram second(kAttachExitCode, kProgramWaitMs * 4);
  ASSERT_TRUE(second.WaitReady());
  const uint32_t low = std::min(program.Id(), second.Id()), high = std::max(program.Id(), second.Id());
  cases.push_back({"several processes of that name",
                   {"--attach", "attach_target.exe"},
                   "2 running processes are named attach_target.exe (process ids "});
  // Another debugger holds the program: a thread of the test attaches and serves its events.
  std::atomic<int> holder{0};  // 1 attached, -1 failed
  std::atomic<bool> release{false};
  std::thread other([&] {
    TDebug debugger(program.Id(), false);
    holder = debugger.CreateError().empty() ? 1 : -1;
    while (!release) debugger.WaitEvent(50);
    debugger.Terminate();
    if (!debugger.Detached()) holder = -2;
  });
  while (holder == 0) Sleep(10);
  ASSERT_EQ(holder, 1);
  cases.push_back({"a process already debugged",
                   {"--pid", id},
                   "Could not attach to process " + id + " (attach_target.exe): it is already being debugged"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"profile"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    run = RunCli(args);
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    if (std::string(c.Name) == "several processes of that name") {
      const std::string ids = std::to_string(low) + ", " + std::to_string(high);
      EXPECT_NE(run.Err.find(ids), std::string::npos) << run.Err;
    }
  }
  release = true;
  other.join();
  EXPECT_EQ(holder, 1) << "the other debugger let the program go";
  EXPECT_EQ(program.StopAndWait(), static_cast<DWORD>(kAttachExitCode));
  EXPECT_EQ(second.StopAndWait(), static_cast<DWORD>(kAttachExitCode));
}

// A 64-bit program cannot be followed by this 32-bit debugger: refused with the reason, before the
// system is asked to debug it. Needs a 64-bit system (a 64-bit Wine prefix); skipped on a 32-bit
// one.
TEST(Attach, A64BitProcessIsRefusedWithTheReason) {
#ifdef _WIN64
  GTEST_SKIP() << "the 64-bit build attaches to 64-bit processes (the attach cases on its own targets)";
#endif
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) GTEST_SKIP() << "not a 64-bit system";
  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  // The system's own 64-bit ping, seen from a 32-bit program through "sysnative", pinging for a
  // minute.
  TRunningProgram program("\"" + std::string(windows) + "\\sysnative\\ping.exe\" -n 60 127.0.0.1");
  if (!program.Started()) GTEST_SKIP() << "no 64-bit ping.exe to start";
  const TCliRun run = RunCli({"profile", "--pid", std::to_string(program.Id())});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("Could not attach to process " + std::to_string(program.Id()) +
                         " (ping.exe): it is a 64-bit process, and only 32-bit programs can be profiled"),
            std::string::npos)
      << run.Err;
  EXPECT_TRUE(program.Running()) << "refused without touching it";
}

BOOL WINAPI DropCtrlC(DWORD type) { return type == CTRL_C_EVENT ? TRUE : FALSE; }

// Ctrl+C in quarvel-cli's console ends a run without a duration: the program is let go, running,
// and the samples so far are saved. quarvel-cli runs in a console of its own, which the test joins
// for a moment to press Ctrl+C there once quarvel-cli holds the program and has sampled it.
TEST(Attach, CtrlCEndsTheCommandLinesRunWithADetach) {
  TempDir dir;
  TRunningProgram program(kAttachExitCode, kProgramWaitMs * 4);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitReady());
  const std::string results = dir.Path("stopped.krs");
  TRunningProgram cli("\"" + ProgramPath(QUARVEL_CLI_EXE) + "\" profile --quiet --top 1 --pid " +
                          std::to_string(program.Id()) + " --output \"" + results + "\"",
                      CREATE_NEW_CONSOLE);
  ASSERT_TRUE(cli.Started());
  for (DWORD waited = 0; !program.Debugged() && cli.Running() && waited < kProgramWaitMs; waited += 50) Sleep(50);
  ASSERT_TRUE(program.Debugged()) << "quarvel-cli attached";
  Sleep(2000);  // samples
  // This process drops the Ctrl+C it sends, and leaves the console again at once. Its handler stays:
  // Wine may deliver the event after this process has left the console, and the default handler
  // would end the test program there. A handler, unlike ignoring Ctrl+C (SetConsoleCtrlHandler
  // with no routine), is not inherited by the programs this process starts later, so a repeated
  // run's quarvel-cli still answers Ctrl+C.
  static const bool dropping = SetConsoleCtrlHandler(DropCtrlC, TRUE);
  ASSERT_TRUE(dropping);
  FreeConsole();
  const bool joined = AttachConsole(cli.Id());
  const DWORD joinError = GetLastError();
  const bool sent = joined && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const DWORD sendError = GetLastError();
  FreeConsole();
  ASSERT_TRUE(joined) << joinError;
  ASSERT_TRUE(sent) << sendError;
  EXPECT_EQ(cli.WaitExit(), 0u);
  EXPECT_TRUE(program.Running());
  EXPECT_FALSE(program.Debugged());
  ASSERT_TRUE(FileExists(results));
  EXPECT_GT(LoadResultsFile(results)->TotalProfilingSamples, 0);
  EXPECT_EQ(program.StopAndWait(), static_cast<DWORD>(kAttachExitCode));
}

}  // namespace
}  // namespace quarvel
