/*
 * Wraps a registry key handle with UTF-8 reads and writes of string values, lists value and subkey
 * names, and deletes subkey trees. Helpers local to the file do the raw work. QueryValue fetches a
 * value's type and bytes and grows its buffer as needed. TextOf turns string bytes into UTF-8.
 * EnumNames lists names and DeleteTree recurses through subkeys. The helpers and methods check for
 * a null key, so a key that failed to open reads as empty and its writes fail.
 */
#include "base/registry_win.h"

#include <algorithm>
#include <cstring>

#include "base/strings.h"

namespace quarvel {

namespace {

// A key opened for reading under `root`, closed by the caller; nullptr when it cannot be opened.
HKEY OpenForReading(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  // Opened with KEY_READ only; any failure gives nullptr.
  if (RegOpenKeyExW(root, Widen(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

// The text of string data: the value's bytes as UTF-16, up to its first NUL (a value written with
// its terminator, or with several, gives its text alone).
std::string TextOf(const std::vector<BYTE>& data, DWORD size) {
  // Size is in bytes, and an odd trailing byte is dropped: 7 bytes give 3 characters.
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  if (size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  return Narrow(text);
}

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// A value's type and bytes; nothing when it cannot be read.
struct TValue {
  DWORD Type = REG_NONE;
  std::vector<BYTE> Data;
  DWORD Size = 0;
};

std::optional<TValue> QueryValue(HKEY key, const std::string& name) {
  if (!key) return std::nullopt;
  const std::wstring wideName = Widen(name);
  TValue value;
  // A first try with 256 bytes covers short values in a single call.
  value.Data.resize(256);
  for (;;) {
    value.Size = static_cast<DWORD>(value.Data.size());
    const LSTATUS status =
        RegQueryValueExW(key, wideName.c_str(), nullptr, &value.Type, value.Data.data(), &value.Size);
    // On success, Size holds the number of bytes actually returned, which TextOf and ReadInteger
    // rely on.
    if (status == ERROR_SUCCESS) return value;
    // Any status other than ERROR_MORE_DATA, a missing value among them, ends in nothing. For a
    // 1000-byte value, the first call reports 1000 and the buffer grows to max(1000, 512) + 2 =
    // 1002 bytes.
    if (status != ERROR_MORE_DATA) return std::nullopt;
    // The size needed, with room for a value that grows in between.
    value.Data.resize(std::max<size_t>(value.Size, value.Data.size() * 2) + sizeof(wchar_t));
  }
}

std::optional<std::string> QueryString(HKEY key, const std::string& name) {
  const std::optional<TValue> value = QueryValue(key, name);
  // A value of any other type, such as REG_DWORD, gives nothing.
  if (!value || !IsString(value->Type)) return std::nullopt;
  return TextOf(value->Data, value->Size);
}

// The names of a key's values (values = true) or subkeys, in registry order.
std::vector<std::string> EnumNames(HKEY key, bool values) {
  std::vector<std::string> names;
  if (!key) return names;
  DWORD maxSubKey = 0, maxValueName = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &maxSubKey, nullptr, nullptr, &maxValueName, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return names;
  // The maximum name length reported excludes the terminator, hence the +1. Names are given at
  // least 255 characters of room.
  std::wstring name(std::max(values ? maxValueName : maxSubKey, DWORD{255}) + 1, L'\0');
  for (DWORD index = 0;; ++index) {
    // Reset on every call, because the API overwrites length with the name's length.
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status = values ? RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr)
                                  : RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) {  // a longer name added meanwhile
      name.resize(name.size() * 2);
      // Combined with the loop's ++index, this retries the same index with the larger buffer.
      --index;
      continue;
    }
    // ERROR_NO_MORE_ITEMS ends the list normally; any other error also ends it, keeping the names
    // found so far.
    if (status != ERROR_SUCCESS) break;
    // length excludes the terminator.
    names.push_back(Narrow(std::wstring_view(name.data(), length)));
  }
  return names;
}

// Deletes `name` below `parent` with its subkeys, deepest first.
bool DeleteTree(HKEY parent, const std::wstring& name) {
  HKEY key = nullptr;
  // Opened with write and DELETE rights so its subkeys can be removed.
  const LSTATUS opened = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE | DELETE, &key);
  // A key that is already absent counts as deleted.
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  // The children's results are ignored. If one of them remains, RegDeleteKeyW below fails and
  // false is returned.
  for (const std::string& child : EnumNames(key, false)) DeleteTree(key, Widen(child));
  RegCloseKey(key);
  const LSTATUS deleted = RegDeleteKeyW(parent, name.c_str());
  return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

}  // namespace

// --- TRegistryKey ---

TRegistryKey::TRegistryKey(const std::string& path, bool create) : TRegistryKey(HKEY_CURRENT_USER, path, create) {}

TRegistryKey::TRegistryKey(HKEY root, const std::string& path, bool create) {
  const std::wstring widePath = Widen(path);
  if (create) {
    // Opens the key if it exists or creates it. On failure key_ is reset, so IsOpen reports false.
    if (RegCreateKeyExW(root, widePath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS)
      key_ = nullptr;
  } else {
    key_ = OpenForReading(root, path);
  }
}

TRegistryKey::~TRegistryKey() {
  if (key_) RegCloseKey(key_);
}

TRegistryKey& TRegistryKey::operator=(TRegistryKey&& other) noexcept {
  if (this != &other) {
    // The old handle is closed before taking the other's; moving a key onto itself does nothing.
    if (key_) RegCloseKey(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

std::optional<std::string> TRegistryKey::ReadString(const std::string& name) const { return QueryString(key_, name); }

std::optional<int> TRegistryKey::ReadInteger(const std::string& name) const {
  const std::optional<TValue> value = QueryValue(key_, name);
  if (!value) return std::nullopt;
  // A REG_DWORD counts only when it is exactly 4 bytes. Values above 2147483647 become negative.
  if (value->Type == REG_DWORD && value->Size == sizeof(DWORD)) {
    DWORD number;
    std::memcpy(&number, value->Data.data(), sizeof number);
    return static_cast<int>(number);
  }
  if (!IsString(value->Type)) return std::nullopt;
  // REG_EXPAND_SZ text is parsed too, without being expanded.
  return ParseInteger(TextOf(value->Data, value->Size));
}

std::optional<bool> TRegistryKey::ReadBool(const std::string& name) const {
  const std::optional<std::string> text = ReadString(name);
  if (!text) return std::nullopt;
  if (SameTextAscii(*text, "True")) return true;
  if (SameTextAscii(*text, "False")) return false;
  return std::nullopt;
}

bool TRegistryKey::WriteString(const std::string& name, const std::string& value) {
  if (!key_) return false;
  const std::wstring text = Widen(value);
  // The size includes the terminating NUL, so "ab" writes 6 bytes.
  return RegSetValueExW(key_, Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Stored as decimal text rather than REG_DWORD; ReadInteger reads it back through its string path.
bool TRegistryKey::WriteInteger(const std::string& name, int value) { return WriteString(name, std::to_string(value)); }

bool TRegistryKey::WriteBool(const std::string& name, bool value) {
  return WriteString(name, value ? "True" : "False");
}

bool TRegistryKey::DeleteValue(const std::string& name) {
  if (!key_) return false;
  const LSTATUS status = RegDeleteValueW(key_, Widen(name).c_str());
  // A value that was never there also counts as deleted.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool TRegistryKey::DeleteSubKey(const std::string& name) {
  // An empty name is refused, because opening an empty subkey name would open this key itself.
  return key_ && !name.empty() && DeleteTree(key_, Widen(name));
}

std::vector<std::string> TRegistryKey::ValueNames() const { return EnumNames(key_, true); }

std::vector<std::string> TRegistryKey::SubKeyNames() const { return EnumNames(key_, false); }

}  // namespace quarvel
