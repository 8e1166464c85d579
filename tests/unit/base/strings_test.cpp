#include "base/strings.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quarvel {
namespace {

TEST(Strings, Utf8Utf16RoundTripAcrossAllEncodedLengths) {
  // One, two, three and four UTF-8 bytes; the last is a surrogate pair in UTF-16.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Strings, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  } cases[] = {
      {"\xC3", u"\uFFFD"},                      // truncated sequence
      {"\x80z", u"\uFFFDz"},                    // lone continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong encoding
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.expected) << c.utf8.size();
    EXPECT_FALSE(IsValidUtf8("ok " + c.utf8)) << c.utf8.size();
  }
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xDBFF}), "x\xEF\xBF\xBD");  // cut off after a high surrogate
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A replacement character that was in the text is well-formed.
  EXPECT_TRUE(IsValidUtf8("a\xEF\xBF\xBD\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_TRUE(IsValidUtf8(""));
}

TEST(Strings, AnsiCodePageRoundTrip) {
  // Euro sign and e-acute exist in the western code page the tests run with.
  const std::string ansi = "caf\xE9 \x80";
  std::string utf8 = AnsiToUtf8(ansi);
  EXPECT_EQ(utf8, "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(Utf8ToAnsi(utf8), ansi);
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");  // a character the code page lacks
}

TEST(Strings, FormatAndCaseFolding) {
  EXPECT_EQ(Format("%s, read type error: %d", "TBinaryReader", -5), "TBinaryReader, read type error: -5");
  EXPECT_EQ(Format("%s", std::string(300, 'x').c_str()).size(), 300u);
  EXPECT_TRUE(SameTextAscii("System.pas", "SYSTEM.PAS"));
  EXPECT_FALSE(SameTextAscii("System", "Systems"));
  EXPECT_EQ(AsciiUpper("aZ\xE9"), "AZ\xE9");
  EXPECT_EQ(AsciiLower("aZ\xC9"), "az\xC9");
  // Upper-case folding puts '_' after the letters, as the results' order has it.
  EXPECT_LT(CompareTextAscii("Unit1", "unit2"), 0);
  EXPECT_EQ(CompareTextAscii("Main.RUN", "main.run"), 0);
  EXPECT_GT(CompareTextAscii("a_", "AZ"), 0);
  EXPECT_LT(CompareTextAscii("ab", "abc"), 0);
}

TEST(Strings, IntegersAsTheProgramReadsThem) {
  struct Case {
    const char* Text;
    std::optional<int32_t> Value;
  };
  for (const Case& c : std::vector<Case>{{"42", 42},
                                         {"  -17", -17},
                                         {"+5", 5},
                                         {"$1F", 31},
                                         {"0x7fffffff", 0x7FFFFFFF},
                                         {"0xFFFFFFFF", -1},
                                         {"-$10", -16},
                                         {"2147483647", 2147483647},
                                         {"-2147483648", -2147483647 - 1},
                                         {"2147483648", std::nullopt},
                                         {"0x100000000", std::nullopt},
                                         {"", std::nullopt},
                                         {"-", std::nullopt},
                                         {"0x", std::nullopt},
                                         {"12 ", std::nullopt},
                                         {"1a", std::nullopt}}) {
    EXPECT_EQ(ParseInteger(c.Text), c.Value) << c.Text;
  }
  EXPECT_EQ(ParseUnsigned("4294967295", 10), 0xFFFFFFFFu);
  EXPECT_EQ(ParseUnsigned("4294967296", 10), std::nullopt);
  EXPECT_EQ(ParseUnsigned("aB", 16), 0xABu);
  EXPECT_EQ(ParseUnsigned("aB", 10), std::nullopt);
  EXPECT_EQ(ParseUnsigned("-1", 10), std::nullopt);
}

}  // namespace
}  // namespace quarvel
