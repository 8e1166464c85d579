/*
 * Implements the shared TStream helpers on top of the virtual Read, Write and Seek, and a
 * vector-backed TMemoryStream. Size, ReadBuffer, WriteBuffer and CopyFrom call only those
 * primitives, so a subclass gets them once it supplies Read, Write and Seek. TMemoryStream keeps
 * its bytes and a cursor, and the cursor may stand past the end of the bytes.
 */
#include "base/stream.h"

#include <algorithm>
#include <cstring>

namespace quarvel {

int64_t TStream::Size() {
  // Size finds the end by seeking there and then seeks back, so the caller's position is
  // unchanged.
  int64_t pos = Seek(0, TSeekOrigin::Current);
  int64_t size = Seek(0, TSeekOrigin::End);
  Seek(pos, TSeekOrigin::Beginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    // A count of 0 means the whole source: it is rewound and its size taken, so an empty source
    // copies nothing.
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer holds at most 64 KiB; a 200000-byte copy moves 65536, 65536, 65536 and then 3392
  // bytes.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 65536)));
  int64_t left = count;
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= static_cast<int64_t>(n);
  }
  return count;
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (pos_ >= data_.size()) return 0;
  size_t n = std::min(count, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // When the cursor stands past the end, the resize zero-fills the gap before the copy.
  if (pos_ + count > data_.size()) data_.resize(pos_ + count);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::Beginning ? 0
                 : origin == TSeekOrigin::Current ? static_cast<int64_t>(pos_)
                                                  : static_cast<int64_t>(data_.size());
  int64_t target = base + offset;
  // Seeks before the start clamp to 0; seeks past the end are kept and only take effect on the
  // next Write.
  if (target < 0) target = 0;
  pos_ = static_cast<size_t>(target);
  return target;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  // Shrinking below the cursor pulls the cursor back to the new end.
  if (pos_ > data_.size()) pos_ = data_.size();
}

}  // namespace quarvel
