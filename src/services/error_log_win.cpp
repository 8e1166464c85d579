#include "services/error_log_win.h"

#include <shlobj.h>
#include <windows.h>

#include <memory>

#include "base/datetime.h"
#include "base/locale.h"
#include "base/strings.h"
#include "services/crash_handler_win.h"

namespace quarvel {

namespace {

struct TServicesState {
  TLog Log;
  std::unique_ptr<TFileLogSink> FileSink;
  std::string LogFile = std::string(kDefaultLogFile);
  std::string FallbackFile;
  bool Started = false;
};

// Lives until the process ends: entries may come from threads still running at exit.
TServicesState& State() {
  static TServicesState* state = new TServicesState;
  return *state;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The drive part of a path as a root folder: "c:\" for "c:\logs\", "\\server\share\" for a UNC
// path.
std::wstring DriveRoot(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2) + L"\\";
  if (path.rfind(L"\\\\", 0) == 0) {
    size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return path;
    size_t share = path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path + L"\\" : path.substr(0, share + 1);
  }
  return {};
}

void CreateFolders(const std::wstring& folder) {
  if (folder.empty() || IsFolder(folder)) return;
  const size_t slash = folder.find_last_of(L'\\');
  if (slash != std::wstring::npos && slash > 2) CreateFolders(folder.substr(0, slash));
  CreateDirectoryW(folder.c_str(), nullptr);
}

std::optional<TFileVersion> ProgramFileVersion(const std::wstring& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return std::nullopt;
  std::string buffer(size, '\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, buffer.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(buffer.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  return TFileVersion{static_cast<int>(HIWORD(info->dwFileVersionMS)), static_cast<int>(LOWORD(info->dwFileVersionMS)),
                      static_cast<int>(HIWORD(info->dwFileVersionLS)), static_cast<int>(LOWORD(info->dwFileVersionLS))};
}

TDateTimeParts LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace

TLogFolderCheck CheckLogFolderSetting(std::string_view value) {
  TLogFolderCheck result{std::string(kDefaultLogFile), std::nullopt};
  if (value.empty()) return result;
  const std::string folder = LogFolderFromSetting(value);
  const std::wstring wide = Widen(folder);
  const std::wstring root = DriveRoot(wide);
  if (IsFolder(wide) && !root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_FIXED) {
    result.LogFile = folder + std::string(kLogFileName);
  } else {
    result.Message = LogConfigurationMessage(folder);
  }
  return result;
}

std::string ReadErrorLogPathSetting() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ostrabel", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  std::string value;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, L"ErrorLogPath", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, L"ErrorLogPath", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) ==
        ERROR_SUCCESS) {
      text.resize(wcsnlen(text.c_str(), size / sizeof(wchar_t)));
      value = Narrow(text);
    }
  }
  RegCloseKey(key);
  return value;
}

std::string LocalAppDataLogFile() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return Narrow(folder) + "\\Ostrabel\\Quarvel\\error.log";
}

bool AppendToLogFile(const std::string& file, std::string_view bytes) {
  if (file.empty()) return false;
  const std::wstring path = Widen(file);
  HANDLE h = INVALID_HANDLE_VALUE;
  // Another process appending its own line holds the file for a moment only.
  for (int attempt = 0; attempt < 20; ++attempt) {
    h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(5);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(h);
  return ok;
}

void AppendWithFallback(const std::string& primary, const std::string& fallback, std::string_view bytes) {
  if (AppendToLogFile(primary, bytes) || fallback.empty()) return;
  const size_t slash = fallback.find_last_of('\\');
  if (slash != std::string::npos) CreateFolders(Widen(fallback.substr(0, slash)));
  AppendToLogFile(fallback, bytes);
}

std::string ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

TLog& ApplicationLog() { return State().Log; }
std::string ApplicationLogFile() { return State().LogFile; }
bool ApplicationServicesStarted() { return State().Started; }

bool StartApplicationServices(const TServicesStartup& startup) {
  TServicesState& state = State();
  const std::string program = ProgramPath();
  if (state.Started || ServicesDisabledFor(program)) return false;

  const TLogFolderCheck check = CheckLogFolderSetting(ReadErrorLogPathSetting());
  state.LogFile = check.LogFile;
  state.FallbackFile = LocalAppDataLogFile();
  if (check.Message) {
    const std::string& text = *check.Message;
    if (startup.Silent) {
      if (startup.WriteError) startup.WriteError(text);
    } else if (startup.ShowError) {
      startup.ShowError(text);
    }
    // Offered before any sink exists: it reaches no file.
    state.Log.Log(kLogCodeError, *check.Message);
  }

  state.FileSink = std::make_unique<TFileLogSink>(
      program, UserLocaleSeparators(), LocalNow,
      [&state](std::string_view bytes) { AppendWithFallback(state.LogFile, state.FallbackFile, bytes); });
  state.Log.AddSink(state.FileSink->Sink());
  state.Log.Log(kLogCodeApplication, "Application Startup",
                StartupEntryData(program, ProgramFileVersion(Widen(program))));
  InstallCrashHandler(startup);
  state.Started = true;
  return true;
}

void StopApplicationServices() {
  if (!State().Started) return;
  State().Log.Log(kLogCodeApplication, "Application Shutdown", ShutdownEntryData(ProgramPath()));
}

}  // namespace quarvel
