// The program's exception classes. Every failure carries the program's own message and knows the
// name of its class, which the messages of the persistence layer and the crash report use.
//
// How failures travel:
// - Damaged or hostile input (a MAP, JDBG, ZJDBG, PE or TDS file, a results or project file) is
//   bad data: the reader raises EBadData, saying what it was reading and where. The bounded byte
//   cursor raises ETruncatedData, a kind of EBadData, when a read does not fit. Where the program
//   has its own message for a damaged file (the filer's read errors, the codec's size and CRC
//   messages), that message is kept and its own class raised; those classes are bad data too in
//   spirit and are handled the same way.
// - Bad data is caught once, at the level that can say something useful: the command (quarvel-cli,
//   a Tools command, opening a file) reports the message; a profiling run resolves the module as
//   if it had no debug information and records the message once. Readers do not catch it to steer
//   their own parse loops: a reader that can skip a damaged part checks before it reads.
// - EAssertionFailed (through Check) is for broken invariants and wrong calls by the program's own
//   code, never for anything a file can contain.
// - EOSError carries a failed system call's code; EUsageError (quarvel-cli) a wrong command line.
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
QUARVEL_EXCEPTION(EStreamError, Exception);
QUARVEL_EXCEPTION(EFilerError, EStreamError);
QUARVEL_EXCEPTION(EReadError, EFilerError);
QUARVEL_EXCEPTION(EWriteError, EFilerError);
QUARVEL_EXCEPTION(EClassNotFound, EFilerError);
QUARVEL_EXCEPTION(EFOpenError, EStreamError);
QUARVEL_EXCEPTION(EFCreateError, EStreamError);
QUARVEL_EXCEPTION(EFilerException, Exception);
QUARVEL_EXCEPTION(EListError, Exception);
QUARVEL_EXCEPTION(EListErrorSharedViolation, EListError);
// Damaged or hostile input: what was being read, and where (a byte offset, a line), in the message.
QUARVEL_EXCEPTION(EBadData, Exception);
// Data that ends before a structure it declares: raised by the bounded byte cursor.
QUARVEL_EXCEPTION(ETruncatedData, EBadData);

// A failed operating-system call: the message and the system's error code.
class EOSError : public Exception {
 public:
  EOSError(std::string message, uint32_t code) : Exception(std::move(message)), code_(code) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  uint32_t ErrorCode() const noexcept { return code_; }

 private:
  uint32_t code_;
};

// Raises EAssertionFailed with the message unless the condition holds.
inline void Check(bool condition, const char* message) {
  if (!condition) throw EAssertionFailed(message);
}

}  // namespace quarvel
