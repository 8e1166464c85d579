/*
 * Tests the error log's formatting helpers and its delivery path. LogLine builds one entry from
 * the time, the locale separators and the entry fields, and LogFileBytes turns it into the bytes
 * to append. TFileLogSink combines them with an injected clock and an injected append function.
 * Its Sink is registered in a TLog, which passes each Log call to every sink in the order they
 * were added. The sink tests check that order, that one failing sink or append is isolated, and
 * that concurrent entries stay whole.
 */
#include "services/error_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

// Fields not set here keep TDateTimeParts' defaults.
TDateTimeParts Moment(int year, int month, int day, int hour, int minute, int second) {
  TDateTimeParts parts;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  parts.hour = hour;
  parts.minute = minute;
  parts.second = second;
  return parts;
}

TEST(ErrorLog, LineFormat) {
  const TLocaleSeparators standard;
  TLocaleSeparators german;
  german.Date = ".";
  german.Time = "-";
  struct Case {
    TDateTimeParts Now;
    TLocaleSeparators Separators;
    std::string Code, Text, Data, Expected;
  };
  // The date is day, month and a two-digit year, and the time is hours, minutes and seconds, each
  // padded to two digits. The date and time separators come from the locale. An empty data field
  // drops its " - " separator as well.
  const Case cases[] = {
      {Moment(2009, 3, 4, 7, 5, 9), standard, "APP", "Application Startup", "C:\\Q\\Quarvel.exe v1.2.3.4",
       "04/03/09 - 07:05:09 - C:\\Q\\Quarvel.exe - APP - Application Startup - C:\\Q\\Quarvel.exe v1.2.3.4"},
      {Moment(2031, 12, 31, 23, 59, 58), standard, "EXC", "EAccessViolation", "",
       "31/12/31 - 23:59:58 - C:\\Q\\Quarvel.exe - EXC - EAccessViolation"},
      {Moment(2000, 1, 2, 0, 0, 0), german, "ERR", "x", "y", "02.01.00 - 00-00-00 - C:\\Q\\Quarvel.exe - ERR - x - y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogLine(c.Now, c.Separators, "C:\\Q\\Quarvel.exe", c.Code, c.Text, c.Data), c.Expected);
  }
}

TEST(ErrorLog, FileBytesAreAnsiWithLineBreak) {
  // "é" is one byte (0xE9) in the 8-bit code page of the host build and of Western Windows.
  EXPECT_EQ(LogFileBytes("a - b"), "a - b\r\n");
  // This text is UTF-8 source: its eight characters become eight code page bytes plus CRLF, which
  // makes 10.
  const std::string bytes = LogFileBytes("Détectée");
#ifdef _WIN32
  ASSERT_EQ(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(8), "\r\n");
#else
  EXPECT_EQ(bytes,
            "D\xE9"
            "tect\xE9"
            "e\r\n");
#endif
}

TEST(ErrorLog, EntryDataAndRules) {
  EXPECT_EQ(StartupEntryData("C:\\Q\\Quarvel.exe", TFileVersion{2, 0, 13, 456}), "C:\\Q\\Quarvel.exe v2.0.13.456");
  EXPECT_EQ(StartupEntryData("C:\\Q\\Quarvel.exe", std::nullopt), "C:\\Q\\Quarvel.exe v?.?.???");
  EXPECT_EQ(ShutdownEntryData("C:\\Q\\Quarvel.exe"), "C:\\Q\\Quarvel.exe\r\n");

  // "bds" is matched anywhere in the path and in any letter case, but a blank breaking it up
  // prevents the match.
  EXPECT_TRUE(ServicesDisabledFor("C:\\Program Files\\Embarcadero\\bin\\bds.exe"));
  EXPECT_TRUE(ServicesDisabledFor("C:\\Tools\\BDS\\Quarvel.exe"));
  EXPECT_TRUE(ServicesDisabledFor("C:\\x\\MyBdSTool.exe"));
  EXPECT_FALSE(ServicesDisabledFor("C:\\Tools\\bd s\\Quarvel.exe"));

  // A trailing backslash is added when missing, and an empty setting stays empty.
  EXPECT_EQ(LogFolderFromSetting(""), "");
  EXPECT_EQ(LogFolderFromSetting("D:\\Logs"), "D:\\Logs\\");
  EXPECT_EQ(LogFolderFromSetting("D:\\Logs\\"), "D:\\Logs\\");
  EXPECT_EQ(LogConfigurationMessage("Z:\\Missing\\"),
            "Erreur Détectée :\r\nErreur de configuration de la clé de registre\r\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\OSTRABEL\r\nvaleur chaine ErrorLogPath : Z:\\Missing\\\r\n"
            "Cette valeur doit indiquer un répertoire valide sur un disque local\r\n");
}

// The file sink through the log, into a string standing for the file.
TEST(ErrorLog, FileSinkAppendsLinesInOrder) {
  std::string file;
  TDateTimeParts now = Moment(2024, 6, 1, 12, 30, 15);
  // The clock and the append function are injected, so every line gets the same time and the
  // "file" is a string.
  TFileLogSink sink(
      "C:\\Q\\Quarvel.exe", TLocaleSeparators{}, [&] { return now; },
      [&](std::string_view bytes) { file.append(bytes); });
  TLog log;
  std::vector<std::string> seen;
  log.AddSink(sink.Sink());
  log.AddSink([&](std::string_view code, std::string_view, std::string_view) { seen.emplace_back(code); });
  EXPECT_EQ(log.SinkCount(), 2u);

  log.Log("APP", "Application Startup", StartupEntryData("C:\\Q\\Quarvel.exe", TFileVersion{1, 0, 0, 7}));
  log.Log("EXC", "EConvertError", "");
  log.Log("APP", "Application Shutdown", ShutdownEntryData("C:\\Q\\Quarvel.exe"));
  EXPECT_EQ(file,
            "01/06/24 - 12:30:15 - C:\\Q\\Quarvel.exe - APP - Application Startup - C:\\Q\\Quarvel.exe v1.0.0.7\r\n"
            "01/06/24 - 12:30:15 - C:\\Q\\Quarvel.exe - EXC - EConvertError\r\n"
            "01/06/24 - 12:30:15 - C:\\Q\\Quarvel.exe - APP - Application Shutdown - C:\\Q\\Quarvel.exe\r\n\r\n");
  // The second sink sees the same entries in the same order, so every sink receives every entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"APP", "EXC", "APP"}));
}

TEST(ErrorLog, AFailingSinkLosesOnlyItsEntry) {
  TLog log;
  int delivered = 0;
  log.AddSink([](std::string_view, std::string_view, std::string_view) { throw std::runtime_error("disk full"); });
  log.AddSink([&](std::string_view, std::string_view, std::string_view) { ++delivered; });
  // The first sink's exception is contained inside Log, and the next sink still gets the entry.
  EXPECT_NO_THROW(log.Log("EXC", "E", "m"));
  EXPECT_EQ(delivered, 1);

  TFileLogSink failing(
      "p", TLocaleSeparators{}, [] { return TDateTimeParts{}; },
      [](std::string_view) { throw std::runtime_error("cannot open"); });
  // The file sink also contains a failing append instead of passing it on.
  EXPECT_NO_THROW(failing.Write("APP", "t", "d"));
}

// Entries from several threads arrive as whole lines: the sink's lock keeps the append function
// (here a file standing in that checks it is never entered twice at once) to one caller.
TEST(ErrorLog, EntriesFromManyThreadsStayWholeLines) {
  std::string file;
  int inside = 0;
  bool overlapped = false;
  TFileLogSink sink(
      "p", TLocaleSeparators{}, [] { return Moment(2024, 1, 1, 0, 0, 0); },
      [&](std::string_view bytes) {
        // inside would reach 2 if two calls overlapped, and that sets overlapped for the check
        // after the join.
        if (++inside != 1) overlapped = true;
        for (char c : bytes) file += c;
        --inside;
      });
  TLog log;
  log.AddSink(sink.Sink());
  constexpr int kThreads = 4, kEntries = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEntries; ++i) log.Log("T" + std::to_string(t), "entry", std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);

  // Tracks, for each thread, the next index expected from it. Its entries must arrive in its own
  // order even though threads interleave between lines.
  std::vector<int> next(kThreads, 0);
  size_t start = 0, lines = 0;
  while (start < file.size()) {
    const size_t end = file.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = file.substr(start, end - start);
    const std::string prefix = "01/01/24 - 00:00:00 - p - T";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // Reading the thread number from a single character only works while kThreads stays at 10 or
    // fewer.
    const int thread = line[prefix.size()] - '0';
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(line.substr(prefix.size() + 1), " - entry - " + std::to_string(next[thread]++));
    start = end + 2;
    ++lines;
  }
  // Every entry from every thread is present exactly once as a whole CRLF-ended line.
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEntries));
}

}  // namespace
}  // namespace quarvel
