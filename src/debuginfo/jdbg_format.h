// The JDBG binary debug format: header, variable-length numbers, names and checksum, shared by the
// generator, the indexed scanner and the sequential reference walk.
//
// Layout, numbers little-endian, total length a multiple of 4:
//   header (kJdbgHeaderLayout)  "JDBG", version 1, the offsets of the unit, source, symbol and line
//                               tables and of the name pool, the module's name index, the
//                               checksum and the checksum-present byte
//   four tables                 records of variable-length numbers, each column a delta against
//                               the previous record (modulo 2^32), ended by kJdbgEndOfTable where
//                               an address delta would stand
//   name pool                   encoded names back to back, then zero padding
// A name is referred to by its index: its byte offset in the pool plus 1; index 0 is no name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cursor.h"

namespace quarvel {

inline constexpr uint32_t kJdbgSignature = 0x4742444A;  // the bytes "JDBG"
inline constexpr uint8_t kJdbgVersion = 1;
// The address delta that ends a table; an address delta of exactly this value cannot be stored.
inline constexpr uint32_t kJdbgEndOfTable = 0x7FFFFFFF;
// Readers produce at most this many characters of a packed name, the "@" included.
inline constexpr size_t kJdbgMaxPackedName = 255;

// First bytes of the three name forms; any other first byte starts a packed name.
inline constexpr uint8_t kJdbgEncodedTextName = 1;
inline constexpr uint8_t kJdbgPackedAtName = 2;
inline constexpr uint8_t kJdbgTextMask = 0xAA;

struct TJdbgHeader {
  uint32_t Signature = kJdbgSignature;
  uint8_t Version = kJdbgVersion;
  uint32_t UnitTable = 0;
  uint32_t SourceTable = 0;
  uint32_t SymbolTable = 0;
  uint32_t LineTable = 0;
  uint32_t NamePool = 0;
  uint32_t ModuleName = 0;  // name index
  uint32_t Checksum = 0;
  uint8_t ChecksumPresent = 0;
};

// The header is packed: the 32-bit fields after the version byte stand at odd offsets.
inline constexpr size_t kJdbgChecksumOffset = 29;
inline constexpr auto kJdbgHeaderLayout = RecordLayout<TJdbgHeader>(
    34, Field<&TJdbgHeader::Signature>(0), Field<&TJdbgHeader::Version>(4), Field<&TJdbgHeader::UnitTable>(5),
    Field<&TJdbgHeader::SourceTable>(9), Field<&TJdbgHeader::SymbolTable>(13), Field<&TJdbgHeader::LineTable>(17),
    Field<&TJdbgHeader::NamePool>(21), Field<&TJdbgHeader::ModuleName>(25),
    Field<&TJdbgHeader::Checksum>(kJdbgChecksumOffset), Field<&TJdbgHeader::ChecksumPresent>(33));
inline constexpr size_t kJdbgHeaderSize = kJdbgHeaderLayout.Size();

// Reads the header at the start of data; false when data is shorter than a header.
bool ReadJdbgHeader(std::span<const uint8_t> data, TJdbgHeader& header);
// Stores the header over the first kJdbgHeaderSize bytes of data, which must be that long.
void StoreJdbgHeader(const TJdbgHeader& header, std::span<uint8_t> data);

// The sum modulo 2^32 of the little-endian 32-bit words of data, with the four checksum bytes
// taken as 0. Bytes after the last whole word are not counted.
uint32_t JdbgWordSum(std::span<const uint8_t> data);
// Sets the checksum-present byte and stores the checksum; false (nothing changed) when data is
// shorter than a header or its length is not a multiple of 4.
bool AddJdbgChecksum(std::span<uint8_t> data);
// The format check: at least 35 bytes, a length that is a multiple of 4, signature, version 1,
// and, when the checksum-present byte is not 0, a matching checksum. Never raises.
bool CheckJdbgFormat(std::span<const uint8_t> data);

// A 32-bit value as a variable-length number: 7 bits a byte, least significant group first, bit 7
// set on every byte but the last; 1 to 5 bytes.
void AppendJdbgNumber(std::vector<uint8_t>& out, uint32_t value);
// Reads one variable-length number. A number takes at most 5 bytes: the fifth byte ends it
// whatever its bit 7, and bits beyond the 32nd are dropped. False, with the cursor left at the end,
// when the data ends inside the number.
bool ReadJdbgNumber(TByteCursor& cursor, uint32_t& value);

// Appends the encoded form of a non-empty name (UTF-8): packed when the name, less a leading "@",
// is made only of ASCII letters, digits and "_"; otherwise encoded text. A packed form whose first
// byte would be 1 or 2 would read back as one of the other forms, and a packed name longer than
// readers produce would come back cut: both are written as encoded text instead.
void AppendJdbgName(std::vector<uint8_t>& out, std::string_view name);
// Decodes the name that starts at byte position of data; the empty string when position is at or
// beyond the end. Decoding stops at the end of the data.
std::string ReadJdbgName(std::span<const uint8_t> data, size_t position);

}  // namespace quarvel
