// The program's exception classes. Every failure carries the program's own message and knows the
// name of its class, which the messages of the persistence layer and the crash report use.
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
// Data that ends before a structure it declares: raised by the bounded byte cursor.
QUARVEL_EXCEPTION(ETruncatedData, Exception);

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
