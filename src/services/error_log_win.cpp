/*
 * Sets up the Windows error log: it picks the log file from a registry setting, appends each line
 * by opening the file once per entry with a fallback under the local application data folder, and
 * logs the program's start and end entries. One process-wide TServicesState, reached through
 * State(), holds the TLog, its file sink and both file paths. StartApplicationServices fills this
 * state once. After that, an entry goes from TLog to TFileLogSink to AppendWithFallback to
 * AppendToLogFile. StopApplicationServices acts only after a successful start.
 */
#include "services/error_log_win.h"

#include <shlobj.h>
#include <windows.h>

#include <memory>

#include "base/datetime.h"
#include "base/locale.h"
#include "base/program_file.h"
#include "base/registry_win.h"
#include "base/strings.h"
#include "services/crash_handler_win.h"

namespace quarvel {

namespace {

// The sink registered in Log calls into FileSink, so FileSink must live as long as Log. LogFile
// starts at the default so that ApplicationLogFile has a value before start-up.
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
  // A missing path and a failed lookup both give INVALID_FILE_ATTRIBUTES. An existing plain file
  // has no directory bit, so it is rejected too.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The drive part of a path as a root folder: "c:\" for "c:\logs\", "\\server\share\" for a UNC
// path.
std::wstring DriveRoot(const std::wstring& path) {
  // Examples: "d:\logs\" gives "d:\". "\\srv\logs\x" gives "\\srv\logs\". "\\srv\logs" gives
  // "\\srv\logs\". "\\srv" comes back unchanged. A relative path gives empty, which
  // CheckLogFolderSetting treats as unusable.
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2) + L"\\";
  if (path.rfind(L"\\\\", 0) == 0) {
    size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return path;
    size_t share = path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path + L"\\" : path.substr(0, share + 1);
  }
  return {};
}

// Builds parents first. For "c:\a\b", the recursion reaches "c:\a", where the slash sits at index
// 2, so it stops there. It then creates "c:\a", then "c:\a\b". CreateDirectoryW failures are
// ignored; the append that follows decides the outcome.
void CreateFolders(const std::wstring& folder) {
  if (folder.empty() || IsFolder(folder)) return;
  const size_t slash = folder.find_last_of(L'\\');
  if (slash != std::wstring::npos && slash > 2) CreateFolders(folder.substr(0, slash));
  CreateDirectoryW(folder.c_str(), nullptr);
}

TDateTimeParts LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace

TLogFolderCheck CheckLogFolderSetting(std::string_view value) {
  // An empty setting means the default file and no message.
  TLogFolderCheck result{std::string(kDefaultLogFile), std::nullopt};
  if (value.empty()) return result;
  const std::string folder = LogFolderFromSetting(value);
  const std::wstring wide = Widen(folder);
  const std::wstring root = DriveRoot(wide);
  // GetDriveTypeW needs the root with its trailing backslash. For "d:\logs", the folder is
  // "d:\logs\" and the file is "d:\logs\Error.Log". A UNC share is not a fixed drive, so it gets
  // the message.
  if (IsFolder(wide) && !root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_FIXED) {
    result.LogFile = folder + std::string(kLogFileName);
  } else {
    result.Message = LogConfigurationMessage(folder);
  }
  return result;
}

std::string ReadErrorLogPathSetting() {
  // A missing key or value reads as empty, which leads to the default file.
  return TRegistryKey(HKEY_LOCAL_MACHINE, "Software\\Ostrabel", false).ReadString("ErrorLogPath").value_or("");
}

std::string LocalAppDataLogFile() {
  wchar_t folder[MAX_PATH] = {};
  // On failure the result is empty, and AppendWithFallback then has no fallback.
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
  // The fallback's folders are created only when the primary file fails.
  if (AppendToLogFile(primary, bytes) || fallback.empty()) return;
  const size_t slash = fallback.find_last_of('\\');
  if (slash != std::string::npos) CreateFolders(Widen(fallback.substr(0, slash)));
  AppendToLogFile(fallback, bytes);
}

TLog& ApplicationLog() { return State().Log; }
std::string ApplicationLogFile() { return State().LogFile; }
bool ApplicationServicesStarted() { return State().Started; }

bool StartApplicationServices(const TServicesStartup& startup) {
  TServicesState& state = State();
  const std::string program = ProgramPath();
  // A second call returns false and leaves the state as it is.
  if (state.Started || ServicesDisabledFor(program)) return false;

  const TLogFolderCheck check = CheckLogFolderSetting(ReadErrorLogPathSetting());
  state.LogFile = check.LogFile;
  state.FallbackFile = LocalAppDataLogFile();
  if (check.Message) {
    const std::string& text = *check.Message;
    // In silent mode ShowError is never called. A callback that is not set is skipped.
    if (startup.Silent) {
      if (startup.WriteError) startup.WriteError(text);
    } else if (startup.ShowError) {
      startup.ShowError(text);
    }
    // Offered before any sink exists: it reaches no file.
    state.Log.Log(kLogCodeError, *check.Message);
  }

  // The lambda reads LogFile and FallbackFile on each write and keeps a reference to state. That
  // reference stays valid because the state is never destroyed.
  state.FileSink = std::make_unique<TFileLogSink>(
      program, UserLocaleSeparators(), LocalNow,
      [&state](std::string_view bytes) { AppendWithFallback(state.LogFile, state.FallbackFile, bytes); });
  state.Log.AddSink(state.FileSink->Sink());
  // The start entry is the first line through the sink, and it is written before the crash handler
  // is installed.
  state.Log.Log(kLogCodeApplication, "Application Startup", StartupEntryData(program, FileVersionOf(program)));
  InstallCrashHandler(startup);
  // Started is set last, so ApplicationServicesStarted is false while start-up is still running.
  state.Started = true;
  return true;
}

void StopApplicationServices() {
  if (!State().Started) return;
  // Started stays true and the sink stays registered, so entries logged after this still reach the
  // file.
  State().Log.Log(kLogCodeApplication, "Application Shutdown", ShutdownEntryData(ProgramPath()));
}

}  // namespace quarvel
