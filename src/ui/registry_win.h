// The Windows registry, for the two things the program keeps there: the library paths of Delphi
// installations (read through the TRegistryReader of the search paths) and the user's preferences
// under HKEY_CURRENT_USER\Software\Ostrabel\Quarvel.
//
// Names are UTF-8 in the program and UTF-16 at the registry. Keys are opened for what they are
// used for only (reading or reading and writing), in the registry view of the process (a 32-bit
// program sees HKLM\Software through WOW6432Node, as the 32-bit Delphi IDE does). Every failure
// reads as "nothing there": a missing key or value, a value of another type, access denied.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// An open registry key, closed when the object goes. Writing methods need a key opened for
// writing (create = true); on a key that could not be opened every read gives nothing and every
// write fails.
//
// The preferences are string values throughout: integers are written as decimal text and booleans
// as "True" and "False"; reading accepts what the program writes and, for integers, a REG_DWORD.
class TRegistryKey {
 public:
  // HKEY_CURRENT_USER\`path`, opened for reading, or created if needed and opened for writing.
  explicit TRegistryKey(const std::string& path = kPreferencesKey, bool create = false);
  TRegistryKey(HKEY root, const std::string& path, bool create);
  ~TRegistryKey();
  TRegistryKey(TRegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  TRegistryKey& operator=(TRegistryKey&& other) noexcept;
  TRegistryKey(const TRegistryKey&) = delete;
  TRegistryKey& operator=(const TRegistryKey&) = delete;

  bool IsOpen() const { return key_ != nullptr; }
  HKEY Handle() const { return key_; }

  // A string value (REG_SZ or REG_EXPAND_SZ, not expanded); nothing when missing or of another type.
  std::optional<std::string> ReadString(const std::string& name) const;
  // A decimal string value as the program reads integers (ParseInteger), or a REG_DWORD.
  std::optional<int> ReadInteger(const std::string& name) const;
  // "True" or "False", letter case ignored; nothing for any other text.
  std::optional<bool> ReadBool(const std::string& name) const;

  bool WriteString(const std::string& name, const std::string& value);
  bool WriteInteger(const std::string& name, int value);
  bool WriteBool(const std::string& name, bool value);

  // True when the value is gone (also when it was never there).
  bool DeleteValue(const std::string& name);
  // Deletes a subkey of this key with everything below it; true when it is gone.
  bool DeleteSubKey(const std::string& name);

  // The names of the key's values and of its subkeys, in registry order.
  std::vector<std::string> ValueNames() const;
  std::vector<std::string> SubKeyNames() const;

 private:
  HKEY key_ = nullptr;
};

}  // namespace quarvel::ui
