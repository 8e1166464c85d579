// File access of the host build.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/files.h"
#include "base/stream.h"
#include "base/strings.h"

namespace quarvel {

// The text of errno as it stands now, so it must be read before any other call can change errno.
std::string LastSystemErrorMessage() { return std::strerror(errno); }
uint32_t LastSystemErrorCode() { return static_cast<uint32_t>(errno); }

bool FileExists(const std::string& path) {
  struct stat st;
  // Only a regular file counts as existing; a directory, a device or a missing path all give
  // false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<int64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

std::optional<TDateTime> FileAge(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The Unix seconds are shifted by the local zone's offset, so the TDateTime holds local
  // wall-clock time. For example, a write at 12:00 UTC under UTC+2 gives 14:00. The nanoseconds
  // are passed on separately.
  std::tm local{};
  time_t t = st.st_mtim.tv_sec;
  localtime_r(&t, &local);
  return UnixSecondsToDateTime(static_cast<int64_t>(t) + local.tm_gmtoff, static_cast<int32_t>(st.st_mtim.tv_nsec));
}

bool DeleteFileUtf8(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFileUtf8(const std::string& from, const std::string& to) {
  // A rename never replaces an existing file, as on Windows.
  if (::access(to.c_str(), F_OK) == 0) {
    // Setting errno lets LastSystemErrorMessage and LastSystemErrorCode report this refusal like
    // any other failed call.
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool ReplaceFileUtf8(const std::string& from, const std::string& to) {
  // rename replaces an existing target, which is the replacing behaviour the Windows build gets
  // from MOVEFILE_REPLACE_EXISTING.
  return ::rename(from.c_str(), to.c_str()) == 0;
}

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
  // Create creates or truncates the file, OpenRead opens it read-only, and any other mode opens an
  // existing file for reading and writing. The 0644 permissions apply only when a file is created,
  // and O_CLOEXEC keeps the descriptor out of child processes.
  int flags = mode == TFileMode::Create ? O_RDWR | O_CREAT | O_TRUNC
              : mode == TFileMode::OpenRead ? O_RDONLY
                                            : O_RDWR;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    // A failed Create raises EFCreateError and every other failed mode raises EFOpenError. The
    // message is taken straight away, while errno still holds the open error.
    if (mode == TFileMode::Create)
      throw EFCreateError(Format("Cannot create file \"%s\". %s", path.c_str(), LastSystemErrorMessage().c_str()));
    throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), LastSystemErrorMessage().c_str()));
  }
  handle_ = fd;
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

size_t TFileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(handle_), static_cast<char*>(buffer) + done, count - done);
    // A read interrupted by a signal is retried. End of file (0) or any other error ends the loop,
    // so the count returned may be less than requested.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(handle_), static_cast<const char*>(buffer) + done, count - done);
    // Same retry rule as Read; a short count is the only sign of a failed write.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::Beginning ? SEEK_SET : origin == TSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  // Returns the new position, or -1 when lseek fails.
  return ::lseek(static_cast<int>(handle_), offset, whence);
}

void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(static_cast<int>(handle_), size) != 0)
    throw EWriteError(Format("Cannot set the size of \"%s\". %s", path_.c_str(), LastSystemErrorMessage().c_str()));
  // ftruncate does not move the offset, so a position past the new end is pulled back to that end.
  if (Position() > size) Seek(size, TSeekOrigin::Beginning);
}

void TFileStream::Flush() {
  if (::fsync(static_cast<int>(handle_)) != 0)
    throw EWriteError(Format("Cannot write \"%s\". %s", path_.c_str(), LastSystemErrorMessage().c_str()));
}

void TFileStream::Close() {
  if (handle_ < 0) return;
  int fd = static_cast<int>(handle_);
  // The handle is cleared before closing, so the destructor never closes it a second time, even
  // when close fails and this throws.
  handle_ = -1;
  if (::close(fd) != 0)
    throw EWriteError(Format("Cannot write \"%s\". %s", path_.c_str(), LastSystemErrorMessage().c_str()));
}

TReadOnlyFileMapping::TReadOnlyFileMapping(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(Format("Cannot open file \"%s\". %s", path.c_str(), LastSystemErrorMessage().c_str()));
  // A throwing constructor gets no destructor call, so each failure path below closes fd itself.
  file_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // The message is built before close, so the error text is still the one from fstat.
    std::string msg = MappingFailureMessage("Failed to obtain size of file", LastSystemErrorMessage(), LastSystemErrorCode());
    ::close(fd);
    throw EOSError(msg, LastSystemErrorCode());
  }
  // mmap refuses a zero length, so an empty file is rejected here. It raises the same step name,
  // text and code 1006 that a Windows build gives for it.
  if (st.st_size == 0) {
    ::close(fd);
    // Windows cannot map an empty file either (ERROR_FILE_INVALID).
    throw EOSError(MappingFailureMessage("Failed to create FileMapping", "The volume for a file has been externally altered so that the opened file is no longer valid.", 1006), 1006);
  }
  // A private, read-only view of the whole file. The descriptor stays open in file_ until the
  // destructor runs.
  void* view = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) {
    uint32_t code = LastSystemErrorCode();
    std::string msg = MappingFailureMessage("Failed to create FileMappingView", LastSystemErrorMessage(), code);
    ::close(fd);
    throw EOSError(msg, code);
  }
  data_ = static_cast<const uint8_t*>(view);
  size_ = static_cast<size_t>(st.st_size);
}

TReadOnlyFileMapping::~TReadOnlyFileMapping() {
  // The view is unmapped with the size recorded at construction, then the descriptor is closed.
  if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
  if (file_ >= 0) ::close(static_cast<int>(file_));
}

}  // namespace quarvel
