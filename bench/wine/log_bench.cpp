// The error log under load: four threads logging at once through the file sink (a lock, the line
// formatted with the date and time, the file opened, appended to and closed for every entry)
// against the same number of plain appends of lines of the same length to a file held open.
// The ratio shows what the per-entry open and the lock cost.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/locale.h"
#include "base/strings.h"
#include "services/error_log_win.h"

namespace {

constexpr int kThreads = 4;
constexpr int kEntriesPerThread = 2000;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string TempFile(const char* name) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  std::string path = quarvel::Narrow(folder) + name;
  DeleteFileW(quarvel::Widen(path).c_str());
  return path;
}

quarvel::TDateTimeParts LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace

int main() {
  const std::string logFile = TempFile("quarvel_log_bench.log");
  const std::string plainFile = TempFile("quarvel_log_bench_plain.log");
  const std::string program = quarvel::ProgramPath();
  const std::string data = "C:\\Projects\\Target\\target.exe: an entry of ordinary length";

  quarvel::TFileLogSink sink(program, quarvel::UserLocaleSeparators(), LocalNow,
                             [&logFile](std::string_view bytes) { quarvel::AppendToLogFile(logFile, bytes); });
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEntriesPerThread; ++i) sink.Write("EXC", "EInOutError", data);
    });
  for (std::thread& t : threads) t.join();
  const double logSeconds = Seconds(start);

  // The reference: lines of the same length appended to a file held open, from one thread.
  const std::string line = quarvel::LogFileBytes("17/12/26 - 00:00:00 - " + program + " - EXC - EInOutError - " + data);
  HANDLE plain = CreateFileW(quarvel::Widen(plainFile).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kThreads * kEntriesPerThread; ++i) {
    DWORD written = 0;
    WriteFile(plain, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  const double plainSeconds = Seconds(start);
  CloseHandle(plain);

  // The second reference: the same appends, the file opened and closed for each as the log does,
  // from one thread without the lock or the line's formatting.
  DeleteFileW(quarvel::Widen(plainFile).c_str());
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kThreads * kEntriesPerThread; ++i) quarvel::AppendToLogFile(plainFile, line);
  const double openSeconds = Seconds(start);

  const int entries = kThreads * kEntriesPerThread;
  std::printf("log sink, %d threads: %d entries in %.3f s, %.0f entries/s\n", kThreads, entries, logSeconds,
              entries / logSeconds);
  std::printf("plain appends, file held open: %d lines in %.3f s, %.0f lines/s\n", entries, plainSeconds,
              entries / plainSeconds);
  std::printf("appends opening the file each time, one thread: %d lines in %.3f s, %.0f lines/s\n", entries,
              openSeconds, entries / openSeconds);
  std::printf("ratio log / plain appends: %.1f; open per append / plain: %.1f; log / open per append: %.2f\n",
              logSeconds / plainSeconds, openSeconds / plainSeconds, logSeconds / openSeconds);
  DeleteFileW(quarvel::Widen(logFile).c_str());
  DeleteFileW(quarvel::Widen(plainFile).c_str());
  return 0;
}
