// The profile command: one profiling run of a target, as the silent mode does it, with progress on
// standard error, the results saved as a results file and reported on standard output.
#include <cstdio>
#include <string>

#include "app/cli.h"
#include "app/cli_platform.h"
#include "app/profile_options.h"
#include "base/files.h"
#include "base/locale.h"
#include "base/strings.h"
#include "engine/exit_status.h"
#include "engine/profiler.h"
#include "engine/run_controller.h"
#include "engine/session_texts.h"
#include "persist/persistent.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <atomic>

#include "engine/debug_win.h"
#include "engine/session_host_win.h"
#endif

namespace quarvel {

namespace {

#ifdef _WIN32

std::atomic<bool> stopRequested{false};

BOOL WINAPI ConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  stopRequested = true;
  return TRUE;
}

// Ctrl+C and Ctrl+Break stop the run (at its next tick) while the guard lives.
struct TConsoleControlGuard {
  TConsoleControlGuard() { SetConsoleCtrlHandler(&ConsoleControl, TRUE); }
  ~TConsoleControlGuard() { SetConsoleCtrlHandler(&ConsoleControl, FALSE); }
  TConsoleControlGuard(const TConsoleControlGuard&) = delete;
  TConsoleControlGuard& operator=(const TConsoleControlGuard&) = delete;
};

// Progress on standard error: one updated line on a console, otherwise a line per state change.
class TProgressPrinter {
 public:
  TProgressPrinter(bool quiet, bool tillEnd)
      : quiet_(quiet),
        tillEnd_(tillEnd),
        console_(_isatty(_fileno(stderr)) != 0),
        separator_(UserLocaleSeparators().Decimal) {}

  void Show(const TProfiler& profiler, std::string_view state, float progress) {
    if (quiet_) return;
    std::string line = std::string(state) + "  " + SamplesDisplayText(profiler.TotalProfilingSamples, separator_);
    line += "  " + ProgressDisplayText(tillEnd_, progress);
    if (console_) {
      std::fprintf(stderr, "\r%-70s", line.c_str());
      shown_ = true;
    } else if (state != lastState_) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    lastState_ = std::string(state);
  }

  void Finish(const TProfiler& profiler) {
    if (quiet_) return;
    if (shown_) std::fputc('\n', stderr);
    std::fprintf(stderr, "%s\n", SamplesDisplayText(profiler.TotalProfilingSamples, separator_).c_str());
  }

 private:
  bool quiet_, tillEnd_, console_;
  std::string separator_;
  std::string lastState_;
  bool shown_ = false;
};

// The id of the one running process of that executable name.
uint32_t ProcessIdOfName(const std::string& name) {
  const std::vector<TProcessEntry> found = FindProcessesByName(name);
  if (found.empty()) throw ECommandError("No running process is named " + name + ".");
  if (found.size() > 1) {
    std::string ids;
    for (const TProcessEntry& entry : found) ids += (ids.empty() ? "" : ", ") + std::to_string(entry.Id);
    throw ECommandError(Format("%u running processes are named %s (process ids %s): name one with --pid.",
                               static_cast<unsigned>(found.size()), name.c_str(), ids.c_str()));
  }
  return found.front().Id;
}

int Profile(TCliArgs& args) {
  TProfileRequest request = ParseProfileArguments(args.Remaining(), CpuGatesAvailable());
  const bool attach = request.Attaching();
  if (!request.AttachName.empty()) request.Session.AttachProcessId = ProcessIdOfName(request.AttachName);
  const uint32_t processId = request.Session.AttachProcessId;
  std::string target = request.Session.FileName;
  if (!attach && !FileExists(target))
    throw ECommandError("Couldn't find the application to profile... executable deleted?");
  const TDateTime started = Now();

  TWinSessionHost host;
  TRunController run(host, request.Session);
  TProfiler& profiler = run.Profiler();
  TProgressPrinter progress(request.Quiet, request.Session.SampleDuration == 0);
  stopRequested = false;
  const TConsoleControlGuard controlGuard;
  profiler.OnProgress = [&progress](TProfiler& p, std::string_view state, float value) {
    progress.Show(p, state, value);
    if (stopRequested.exchange(false)) p.Stop();
  };

  const TRunOutcome& outcome = run.Run();
  progress.Finish(profiler);
  if (attach) target = outcome.FileName;
  const std::string& createError = outcome.CreateError;
  const std::string& detachError = outcome.DetachError;

  if (!createError.empty())
    throw ECommandError(attach ? createError : "The target could not be started: " + createError);
  for (const std::string& note : run.Notes()) std::fprintf(stderr, "%s\n", note.c_str());
  if (!detachError.empty())
    std::fprintf(stderr, "Detaching from process %u failed: %s; it is let go when quarvel-cli ends.\n", processId,
                 detachError.c_str());
  else if (outcome.Detached && !request.Quiet)
    std::fprintf(stderr, "Detached from process %u, which runs on.\n", processId);
  else if (!request.Quiet)
    std::fprintf(stderr, "Target exit code %s\n", ExitCodeText(outcome.ExitCode).c_str());

  // Beside the target as the silent mode names it; a process whose executable could not be learnt
  // names its results by its id, in the current folder.
  if (target.empty()) target = "process_" + std::to_string(processId);
  const std::string output = request.Output.empty() ? SilentResultsFileName(target, started) : request.Output;

  profiler.SaveToFile(output);
  std::fprintf(stderr, "Results saved to %s\n", output.c_str());
  std::vector<std::string> report = {"report", output};
  report.insert(report.end(), request.ReportArguments.begin(), request.ReportArguments.end());
  const int reported = CliMain(report);
  // A run cut short keeps its samples, but is not reported as a completed one.
  return reported == 0 && !profiler.RunMessages.empty() ? 1 : reported;
}

#else

int Profile(TCliArgs& args) {
  ParseProfileArguments(args.Remaining());  // a wrong use is still reported as one
  throw ECommandError("profiling a program needs the windows build of quarvel-cli");
}

#endif

}  // namespace

std::vector<TCliCommand> ProfileCommands() {
  static const std::string usage = ProfileOptionsUsage() + " TARGET [ARGUMENTS...]";
  return {
      {"profile", usage.c_str(),
       "profile TARGET (or the executable of --project, or the running process of --pid or --attach) under the "
       "debugger, save the results and print their report",
       Profile, ProfileOptionsHelp().c_str()},
  };
}

}  // namespace quarvel
