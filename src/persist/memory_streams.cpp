/*
 * Implements two in-memory streams: a growable one that stores its content in fixed-size heap
 * blocks, and a read-only one over the bytes of an existing std::string. Both use SeekBase to turn
 * a seek origin into a base offset; the block stream clamps the result into 0..size, while the
 * read-only stream raises for a target outside that range. The block stream tracks position_ and
 * size_ apart from its blocks, which only grow. TBlockStringStream returns that content as bytes
 * or as little-endian UTF-16.
 */
#include "persist/memory_streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quarvel {

namespace {
constexpr const char* kSetSizeNotSupported = "SetSize no supported";

// A value not listed, like End, falls through to the size.
int64_t SeekBase(TSeekOrigin origin, size_t position, size_t size) {
  switch (origin) {
    case TSeekOrigin::Beginning:
      return 0;
    case TSeekOrigin::Current:
      return static_cast<int64_t>(position);
    case TSeekOrigin::End:
      break;
  }
  return static_cast<int64_t>(size);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TBlockBufferedStream

TBlockBufferedStream::TBlockBufferedStream(size_t blockSize) : blockSize_(std::max(blockSize, kDefaultBlockSize)) {}

TBlockBufferedStream::TBlockBufferedStream(std::string_view initialContent, size_t blockSize)
    : TBlockBufferedStream(blockSize) {
  WriteBuffer(initialContent.data(), initialContent.size());
  // WriteBuffer leaves the position at the end; reads must start at the first byte of the initial
  // content.
  position_ = 0;
}

void TBlockBufferedStream::Reserve(size_t capacity) {
  // Rounds up: with 4096-byte blocks, 10000 bytes need 2 + 1 = 3 blocks.
  const size_t needed = capacity / blockSize_ + (capacity % blockSize_ != 0 ? 1 : 0);
  blocks_.reserve(needed);
  while (blocks_.size() < needed) blocks_.push_back(std::make_unique<uint8_t[]>(blockSize_));
}

// Copies block by block; offset + count must lie within the allocated blocks.
void TBlockBufferedStream::CopyOut(size_t offset, void* out, size_t count) const {
  auto* dest = static_cast<uint8_t*>(out);
  while (count > 0) {
    const size_t inBlock = offset % blockSize_;
    const size_t n = std::min(count, blockSize_ - inBlock);
    std::memcpy(dest, blocks_[offset / blockSize_].get() + inBlock, n);
    dest += n;
    offset += n;
    count -= n;
  }
}

size_t TBlockBufferedStream::Read(void* buffer, size_t count) {
  if (position_ >= size_) return 0;
  const size_t n = std::min(count, size_ - position_);
  CopyOut(position_, buffer, n);
  position_ += n;
  return n;
}

size_t TBlockBufferedStream::Write(const void* buffer, size_t count) {
  // Zero bytes, or a write that would overflow the position, returns 0, which callers see as
  // nothing written.
  if (count == 0 || count > std::numeric_limits<size_t>::max() - position_) return 0;
  // Every block the copy touches exists before the loop starts.
  Reserve(position_ + count);
  const auto* source = static_cast<const uint8_t*>(buffer);
  for (size_t left = count; left > 0;) {
    const size_t inBlock = position_ % blockSize_;
    const size_t n = std::min(left, blockSize_ - inBlock);
    std::memcpy(blocks_[position_ / blockSize_].get() + inBlock, source, n);
    source += n;
    position_ += n;
    left -= n;
  }
  // Overwriting inside the content leaves the size unchanged; only writing past the end grows it.
  size_ = std::max(size_, position_);
  return count;
}

int64_t TBlockBufferedStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = SeekBase(origin, position_, size_);
  const int64_t size = static_cast<int64_t>(size_);
  // Written so that no offset can overflow.
  const int64_t target = offset < -base ? 0 : offset > size - base ? size : base + offset;
  position_ = static_cast<size_t>(target);
  return target;
}

void TBlockBufferedStream::SetSize(int64_t size) {
  if (size < 0) size = 0;
  if (static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max()) throw EStreamError("Out of memory");
  const auto newSize = static_cast<size_t>(size);
  // Growing zero-fills from the old size; shrinking only lowers size_ and keeps the blocks.
  if (newSize > size_) {
    Reserve(newSize);
    // Bytes kept from before a shrink must not reappear.
    for (size_t offset = size_; offset < newSize;) {
      const size_t inBlock = offset % blockSize_;
      const size_t n = std::min(newSize - offset, blockSize_ - inBlock);
      std::memset(blocks_[offset / blockSize_].get() + inBlock, 0, n);
      offset += n;
    }
  }
  size_ = newSize;
  // A shrink below the position pulls it back to the new end.
  position_ = std::min(position_, size_);
}

// ---------------------------------------------------------------------------------------------
// TBlockStringStream

std::string TBlockStringStream::AsAnsiString() const {
  std::string content(ContentSize(), '\0');
  CopyOut(0, content.data(), content.size());
  return content;
}

std::u16string TBlockStringStream::AsString() const {
  const std::string bytes = AsAnsiString();
  // Two bytes per code unit, low byte first: 0x41 0x00 gives u'A'; an odd trailing byte is
  // dropped.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// TReadOnlyStream

TReadOnlyStream::TReadOnlyStream(const std::string& bytes, size_t start) : data_(nullptr), size_(0) {
  // start is 1-based: for "abc", start 2 gives a two-byte stream from 'b', and start 4 an empty
  // one.
  Check(start >= 1 && start <= bytes.size() + 1, "TReadOnlyStream: start position outside the string");
  // Points into the string's storage, so the string must outlive the stream and stay unchanged.
  data_ = reinterpret_cast<const uint8_t*>(bytes.data()) + (start - 1);
  size_ = bytes.size() - (start - 1);
}

size_t TReadOnlyStream::Read(void* buffer, size_t count) {
  if (position_ >= size_) return 0;
  const size_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return n;
}

// Every write reports zero bytes taken.
size_t TReadOnlyStream::Write(const void*, size_t) { return 0; }

int64_t TReadOnlyStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = SeekBase(origin, position_, size_);
  const int64_t size = static_cast<int64_t>(size_);
  // A target outside 0..size raises here, rather than being clamped as in the block stream.
  Check(offset >= -base && offset <= size - base, "TReadOnlyStream: seek outside the stream");
  position_ = static_cast<size_t>(base + offset);
  return base + offset;
}

void TReadOnlyStream::SetSize(int64_t) { throw EAssertionFailed(kSetSizeNotSupported); }

}  // namespace quarvel
