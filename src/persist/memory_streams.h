// In-memory streams for serialising to and from memory: a block stream that grows without moving
// what it already holds, and a read-only view of memory owned by someone else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"

namespace quarvel {

// Content kept in separately allocated blocks of equal size, so growing a large buffer never
// copies what was already written. Seeking clamps the target to 0..Size(). Growing through
// SetSize exposes zero bytes; shrinking keeps the blocks and pulls the position back to the new
// end if it was beyond it.
class TBlockBufferedStream : public TStream {
 public:
  static constexpr size_t kDefaultBlockSize = 16384;

  // A block size is used only when it is larger than the default.
  explicit TBlockBufferedStream(size_t blockSize = kDefaultBlockSize);
  // Starts with the given bytes, positioned at 0.
  explicit TBlockBufferedStream(std::string_view initialContent, size_t blockSize = kDefaultBlockSize);
  const char* ClassName() const override { return "TBlockBufferedStream"; }

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }

  size_t BlockSize() const { return blockSize_; }
  size_t BlockCount() const { return blocks_.size(); }
  size_t Capacity() const { return blocks_.size() * blockSize_; }

 protected:
  size_t ContentSize() const { return size_; }
  // Copies count bytes starting at offset (within the logical size) to out.
  void CopyOut(size_t offset, void* out, size_t count) const;

 private:
  void Reserve(size_t capacity);

  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t blockSize_;
  size_t size_ = 0;
  size_t position_ = 0;
};

// A block stream that hands out its whole content regardless of the position.
class TBlockStringStream : public TBlockBufferedStream {
 public:
  using TBlockBufferedStream::TBlockBufferedStream;
  const char* ClassName() const override { return "TBlockStringStream"; }

  // The content as one 8-bit string of Size() bytes.
  std::string AsAnsiString() const;
  // The content as UTF-16LE code units, Size() / 2 of them (an odd last byte is left out).
  std::u16string AsString() const;
};

// Reads memory it neither copies nor owns: the caller keeps the bytes alive and unchanged while
// the stream exists. Writing writes nothing and returns 0 (so WriteBuffer raises EWriteError);
// SetSize raises "SetSize no supported"; seeking outside 0..Size() is a caller error and raises
// EAssertionFailed.
class TReadOnlyStream : public TStream {
 public:
  explicit TReadOnlyStream(const std::string& bytes) : TReadOnlyStream(bytes.data(), bytes.size()) {}
  // The tail of bytes from the 1-based position start; start may be one past the end (empty).
  TReadOnlyStream(const std::string& bytes, size_t start);
  TReadOnlyStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  // The stream would outlive a temporary string.
  explicit TReadOnlyStream(std::string&&) = delete;
  TReadOnlyStream(std::string&&, size_t) = delete;
  const char* ClassName() const override { return "TReadOnlyStream"; }

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace quarvel
