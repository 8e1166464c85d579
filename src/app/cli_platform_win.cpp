#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include "app/cli_platform.h"
#include "base/strings.h"
#include "engine/session_host_win.h"
#include "ui/registry_win.h"

namespace quarvel {

std::vector<std::string> Utf8Arguments(int, char**) {
  // The narrow arguments are in the ANSI code page and lose what it cannot hold; the wide command
  // line has every file name as it is.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool CpuGatesAvailable() { return CpuUsageGatesAvailable(); }

const TRegistryReader& UserRegistry() {
  // Values missing for the user are read for the machine, where the installer writes "RootDir".
  static const ui::TWinRegistryReader registry(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE);
  return registry;
}

}  // namespace quarvel
