// The error log of quarvel.exe on Windows: where the log file is, how a line reaches it, and the
// program's start and end entries.
//
// The log file is "c:\error.log" unless the string value "ErrorLogPath" of
// HKEY_LOCAL_MACHINE\Software\Ostrabel names an existing folder on a fixed disk; then it is
// "Error.Log" in that folder. A value that fails either test gives the configuration message (an
// error dialog, or standard error in silent mode) and the default file.
//
// A line is appended by opening the file for every entry (writing denied to others, reading
// allowed, created when missing) so that nothing stays open when the program dies. Current Windows
// does not let a normal user write to "c:\", so when the log file cannot be opened the line goes
// to %LOCALAPPDATA%\Ostrabel\Quarvel\error.log instead (its folders created as needed). Another
// process writing the same file at that moment is waited for a little before falling back.
//
// Nothing here raises: a line that cannot be written anywhere is lost.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/error_log.h"

namespace quarvel {

// The result of checking an "ErrorLogPath" value: the log file to use, and the configuration
// message when the value is not empty but not a usable folder.
struct TLogFolderCheck {
  std::string LogFile;
  std::optional<std::string> Message;
};
TLogFolderCheck CheckLogFolderSetting(std::string_view value);

// The "ErrorLogPath" value (empty when the key or the value is missing).
std::string ReadErrorLogPathSetting();

// %LOCALAPPDATA%\Ostrabel\Quarvel\error.log (empty when the folder is unknown).
std::string LocalAppDataLogFile();

// Appends the bytes to `file`; false when the file cannot be opened or written.
bool AppendToLogFile(const std::string& file, std::string_view bytes);
// Appends to `primary`, or to `fallback` when `primary` cannot be written.
void AppendWithFallback(const std::string& primary, const std::string& fallback, std::string_view bytes);

// Start-up of the error log and the crash report, before any window exists.
struct TServicesStartup {
  bool Silent = false;
  // Writes a line to standard error (silent mode's messages).
  std::function<void(const std::string&)> WriteError;
  // Shows an error dialog (the configuration message outside silent mode).
  std::function<void(const std::string&)> ShowError;
  // Shows the crash dialog (message, class name, report file); not used in silent mode.
  std::function<void(const std::string&, const std::string&, const std::string&)> ShowCrashDialog;
};

// Reads the setting, registers the file sink, logs the start entry and installs the unhandled-
// exception handling. Does nothing when the program's path holds "bds". Returns whether the
// services are on.
bool StartApplicationServices(const TServicesStartup& startup);
// Logs the end entry (when the services are on).
void StopApplicationServices();
bool ApplicationServicesStarted();

// The program's log (no sink before StartApplicationServices).
TLog& ApplicationLog();
// The log file chosen at start-up.
std::string ApplicationLogFile();

}  // namespace quarvel
