// A small program that starts the error log and the crash handling as quarvel.exe does in silent
// mode, then fails the way its first argument says; the crash tests run it and read what it left.
//   throw <mark>     a command's exception wrapping two others, handed to the handler
//   uncaught <mark>  an exception nobody catches
//   null             a read of address 0
//   raise-av         an access violation raised by RaiseException (read of address 0)
//   divzero          an integer division by zero
//   overflow         endless recursion
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "services/crash_handler_win.h"

namespace {

volatile int zero = 0;
volatile int seven = 7;

volatile bool deeper = true;

int Recurse(int depth) {
  volatile char buffer[4096];
  buffer[0] = static_cast<char>(depth);
  return deeper ? Recurse(depth + 1) + buffer[0] : depth;
}

void Command(const std::string& mark) {
  try {
    try {
      throw std::runtime_error("disk <full> & tab\there");
    } catch (...) {
      std::throw_with_nested(std::invalid_argument("bad results file"));
    }
  } catch (...) {
    std::throw_with_nested(std::logic_error("command failed " + mark));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string mark = argc > 2 ? argv[2] : "";
  quarvel::TServicesStartup startup;
  startup.Silent = true;
  startup.WriteError = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  };
  if (!quarvel::StartApplicationServices(startup)) return 10;
  if (mode == "throw") {
    try {
      Command(mark);
    } catch (...) {
      quarvel::HandleUnhandledException(std::current_exception());
    }
  } else if (mode == "uncaught") {
    throw std::runtime_error("nobody catches " + mark);
  } else if (mode == "null") {
    // Address 0, computed at run time so that the compiler cannot see it.
    return *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(mode.size() - 4));
  } else if (mode == "divzero") {
    return seven / zero;
  } else if (mode == "raise-av") {
    const ULONG_PTR information[2] = {0, 0};
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, information);
  } else if (mode == "overflow") {
    return Recurse(0);
  }
  quarvel::StopApplicationServices();
  return 0;
}
