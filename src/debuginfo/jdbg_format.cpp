/*
 * Encodes and decodes the parts of the JDBG format: the packed header, its checksum, the
 * variable-length numbers and the names. Writers append numbers and names to a growing byte
 * vector, and readers take them back through a byte cursor or from a position in the data. A name
 * is either packed, six bits a character, least significant bits first and ended by code 0, or
 * text with each byte XORed by a mask and ended by a zero byte.
 */
#include "debuginfo/jdbg_format.h"

#include <algorithm>

namespace quarvel {
namespace {

// The 6-bit code of a character of a packed name, 0 for a character that cannot be packed.
uint8_t PackedCode(char c) {
  // Codes run from 1 to 63: digits 1-10, capitals 11-36, small letters 37-62, "_" 63; code 0 marks
  // the end of a name.
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 1);
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 11);
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 37);
  if (c == '_') return 63;
  return 0;
}

char PackedChar(uint8_t code) {
  if (code <= 10) return static_cast<char>('0' + code - 1);
  if (code <= 36) return static_cast<char>('A' + code - 11);
  if (code <= 62) return static_cast<char>('a' + code - 37);
  return '_';
}

// The packed codes of name followed by the code 0, as a bit stream cut after its last bit.
std::vector<uint8_t> Pack(std::string_view name) {
  // Example: "A" packs to code 11 and then 0, twelve bits in all: one full byte 0x0B, then a last
  // byte 0x00 that holds the four bits left over.
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  auto put = [&](uint8_t code) {
    bits |= static_cast<uint32_t>(code) << count;
    count += 6;
    while (count >= 8) {
      out.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  for (char c : name) put(PackedCode(c));
  put(0);
  if (count > 0) out.push_back(static_cast<uint8_t>(bits));
  return out;
}

void AppendEncodedText(std::vector<uint8_t>& out, std::string_view name) {
  out.push_back(kJdbgEncodedTextName);
  for (char c : name) {
    const uint8_t b = static_cast<uint8_t>(c);
    // A byte equal to the mask stays as it is, because XOR would turn it into 0 and end the text
    // early.
    out.push_back(b == kJdbgTextMask ? b : static_cast<uint8_t>(b ^ kJdbgTextMask));
  }
  out.push_back(0);
}

}  // namespace

bool ReadJdbgHeader(std::span<const uint8_t> data, TJdbgHeader& header) {
  TByteCursor c(data);
  return c.TryRead(kJdbgHeaderLayout, header);
}

void StoreJdbgHeader(const TJdbgHeader& header, std::span<uint8_t> data) {
  Check(data.size() >= kJdbgHeaderSize, "StoreJdbgHeader: data shorter than a header");
  StoreRecord(kJdbgHeaderLayout, header, data);
}

uint32_t JdbgWordSum(std::span<const uint8_t> data) {
  TByteCursor c(data);
  uint32_t sum = 0;
  while (c.Remaining() >= 4) {
    const size_t at = c.Position();
    uint32_t word = c.U32();
    // Zero the bytes of this word that belong to the checksum field.
    for (size_t i = 0; i < 4; ++i) {
      // The field covers bytes 29 to 32: in the word at 28, bytes 29-31 are zeroed, and in the
      // word at 32 only byte 32.
      if (at + i >= kJdbgChecksumOffset && at + i < kJdbgChecksumOffset + 4) word &= ~(0xFFu << (8 * i));
    }
    sum += word;
  }
  return sum;
}

bool AddJdbgChecksum(std::span<uint8_t> data) {
  TJdbgHeader h;
  if (data.size() % 4 != 0 || !ReadJdbgHeader(data, h)) return false;
  // The sum counts the checksum-present byte, so that byte is set first.
  h.ChecksumPresent = 1;
  StoreJdbgHeader(h, data);
  h.Checksum = JdbgWordSum(data);
  StoreJdbgHeader(h, data);
  return true;
}

bool CheckJdbgFormat(std::span<const uint8_t> data) {
  TJdbgHeader h;
  if (data.size() < kJdbgHeaderSize + 1 || data.size() % 4 != 0 || !ReadJdbgHeader(data, h)) return false;
  if (h.Signature != kJdbgSignature || h.Version != kJdbgVersion) return false;
  return h.ChecksumPresent == 0 || JdbgWordSum(data) == h.Checksum;
}

void AppendJdbgNumber(std::vector<uint8_t>& out, uint32_t value) {
  // Example: 300 is stored as 0xAC, 0x02: its low seven bits 0x2C with bit 7 set, then 300 >> 7 =
  // 2.
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

bool ReadJdbgNumber(TByteCursor& cursor, uint32_t& value) {
  // Straight from the bytes: the tables are read number by number, millions of them.
  const uint8_t* const bytes = cursor.Data() + cursor.Position();
  const size_t available = std::min<size_t>(cursor.Remaining(), 5);
  value = 0;
  for (size_t i = 0; i < available; ++i) {
    // At the fifth byte the shift is 28, so only that byte's low four bits fit into the 32 bits.
    value |= static_cast<uint32_t>(bytes[i] & 0x7F) << (7 * i);
    if ((bytes[i] & 0x80) == 0) {
      cursor.Skip(i + 1);
      return true;
    }
  }
  cursor.Skip(available);
  return available == 5;  // five bytes are the longest number; fewer, the data ended within it
}

void AppendJdbgName(std::vector<uint8_t>& out, std::string_view name) {
  // A lone "@" is not taken as a prefix, so it is written as text.
  const bool at = name.size() >= 2 && name[0] == '@';
  const std::string_view rest = at ? name.substr(1) : name;
  bool packable = !rest.empty() && name.size() <= kJdbgMaxPackedName;
  for (char c : rest) packable = packable && PackedCode(c) != 0;
  if (packable) {
    const std::vector<uint8_t> packed = Pack(rest);
    // A first character "0" makes the first byte 1, the text marker; after the "@" marker the
    // first packed byte may take any value.
    if (at || (packed[0] != kJdbgEncodedTextName && packed[0] != kJdbgPackedAtName)) {
      if (at) out.push_back(kJdbgPackedAtName);
      out.insert(out.end(), packed.begin(), packed.end());
      return;
    }
  }
  AppendEncodedText(out, name);
}

std::string ReadJdbgName(std::span<const uint8_t> data, size_t position) {
  std::string out;
  if (position >= data.size()) return out;
  TByteCursor c(data);
  c.Seek(position);
  uint8_t b = 0;
  c.Peek(b);
  if (b == kJdbgEncodedTextName) {
    c.Skip(1);
    while (c.Peek(b) && b != 0) {
      c.Skip(1);
      out.push_back(static_cast<char>(b == kJdbgTextMask ? b : b ^ kJdbgTextMask));
    }
    return out;
  }
  if (b == kJdbgPackedAtName) {
    c.Skip(1);
    out.push_back('@');
  }
  uint32_t bits = 0;
  int count = 0;
  while (out.size() < kJdbgMaxPackedName) {
    // A new byte is read only when fewer than six bits are pending, so the codes come out in the
    // order Pack put them in.
    if (count < 6) {
      if (!c.Peek(b)) break;
      c.Skip(1);
      bits |= static_cast<uint32_t>(b) << count;
      count += 8;
    }
    const uint8_t code = static_cast<uint8_t>(bits & 63);
    bits >>= 6;
    count -= 6;
    if (code == 0) break;
    out.push_back(PackedChar(code));
  }
  return out;
}

}  // namespace quarvel
