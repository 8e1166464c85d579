// File access of the windows build.
#include <windows.h>

#include "base/files.h"
#include "base/stream.h"
#include "base/strings.h"

namespace quarvel {

namespace {
// Turns a system error code into text through a buffer that FormatMessageW allocates. Trailing CR,
// LF, spaces and dots are trimmed and one dot is added back, so "Access is denied.\r\n" becomes
// "Access is denied.". A code with no message gives an empty string.
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) {
    // n counts UTF-16 units without the terminator.
    text = Utf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(buffer), n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
    text += '.';
  }
  // A buffer allocated by FormatMessageW must be freed with LocalFree.
  if (buffer) LocalFree(buffer);
  return text;
}

// The UTC file time is converted to local time first and then split into fields. Milliseconds are
// the finest unit kept.
TDateTime FileTimeToLocalDateTime(const FILETIME& ft) {
  FILETIME local;
  SYSTEMTIME st;
  FileTimeToLocalFileTime(&ft, &local);
  FileTimeToSystemTime(&local, &st);
  TDateTimeParts p;
  p.year = st.wYear;
  p.month = st.wMonth;
  p.day = st.wDay;
  p.hour = st.wHour;
  p.minute = st.wMinute;
  p.second = st.wSecond;
  p.millisecond = st.wMilliseconds;
  return EncodeDateTime(p);
}
}  // namespace

std::string LastSystemErrorMessage() { return SystemMessage(GetLastError()); }
// GetLastError is overwritten by later API calls, so this must be read right after the failing
// call.
uint32_t LastSystemErrorCode() { return GetLastError(); }

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  // A directory gives false, matching the host build's test for a regular file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<int64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // The two 32-bit halves are joined; for example, high 1 with low 0 gives 4294967296.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<TDateTime> FileAge(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return FileTimeToLocalDateTime(data.ftLastWriteTime);
}

bool DeleteFileUtf8(const std::string& path) { return DeleteFileW(Widen(path).c_str()) != 0; }

bool RenameFileUtf8(const std::string& from, const std::string& to) {
  // MoveFileW fails when the target exists; the host build copies this rule with its own check.
  return MoveFileW(Widen(from).c_str(), Widen(to).c_str()) != 0;
}

bool ReplaceFileUtf8(const std::string& from, const std::string& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to disk.
  return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
  // Reading shares the file with other readers and writers. Writing modes let others only read.
  // Create always starts a new, empty file, and the other modes need an existing one.
  DWORD access = mode == TFileMode::OpenRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD share = mode == TFileMode::OpenRead ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  DWORD disposition = mode == TFileMode::Create ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE h = CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The message is saved before anything else runs, so the last error cannot be reset first.
    std::string message = LastSystemErrorMessage();
    if (mode == TFileMode::Create)
      throw EFCreateError(Format("Cannot create file \"%s\". %s", path.c_str(), message.c_str()));
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), message.c_str()));
  }
  handle_ = reinterpret_cast<intptr_t>(h);
}

TFileStream::~TFileStream() {
  // In this build, 0 marks a closed handle, unlike -1 in the host build.
  if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

size_t TFileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    // ReadFile takes a DWORD count, so each call asks for at most 1 GiB; a 3 GiB read takes three
    // calls. A result of 0 means end of file.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), static_cast<char*>(buffer) + done, chunk, &n, nullptr) || n == 0)
      break;
    done += n;
  }
  return done;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), static_cast<const char*>(buffer) + done, chunk, &n, nullptr) ||
        n == 0)
      break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  DWORD method = origin == TSeekOrigin::Beginning ? FILE_BEGIN : origin == TSeekOrigin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  // -1 on failure, the same value the host build's lseek gives.
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), distance, &result, method)) return -1;
  return result.QuadPart;
}

void TFileStream::SetSize(int64_t size) {
  // SetEndOfFile cuts the file at the file pointer, so the pointer is moved to the new size first.
  // Afterwards it goes back to the smaller of the old position and the new size: position 100 with
  // size 40 ends at 40, and position 10 stays at 10.
  int64_t pos = Position();
  Seek(size, TSeekOrigin::Beginning);
  if (!SetEndOfFile(reinterpret_cast<HANDLE>(handle_)))
    throw EWriteError(Format("Cannot set the size of \"%s\". %s", path_.c_str(), LastSystemErrorMessage().c_str()));
  Seek(pos < size ? pos : size, TSeekOrigin::Beginning);
}

void TFileStream::Flush() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)))
    throw EWriteError(Format("Cannot write \"%s\". %s", path_.c_str(), LastSystemErrorMessage().c_str()));
}

void TFileStream::Close() {
  if (handle_ == 0) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Cleared before CloseHandle, so the destructor cannot close the handle again when this throws.
  handle_ = 0;
  if (!CloseHandle(h))
    throw EWriteError(Format("Cannot write \"%s\". %s", path_.c_str(), LastSystemErrorMessage().c_str()));
}

TReadOnlyFileMapping::TReadOnlyFileMapping(const std::string& path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), LastSystemErrorMessage().c_str()));
  file_ = reinterpret_cast<intptr_t>(file);
  // Reads the error code first, then closes the mapping if one was made and the file, and throws.
  // Every call therefore ends the constructor. file_ is reset because no destructor runs after a
  // throwing constructor.
  const auto fail = [&](const char* what) {
    DWORD code = GetLastError();
    std::string msg = MappingFailureMessage(what, SystemMessage(code), code);
    if (mapping_) CloseHandle(reinterpret_cast<HANDLE>(mapping_));
    CloseHandle(file);
    file_ = -1;
    throw EOSError(msg, code);
  };
  // A size of 0,0 maps the whole file; an empty file fails at this step.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) fail("Failed to create FileMapping");
  mapping_ = reinterpret_cast<intptr_t>(mapping);
  // A length of 0 maps the view from the start to the end of the file.
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (!view) fail("Failed to create FileMappingView");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    // fail closes only handles, so the view is unmapped here first.
    UnmapViewOfFile(view);
    fail("Failed to obtain size of file");
  }
  data_ = static_cast<const uint8_t*>(view);
  size_ = static_cast<size_t>(size.QuadPart);
}

TReadOnlyFileMapping::~TReadOnlyFileMapping() {
  // Releases everything in reverse order of creation: the view, then the mapping, then the file.
  if (data_) UnmapViewOfFile(data_);
  if (mapping_) CloseHandle(reinterpret_cast<HANDLE>(mapping_));
  if (file_ != -1) CloseHandle(reinterpret_cast<HANDLE>(file_));
}

}  // namespace quarvel
