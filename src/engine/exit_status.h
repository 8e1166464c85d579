// What a program's exit code says when it is one of the system's status codes (0xC0000000 and
// above: an NTSTATUS error). The system's loader ends a process whose DLLs cannot be loaded with
// such a code before the program's first instruction; a crash that nothing handled ends it with the
// exception's code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

// True for the codes the loader ends a process with when it cannot start it: a DLL or an imported
// procedure not found, a bad image format, a DLL whose initialisation failed.
bool IsStartFailureStatus(uint32_t code);
// Plain words for a well-known status ("a DLL it needs was not found", "access violation"), or
// empty for any other code.
std::string_view ExitStatusMeaning(uint32_t code);
// An exit code as a person reads it: a status in hexadecimal with its meaning when it is a known
// one ("C0000005 (access violation)"), any other code in decimal.
std::string ExitCodeText(uint32_t code);
// Why a program that ended with a start failure status never ran: "a DLL it needs was not found
// (status C0000135)".
std::string StartFailureReason(uint32_t code);

}  // namespace quarvel
