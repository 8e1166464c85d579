/*
 * Routes every unhandled failure to one crash report: C++ exceptions come in through
 * HandleUnhandledException (directly, or through the std::terminate hook), and hardware faults
 * come in through the process-wide exception filter. Both paths first claim the shared "handling"
 * flag, then turn the failure into TExceptionFacts, then go through Report, which logs, writes
 * report.xml and informs the user, and finally end the process with kCrashExitCode.
 * InstallCrashHandler must run first: it stores the startup settings that Report reads and
 * installs both hooks. GatherReportFacts and WriteReportFile collect the program, system and
 * session facts and write the file that BuildReport and WriteReportXml produce.
 */
#include "services/crash_handler_win.h"

#include <cxxabi.h>
#include <lmcons.h>
#include <shlobj.h>
#include <wtsapi32.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/program_file.h"
#include "base/strings.h"

namespace quarvel {

namespace {

// Allocated once and never freed, so it has no destructor to run at exit and can still be read
// when a crash happens while static objects are being torn down.
TServicesStartup& Startup() {
  static TServicesStartup* startup = new TServicesStartup;
  return *startup;
}

// Set by the first handler to run. A second failure, raised either while reporting or on another
// thread, sees true from exchange and ends the process at once instead of reporting again.
std::atomic<bool> handling{false};

// Reads the main module's PE headers to find where its entry point is loaded. Fault addresses are
// reported relative to this address; for example, a fault at 0x0040A1B2 with the entry point at
// 0x00401000 gives 0x91B2.
uintptr_t EntryPointAddress() {
  const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return base + nt->OptionalHeader.AddressOfEntryPoint;
}

std::string Hex8(uintptr_t value) { return Format("%08X", static_cast<unsigned>(value)); }

// Calls query with a zero-filled buffer of size wide characters and its capacity. The result is
// cut at the first null and converted to narrow text. When the query reports failure, the result
// is the empty string.
template <typename F>
std::string WideQuery(F query, size_t size = MAX_PATH + 1) {
  std::wstring text(size, L'\0');
  DWORD n = static_cast<DWORD>(text.size());
  if (!query(text.data(), n)) return {};
  text.resize(wcsnlen(text.c_str(), text.size()));
  return Narrow(text);
}

// The size check keeps a drive root intact: "C:\" (size 3) is returned as it is, while "C:\Temp\"
// becomes "C:\Temp".
std::string StripTrailingSlash(std::string path) {
  if (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

// Converts the UTC write time to local time and formats it with the user's short date and time
// formats. Both buffers start zeroed, so a formatter that fails contributes empty text. If the
// conversion itself fails, the result is empty.
std::string FileDateText(const FILETIME& written) {
  FILETIME local;
  SYSTEMTIME t;
  if (!FileTimeToLocalFileTime(&written, &local) || !FileTimeToSystemTime(&local, &t)) return {};
  wchar_t date[80] = {}, time[80] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, 80);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, time, 80);
  return Narrow(date) + " " + Narrow(time);
}

// The user and computer names are set before the token is opened, so they are kept even when the
// token cannot be opened and DomainName stays empty.
void AccountNames(TReportFacts& facts) {
  facts.UserName = WideQuery([](wchar_t* b, DWORD& n) { return GetUserNameW(b, &n) != 0; }, UNLEN + 1);
  facts.ComputerName =
      WideQuery([](wchar_t* b, DWORD& n) { return GetComputerNameW(b, &n) != 0; }, MAX_COMPUTERNAME_LENGTH + 1);
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD size = 0;
  // The first call only asks for the size the TOKEN_USER data needs; the second call fills a
  // buffer of exactly that size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t name[256] = {}, domain[256] = {};
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    // Only the domain is taken from the SID lookup; the name found here is discarded in favour of
    // GetUserNameW's result.
    if (LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name, &nameSize, domain,
                          &domainSize, &use))
      facts.DomainName = Narrow(domain);
  }
  CloseHandle(token);
}

void Exit() { ExitProcess(kCrashExitCode); }

// Logs, writes the report and tells the user; the caller ends the process.
void Report(const TExceptionFacts& exception, uint32_t exceptAddr, std::vector<TExceptionFacts> inner) {
  // The log entry is written before anything that could fail, so the exception is recorded even if
  // the report cannot be built.
  ApplicationLog().Log(kLogCodeException, exception.ClassName, exception.Message);
  std::string reportFile = ReportFileName();
  bool written = false;
  // Any exception thrown while gathering facts or writing leaves "written" false, and the user is
  // still told below.
  try {
    TReportFacts facts = GatherReportFacts();
    facts.Exception = exception;
    facts.ExceptAddr = exceptAddr;
    facts.InnerExceptions = std::move(inner);
    written = WriteReportFile(reportFile, facts);
  } catch (...) {
  }
  const TServicesStartup& startup = Startup();
  // In silent mode, the two lines go to WriteError only when it is set. When neither callback is
  // set, nothing is shown.
  if (startup.Silent) {
    if (startup.WriteError) {
      startup.WriteError(exception.ClassName + ": " + exception.Message);
      startup.WriteError(written ? "crash report written to " + reportFile : "the crash report could not be written");
    }
  } else if (startup.ShowCrashDialog) {
    startup.ShowCrashDialog(exception.Message, exception.ClassName, reportFile);
  }
}

// The fault's record, kept off the faulting stack, which may be used up: all the work, down to
// naming the fault, runs on a thread with a stack of its own.
EXCEPTION_RECORD faultRecord;

// Runs on a fresh thread with a 1 MiB stack, so a stack-overflow fault can still be described and
// reported.
DWORD WINAPI FaultReportThread(void*) {
  const auto address = reinterpret_cast<uintptr_t>(faultRecord.ExceptionAddress);
  Report(DescribeSystemException(faultRecord), static_cast<uint32_t>(address - EntryPointAddress()), {});
  return 0;
}

LONG WINAPI FaultFilter(EXCEPTION_POINTERS* pointers) {
  if (handling.exchange(true)) Exit();
  // The chained record pointer is cleared because it points into memory belonging to the faulting
  // thread, and only the top record is described.
  faultRecord = *pointers->ExceptionRecord;
  faultRecord.ExceptionRecord = nullptr;
  // If the thread cannot be created, nothing is reported and the process simply exits.
  if (HANDLE thread = CreateThread(nullptr, 1 << 20, FaultReportThread, nullptr, 0, nullptr)) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  Exit();
  return EXCEPTION_EXECUTE_HANDLER;
}

// Inside a terminate handler, current_exception gives the exception in flight, or null. A null
// pointer is reported as "Exception" / "Unknown exception".
void Terminate() { HandleUnhandledException(std::current_exception()); }

}  // namespace

// Falls back to the raw type name when demangling fails.
std::string ShortClassName(const char* mangledTypeName) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangledTypeName, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangledTypeName;
  // std::throw_with_nested throws a library type deriving from the thrown one: name that one.
  constexpr std::string_view kNested = "std::_Nested_exception<";
  // For example, "std::_Nested_exception<std::runtime_error>" becomes "std::runtime_error", and
  // then "runtime_error".
  if (name.rfind(kNested, 0) == 0 && name.back() == '>')
    name = name.substr(kNested.size(), name.size() - kNested.size() - 1);
  // The last component of a qualified name, template arguments left whole.
  int depth = 0;
  size_t start = 0;
  // A "::" counts only at depth 0, so "ns::Box<a::B>" yields "Box<a::B>".
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name.compare(i, 2, "::") == 0) start = i + 2;
  }
  return name.substr(start);
}

// Walks the chain from the outermost exception inward. For example, throw_with_nested(logic_error)
// raised while handling a runtime_error gives outer logic_error and inner [runtime_error]. An
// exception not derived from std::exception gets the default facts and ends the chain, because
// "next" stays null.
TExceptionFacts DescribeException(std::exception_ptr exception, std::vector<TExceptionFacts>& inner) {
  TExceptionFacts outer{"Exception", "Unknown exception"};
  bool first = true;
  while (exception) {
    TExceptionFacts facts{"Exception", "Unknown exception"};
    std::exception_ptr next;
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& e) {
      facts = {ShortClassName(typeid(e).name()), e.what()};
      try {
        // Rethrows the wrapped exception only when e also derives from std::nested_exception and
        // holds one. Otherwise this does nothing and the walk stops.
        std::rethrow_if_nested(e);
      } catch (...) {
        next = std::current_exception();
      }
    } catch (...) {
    }
    if (first) {
      outer = facts;
      first = false;
    } else {
      inner.push_back(facts);
    }
    exception = next;
  }
  return outer;
}

TExceptionFacts DescribeSystemException(const EXCEPTION_RECORD& record) {
  const auto address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
  switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: {
      // In ExceptionInformation[0], 1 means a write and 8 means an execution; any other value, or
      // too few parameters, is reported as a read of address 00000000.
      const ULONG_PTR kind = record.NumberParameters >= 2 ? record.ExceptionInformation[0] : 0;
      const char* access = kind == 1 ? "Write" : kind == 8 ? "Execute" : "Read";
      const uintptr_t target = record.NumberParameters >= 2 ? record.ExceptionInformation[1] : 0;
      return {"EAccessViolation",
              "Access violation at address " + Hex8(address) + ". " + access + " of address " + Hex8(target)};
    }
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return {"EDivByZero", "Division by zero"};
    case EXCEPTION_INT_OVERFLOW:
      return {"EIntOverflow", "Arithmetic overflow"};
    case EXCEPTION_STACK_OVERFLOW:
      return {"EStackOverflow", "Stack overflow"};
    case EXCEPTION_PRIV_INSTRUCTION:
      return {"EPrivilege", "Privileged instruction"};
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return {"EZeroDivide", "Floating point division by zero"};
    case EXCEPTION_FLT_OVERFLOW:
      return {"EOverflow", "Floating point overflow"};
    case EXCEPTION_FLT_UNDERFLOW:
      return {"EUnderflow", "Floating point underflow"};
    case EXCEPTION_FLT_INVALID_OPERATION:
      return {"EInvalidOp", "Invalid floating point operation"};
    default:
      // Any other code is shown in hex, for example code 0xABC gives "External exception ABC".
      return {"EExternalException", Format("External exception %X", static_cast<unsigned>(record.ExceptionCode))};
  }
}

TReportFacts GatherReportFacts() {
  TReportFacts facts;
  const std::string program = ProgramPath();
  const size_t slash = program.find_last_of('\\');
  // The file name after the last backslash; the whole path is used when the path has none.
  facts.ExeName = slash == std::string::npos ? program : program.substr(slash + 1);
  {
    const std::wstring path = Widen(program);
    facts.FileVersion = FileVersionText(FileVersionOf(program));
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
      facts.FileDate = FileDateText(attributes.ftLastWriteTime);
      facts.FileSize = (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    }
  }
  facts.CommandLine = Narrow(GetCommandLineW());

  // RtlGetVersion is looked up by name so the real version numbers are read, not the ones
  // compatibility settings may report. When it is missing or fails, the TReportFacts defaults
  // remain.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  auto rtlGetVersion =
      ntdll ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  if (rtlGetVersion && rtlGetVersion(&version) == 0) {
    facts.MajorVersion = version.dwMajorVersion;
    facts.MinorVersion = version.dwMinorVersion;
    facts.BuildNumber = version.dwBuildNumber;
    facts.NtPlatform = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    facts.Workstation = version.wProductType == VER_NT_WORKSTATION;
    facts.CSDVersion = Narrow(version.szCSDVersion);
  }
  using TWineGetVersion = const char*(CDECL*)();
  // This export is found only when running under Wine; otherwise WineVersion stays empty and no
  // "Wine" element is written.
  if (auto wine =
          ntdll ? reinterpret_cast<TWineGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                : nullptr)
    facts.WineVersion = std::string(wine());

  AccountNames(facts);
  facts.RemoteSession = GetSystemMetrics(SM_REMOTESESSION) != 0;
  wchar_t* client = nullptr;
  DWORD clientSize = 0;
  if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSClientName, &client,
                                  &clientSize) &&
      client) {
    facts.RemoteClientName = Narrow(client);
    WTSFreeMemory(client);
  }
  facts.WindowsFolder = WideQuery([](wchar_t* b, DWORD& n) { return GetWindowsDirectoryW(b, n) != 0; });
  facts.SystemFolder = WideQuery([](wchar_t* b, DWORD& n) { return GetSystemDirectoryW(b, n) != 0; });
  // The trailing backslash GetTempPathW returns is removed here, whereas ReportFileName keeps one
  // so it can append the file name.
  facts.TempFolder = StripTrailingSlash(WideQuery([](wchar_t* b, DWORD& n) { return GetTempPathW(n, b) != 0; }));
  facts.ProgramFilesFolder = WideQuery([](wchar_t* b, DWORD&) {
    return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, b));
  });
  return facts;
}

std::string ReportFileName() {
  std::string temp = WideQuery([](wchar_t* b, DWORD& n) { return GetTempPathW(n, b) != 0; });
  if (!temp.empty() && temp.back() != '\\') temp += '\\';
  return temp + "report.xml";
}

// CREATE_ALWAYS replaces any existing report. The result is true only when every byte was written,
// so a short write returns false even though a partial file remains.
bool WriteReportFile(const std::string& fileName, const TReportFacts& facts) {
  const std::string bytes = WriteReportXml(BuildReport(facts));
  HANDLE h =
      CreateFileW(Widen(fileName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(h);
  return ok;
}

void InstallCrashHandler(const TServicesStartup& startup) {
  // The settings are stored before the hooks are installed, so a failure that arrives right away
  // already sees them.
  Startup() = startup;
  SetUnhandledExceptionFilter(FaultFilter);
  std::set_terminate(Terminate);
}

void HandleUnhandledException(std::exception_ptr exception) {
  if (handling.exchange(true)) Exit();
  std::vector<TExceptionFacts> inner;
  const TExceptionFacts outer = DescribeException(exception, inner);
  Report(outer, 0, std::move(inner));
  Exit();
  // Reached only if Exit returns. It keeps the [[noreturn]] promise.
  std::abort();
}

}  // namespace quarvel
