// An open key of the Windows registry, for the program's layers that keep or read settings there:
// the window's preferences, the Delphi installations of the search paths, the error log's folder.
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

namespace quarvel {

// An open registry key, closed when the object goes. Writing methods need a key opened for
// writing (create = true); on a key that could not be opened every read gives nothing and every
// write fails.
//
// The preferences are string values throughout: integers are written as decimal text and booleans
// as "True" and "False"; reading accepts what the program writes and, for integers, a REG_DWORD.
class TRegistryKey {
 public:
  // HKEY_CURRENT_USER\`path`, opened for reading, or created if needed and opened for writing.
  explicit TRegistryKey(const std::string& path, bool create = false);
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

}  // namespace quarvel
