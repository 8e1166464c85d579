// The bounded byte cursor: the only way the program reads untrusted bytes (debug information,
// executables, results files). Every read checks the bytes that remain; counts are checked against
// them before anything is allocated or multiplied; offsets are checked before they are followed.
// A read that does not fit raises ETruncatedData and leaves the cursor where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/exceptions.h"

namespace quarvel {

class TByteCursor {
 public:
  TByteCursor() = default;
  TByteCursor(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit TByteCursor(std::span<const uint8_t> bytes) : TByteCursor(bytes.data(), bytes.size()) {}
  explicit TByteCursor(std::string_view bytes) : TByteCursor(bytes.data(), bytes.size()) {}

  size_t Size() const { return size_; }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }
  bool CanRead(size_t n) const { return n <= size_ - pos_; }
  const uint8_t* Data() const { return data_; }

  // Moves to an absolute offset; an offset beyond the end raises.
  void Seek(size_t offset) {
    if (offset > size_) Fail();
    pos_ = offset;
  }
  void Skip(size_t n) {
    Require(n);
    pos_ += n;
  }

  uint8_t U8() { return Fixed<uint8_t>(); }
  uint16_t U16() { return Fixed<uint16_t>(); }
  uint32_t U32() { return Fixed<uint32_t>(); }
  uint64_t U64() { return Fixed<uint64_t>(); }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  uint16_t U16BE() {
    Require(2);
    uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }

  // The next byte without consuming it; false at the end.
  bool Peek(uint8_t& value) const {
    if (pos_ >= size_) return false;
    value = data_[pos_];
    return true;
  }

  // n bytes as a view into the underlying data.
  std::span<const uint8_t> Bytes(size_t n) {
    Require(n);
    std::span<const uint8_t> out(data_ + pos_, n);
    pos_ += n;
    return out;
  }
  std::string String(size_t n) {
    auto b = Bytes(n);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  void Copy(void* out, size_t n) {
    auto b = Bytes(n);
    if (n) std::memcpy(out, b.data(), n);
  }

  // A count of elements of elementSize bytes each, checked to fit in what remains before the
  // caller allocates or multiplies.
  size_t CheckedCount(uint64_t count, size_t elementSize) const {
    if (elementSize != 0 && count > Remaining() / elementSize) Fail();
    return static_cast<size_t>(count);
  }

  // A sub-cursor over the next n bytes, consumed from this one.
  TByteCursor Sub(size_t n) {
    auto b = Bytes(n);
    return TByteCursor(b.data(), b.size());
  }
  // A cursor over [offset, offset + n) of the same data, checked.
  TByteCursor Slice(size_t offset, size_t n) const {
    if (offset > size_ || n > size_ - offset) Fail();
    return TByteCursor(data_ + offset, n);
  }

 private:
  template <typename T>
  T Fixed() {
    Require(sizeof(T));
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(data_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    return v;
  }
  void Require(size_t n) const {
    if (n > size_ - pos_) Fail();
  }
  [[noreturn]] static void Fail() { throw ETruncatedData("Unexpected end of data"); }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

}  // namespace quarvel
