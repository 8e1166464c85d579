// The window's two uses of the registry: the library paths of Delphi installations (read through
// the TRegistryReader of the search paths) and the user's preferences under
// HKEY_CURRENT_USER\Software\Ostrabel\Quarvel (through TRegistryKey).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/registry_win.h"
#include "ui/model/source_paths.h"

namespace quarvel::ui {

// The program's key under HKEY_CURRENT_USER, and its subkey of the recent-projects list.
inline constexpr char kPreferencesKey[] = "Software\\Ostrabel\\Quarvel";
inline constexpr char kRecentProjectsSubKey[] = "MRU Items";

// The registry as the search paths read it: string values (REG_SZ and REG_EXPAND_SZ, the latter
// not expanded, as Delphi expands its own macros), their trailing NULs stripped.
//
// Delphi installations keep their library paths for each user under HKEY_CURRENT_USER, which is
// the root by default. A fallback root (HKEY_LOCAL_MACHINE, where the installer writes "RootDir")
// may be given: a value missing under the root is then read there, and a key missing under the
// root is listed there.
class TWinRegistryReader : public TRegistryReader {
 public:
  explicit TWinRegistryReader(HKEY root = HKEY_CURRENT_USER, HKEY fallback = nullptr)
      : root_(root), fallback_(fallback) {}

  std::optional<std::string> ReadString(const std::string& key, const std::string& name) const override;
  std::vector<std::pair<std::string, std::string>> ReadStrings(const std::string& key) const override;

 private:
  HKEY root_;
  HKEY fallback_;
};

}  // namespace quarvel::ui
