#include "debuginfo/jdbg_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes NumberBytes(uint32_t value) {
  Bytes out;
  AppendJdbgNumber(out, value);
  return out;
}

Bytes NameBytes(const std::string& name) {
  Bytes out;
  AppendJdbgName(out, name);
  return out;
}

Bytes EncodedText(const std::string& name) {
  Bytes out = {kJdbgEncodedTextName};
  for (char c : name) out.push_back(static_cast<uint8_t>(c) == 0xAA ? 0xAA : static_cast<uint8_t>(c ^ 0xAA));
  out.push_back(0);
  return out;
}

TEST(JdbgNumbers, ByteExamplesAndReadingThemBack) {
  const struct {
    uint32_t Value;
    Bytes Encoded;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},                 // the end of a table
      {static_cast<uint32_t>(-1), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},  // a delta of -1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberBytes(c.Value), c.Encoded) << c.Value;
    TByteCursor cursor(std::span<const uint8_t>(c.Encoded));
    uint32_t back = 12345;
    ASSERT_TRUE(ReadJdbgNumber(cursor, back));
    EXPECT_EQ(back, c.Value);
    EXPECT_TRUE(cursor.AtEnd());
  }
}

TEST(JdbgNumbers, DamagedNumbersNeverReadPastTheData) {
  const struct {
    const char* What;
    Bytes Data;
    bool Complete;
    uint32_t Value;
    size_t Used;
  } cases[] = {
      {"ends inside the number", {0x80}, false, 0, 1},
      {"nothing to read", {}, false, 0, 0},
      {"a fifth byte ends the number whatever its bit 7", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, true, 0xFFFFFFFF, 5},
      {"bits beyond 32 dropped", {0x80, 0x80, 0x80, 0x80, 0x7F}, true, 0xF0000000, 5},
  };
  for (const auto& c : cases) {
    TByteCursor cursor(std::span<const uint8_t>(c.Data));
    uint32_t value = 0;
    EXPECT_EQ(ReadJdbgNumber(cursor, value), c.Complete) << c.What;
    if (c.Complete) {
      EXPECT_EQ(value, c.Value) << c.What;
    }
    EXPECT_EQ(cursor.Position(), c.Used) << c.What;
  }
}

TEST(JdbgNames, ByteExamplesOfTheThreeForms) {
  const struct {
    std::string Name;
    Bytes Encoded;
  } cases[] = {
      {"A", {0x0B, 0x00}},
      {"System", {0x5D, 0x7F, 0xE3, 0x69, 0x0C, 0x00}},
      {"@Halt0", {0x02, 0x52, 0x09, 0xE3, 0x01, 0x00}},
      {"Unit1.pas", EncodedText("Unit1.pas")},
      // U+00AA is C2 AA in UTF-8: the byte 0xAA is kept, so that no name byte becomes the final 0.
      {"\xC2\xAA", {0x01, 0xC2 ^ 0xAA, 0xAA, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameBytes(c.Name), c.Encoded) << c.Name;
    EXPECT_EQ(ReadJdbgName(c.Encoded, 0), c.Name);
  }
}

// Which form each name gets, told by its first byte, and that every name reads back unchanged.
TEST(JdbgNames, FormChoiceAndRoundTrip) {
  const std::string a255(255, 'a'), a254(254, 'a');
  const struct {
    std::string Name;
    int FirstByte;  // -1: a packed name (any first byte other than 1 and 2)
  } cases[] = {
      {"TForm1", -1},
      {"_x9", -1},
      {"@", kJdbgEncodedTextName},   // "@" alone keeps its "@": not packable
      {"@@x", kJdbgEncodedTextName},  // "@" inside
      {"TForm1.Create", kJdbgEncodedTextName},
      {"My Unit", kJdbgEncodedTextName},
      {"Gr\xC3\xBC\xC3\x9F" "e", kJdbgEncodedTextName},
      // Packed, these would begin with the byte 1 or 2 and read back as another form.
      {"0", kJdbgEncodedTextName},
      {"1", kJdbgEncodedTextName},
      {"0B", kJdbgEncodedTextName},
      {"1x", kJdbgEncodedTextName},
      {"07", kJdbgEncodedTextName},
      // Their neighbours pack, and so do they after an "@", whose marker byte decides the form.
      {"0A", -1},
      {"1y", -1},
      {"2B", -1},
      {"@0B", kJdbgPackedAtName},
      // Readers stop after 255 characters, "@" included: longer names stay text.
      {a255, -1},
      {a255 + "a", kJdbgEncodedTextName},
      {"@" + a254, kJdbgPackedAtName},
      {"@" + a255, kJdbgEncodedTextName},
  };
  for (const auto& c : cases) {
    const Bytes encoded = NameBytes(c.Name);
    ASSERT_FALSE(encoded.empty());
    if (c.FirstByte < 0) {
      EXPECT_NE(encoded[0], kJdbgEncodedTextName) << c.Name;
      EXPECT_NE(encoded[0], kJdbgPackedAtName) << c.Name;
      EXPECT_EQ(encoded.size(), (6 * (c.Name.size() + 1) + 7) / 8) << c.Name;
    } else {
      EXPECT_EQ(encoded[0], c.FirstByte) << c.Name;
    }
    EXPECT_EQ(ReadJdbgName(encoded, 0), c.Name);
  }
}

TEST(JdbgNames, DecodingStopsAtTheEndOfTheData) {
  Bytes packed = NameBytes("System");
  packed.pop_back();  // "System" without the end code
  Bytes text = EncodedText("Unit1.pas");
  text.pop_back();
  Bytes at = NameBytes("@Halt0");
  at.resize(1);
  const Bytes longPacked(300, 0xFF);  // the code 63 over and over: "_" without end
  const struct {
    const char* What;
    Bytes Data;
    size_t Position;
    std::string Name;
  } cases[] = {
      {"packed name cut before its end code", packed, 0, "System"},
      {"encoded text without its final 0", text, 0, "Unit1.pas"},
      {"only the @ marker", at, 0, "@"},
      {"position at the end", packed, packed.size(), ""},
      {"position beyond the end", packed, 1000, ""},
      {"no more than 255 characters", longPacked, 0, std::string(255, '_')},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadJdbgName(c.Data, c.Position), c.Name) << c.What;
}

// The smallest data: a header with the checksum-present byte set and nothing else. Its words are
// "JDBG", the version 1 and the present byte 1 at offset 33 (0x100 in the ninth word).
TEST(JdbgChecksum, HandComputedSum) {
  Bytes data(36, 0);
  TJdbgHeader h;
  StoreJdbgHeader(h, data);
  ASSERT_TRUE(AddJdbgChecksum(data));
  TJdbgHeader back;
  ASSERT_TRUE(ReadJdbgHeader(data, back));
  EXPECT_EQ(back.ChecksumPresent, 1);
  EXPECT_EQ(back.Checksum, 0x4742444Au + 1u + 0x100u);
  EXPECT_TRUE(CheckJdbgFormat(data));
}

TEST(JdbgChecksum, FormatCheck) {
  Bytes base(40, 0);
  StoreJdbgHeader(TJdbgHeader{}, base);
  Bytes summed = base;
  ASSERT_TRUE(AddJdbgChecksum(summed));

  auto with = [](Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  const struct {
    const char* What;
    Bytes Data;
    bool Valid;
  } cases[] = {
      {"header without checksum", base, true},
      {"checksum not verified when not present", with(base, kJdbgChecksumOffset, 0x55), true},
      {"checksummed", summed, true},
      {"one byte changed after the checksum", with(summed, 38, 1), false},
      {"checksum field changed", with(summed, kJdbgChecksumOffset + 1, 0x55), false},
      {"signature", with(base, 0, 'j'), false},
      {"version 2", with(base, 4, 2), false},
      {"length not a multiple of 4", Bytes(base.begin(), base.end() - 1), false},
      {"header alone is too short", Bytes(base.begin(), base.begin() + 34), false},
      {"nothing", Bytes(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckJdbgFormat(c.Data), c.Valid) << c.What;

  Bytes odd(38, 0);
  EXPECT_FALSE(AddJdbgChecksum(odd));  // not a multiple of 4: left alone
  EXPECT_EQ(odd, Bytes(38, 0));
  Bytes tiny(32, 0);
  EXPECT_FALSE(AddJdbgChecksum(tiny));
}

TEST(JdbgHeader, FieldsAtTheirOffsets) {
  TJdbgHeader h;
  h.UnitTable = 0x11223344;
  h.SourceTable = 0x55667788;
  h.SymbolTable = 0x99AABBCC;
  h.LineTable = 0xDDEEFF00;
  h.NamePool = 0x01020304;
  h.ModuleName = 0x05060708;
  h.Checksum = 0x090A0B0C;
  h.ChecksumPresent = 1;
  Bytes data(kJdbgHeaderSize);
  StoreJdbgHeader(h, data);
  const Bytes expected = {'J',  'D',  'B',  'G',  1,    0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66,
                          0x55, 0xCC, 0xBB, 0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD, 0x04, 0x03, 0x02,
                          0x01, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B, 0x0A, 0x09, 1};
  EXPECT_EQ(data, expected);
  TJdbgHeader back;
  ASSERT_TRUE(ReadJdbgHeader(data, back));
  EXPECT_EQ(back.LineTable, h.LineTable);
  EXPECT_EQ(back.ModuleName, h.ModuleName);
  EXPECT_FALSE(ReadJdbgHeader(std::span<const uint8_t>(data).first(33), back));
}

}  // namespace
}  // namespace quarvel
