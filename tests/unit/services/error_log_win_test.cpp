/*
 * Checks the Windows error log and the crash handler. It covers how the log folder setting is
 * checked and read from the machine's registry, how appends fall back to a second file, how lines
 * stay whole across threads, and how system exceptions are named. The crash tests start a separate
 * child program with TEMP and TMP pointed at a fresh folder, so its report lands there. They then
 * read the log through the same setting and fallback lookup that the code under test uses. A
 * one-time probe of how this machine reports a null read picks the class names expected for memory
 * faults.
 */
#include "services/error_log_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "services/crash_handler_win.h"
#include "test_support.h"

namespace quarvel {
namespace {

// Turns the forward slashes of a generic path into backslashes, so the results can be compared
// character for character with the Windows-style paths the code returns.
std::string WinPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST(ErrorLogWin, LogFolderSetting) {
  TempDir dir;
  const std::string folder = WinPath(dir.Path(""));
  // The temporary folder may or may not end in a backslash. Expected file names are built from the
  // form with one, because both forms of the setting must give the same log file.
  const std::string withSlash = folder.back() == '\\' ? folder : folder + "\\";
  const std::string missing = withSlash + "missing\\";
  struct Case {
    std::string Value, LogFile;
    bool Message;
  };
  // An empty setting falls back to c:\error.log with no message. An existing folder, with or
  // without its trailing backslash, gives Error.Log inside it. A missing subfolder, an absent
  // drive or an unreachable share each fall back and produce a message.
  const Case cases[] = {
      {"", "c:\\error.log", false},
      {folder, withSlash + "Error.Log", false},
      {withSlash, withSlash + "Error.Log", false},
      {missing, "c:\\error.log", true},
      {"q:\\no drive", "c:\\error.log", true},
      {"\\\\nosuchserver\\share", "c:\\error.log", true},
  };
  for (const Case& c : cases) {
    const TLogFolderCheck check = CheckLogFolderSetting(c.Value);
    EXPECT_EQ(check.LogFile, c.LogFile) << c.Value;
    ASSERT_EQ(check.Message.has_value(), c.Message) << c.Value;
    if (c.Message) {
      std::string expected = c.Value;
      // The message quotes the setting with a trailing backslash added: "q:\no drive" must appear
      // as "q:\no drive\" followed by CR LF.
      if (expected.back() != '\\') expected += '\\';
      EXPECT_NE(check.Message->find("valeur chaine ErrorLogPath : " + expected + "\r\n"), std::string::npos)
          << *check.Message;
    }
  }
}

// The value as the machine's registry holds it (Wine lets the prefix's owner write there).
TEST(ErrorLogWin, ErrorLogPathIsReadFromTheMachineKey) {
  HKEY key = nullptr;
  // Writing under HKEY_LOCAL_MACHINE needs rights the test may lack, so a failure to create the
  // key skips the test instead of failing it.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ostrabel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable here";
  const std::wstring value = L"c:\\windows\\temp\\quarvel-logs";
  // The byte count includes the terminating wide null: the 28-character value gives (28 + 1) * 2 =
  // 58 bytes.
  ASSERT_EQ(RegSetValueExW(key, L"ErrorLogPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const std::string read = ReadErrorLogPathSetting();
  // The value is deleted before the checks, so a failed expectation cannot leave it behind. The
  // second read then shows that an absent value reads as an empty string.
  RegDeleteValueW(key, L"ErrorLogPath");
  RegCloseKey(key);
  EXPECT_EQ(read, "c:\\windows\\temp\\quarvel-logs");
  EXPECT_EQ(ReadErrorLogPathSetting(), "");
}

TEST(ErrorLogWin, AppendFallsBackWhenTheLogFileCannotBeOpened) {
  TempDir dir;
  const std::string blocked = WinPath(dir.Path(""));  // a folder: it cannot be opened as a file
  // The fallback sits two folders deep under paths that do not exist yet. Reading back both lines
  // shows that the folders are created and that the second call appends instead of overwriting.
  const std::string fallback = WinPath(dir.Path("a")) + "\\b\\error.log";
  AppendWithFallback(blocked, fallback, "one\r\n");
  AppendWithFallback(blocked, fallback, "two\r\n");
  EXPECT_EQ(ReadFile(fallback), "one\r\ntwo\r\n");

  const std::string usable = WinPath(dir.Path("usable.log"));
  // Once the primary file can be opened, the fallback gets nothing, as the last check below shows.
  AppendWithFallback(usable, fallback, "three\r\n");
  EXPECT_EQ(ReadFile(usable), "three\r\n");
  EXPECT_EQ(ReadFile(fallback), "one\r\ntwo\r\n");

  // The default fallback lives under the local application data folder, in a per-program
  // subfolder.
  const std::string local = LocalAppDataLogFile();
  EXPECT_NE(local.find("\\Ostrabel\\Quarvel\\error.log"), std::string::npos) << local;
}

// Lines of different threads never mix.
TEST(ErrorLogWin, LinesOfFourThreadsStayWhole) {
  TempDir dir;
  const std::string file = WinPath(dir.Path("threads.log"));
  // An empty date keeps every line's prefix identical, and the writer callback passes each chunk
  // it receives to AppendToLogFile.
  TFileLogSink sink(
      "C:\\q.exe", {}, [] { return TDateTimeParts{}; },
      [&file](std::string_view bytes) { EXPECT_TRUE(AppendToLogFile(file, bytes)); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&sink, t] {
      // Each thread writes 50 lines that end in 200 copies of its own letter, 'a' to 'd'. A line
      // that mixes threads would therefore show a second letter in its tail.
      for (int i = 0; i < 50; ++i) sink.Write("APP", "thread " + std::to_string(t), std::string(200, 'a' + t));
    });
  for (std::thread& t : threads) t.join();
  const std::string text = ReadFile(file);
  size_t lines = 0;
  // Walks the CR LF terminated lines and checks that each one ends in 200 identical letters. Four
  // threads times 50 lines must give exactly 200 lines.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2, ++lines) {
    const std::string line = text.substr(at, end - at);
    const char letter = line.back();
    EXPECT_EQ(line.substr(line.size() - 200), std::string(200, letter));
  }
  EXPECT_EQ(lines, 200u);
}

TEST(ErrorLogWin, SharedFileRefusesASecondWriter) {
  TempDir dir;
  const std::string file = WinPath(dir.Path("held.log"));
  // The first holder only reads but lets others read and write, so the append that follows must
  // still succeed.
  HANDLE held = CreateFileW(Widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(AppendToLogFile(file, "x\r\n"));  // a reader does not stop the log
  CloseHandle(held);
  // The second holder writes and lets others read and write. Whether the append can now open the
  // file depends only on the sharing mode the log itself asks for.
  held = CreateFileW(Widen(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(AppendToLogFile(file, "y\r\n"));  // the log denies writing to others, so a writer blocks it
  CloseHandle(held);
  EXPECT_EQ(ReadFile(file), "x\r\n");
}

TEST(CrashHandlerWin, ClassNamesAndSystemExceptions) {
  // ShortClassName must reduce the implementation's type name to the bare class name, such as
  // runtime_error without its namespace. For a template, only the start of the result is checked.
  EXPECT_EQ(ShortClassName(typeid(std::runtime_error).name()), "runtime_error");
  EXPECT_EQ(ShortClassName(typeid(std::vector<std::string>).name()).rfind("vector<", 0), 0u);

  struct Case {
    DWORD Code;
    std::vector<ULONG_PTR> Information;
    std::string ClassName, Message;
  };
  // For access violations, the first information slot gives the kind (0 is a read, 1 is a write)
  // and the second gives the address, printed as 8 uppercase hex digits. An unlisted code becomes
  // an external exception carrying its hex value.
  const Case cases[] = {
      {EXCEPTION_ACCESS_VIOLATION,
       {0, 0},
       "EAccessViolation",
       "Access violation at address 0040A1B2. Read of address 00000000"},
      {EXCEPTION_ACCESS_VIOLATION,
       {1, 0x1234ABCD},
       "EAccessViolation",
       "Access violation at address 0040A1B2. Write of address 1234ABCD"},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, {}, "EDivByZero", "Division by zero"},
      {EXCEPTION_STACK_OVERFLOW, {}, "EStackOverflow", "Stack overflow"},
      {EXCEPTION_INT_OVERFLOW, {}, "EIntOverflow", "Arithmetic overflow"},
      {EXCEPTION_PRIV_INSTRUCTION, {}, "EPrivilege", "Privileged instruction"},
      {0xC0000135, {}, "EExternalException", "External exception C0000135"},
  };
  for (const Case& c : cases) {
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = c.Code;
    // A fixed fault address, which every access-violation message prints as 0040A1B2.
    record.ExceptionAddress = reinterpret_cast<void*>(0x0040A1B2);
    record.NumberParameters = static_cast<DWORD>(c.Information.size());
    // Only as many slots as the case lists are filled; the remaining slots of the zeroed record
    // stay 0.
    std::copy(c.Information.begin(), c.Information.end(), record.ExceptionInformation);
    const TExceptionFacts facts = DescribeSystemException(record);
    EXPECT_EQ(facts.ClassName, c.ClassName);
    EXPECT_EQ(facts.Message, c.Message);
  }
}

TEST(CrashHandlerWin, ReportFactsComeFromTheSystem) {
  // The facts describe this test program itself, so only their shape is checked: its file name, a
  // non-empty size, date and folders, and a major version of at least 5.
  const TReportFacts facts = GatherReportFacts();
  EXPECT_EQ(facts.ExeName, "services_tests.exe");
  EXPECT_GT(facts.FileSize, 0u);
  EXPECT_FALSE(facts.FileDate.empty());
  EXPECT_NE(facts.CommandLine.find("services_tests"), std::string::npos);
  EXPECT_GE(facts.MajorVersion, 5u);
  EXPECT_GT(facts.BuildNumber, 0u);
  EXPECT_FALSE(facts.UserName.empty());
  EXPECT_FALSE(facts.ComputerName.empty());
  EXPECT_FALSE(facts.WindowsFolder.empty());
  EXPECT_FALSE(facts.SystemFolder.empty());
  EXPECT_FALSE(facts.TempFolder.empty());
  EXPECT_FALSE(facts.ProgramFilesFolder.empty());
  // A Wine version is expected exactly when ntdll exports wine_get_version.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  EXPECT_EQ(facts.WineVersion.has_value(), wine);
}

// Exit code and captured output of a child run. Standard output and standard error share one pipe,
// so StandardError holds both.
struct TChildResult {
  DWORD ExitCode = 0;
  std::string StandardError;
};

// Runs the crash child with its temporary folder set to `temp`.
TChildResult RunChild(const std::string& arguments, const std::string& temp) {
  // Both pipe ends start out inheritable. The read end is then made private, so the child inherits
  // only the write end.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  EXPECT_TRUE(CreatePipe(&read, &write, &inherit, 0));
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = write;
  si.hStdOutput = write;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The child's path comes from QUARVEL_CRASH_CHILD and is quoted in case it contains blanks.
  // Every slash in the whole command line becomes a backslash.
  std::wstring line = Widen("\"" + std::string(QUARVEL_CRASH_CHILD) + "\" " + arguments);
  std::replace(line.begin(), line.end(), L'/', L'\\');
  PROCESS_INFORMATION pi = {};
  TChildResult result;
  wchar_t oldTemp[MAX_PATH] = {}, oldTmp[MAX_PATH] = {};
  // CreateProcessW with a null environment gives the child a copy of this process's environment.
  // TEMP and TMP are therefore switched just around the call and restored right after it.
  GetEnvironmentVariableW(L"TEMP", oldTemp, MAX_PATH);
  GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", Widen(temp).c_str());
  SetEnvironmentVariableW(L"TEMP", Widen(temp).c_str());
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"TMP", oldTmp);
  SetEnvironmentVariableW(L"TEMP", oldTemp);
  // The parent's copy of the write end must be closed before reading. Otherwise ReadFile would
  // never see the end of the pipe after the child exits.
  CloseHandle(write);
  EXPECT_TRUE(started);
  if (started) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) result.StandardError.append(buffer, n);
    // Output is drained before the wait, so a child that fills the pipe cannot stall. The wait is
    // capped at 60 seconds.
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &result.ExitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(read);
  return result;
}

// Reads the log the code under test writes to: the file named by the setting, or the local
// application data file when that one reads as empty.
std::string LastLogLines(size_t count) {
  const TLogFolderCheck check = CheckLogFolderSetting(ReadErrorLogPathSetting());
  std::string text = ReadFile(check.LogFile);
  if (text.empty()) text = ReadFile(LocalAppDataLogFile());
  size_t at = text.size();
  // Steps back count + 1 times from one CR LF to the previous one. With count 2 and the lines A, B
  // and C, each ending in CR LF, it stops at the break after A and returns that break plus the
  // lines B and C. With too few lines it returns the whole text.
  for (size_t i = 0; i <= count && at != std::string::npos && at > 0; ++i) at = text.rfind("\r\n", at - 1);
  return at == std::string::npos ? text : text.substr(at);
}

// Some sandboxed kernels give Wine no trap number, and Wine then reports every memory fault as an
// illegal instruction and a division by zero as an invalid floating-point operation: reading address 0 once here tells
// what this machine reports.
DWORD probedCode = 0;
// Records the exception code, then moves the instruction pointer past the faulting load by its
// length. EXCEPTION_CONTINUE_EXECUTION then resumes after the load instead of faulting again.
LONG CALLBACK ProbeHandler(EXCEPTION_POINTERS* pointers) {
  probedCode = pointers->ExceptionRecord->ExceptionCode;
#ifdef _WIN64
  pointers->ContextRecord->Rip += 7;  // the 7-byte "mov eax, [0]" below
#else
  pointers->ContextRecord->Eip += 5;  // the 5-byte "mov eax, [0]" below
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}
bool SystemReportsAccessViolations() {
  // The handler is registered first in the vectored chain so it sees the fault, and it is removed
  // right after the single load.
  PVOID handler = AddVectoredExceptionHandler(1, ProbeHandler);
#ifdef _WIN64
  asm volatile(".byte 0x8B, 0x04, 0x25, 0, 0, 0, 0" ::: "eax", "memory");
#else
  asm volatile(".byte 0xA1, 0, 0, 0, 0" ::: "eax", "memory");
#endif
  RemoveVectoredExceptionHandler(handler);
  // Any other code, such as an illegal instruction, marks this machine as one that does not name
  // memory faults.
  return probedCode == EXCEPTION_ACCESS_VIOLATION;
}

TEST(CrashHandlerWin, ACrashWritesTheLogAndTheReportAndExitsNonZero) {
  // The tick count makes the thrown messages unique to this run, so the log search matches this
  // run's lines and not older ones.
  const std::string mark = "mark" + std::to_string(GetTickCount());
  const bool faultsAreNamed = SystemReportsAccessViolations();
  if (!faultsAreNamed) std::printf("note: this system reports memory faults as illegal instructions\n");
  // On machines that do not name memory faults, the child's null read and its stack overflow come
  // out as the same external exception.
  const std::string memoryFault = faultsAreNamed ? "EAccessViolation" : "EExternalException";
  struct Case {
    std::string Arguments, ClassName, MessageStart;
    std::vector<std::string> ReportParts;
  };
  // The throw case nests three exceptions. The report holds the outer one with address 00000000
  // and the two inner ones as nested InnerException elements, with <, > and & escaped.
  const Case cases[] = {
      {"throw " + mark,
       "logic_error",
       "command failed " + mark,
       {"<Message>command failed " + mark +
        "</Message><ExceptAddr>00000000</ExceptAddr><InnerException>"
        "<Class>invalid_argument</Class><Message>bad results file</Message><InnerException><Class>runtime_error"
        "</Class><Message>disk &lt;full&gt; &amp; tabhere</Message></InnerException></InnerException></Exception>"}},
      {"uncaught " + mark, "runtime_error", "nobody catches " + mark, {}},
      {"raise-av", "EAccessViolation", "Access violation at address ", {". Read of address 00000000</Message>"}},
      {"null", memoryFault, faultsAreNamed ? "Access violation at address " : "External exception C000001D", {}},
      // Without trap numbers Wine takes the division fault for a floating-point one.
      {"divzero",
       faultsAreNamed ? "EDivByZero" : "EInvalidOp",
       faultsAreNamed ? "Division by zero" : "Invalid floating point operation",
       {}},
      {"overflow",
       faultsAreNamed ? "EStackOverflow" : memoryFault,
       faultsAreNamed ? "Stack overflow" : "External exception C000001D",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments);
    TempDir temp;
    const std::string folder = WinPath(temp.Path(""));
    // Each case gets a fresh temporary folder, so a report left by an earlier case cannot be read
    // instead.
    const TChildResult result = RunChild(c.Arguments, folder);
    EXPECT_EQ(result.ExitCode, kCrashExitCode);
    const std::string reportFile = (folder.back() == '\\' ? folder : folder + "\\") + "report.xml";
    const std::string report = ReadFile(reportFile);
    // The report must begin with a UTF-8 byte order mark followed by the XML declaration. The
    // assert stops the case otherwise, since every later check reads this text.
    ASSERT_EQ(report.rfind("\xEF\xBB\xBF<?xml", 0), 0u) << report;
    EXPECT_NE(report.find("<Exception><Class>" + c.ClassName + "</Class><Message>" + c.MessageStart), std::string::npos)
        << report;
    for (const std::string& part : c.ReportParts) EXPECT_NE(report.find(part), std::string::npos) << part;
    // A fault in the child's own code lies a little way past its entry point, not at its absolute
    // address (0040xxxx and up).
    if (c.Arguments == "null" || c.Arguments == "divzero") {
      // The pattern 000 followed by five hex digits allows offsets up to 000FFFFF, which rules out
      // an absolute address such as 0040A1B2.
      EXPECT_TRUE(std::regex_search(report, std::regex("<ExceptAddr>000[0-9A-F]{5}</ExceptAddr>"))) << report;
    }
    EXPECT_NE(report.find("<ExeName>crash_child.exe</ExeName>"), std::string::npos);
    EXPECT_NE(result.StandardError.find(c.ClassName + ": " + c.MessageStart), std::string::npos)
        << result.StandardError;
    EXPECT_NE(result.StandardError.find("crash report written to " + reportFile), std::string::npos)
        << result.StandardError;
    // The tail of the log must hold this child's startup line and its exception line.
    const std::string log = LastLogLines(2);
    EXPECT_NE(log.find("crash_child.exe - APP - Application Startup - "), std::string::npos) << log;
    EXPECT_NE(log.find("crash_child.exe - EXC - " + c.ClassName + " - " + c.MessageStart), std::string::npos) << log;
  }
}

TEST(CrashHandlerWin, ANormalRunLogsStartAndEndAndExitsWithZero) {
  TempDir temp;
  // The argument none runs the child without a fault, so it must exit with 0.
  const TChildResult result = RunChild("none", WinPath(temp.Path("")));
  EXPECT_EQ(result.ExitCode, 0u);
  const std::string log = LastLogLines(3);
  EXPECT_NE(log.find("APP - Application Startup - "), std::string::npos) << log;
  EXPECT_NE(log.find("crash_child.exe - APP - Application Shutdown - "), std::string::npos) << log;
  // After a normal run the log ends in an empty line, so its last four bytes are two CR LF pairs.
  EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
}

}  // namespace
}  // namespace quarvel
