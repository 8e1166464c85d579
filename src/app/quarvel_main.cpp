// quarvel.exe: the program entry. Repairs a restricted processor affinity, creates the main
// window, opens the file named on the command line, and then either runs the window's message loop
// or, with "-silent" before the file, runs the project once without showing a window, saves the
// results beside the target and exits.
//
// Exit codes of silent mode: 0 the results file was saved; 1 the run or the saving failed (the
// reason is on standard error); 2 the file named on the command line could not be opened, or none
// was named; 3 an unexpected error. Outside silent mode: 0, or 3 after an unexpected error.
//
// The error log and the crash report are set up before the main window exists: an exception that
// leaves a command, or a fault anywhere, is logged, written to report.xml in the temporary folder,
// shown in the crash dialog (on standard error in silent mode) and ends the program with exit
// code 3.
#include <windows.h>
// The system's headers that need <windows.h> first.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/program_arguments.h"
#include "base/datetime.h"
#include "base/strings.h"
#include "engine/session_texts.h"
#include "services/crash_handler_win.h"
#include "ui/controls/message_dialogs.h"
#include "ui/dialogs/crash_report_form.h"
#include "ui/main_form.h"

namespace {

// A program started with a restricted affinity gets every processor of the machine again.
void RepairAffinity() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return;
  if (system >= 2 && system != process) SetProcessAffinityMask(GetCurrentProcess(), system);
}

std::vector<std::string> ProgramArgumentList() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(quarvel::Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

// Silent mode's messages: standard error as inherited, or the console of the program that
// started this one. Nothing waits for a person.
class TSilentReport {
 public:
  TSilentReport() {
    handle_ = GetStdHandle(STD_ERROR_HANDLE);
    if (!Usable(handle_) && AttachConsole(ATTACH_PARENT_PROCESS)) {
      handle_ = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
      owned_ = Usable(handle_);
    }
  }
  ~TSilentReport() {
    if (owned_) CloseHandle(handle_);
  }
  TSilentReport(const TSilentReport&) = delete;
  TSilentReport& operator=(const TSilentReport&) = delete;

  void Write(const std::string& text) {
    if (!Usable(handle_)) return;
    std::string line = text;
    for (size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n", at)) line.erase(at, 1);
    line = "quarvel: " + line + "\n";
    DWORD written = 0;
    WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  static bool Usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  HANDLE handle_ = nullptr;
  bool owned_ = false;
};

int RunSilent(quarvel::ui::TMainForm& form, const quarvel::TProgramArguments& arguments) {
  TSilentReport report;
  form.SetSilent(true);
  form.SilentReport = [&report](const std::string& text) { report.Write(text); };
  if (!arguments.Project) {
    report.Write("no project or executable named on the command line");
    return 2;
  }
  if (!form.OpenCommandLineFile(*arguments.Project)) return 2;
  if (!arguments.TargetArguments.empty())
    form.Control("EDCmdLineParameters").SetText(quarvel::QuoteArguments(arguments.TargetArguments));
  form.ExecuteStart();
  if (!form.ActiveContent()) return 1;  // no run, no results page
  const std::string output = quarvel::SilentResultsFileName(form.Control("FEProcess").Text(), quarvel::Now());
  if (!form.SaveActiveResults(output)) return 1;
  report.Write("results saved to " + output);
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RepairAffinity();
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  const std::vector<std::string> argumentList = ProgramArgumentList();
  const quarvel::TProgramArguments arguments = quarvel::ParseProgramArguments(argumentList);
  quarvel::TServicesStartup services;
  services.Silent = arguments.Silent;
  services.WriteError = [](const std::string& text) { TSilentReport().Write(text); };
  services.ShowError = [](const std::string& text) { quarvel::ui::MessageError(text); };
  services.ShowCrashDialog = [](const std::string& message, const std::string& className,
                                const std::string& reportFile) {
    quarvel::ui::ShowCrashReport(nullptr, message, className, reportFile);
  };
  quarvel::StartApplicationServices(services);
  int exitCode = 0;
  try {
    quarvel::ui::TMainForm form;
    if (arguments.Silent) {
      exitCode = RunSilent(form, arguments);
      form.QuitOnDestroy = false;
    } else {
      if (arguments.Project) form.OpenCommandLineFile(*arguments.Project);
      form.ShowFirst();
      exitCode = form.RunMessageLoop();
    }
  } catch (const std::exception& e) {
    if (quarvel::ApplicationServicesStarted()) quarvel::HandleUnhandledException(std::current_exception());
    if (arguments.Silent) {
      TSilentReport().Write(e.what());
    } else {
      quarvel::ui::MessageError(e.what());
    }
    exitCode = 3;
  }
  quarvel::StopApplicationServices();
  CoUninitialize();
  return exitCode;
}
