// The program's exception classes. Every failure carries the program's own message and knows the
// name of its class, which the messages of the persistence layer and the crash report use.
//
// How failures travel:
// - Damaged or hostile input (a MAP, JDBG, ZJDBG, PE or TDS file, a results or project file, a
//   compressed stream) is bad data: the reader raises EBadData, saying what it was reading and
//   where, or one of its kinds. The bounded byte cursor raises ETruncatedData when a read does not
//   fit; the filer raises EReadError (a value of the wrong type, a stream cut short) and
//   EClassNotFound (a stored class name the program does not know), both kinds of EBadData that
//   keep their own names and messages.
// - A file or system call that fails (a file that cannot be opened, created or written, a save
//   that cannot replace its file) raises EStreamError or one of its kinds, EFilerException or
//   EOSError; a command that names what does not exist raises ECommandError. These and bad data
//   are the failures a user can meet and act on: IsUserFailure.
// - Bad data is caught once, at the level that can say something useful: the command (quarvel-cli,
//   a Tools command, opening a file) reports the message; a profiling run resolves the module as
//   if it had no debug information and records the message once. Readers do not catch it to steer
//   their own parse loops: a reader that can skip a damaged part checks before it reads.
// - EAssertionFailed (through Check) is for broken invariants and wrong calls by the program's own
//   code, never for anything a file can contain. It, std::bad_alloc and anything else that is not a
//   user failure is a bug: no catch site turns it into a message; it goes on to the crash report
//   (the window) or ends the command with its own exit code (quarvel-cli).
// - EUsageError (quarvel-cli) is a wrong command line.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quarvel {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define QUARVEL_EXCEPTION(Name, Base)                                       \
  class Name : public Base {                                                \
   public:                                                                  \
    using Base::Base;                                                       \
    const char* ClassName() const noexcept override { return #Name; }       \
  }

QUARVEL_EXCEPTION(EAssertionFailed, Exception);   // an engine invariant or a caller error
QUARVEL_EXCEPTION(EConvertError, Exception);
QUARVEL_EXCEPTION(EInOutError, Exception);
// Damaged or hostile input: what was being read, and where (a byte offset, a line), in the message.
QUARVEL_EXCEPTION(EBadData, Exception);
// Data that ends before a structure it declares: raised by the bounded byte cursor.
QUARVEL_EXCEPTION(ETruncatedData, EBadData);
// The filer's read errors: a stored value of another type than the one asked for, a stream that
// ends inside a value, a stored class name the program does not know.
QUARVEL_EXCEPTION(EReadError, EBadData);
QUARVEL_EXCEPTION(EClassNotFound, EBadData);
// Files and streams that the system would not open, create or write.
QUARVEL_EXCEPTION(EStreamError, Exception);
QUARVEL_EXCEPTION(EFilerError, EStreamError);
QUARVEL_EXCEPTION(EWriteError, EFilerError);
QUARVEL_EXCEPTION(EFOpenError, EStreamError);
QUARVEL_EXCEPTION(EFCreateError, EStreamError);
// A save that could not put its file in place.
QUARVEL_EXCEPTION(EFilerException, Exception);
// A command the user gave that cannot be carried out as asked: a name that matches nothing in the
// results or among the running processes, a tool the build does not have.
QUARVEL_EXCEPTION(ECommandError, Exception);
QUARVEL_EXCEPTION(EListError, Exception);
QUARVEL_EXCEPTION(EListErrorSharedViolation, EListError);

// A failed operating-system call: the message and the system's error code.
class EOSError : public Exception {
 public:
  EOSError(std::string message, uint32_t code) : Exception(std::move(message)), code_(code) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  uint32_t ErrorCode() const noexcept { return code_; }

 private:
  uint32_t code_;
};

// A failure the user can meet and act on: bad data, or a file or system call that failed (see the
// head of this file). Anything else is a bug in the program.
inline bool IsUserFailure(const std::exception& e) noexcept {
  return dynamic_cast<const EBadData*>(&e) || dynamic_cast<const EStreamError*>(&e) ||
         dynamic_cast<const EFilerException*>(&e) || dynamic_cast<const EOSError*>(&e) ||
         dynamic_cast<const ECommandError*>(&e);
}

// Raises EAssertionFailed with the message unless the condition holds.
inline void Check(bool condition, const char* message) {
  if (!condition) throw EAssertionFailed(message);
}

}  // namespace quarvel
