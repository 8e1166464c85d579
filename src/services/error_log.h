// The error log: one line per event (the program's start and end, every exception that reaches the
// application) appended to a plain text file.
//
// TLog hands each entry (code, text, data) to its sinks in the order they were added; entries may
// come from any thread. Each sink serialises its own work: TFileLogSink formats the line and hands
// its bytes to the append function under its own lock, so that lines of different threads never
// mix. A sink that fails loses the entry and nothing else: the log never raises into its caller.
//
// A line is "dd/mm/yy - hh:nn:ss - path - code - text", followed by " - data" when data is not
// empty, with the user's date and time separators; the file holds it in the system's 8-bit code
// page, followed by CR LF.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/locale.h"
#include "base/program_file.h"

namespace quarvel {

// The codes this program writes: start and end of the program, an exception that reached the
// application, a configuration error of the log itself.
inline constexpr std::string_view kLogCodeApplication = "APP";
inline constexpr std::string_view kLogCodeException = "EXC";
inline constexpr std::string_view kLogCodeError = "ERR";

// The log file used unless the "ErrorLogPath" setting names a better folder.
inline constexpr std::string_view kDefaultLogFile = "c:\\error.log";
// The name of the log file inside the folder the setting names.
inline constexpr std::string_view kLogFileName = "Error.Log";

// The log line, without the line break.
std::string LogLine(const TDateTimeParts& now, const TLocaleSeparators& separators, std::string_view programPath,
                    std::string_view code, std::string_view text, std::string_view data);

// The bytes appended to the log file for a line: the line in the 8-bit code page, then CR LF.
std::string LogFileBytes(std::string_view line);

// The data of the start entry: the program's path, " v" and its file version "major.minor.release.
// build", or "?.?.???" for a file without version information.
std::string StartupEntryData(std::string_view programPath, const std::optional<TFileVersion>& version);
// The data of the end entry: the program's path followed by CR LF (the file shows an empty line
// after it).
std::string ShutdownEntryData(std::string_view programPath);

// True when the program runs as (or inside) the development environment, whose file path holds
// "bds" in any letter case: neither the log nor the crash report is set up then.
bool ServicesDisabledFor(std::string_view programPath);

// The "ErrorLogPath" value with a trailing "\" added when missing (the value itself when empty).
std::string LogFolderFromSetting(std::string_view value);
// The message shown when the "ErrorLogPath" value is not an existing folder on a fixed disk (the
// value as read, trailing "\" included), ending with CR LF.
std::string LogConfigurationMessage(std::string_view value);

// One receiver of log entries.
using TLogSink = std::function<void(std::string_view code, std::string_view text, std::string_view data)>;

class TLog {
 public:
  // Adds a sink after those already there.
  void AddSink(TLogSink sink);
  // Hands the entry to every sink, in order. A sink that throws loses this entry; the others still
  // receive it.
  void Log(std::string_view code, std::string_view text, std::string_view data = {}) const;
  size_t SinkCount() const;

 private:
  mutable std::shared_mutex SinksLock;
  std::vector<TLogSink> Sinks;
};

// The file sink's portable part: formats each entry as a line under its lock and hands the bytes
// to Append, which adds them at the end of the log file (or loses them).
class TFileLogSink {
 public:
  using TClock = std::function<TDateTimeParts()>;
  using TAppend = std::function<void(std::string_view bytes)>;

  TFileLogSink(std::string programPath, TLocaleSeparators separators, TClock clock, TAppend append);

  void Write(std::string_view code, std::string_view text, std::string_view data);
  // A TLogSink that writes through this object, which must outlive it.
  TLogSink Sink();

 private:
  std::mutex Lock;
  std::string ProgramPath;
  TLocaleSeparators Separators;
  TClock Clock;
  TAppend Append;
};

}  // namespace quarvel
