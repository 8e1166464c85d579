// File-system helpers. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/datetime.h"

namespace quarvel {

bool FileExists(const std::string& path);
// The size in bytes, or nothing when the file cannot be queried.
std::optional<int64_t> FileSize(const std::string& path);
// The last-write time as a local TDateTime, or nothing.
std::optional<TDateTime> FileAge(const std::string& path);
bool DeleteFileUtf8(const std::string& path);
// Renames a file; fails when the target exists.
bool RenameFileUtf8(const std::string& from, const std::string& to);
// Renames a file, replacing an existing target in one step.
bool ReplaceFileUtf8(const std::string& from, const std::string& to);
// The last system error as text and as a code.
std::string LastSystemErrorMessage();
uint32_t LastSystemErrorCode();

// Path pieces, accepting both '/' and '\\' as separators.
std::string ExtractFileName(const std::string& path);
std::string ExtractFileDir(const std::string& path);
std::string ExtractFileExt(const std::string& path);  // with the dot, or empty
std::string ChangeFileExt(const std::string& path, const std::string& extension);

// Reads a whole file; raises EFOpenError when it cannot be opened.
std::string ReadFileBytes(const std::string& path);

// A read-only view of a whole file. A missing file is the caller's concern (check FileExists
// first); a file that exists but cannot be opened raises EFOpenError with the system error, and a
// mapping that cannot be made raises EOSError with one of the messages
//   "Failed to create FileMapping", "Failed to create FileMappingView",
//   "Failed to obtain size of file",
// each followed by a line break and "Win32: <system message> (<code>)". An empty file cannot be
// mapped.
class TReadOnlyFileMapping {
 public:
  explicit TReadOnlyFileMapping(const std::string& path);
  ~TReadOnlyFileMapping();
  TReadOnlyFileMapping(const TReadOnlyFileMapping&) = delete;
  TReadOnlyFileMapping& operator=(const TReadOnlyFileMapping&) = delete;

  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  intptr_t file_ = -1;
  [[maybe_unused]] intptr_t mapping_ = 0;  // the mapping object (windows build)
};

// The message of a failed mapping step, as the class above raises it.
std::string MappingFailureMessage(const char* what, const std::string& systemMessage, uint32_t code);

}  // namespace quarvel
