/*
 * Formats log entries and fans them out to sinks. TLog holds the sinks behind a shared mutex: Log
 * takes a shared lock and calls every sink, while AddSink takes an exclusive lock. TFileLogSink
 * turns each entry into one line via LogLine and LogFileBytes, stamps it with its clock, and hands
 * it to its append function under its own lock so lines never interleave. The remaining functions
 * build the text of particular entries and settings.
 */
#include "services/error_log.h"

#include <utility>

#include "base/strings.h"

namespace quarvel {

std::string LogLine(const TDateTimeParts& now, const TLocaleSeparators& separators, std::string_view programPath,
                    std::string_view code, std::string_view text, std::string_view data) {
  // The date is day, month and two-digit year (year % 100), joined by the locale's date separator.
  // The time follows after " - ", joined by its time separator. After that come the path, code,
  // text and, only when it is non-empty, the data, each preceded by " - ".
  std::string line = Format("%02d", now.day) + separators.Date + Format("%02d", now.month) + separators.Date +
                     Format("%02d", now.year % 100) + " - " + Format("%02d", now.hour) + separators.Time +
                     Format("%02d", now.minute) + separators.Time + Format("%02d", now.second) + " - ";
  line.append(programPath).append(" - ").append(code).append(" - ").append(text);
  if (!data.empty()) line.append(" - ").append(data);
  return line;
}

// The line is converted from UTF-8 to the ANSI code page, and each entry ends with CR LF.
std::string LogFileBytes(std::string_view line) { return Utf8ToAnsi(line) + "\r\n"; }

std::string StartupEntryData(std::string_view programPath, const std::optional<TFileVersion>& version) {
  std::string data(programPath);
  data += " v";
  data += FileVersionText(version);
  return data;
}

// The CR LF here plus the one LogFileBytes adds leaves a blank line after each shutdown entry.
std::string ShutdownEntryData(std::string_view programPath) { return std::string(programPath) + "\r\n"; }

bool ServicesDisabledFor(std::string_view programPath) {
  // Matches the three letters anywhere in the path, in any case.
  return AsciiLower(programPath).find("bds") != std::string::npos;
}

std::string LogFolderFromSetting(std::string_view value) {
  std::string folder(value);
  // An empty value stays empty instead of becoming a lone backslash.
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

std::string LogConfigurationMessage(std::string_view value) {
  return "Erreur Détectée :\r\n"
         "Erreur de configuration de la clé de registre\r\n"
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\OSTRABEL\r\n"
         "valeur chaine ErrorLogPath : " +
         std::string(value) +
         "\r\n"
         "Cette valeur doit indiquer un répertoire valide sur un disque local\r\n";
}

void TLog::AddSink(TLogSink sink) {
  std::unique_lock lock(SinksLock);
  Sinks.push_back(std::move(sink));
}

void TLog::Log(std::string_view code, std::string_view text, std::string_view data) const {
  std::shared_lock lock(SinksLock);
  for (const TLogSink& sink : Sinks) {
    try {
      sink(code, text, data);
    } catch (...) {
      // The entry is lost for this sink; logging never fails its caller.
    }
  }
}

size_t TLog::SinkCount() const {
  std::shared_lock lock(SinksLock);
  return Sinks.size();
}

TFileLogSink::TFileLogSink(std::string programPath, TLocaleSeparators separators, TClock clock, TAppend append)
    : ProgramPath(std::move(programPath)),
      Separators(std::move(separators)),
      Clock(std::move(clock)),
      Append(std::move(append)) {}

void TFileLogSink::Write(std::string_view code, std::string_view text, std::string_view data) {
  std::lock_guard lock(Lock);
  try {
    Append(LogFileBytes(LogLine(Clock(), Separators, ProgramPath, code, text, data)));
  } catch (...) {
    // A log file that cannot be written loses the entry; the program goes on.
  }
}

// The callable keeps a pointer to this object, so the TFileLogSink must outlive every TLog that
// holds the callable.
TLogSink TFileLogSink::Sink() {
  return [this](std::string_view code, std::string_view text, std::string_view data) { Write(code, text, data); };
}

}  // namespace quarvel
