// The bounded byte cursor: the only way the program reads untrusted bytes (debug information,
// executables, results files). Every read checks the bytes that remain; counts are checked against
// them before anything is allocated or multiplied; offsets are checked before they are followed.
// A read that does not fit raises ETruncatedData and leaves the cursor where it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/exceptions.h"

namespace quarvel {

// ---- record layouts ----
//
// A fixed-size little-endian record of a file format (a PE header, a TD32 directory entry, the
// JDBG header), described once as a table: the record's size and, for each field the program
// uses, the member it belongs to and its offset in the record. A field is as wide as its member
// (1, 2 or 4 bytes); bytes no field names are neither read nor written. Readers take records
// through the cursor (TByteCursor::Read), writers of the program's own buffers store them with
// StoreRecord, so that each offset is written down in one place.

// One field of a layout, as Field makes it.
template <typename TRecord>
struct TRecordField {
  size_t Offset = 0;
  size_t Width = 0;
  uint32_t (*Get)(const TRecord&) = nullptr;
  void (*Set)(TRecord&, uint32_t) = nullptr;
};

namespace record_layout_detail {
template <typename TMember>
struct TMemberOf;
template <typename TRecord, typename TValue>
struct TMemberOf<TValue TRecord::*> {
  using Record = TRecord;
  using Value = TValue;
};
}  // namespace record_layout_detail

// The field of Member at offset in its record: Field<&TJdbgHeader::Version>(4).
template <auto Member>
constexpr auto Field(size_t offset) {
  using TRecord = typename record_layout_detail::TMemberOf<decltype(Member)>::Record;
  using TValue = typename record_layout_detail::TMemberOf<decltype(Member)>::Value;
  static_assert(std::is_same_v<TValue, uint8_t> || std::is_same_v<TValue, uint16_t> || std::is_same_v<TValue, uint32_t>,
                "a record field is an unsigned integer of 1, 2 or 4 bytes");
  return TRecordField<TRecord>{offset, sizeof(TValue), [](const TRecord& r) -> uint32_t { return r.*Member; },
                               [](TRecord& r, uint32_t v) { r.*Member = static_cast<TValue>(v); }};
}

template <typename TRecord, size_t N>
class TRecordLayout;

// The layout of a record of size bytes. Evaluated while compiling: a field that reaches beyond the
// record or overlaps another does not compile, so reads through a layout stay inside the bytes
// the cursor has checked.
template <typename TRecord, typename... TFields>
consteval TRecordLayout<TRecord, sizeof...(TFields)> RecordLayout(size_t size, TFields... fields);

template <typename TRecord, size_t N>
class TRecordLayout {
 public:
  constexpr size_t Size() const { return size_; }
  constexpr const std::array<TRecordField<TRecord>, N>& Fields() const { return fields_; }

 private:
  template <typename TR, typename... TF>
  friend consteval TRecordLayout<TR, sizeof...(TF)> RecordLayout(size_t size, TF... fields);
  constexpr TRecordLayout(size_t size, const std::array<TRecordField<TRecord>, N>& fields)
      : size_(size), fields_(fields) {}

  size_t size_;
  std::array<TRecordField<TRecord>, N> fields_;
};

template <typename TRecord, typename... TFields>
consteval TRecordLayout<TRecord, sizeof...(TFields)> RecordLayout(size_t size, TFields... fields) {
  const std::array<TRecordField<TRecord>, sizeof...(TFields)> list{fields...};
  for (size_t i = 0; i < list.size(); ++i) {
    const TRecordField<TRecord>& f = list[i];
    if (f.Offset > size || f.Width > size - f.Offset) throw "a field outside its record";
    for (size_t j = 0; j < i; ++j)
      if (f.Offset < list[j].Offset + list[j].Width && list[j].Offset < f.Offset + f.Width) throw "overlapping fields";
  }
  return TRecordLayout<TRecord, sizeof...(TFields)>(size, list);
}

// Stores the fields of record into the first layout.Size() bytes of a buffer the program owns; the
// bytes no field names keep what they held. A buffer shorter than the record is the caller's error.
template <typename TRecord, size_t N>
void StoreRecord(const TRecordLayout<TRecord, N>& layout, const TRecord& record, std::span<uint8_t> bytes) {
  Check(bytes.size() >= layout.Size(), "StoreRecord: buffer shorter than the record");
  for (const TRecordField<TRecord>& f : layout.Fields()) {
    const uint32_t value = f.Get(record);
    for (size_t i = 0; i < f.Width; ++i) bytes[f.Offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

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
  // Moves to an absolute offset when it lies inside the data or at its end; false, without moving,
  // when it does not. For readers that skip what they cannot reach.
  bool TrySeek(size_t offset) {
    if (offset > size_) return false;
    pos_ = offset;
    return true;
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

  // One record of layout.Size() bytes, field by field.
  template <typename TRecord, size_t N>
  void Read(const TRecordLayout<TRecord, N>& layout, TRecord& record) {
    Require(layout.Size());
    for (const TRecordField<TRecord>& f : layout.Fields()) f.Set(record, LoadAt(pos_ + f.Offset, f.Width));
    pos_ += layout.Size();
  }
  // The same for readers that skip what does not fit: false, with record and cursor unchanged, when
  // the record does not fit.
  template <typename TRecord, size_t N>
  bool TryRead(const TRecordLayout<TRecord, N>& layout, TRecord& record) {
    if (!CanRead(layout.Size())) return false;
    Read(layout, record);
    return true;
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
  // A little-endian number of width bytes at an offset the caller has checked.
  uint32_t LoadAt(size_t at, size_t width) const {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(data_[at + i]) << (8 * i);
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
