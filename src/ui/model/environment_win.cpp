// The process environment of the windows build, from the wide environment block.
#include <windows.h>

#include "base/strings.h"
#include "ui/model/source_paths.h"

namespace quarvel {

TEnvironment ProcessEnvironment() {
  TEnvironment environment;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return environment;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::string text = Narrow(entry);
    // Entries such as "=C:=C:\Work" keep the current folder of a drive: they have no name.
    const size_t equals = text.find('=', 1);
    if (text.starts_with('=') || equals == std::string::npos) continue;
    environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  FreeEnvironmentStringsW(block);
  return environment;
}

}  // namespace quarvel
