/*
 * Pins the byte layout of the binary writer and checks that the reader takes the same bytes back.
 * Each value is a tag byte followed by a little-endian payload. The writer picks the smallest
 * integer width and the shorter string encoding, and writes no names or object markers. The reader
 * checks each tag against the call and throws EReadError with a fixed message when they differ.
 * Round trips, every truncation of a full record, oversized lengths and a stream that takes no
 * bytes are covered. So is the exact conversion between doubles and the 10-byte extended form that
 * floats are stored in.
 */
#include "persist/binary_filer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>

#include "base/strings.h"
#include "persist/memory_streams.h"
#include "test_support.h"

namespace quarvel {
namespace {

// Runs the given writes on a fresh memory stream and returns everything the writer produced. The
// result serves both as the golden bytes to compare against and as input for the reader tests.
std::string Written(const std::function<void(TVirtualWriter&)>& write) {
  TMemoryStream stream;
  TBinaryWriter writer(stream);
  write(writer);
  return stream.AsString();
}

// Doubles are compared through their bits, because == treats 0.0 and -0.0 as equal and a NaN as
// unequal to itself. Bit equality catches a lost sign or a changed NaN payload.
uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

// The width follows the signed range. -128..127 takes tag 0x02 and one byte. -32768..32767 takes
// 0x03 and two bytes. Anything else takes 0x04 and four bytes. For example, 128 no longer fits a
// signed byte, so it becomes 0x03 0x80 0x00. -129 becomes 0x03 0x7F 0xFF, the two's complement
// 0xFF7F stored low byte first.
TEST(BinaryWriterTest, IntegersTakeTheSmallestWidthAndReadBack) {
  struct Case {
    int32_t value;
    std::string bytes;
  };
  const Case cases[] = {
      {0, Bytes({0x02, 0x00})},
      {-128, Bytes({0x02, 0x80})},
      {127, Bytes({0x02, 0x7F})},
      {128, Bytes({0x03, 0x80, 0x00})},
      {-129, Bytes({0x03, 0x7F, 0xFF})},
      {32767, Bytes({0x03, 0xFF, 0x7F})},
      {-32768, Bytes({0x03, 0x00, 0x80})},
      {32768, Bytes({0x04, 0x00, 0x80, 0x00, 0x00})},
      {-32769, Bytes({0x04, 0xFF, 0x7F, 0xFF, 0xFF})},
      {std::numeric_limits<int32_t>::min(), Bytes({0x04, 0x00, 0x00, 0x00, 0x80})},
      {std::numeric_limits<int32_t>::max(), Bytes({0x04, 0xFF, 0xFF, 0xFF, 0x7F})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Written([&](TVirtualWriter& w) { w.WriteInteger("Count", c.value); }), c.bytes);
    TReadOnlyStream stream(c.bytes);
    TBinaryReader reader(stream);
    EXPECT_EQ(reader.ReadInteger("Count"), c.value);
    // The reader must consume exactly the tag and its payload, no more and no less, or the next
    // value in a real stream would be misread.
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

// Widths are fixed here, whatever the value. Int64 5 still takes eight bytes. A boolean is a lone
// tag (0x09 or 0x08) with no payload. Currency 15000 is its raw 64-bit count, 0x3A98. Float is ten
// extended bytes: 0.1 is the double significand shifted up into 64 bits, 0xCCCCCCCCCCCCD000, with
// exponent 0x3FFF - 4 = 0x3FFB. The GUID's first three fields are little-endian and its last eight
// bytes go out in order. Raw data gets no tag.
TEST(BinaryWriterTest, FixedSizeValuesHaveTheirGoldenLayout) {
  TGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  struct Case {
    const char* what;
    std::function<void(TVirtualWriter&)> write;
    std::string bytes;
  };
  const Case cases[] = {
      {"version", [](TVirtualWriter& w) { w.WriteVersion(0); }, Bytes({0x02, 0x00})},
      {"true", [](TVirtualWriter& w) { w.WriteBoolean("B", true); }, Bytes({0x09})},
      {"false", [](TVirtualWriter& w) { w.WriteBoolean("B", false); }, Bytes({0x08})},
      {"int64", [](TVirtualWriter& w) { w.WriteInt64("I", -2); },
       Bytes({0x13, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"int64 small", [](TVirtualWriter& w) { w.WriteInt64("I", 5); },
       Bytes({0x13, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {"currency", [](TVirtualWriter& w) { w.WriteCurrency("C", TCurrency{15000}); },
       Bytes({0x10, 0x98, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {"single", [](TVirtualWriter& w) { w.WriteSingle("S", 0.5f); }, Bytes({0x0F, 0x00, 0x00, 0x00, 0x3F})},
      {"float 1", [](TVirtualWriter& w) { w.WriteFloat("F", 1.0); },
       Bytes({0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x3F})},
      {"float -2", [](TVirtualWriter& w) { w.WriteFloat("F", -2.0); },
       Bytes({0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0xC0})},
      {"float 0.1", [](TVirtualWriter& w) { w.WriteFloat("F", 0.1); },
       Bytes({0x05, 0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F})},
      {"date", [](TVirtualWriter& w) { w.WriteDate("D", 1.0); },
       Bytes({0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F})},
      {"guid", [&](TVirtualWriter& w) { w.WriteGUID("G", guid); },
       Bytes({0x0A, 0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})},
      {"list",
       [](TVirtualWriter& w) {
         // An empty list is the list tag followed at once by the terminator byte 0x00.
         w.BeginList("L");
         w.EndList();
       },
       Bytes({0x01, 0x00})},
      {"raw data", [](TVirtualWriter& w) { w.WriteData("\x01\x02\x03", 3); }, Bytes({0x01, 0x02, 0x03})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Written(c.write), c.bytes);
  }
}

// Tag 0x12 is UTF-16 with a four-byte count of code units; 0x14 is UTF-8 with a four-byte byte
// count. The shorter payload is chosen, and a tie goes to UTF-16. For example, é is two bytes
// either way, so it is stored as UTF-16. € takes three bytes in UTF-8 but two in UTF-16. For "aé",
// three UTF-8 bytes beat four UTF-16 bytes. The surrogate pair and the empty string are ties.
TEST(BinaryWriterTest, WideStringsPickTheShorterEncoding) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"ascii", u"abc", Bytes({0x14, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63})},
      {"empty", u"", Bytes({0x12, 0x00, 0x00, 0x00, 0x00})},
      {"two-byte utf8", u"\u00E9", Bytes({0x12, 0x01, 0x00, 0x00, 0x00, 0xE9, 0x00})},
      {"three-byte utf8", u"\u20AC", Bytes({0x12, 0x01, 0x00, 0x00, 0x00, 0xAC, 0x20})},
      {"mixed, utf8 shorter", u"a\u00E9", Bytes({0x14, 0x03, 0x00, 0x00, 0x00, 0x61, 0xC3, 0xA9})},
      {"surrogate pair, equal length", u"\U0001F600", Bytes({0x12, 0x02, 0x00, 0x00, 0x00, 0x3D, 0xD8, 0x00, 0xDE})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Written([&](TVirtualWriter& w) { w.WriteWideString("S", c.text); }), c.bytes);
    // WriteString must produce the same bytes from UTF-8 input, so the encoding depends on the
    // text alone, not on which call wrote it.
    EXPECT_EQ(Written([&](TVirtualWriter& w) { w.WriteString("S", Utf16ToUtf8(c.text)); }), c.bytes);
  }
  // A char is written as a one-character string under the same shortest-encoding rule, so A gets
  // the UTF-8 tag and é the UTF-16 one.
  EXPECT_EQ(Written([](TVirtualWriter& w) { w.WriteChar("C", u'A'); }), Bytes({0x14, 0x01, 0x00, 0x00, 0x00, 0x41}));
  EXPECT_EQ(Written([](TVirtualWriter& w) { w.WriteChar("C", u'\u00E9'); }),
            Bytes({0x12, 0x01, 0x00, 0x00, 0x00, 0xE9, 0x00}));
}

// Up to 255 bytes an ANSI string takes tag 0x06 and a one-byte length. From 256 it takes 0x0C and
// a four-byte length. For example, 70000 is 0x11170, stored as 70 11 01 00.
TEST(BinaryWriterTest, AnsiStringLengthFieldWidensAt256) {
  struct Case {
    size_t length;
    std::string header;
  };
  const Case cases[] = {
      {0, Bytes({0x06, 0x00})},
      {255, Bytes({0x06, 0xFF})},
      {256, Bytes({0x0C, 0x00, 0x01, 0x00, 0x00})},
      {70000, Bytes({0x0C, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, '\0');
    // Because 7 and 256 share no factor, i * 7 + 0x80 runs through every byte value, zero
    // included, once the text reaches 256 bytes. The length must therefore come from the header,
    // and bytes must pass through unchanged in both directions.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 0x80);
    const std::string bytes = Written([&](TVirtualWriter& w) { w.WriteAnsiString("A", text); });
    EXPECT_EQ(bytes, c.header + text);
    TReadOnlyStream stream(bytes);
    TBinaryReader reader(stream);
    EXPECT_EQ(reader.ReadAnsiString("A"), text);
  }
}

TEST(BinaryReaderTest, ReadStringAcceptsEveryStringTag) {
  const std::string text = "caf\xC3\xA9";  // representable in the ANSI code page
  // The expected payloads assume é converts to a single ANSI byte. This assert stops the test if
  // the code page cannot hold it.
  const std::string ansi = Utf8ToAnsi(text);
  ASSERT_EQ(ansi.size(), 4u);
  // The same text under each of the four string tags: short ANSI, long ANSI, UTF-16 and UTF-8.
  // ReadString must return UTF-8 for all four and consume every byte.
  const std::string cases[] = {
      Bytes({0x06, 0x04}) + ansi,
      Bytes({0x0C, 0x04, 0x00, 0x00, 0x00}) + ansi,
      Bytes({0x12, 0x04, 0x00, 0x00, 0x00, 'c', 0, 'a', 0, 'f', 0, 0xE9, 0x00}),
      Bytes({0x14, 0x05, 0x00, 0x00, 0x00}) + text,
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(static_cast<int>(bytes[0]));
    TReadOnlyStream stream(bytes);
    TBinaryReader reader(stream);
    EXPECT_EQ(reader.ReadString("S"), text);
    EXPECT_EQ(stream.Position(), stream.Size());
  }
  // ReadWideString accepts only the two Unicode tags. The "wide on ansi" case below expects it to
  // refuse ANSI.
  for (const std::string& bytes : {cases[2], cases[3]}) {
    TReadOnlyStream stream(bytes);
    TBinaryReader reader(stream);
    EXPECT_EQ(reader.ReadWideString("S"), u"caf\u00E9");
  }
}

// A detailed message reads "expected <tag>, encountered <tag>". An unknown tag is shown as its
// number (23), and the end of the stream as -1. The cases that expect only the base message fail
// on a path that adds no detail. These include a char read from a string that is not exactly one
// character long, and an integer read at the end of the stream.
TEST(BinaryReaderTest, MismatchedTagsRaiseTheTypeErrors) {
  using Read = std::function<void(TVirtualReader&)>;
  const std::string plain = "TBinaryReader, read type error";
  struct Case {
    const char* what;
    std::string bytes;
    Read read;
    std::string message;
  };
  const Case cases[] = {
      {"int64 on int8", Written([](TVirtualWriter& w) { w.WriteInteger("I", 5); }),
       [](TVirtualReader& r) { r.ReadInt64("I"); }, plain + ": expected vaInt64, encountered vaInt8"},
      {"integer on int64", Written([](TVirtualWriter& w) { w.WriteInt64("I", 5); }),
       [](TVirtualReader& r) { r.ReadInteger("I"); }, plain},
      {"char on two chars", Written([](TVirtualWriter& w) { w.WriteString("C", "ab"); }),
       [](TVirtualReader& r) { r.ReadChar("C"); }, plain},
      {"char on empty", Written([](TVirtualWriter& w) { w.WriteString("C", ""); }),
       [](TVirtualReader& r) { r.ReadChar("C"); }, plain},
      {"char on integer", Written([](TVirtualWriter& w) { w.WriteInteger("C", 65); }),
       [](TVirtualReader& r) { r.ReadChar("C"); }, plain},
      {"boolean on integer", Written([](TVirtualWriter& w) { w.WriteInteger("B", 1); }),
       [](TVirtualReader& r) { r.ReadBoolean("B"); }, plain},
      {"ansi on utf8", Written([](TVirtualWriter& w) { w.WriteString("S", "x"); }),
       [](TVirtualReader& r) { r.ReadAnsiString("S"); }, plain},
      {"wide on ansi", Written([](TVirtualWriter& w) { w.WriteAnsiString("S", "x"); }),
       [](TVirtualReader& r) { r.ReadWideString("S"); }, plain},
      {"string on boolean", Written([](TVirtualWriter& w) { w.WriteBoolean("S", true); }),
       [](TVirtualReader& r) { r.ReadString("S"); }, plain},
      {"float on integer", Written([](TVirtualWriter& w) { w.WriteInteger("F", 1); }),
       [](TVirtualReader& r) { r.ReadFloat("F"); }, plain},
      {"single on extended", Written([](TVirtualWriter& w) { w.WriteFloat("F", 1); }),
       [](TVirtualReader& r) { r.ReadSingle("F"); }, plain + ": expected vaSingle, encountered vaExtended"},
      {"currency on unknown tag", Bytes({23}), [](TVirtualReader& r) { r.ReadCurrency("C"); },
       plain + ": expected vaCurrency, encountered 23"},
      {"date on double tag", Bytes({21}), [](TVirtualReader& r) { r.ReadDate("D"); },
       plain + ": expected vaDate, encountered vaDouble"},
      {"guid on string", Bytes({6, 0}), [](TVirtualReader& r) { r.ReadGUID("G"); },
       plain + ": expected vaBinary, encountered vaString"},
      {"list on integer", Bytes({2, 0}), [](TVirtualReader& r) { r.BeginList("L"); },
       plain + ": expected vaList, encountered vaInt8"},
      {"end of list on list", Bytes({1}), [](TVirtualReader& r) { r.EndList(); },
       plain + ": expected vaNull, encountered vaList"},
      {"list at the end", "", [](TVirtualReader& r) { r.BeginList("L"); }, plain + ": expected vaList, encountered -1"},
      {"integer at the end", "", [](TVirtualReader& r) { r.ReadInteger("I"); }, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TReadOnlyStream stream(c.bytes);
    TBinaryReader reader(stream);
    try {
      c.read(reader);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// EndOfList only peeks: it is true while the next byte is the list terminator, and calling it
// twice consumes nothing. The terminator is taken only by EndList, which lets nested lists close
// one level at a time.
TEST(BinaryReaderTest, EndOfListPeeksWithoutConsuming) {
  const std::string bytes = Written([](TVirtualWriter& w) {
    w.BeginList("L");
    w.WriteInteger("", 1);
    w.BeginList("Inner");
    w.EndList();
    w.WriteInteger("", 300);
    w.EndList();
    w.WriteInteger("After", 7);
  });
  TReadOnlyStream stream(bytes);
  TBinaryReader reader(stream);
  reader.BeginList("L");
  EXPECT_EQ(reader.PeekValueType(), static_cast<int>(TValueType::vaInt8));
  EXPECT_FALSE(reader.EndOfList());
  EXPECT_EQ(reader.ReadInteger(""), 1);
  reader.BeginList("Inner");
  EXPECT_TRUE(reader.EndOfList());
  EXPECT_TRUE(reader.EndOfList());
  reader.EndList();
  EXPECT_EQ(reader.ReadInteger(""), 300);
  EXPECT_TRUE(reader.EndOfList());
  reader.EndList();
  EXPECT_EQ(reader.ReadInteger("After"), 7);
  // Past the last value, the peeked type is outside the valid tag range, and EndOfList stays
  // false. The end of the stream is therefore never taken for the end of a list.
  const int atEnd = reader.PeekValueType();
  EXPECT_TRUE(atEnd < 0 || atEnd >= kValueTypeCount);
  EXPECT_FALSE(reader.EndOfList());
}

// ReadFloat also accepts a single and widens it. -1e-40f is a denormal single that becomes a
// normal double with the same value, so the widening must be exact.
TEST(BinaryReaderTest, ReadFloatWidensASingle) {
  const std::string bytes = Written([](TVirtualWriter& w) {
    w.WriteSingle("S", 0.5f);
    w.WriteSingle("S", -1e-40f);  // a single denormal
  });
  TReadOnlyStream stream(bytes);
  TBinaryReader reader(stream);
  EXPECT_EQ(reader.ReadFloat("S"), 0.5);
  EXPECT_EQ(reader.ReadFloat("S"), static_cast<double>(-1e-40f));
}

// BeginObject and EndObject write nothing, and value names are never written. Output with and
// without objects is identical: version 0 as a one-byte integer, then "Main" under the UTF-8 tag.
TEST(BinaryWriterTest, ObjectsLeaveNoTrace) {
  const auto values = [](TVirtualWriter& w, bool objects) {
    if (objects) w.BeginObject("Item", "TProfilingInfo");
    w.WriteVersion(0);
    if (objects) w.BeginObject("LocationInfo");
    w.WriteString("Unit", "Main");
    if (objects) w.EndObject();
    if (objects) w.EndObject();
  };
  const std::string with = Written([&](TVirtualWriter& w) { values(w, true); });
  EXPECT_EQ(with, Written([&](TVirtualWriter& w) { values(w, false); }));
  EXPECT_EQ(with, Bytes({0x02, 0x00, 0x14, 0x04, 0x00, 0x00, 0x00, 'M', 'a', 'i', 'n'}));
}

// Every value kind with its awkward values, written and then read in the same order.
const double kDoubles[] = {0.0,
                           -0.0,
                           1.0,
                           -1.5,
                           0.1,
                           3.141592653589793,
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           -std::bit_cast<double>(uint64_t{0x000FFFFFFFFFFFFF}),
                           std::bit_cast<double>(uint64_t{0x0000000100000001}),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::bit_cast<double>(uint64_t{0x7FF8000000000000}),
                           std::bit_cast<double>(uint64_t{0xFFF8000000000123}),
                           std::bit_cast<double>(uint64_t{0x7FF0000000000001})};
// Singles with their edge cases: both zeros, the smallest denormal 1e-45f, a large negative value,
// infinity, and a NaN with a payload bit set. ReadEverything compares them bit for bit.
const float kSingles[] = {0.0f,
                          -0.0f,
                          0.5f,
                          1e-45f,
                          -3.4e38f,
                          std::numeric_limits<float>::infinity(),
                          std::bit_cast<float>(uint32_t{0x7FC00001})};
// Stored as UTF-16 (UTF-8 is longer here), so the unpaired surrogate survives.
const std::u16string kLoneSurrogate = std::u16string(1, char16_t{0xDC00}) + u"\u00E9";
const TGUID kGuid{0xDEADBEEF, 0x1234, 0xABCD, {1, 2, 3, 4, 5, 6, 7, 8}};

// Writes every value kind in a fixed order: integers on each side of every width boundary, the
// int64 extremes, a lone surrogate among the chars, a 300-byte ANSI string that forces the
// four-byte length, and the doubles inside a list. ReadEverything must read them back in exactly
// this order, because the stream carries no names to resynchronise on. A change to one needs the
// matching change in the other.
void WriteEverything(TVirtualWriter& w) {
  w.WriteVersion(3);
  for (int32_t v : {0, -1, 127, -128, 128, 32767, -32768, 65536, std::numeric_limits<int32_t>::min()})
    w.WriteInteger("I", v);
  for (int64_t v : {int64_t{0}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()})
    w.WriteInt64("L", v);
  w.WriteBoolean("B", true);
  w.WriteBoolean("B", false);
  for (char16_t c : {u'A', u'\u00E9', char16_t{0xD800}, u'\uFFFF'}) w.WriteChar("C", c);
  w.WriteAnsiString("A", "");
  w.WriteAnsiString("A", std::string(300, '\xE9'));
  w.WriteString("S", "");
  w.WriteString("S", "plain ascii");
  w.WriteString("S", "\xE2\x82\xAC \xF0\x9F\x98\x80");
  w.WriteWideString("W", kLoneSurrogate);
  w.WriteCurrency("Cur", TCurrency{std::numeric_limits<int64_t>::min()});
  w.WriteCurrency("Cur", TCurrency{-1});
  for (float f : kSingles) w.WriteSingle("Sg", f);
  w.BeginList("Floats");
  for (double d : kDoubles) w.WriteFloat("F", d);
  w.EndList();
  w.WriteDate("D", 45000.75);
  w.WriteDate("D", -1.25);
  w.WriteGUID("G", kGuid);
  w.WriteData("\x00\xFF\x10", 3);
}

// Reads back what WriteEverything writes, value for value. Every EXPECT goes through the reader,
// so the truncation test can reuse it to hit every possible cut.
void ReadEverything(TVirtualReader& r) {
  EXPECT_EQ(r.ReadVersion(), 3);
  for (int32_t v : {0, -1, 127, -128, 128, 32767, -32768, 65536, std::numeric_limits<int32_t>::min()})
    EXPECT_EQ(r.ReadInteger("I"), v);
  for (int64_t v : {int64_t{0}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()})
    EXPECT_EQ(r.ReadInt64("L"), v);
  EXPECT_TRUE(r.ReadBoolean("B"));
  EXPECT_FALSE(r.ReadBoolean("B"));
  for (char16_t c : {u'A', u'\u00E9', char16_t{0xD800}, u'\uFFFF'}) EXPECT_EQ(r.ReadChar("C"), c);
  EXPECT_EQ(r.ReadAnsiString("A"), "");
  EXPECT_EQ(r.ReadAnsiString("A"), std::string(300, '\xE9'));
  EXPECT_EQ(r.ReadString("S"), "");
  EXPECT_EQ(r.ReadString("S"), "plain ascii");
  EXPECT_EQ(r.ReadString("S"), "\xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(r.ReadWideString("W"), kLoneSurrogate);
  EXPECT_EQ(r.ReadCurrency("Cur"), TCurrency{std::numeric_limits<int64_t>::min()});
  EXPECT_EQ(r.ReadCurrency("Cur"), TCurrency{-1});
  // Singles are compared as bits so that -0.0f and the NaN payload must survive exactly.
  for (float f : kSingles) EXPECT_EQ(std::bit_cast<uint32_t>(r.ReadSingle("Sg")), std::bit_cast<uint32_t>(f));
  r.BeginList("Floats");
  size_t i = 0;
  // The loop is driven by EndOfList rather than by a count. The ASSERT guards the index into
  // kDoubles, and the check after the loop catches a list that ended early.
  while (!r.EndOfList()) {
    const double d = r.ReadFloat("F");
    ASSERT_LT(i, std::size(kDoubles));
    // A 32-bit x86 build returns doubles on the x87 stack, which quiets a signalling NaN on the
    // way; the payload and sign still have to survive.
    constexpr uint64_t kQuiet = uint64_t{1} << 51;
    // A NaN may come back with its quiet bit (bit 51) set. ORing that bit into both sides still
    // leaves the sign and the rest of the payload to match.
    if (std::isnan(kDoubles[i]))
      EXPECT_EQ(Bits(d) | kQuiet, Bits(kDoubles[i]) | kQuiet) << i;
    else
      EXPECT_EQ(Bits(d), Bits(kDoubles[i])) << i;
    ++i;
  }
  EXPECT_EQ(i, std::size(kDoubles));
  r.EndList();
  EXPECT_EQ(Bits(r.ReadDate("D")), Bits(45000.75));
  EXPECT_EQ(Bits(r.ReadDate("D")), Bits(-1.25));
  EXPECT_EQ(r.ReadGUID("G"), kGuid);
  char raw[3];
  r.ReadData(raw, 3);
  EXPECT_EQ(std::string(raw, 3), std::string("\x00\xFF\x10", 3));
}

TEST(BinaryFilerTest, EveryValueKindSurvivesTheRoundTrip) {
  TBlockStringStream stream;
  {
    TBinaryWriter writer(stream);
    WriteEverything(writer);
  }
  stream.SetPosition(0);
  TBinaryReader reader(stream);
  ReadEverything(reader);
  EXPECT_EQ(stream.Position(), stream.Size());
}

// Every proper prefix of the full record, including the empty one and cuts inside a payload, must
// end in EReadError rather than a wrong value or a read past the data. The full length itself is
// excluded by the loop bound.
TEST(BinaryReaderTest, TruncatedStreamsEndInAReadErrorAtEveryCut) {
  const std::string full = Written(WriteEverything);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    TReadOnlyStream stream(full.data(), cut);
    TBinaryReader reader(stream);
    EXPECT_THROW(ReadEverything(reader), EReadError);
  }
}

// Each declared length exceeds the bytes that remain, and each must fail with the short-read
// message. The cases include lengths of 0x7FFFFFFF and 0xFFFFFFFF, a UTF-16 count of 2 with only
// three payload bytes, and a UTF-8 or ANSI payload one byte short. ReadData must also get all the
// bytes it asks for.
TEST(BinaryReaderTest, LengthsBeyondTheStreamAreRefused) {
  const std::string shortRead = "TBinaryReader, read error: stream ended early";
  const std::string cases[] = {
      Bytes({0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'}),    Bytes({0x0C, 0xFF, 0xFF, 0xFF, 0xFF}),
      Bytes({0x12, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}),      Bytes({0x12, 0xFF, 0xFF, 0xFF, 0xFF}),
      Bytes({0x12, 0x02, 0x00, 0x00, 0x00, 'a', 0, 'b'}), Bytes({0x14, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}),
      Bytes({0x14, 0x03, 0x00, 0x00, 0x00, 'a', 'b'}),    Bytes({0x06, 0x03, 'a', 'b'}),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    TReadOnlyStream stream(bytes);
    TBinaryReader reader(stream);
    try {
      reader.ReadString("S");
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), shortRead);
    }
  }
  TReadOnlyStream stream("abc", 3);
  TBinaryReader reader(stream);
  char raw[4];
  try {
    reader.ReadData(raw, 4);
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), shortRead);
  }
}

// A zero-size read-only stream takes no bytes, so each write must throw EWriteError. This includes
// an empty ANSI string and EndList, which still write a tag byte.
TEST(BinaryWriterTest, AStreamThatTakesNothingFailsEveryWrite) {
  const std::function<void(TVirtualWriter&)> writes[] = {
      [](TVirtualWriter& w) { w.WriteInteger("I", 1); },
      [](TVirtualWriter& w) { w.WriteInt64("I", 1); },
      [](TVirtualWriter& w) { w.WriteBoolean("B", true); },
      [](TVirtualWriter& w) { w.WriteChar("C", u'x'); },
      [](TVirtualWriter& w) { w.WriteAnsiString("A", ""); },
      [](TVirtualWriter& w) { w.WriteString("S", "x"); },
      [](TVirtualWriter& w) { w.WriteWideString("S", u"\u00E9"); },
      [](TVirtualWriter& w) { w.WriteCurrency("C", {}); },
      [](TVirtualWriter& w) { w.WriteSingle("S", 1); },
      [](TVirtualWriter& w) { w.WriteFloat("F", 1); },
      [](TVirtualWriter& w) { w.WriteDate("D", 1); },
      [](TVirtualWriter& w) { w.WriteGUID("G", {}); },
      [](TVirtualWriter& w) { w.BeginList("L"); },
      [](TVirtualWriter& w) { w.EndList(); },
      [](TVirtualWriter& w) { w.WriteData("x", 1); },
  };
  TReadOnlyStream stream("", 0);
  TBinaryWriter writer(stream);
  for (size_t i = 0; i < std::size(writes); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(writes[i](writer), EWriteError);
  }
}

// Builds the 10-byte extended layout: eight significand bytes, low first, whose bit 63 is the
// explicit integer bit, then a 16-bit word holding the sign in bit 15 and the exponent biased by
// 0x3FFF.
TExtended80 Extended(uint64_t significand, uint16_t signAndExponent) {
  TExtended80 out;
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
  out[8] = static_cast<uint8_t>(signAndExponent);
  out[9] = static_cast<uint8_t>(signAndExponent >> 8);
  return out;
}

// Widening is exact because every double fits the 64-bit significand. For example, denorm_min is
// 2^-1074, which normalises to the integer bit alone with exponent 0x3FFF - 1074. The largest
// denormal has 52 one bits, the top one at 2^-1023, giving 0xFFFFFFFFFFFFF000. A NaN keeps its
// quiet bit at bit 62 and its payload shifted up by 11, so payload 1 becomes 0x800.
TEST(ExtendedTest, DoublesWidenToTheirExactExtendedForm) {
  struct Case {
    double value;
    uint64_t significand;
    uint16_t signAndExponent;
  };
  const Case cases[] = {
      {0.0, 0, 0},
      {-0.0, 0, 0x8000},
      {1.0, 0x8000000000000000, 0x3FFF},
      {-2.0, 0x8000000000000000, 0xC000},
      {std::numeric_limits<double>::denorm_min(), 0x8000000000000000, 0x3FFF - 1074},
      {std::bit_cast<double>(uint64_t{0x000FFFFFFFFFFFFF}), 0xFFFFFFFFFFFFF000, 0x3FFF - 1023},
      {std::numeric_limits<double>::max(), 0xFFFFFFFFFFFFF800, 0x3FFF + 1023},
      {-std::numeric_limits<double>::infinity(), 0x8000000000000000, 0xFFFF},
      {std::bit_cast<double>(uint64_t{0x7FF8000000000001}), 0xC000000000000800, 0x7FFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DoubleToExtended(c.value), Extended(c.significand, c.signAndExponent));
  }
}

// Narrowing drops the low 11 significand bits, so 0x400 is exactly half a double ulp. A tie goes
// to the even neighbour: 0x...400 keeps 1.0, while 0x...C00 rounds up to 1.0 + 2 ulp. An all-ones
// significand carries into the next exponent, and a carry past the largest double gives infinity.
// Below 2^-1022 fewer bits survive: half of denorm_min ties to 0, and 1.5 and 2.5 denormals both
// tie to 2. An unnormal with the integer bit clear is converted by its value, 0.5 × 2 = 1.0.
TEST(ExtendedTest, NarrowingRoundsToNearestEven) {
  const double one = 1.0;
  const double ulp = std::nextafter(1.0, 2.0) - 1.0;
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* what;
    TExtended80 bytes;
    double expected;
  };
  const Case cases[] = {
      {"tie stays even", Extended(0x8000000000000400, 0x3FFF), one},
      {"tie rounds to even", Extended(0x8000000000000C00, 0x3FFF), one + 2 * ulp},
      {"above the tie", Extended(0x8000000000000401, 0x3FFF), one + ulp},
      {"below the tie", Extended(0x80000000000003FF, 0x3FFF), one},
      {"carry into the exponent", Extended(0xFFFFFFFFFFFFFFFF, 0xBFFF), -2.0},
      {"overflow", Extended(0x8000000000000000, 0x3FFF + 1024), std::numeric_limits<double>::infinity()},
      {"rounding overflow", Extended(0xFFFFFFFFFFFFFC00, 0x3FFF + 1023), std::numeric_limits<double>::infinity()},
      {"largest below overflow", Extended(0xFFFFFFFFFFFFFBFF, 0x3FFF + 1023), std::numeric_limits<double>::max()},
      {"half the smallest denormal", Extended(0x8000000000000000, 0x3FFF - 1075), 0.0},
      {"above half the smallest denormal", Extended(0x8000000000000001, 0x3FFF - 1075), tiny},
      {"one and a half denormals", Extended(0xC000000000000000, 0x3FFF - 1074), 2 * tiny},
      {"two and a half denormals", Extended(0xA000000000000000, 0x3FFF - 1073), 2 * tiny},
      {"denormal rounding up to the smallest normal", Extended(0xFFFFFFFFFFFFFFFF, 0x3FFF - 1023),
       std::numeric_limits<double>::min()},
      {"far below the range", Extended(0x8000000000000000, 0x8001), -0.0},
      {"extended denormal", Extended(1, 0), 0.0},
      {"unnormal", Extended(0x4000000000000000, 0x4000), 1.0},
      {"negative infinity", Extended(0x8000000000000000, 0xFFFF), -std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Bits(ExtendedToDouble(c.bytes)), Bits(c.expected));
  }
  // Exponent 0x7FFF with any nonzero fraction must narrow to a NaN, whether or not the quiet bit
  // is set.
  EXPECT_TRUE(std::isnan(ExtendedToDouble(Extended(0xC000000000000000, 0x7FFF))));
  EXPECT_TRUE(std::isnan(ExtendedToDouble(Extended(0x8000000000000001, 0x7FFF))));
}

// Where the compiler's long double is the x87 format, the hardware conversion is the reference.
TEST(ExtendedTest, NarrowingAgreesWithTheHardware) {
  // The comparison below needs long double to be the x87 format with a 64-bit significand.
  // Elsewhere there is no hardware reference, so the test is skipped.
  if constexpr (std::numeric_limits<long double>::digits != 64) {
    GTEST_SKIP() << "long double is not the x87 extended format here";
  } else {
    // A fixed seed makes any mismatch reproducible.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 200000; ++i) {
      uint64_t significand = random();
      const uint16_t sign = static_cast<uint16_t>(random() & 0x8000);
      uint16_t exponent;
      // The four kinds of input rotate. The first covers the whole double range and a little
      // beyond. The second covers the span around the denormal boundary, 0x3FFF - 1080 up to
      // 0x3FFF - 1011. The third covers ties. The fourth covers any exponent except the all-ones
      // one.
      switch (i % 4) {
        case 0:  // anywhere in the double range and a little beyond
          exponent = static_cast<uint16_t>(0x3FFF - 1100 + static_cast<int>(random() % 2160));
          break;
        case 1:  // the denormal boundary
          exponent = static_cast<uint16_t>(0x3FFF - 1080 + static_cast<int>(random() % 70));
          break;
        case 2:  // exact ties and near-ties
          // Sets the low 11 bits to 0x3FF, 0x400 or 0x401, which lie just below, on and just above
          // the rounding tie.
          significand = (significand & ~uint64_t{0x7FF}) | (0x400 + (random() % 3) - 1);
          exponent = static_cast<uint16_t>(0x3FFF - 1030 + static_cast<int>(random() % 2060));
          break;
        default:
          exponent = static_cast<uint16_t>(random() % 0x7FFF);
          break;
      }
      // The integer bit is forced on so each input is a normal extended value. It is cleared again
      // at exponent 0, where a set bit would not describe a true denormal.
      significand |= uint64_t{1} << 63;
      if (exponent == 0) significand &= ~(uint64_t{1} << 63);
      const TExtended80 bytes = Extended(significand, static_cast<uint16_t>(sign | exponent));
      long double reference = 0;
      // The hardware reads the same ten bytes as a long double, and its conversion to double is
      // the expected result. ASSERT stops at the first mismatch and prints its significand and its
      // sign and exponent word.
      std::memcpy(&reference, bytes.data(), bytes.size());
      ASSERT_EQ(Bits(ExtendedToDouble(bytes)), Bits(static_cast<double>(reference)))
          << std::hex << significand << " " << (sign | exponent);
    }
  }
}

}  // namespace
}  // namespace quarvel
