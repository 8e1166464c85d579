// The unhandled-exception handler of quarvel.exe: a C++ exception that leaves a command, one that
// nobody catches (std::terminate) and a hardware fault anywhere in the program all end here.
//
// The handler logs "EXC" with the exception's class name and message, writes report.xml to the
// user's temporary folder (replacing an existing one), shows the crash dialog (in silent mode it
// prints the message and the report's path to standard error instead) and ends the process at
// once with exit code kCrashExitCode: no clean-up runs and a crash never looks like success.
//
// C++ class names are the demangled type name without its namespaces ("runtime_error"); the
// exceptions a std::nested_exception wraps become the report's inner exceptions. Hardware faults
// get the names and messages Delphi programs use ("EAccessViolation", "Access violation at
// address 0040A1B2. Read of address 00000000", "EDivByZero", "EStackOverflow", ...); they are
// reported from a thread of their own, so that a fault that used up the stack can still be
// reported. "ExceptAddr" is the fault's address relative to the program's entry point (0 for a
// C++ exception, which carries no address).
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>

#include "services/crash_report.h"
#include "services/error_log_win.h"

namespace quarvel {

inline constexpr UINT kCrashExitCode = 3;

// Installs the handling of faults and of std::terminate.
void InstallCrashHandler(const TServicesStartup& startup);

[[noreturn]] void HandleUnhandledException(std::exception_ptr exception);

// The class name and message of a C++ exception, and the ones it wraps, in order.
TExceptionFacts DescribeException(std::exception_ptr exception, std::vector<TExceptionFacts>& inner);
// The Delphi-style class name and message of a system exception.
TExceptionFacts DescribeSystemException(const EXCEPTION_RECORD& record);
// The demangled name of a type without its namespaces or template arguments' namespaces.
std::string ShortClassName(const char* mangledTypeName);

// The facts of the report about the program, the system and the session.
TReportFacts GatherReportFacts();
// The full name of report.xml in the temporary folder.
std::string ReportFileName();
// Writes the report; false when the file cannot be written.
bool WriteReportFile(const std::string& fileName, const TReportFacts& facts);

}  // namespace quarvel
