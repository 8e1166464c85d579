/*
 * Tests the XML writer by sending its calls into a memory stream and comparing the bytes with
 * exact expected text. Document builds a writer, runs the calls and calls Finish. Body then checks
 * the fixed declaration-and-root frame and strips it, so each case compares only the elements it
 * added. The expected values fix the format: CRLF line ends and one tab per nesting level. Text
 * that is not plain is written as base64 in 76-character lines, and that base64 is checked both
 * against known vectors and with the separate decoder defined here.
 */
#include "persist/xml_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "base/strings.h"
#include "results_xml_example.h"

namespace quarvel {
namespace {

// The writer puts this in the stream when it is constructed. The destruction test below shows it
// is there even when Finish is never called.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<root>\r\n";

// The whole document written by the calls, closed by Finish().
std::string Document(const std::function<void(TXMLWriter&)>& write, TXMLFormatSettings format = {}) {
  TMemoryStream stream;
  TXMLWriter writer(stream, 16384, std::move(format));
  write(writer);
  // Finish writes the closing root tag. The writer is still alive when the stream is read, so
  // without this call the text would stop after the last element.
  writer.Finish();
  return stream.AsString();
}

// What the calls add between the opening and the closing of the root.
std::string Body(const std::function<void(TXMLWriter&)>& write, TXMLFormatSettings format = {}) {
  // Both frame checks below use EXPECT rather than ASSERT. A broken frame is reported, but the
  // slice is still returned, so the case's own comparison also shows what went wrong.
  const std::string document = Document(write, std::move(format));
  EXPECT_EQ(document.substr(0, kHeader.size()), kHeader);
  // 7 is the length of "</root>". The document ends right after it, with no line break.
  EXPECT_EQ(document.substr(document.size() - 7), "</root>");
  return document.substr(kHeader.size(), document.size() - kHeader.size() - 7);
}

// An independent decoder, to check the encoder from the other side.
std::string DecodeBase64(std::string_view text) {
  // Kept apart from Base64Lines so that an error in the encoder cannot cancel itself out when both
  // run in the same round trip.
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Padding ends the input. The leftover bits of the last character are never emitted, because
    // they are fewer than 8.
    if (c == '=') break;
    const size_t v = alphabet.find(c);
    if (v == std::string_view::npos) {
      ADD_FAILURE() << "unexpected character " << int{c};
      continue;
    }
    // Each character adds 6 bits, and a byte is taken from the top once 8 or more are pending. For
    // "Zg": Z is 25 and g is 32, so after both, bits is 25 << 6 | 32 = 1632 and count is 12. That
    // drops to 4 and emits 1632 >> 4 = 102, which is 'f'.
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

TEST(XMLWriterTest, AnEmptyDocumentIsDeclarationAndRoot) {
  const std::string expected = kHeader + "</root>";
  EXPECT_EQ(Document([](TXMLWriter&) {}), expected);
  // A writer that goes out of scope with no container open closes the root by itself, giving the
  // same text as an explicit Finish.
  TMemoryStream stream;
  { TXMLWriter writer(stream); }
  EXPECT_EQ(stream.AsString(), expected);
}

TEST(XMLWriterTest, ReproducesTheResultsExport) {
  // Sends the export's calls in the export's order and expects the shared fixture byte for byte.
  // Any change to indentation, attribute order or string encoding shows up here.
  const std::string document = Document([](TXMLWriter& w) {
    w.WriteVersion(0);
    w.BeginObject("RawSamples", "TIntegerList");
    w.WriteInteger("Count", 0);
    w.EndObject();
    w.BeginObject("CallerRawSamples", "TIntegerList");
    w.WriteInteger("Count", 0);
    w.EndObject();
    w.BeginObject("ProfilingInfo", "TObjectList");
    w.WriteVersion(0);
    w.BeginList("Items");
    // Inside the Items list, a ClassName string comes before the item object it names.
    w.WriteString("ClassName", "TProfilingInfo");
    w.BeginObject("Item", "TProfilingInfo");
    w.WriteVersion(0);
    w.WriteInteger("HitCount", 3);
    w.BeginObject("LocationInfo");
    w.WriteString("Module", "demo.exe");
    w.WriteString("Unit", "Main");
    w.WriteString("Proc", "Run");
    // The backslash is on the harmless list but the space is not, so this Source is written as
    // base64. The empty Source below becomes a self-closing element.
    w.WriteString("Source", "C:\\My Project\\Main.pas");
    w.WriteInteger("Line", 12);
    w.EndObject();
    w.WriteInteger("SamplingStatsCount", 1);
    w.BeginList("SamplingStats");
    w.BeginObject("SamplingStat");
    w.WriteInteger("Value", 4198400);
    w.WriteInteger("Count", 2);
    w.EndObject();
    w.EndList();
    w.EndObject();
    w.EndList();
    w.EndObject();
    w.WriteInteger("TotalProfilingSamples", 3);
    w.BeginList("CallersLocationInfo");
    w.WriteString("Address", "00401000");
    w.BeginObject("LocationInfo");
    w.WriteString("Module", "demo.exe");
    w.WriteString("Unit", "Main");
    w.WriteString("Proc", "Start");
    w.WriteString("Source", "");
    w.WriteInteger("Line", 5);
    w.EndObject();
    w.EndList();
  });
  EXPECT_EQ(document, testing::kResultsXmlExample);
}

TEST(XMLWriterTest, SimpleElementsCarryTheirValueText) {
  // The GUID is written in uppercase hexadecimal with leading zeros kept, so 0x00EF becomes 00EF.
  // The first two Data4 bytes form the fourth group and the other six form the last one.
  const TGUID guid{0x0123ABCD, 0x00EF, 0xA1B2, {0x00, 0x01, 0xFE, 0xFF, 0x10, 0x20, 0x30, 0x40}};
  // Dates count days in the whole part and the time of day in the fraction: .75 gives
  // 18:00:00.000, and 3723.042 seconds give 01:02:03.042, milliseconds included.
  struct Case {
    std::function<void(TXMLWriter&)> write;
    std::string line;
  };
  // Float and single values keep 15 significant digits and drop trailing zeros: 1/3 gives
  // 0.333333333333333, and 0.1f widens to 0.100000001490116. Very large or very small values
  // switch to E notation. Currency holds ten-thousandths, so 15000 is 1.5 and -1 is -0.0001, and
  // it is rounded the same way: 12345678901234567 is 1234567890123.4567, cut to 1234567890123.46,
  // while 99999999999999995 rounds up to 10000000000000. A char that is not a letter or digit is
  // written as a quote plus its hexadecimal code of at least two digits, so a tab is "09 and the
  // euro sign "20AC.
  const Case cases[] = {
      {[](TXMLWriter& w) { w.WriteVersion(7); }, "<version>7</version>"},
      {[](TXMLWriter& w) { w.WriteInteger({}, -2147483647 - 1); }, "<int32>-2147483648</int32>"},
      {[](TXMLWriter& w) { w.WriteInt64("Big", std::numeric_limits<int64_t>::min()); },
       "<int64 name=\"Big\">-9223372036854775808</int64>"},
      {[](TXMLWriter& w) { w.WriteBoolean("On", true); }, "<bool name=\"On\">true</bool>"},
      {[](TXMLWriter& w) { w.WriteBoolean("On", false); }, "<bool name=\"On\">false</bool>"},
      {[](TXMLWriter& w) { w.WriteChar("C", u'A'); }, "<char name=\"C\">A</char>"},
      {[](TXMLWriter& w) { w.WriteChar("C", u'z'); }, "<char name=\"C\">z</char>"},
      {[](TXMLWriter& w) { w.WriteChar("C", u'7'); }, "<char name=\"C\">7</char>"},
      {[](TXMLWriter& w) { w.WriteChar("C", u' '); }, "<char name=\"C\">\"20</char>"},
      {[](TXMLWriter& w) { w.WriteChar("C", u'\t'); }, "<char name=\"C\">\"09</char>"},
      {[](TXMLWriter& w) { w.WriteChar("C", u'\u00E9'); }, "<char name=\"C\">\"E9</char>"},
      {[](TXMLWriter& w) { w.WriteChar("C", u'\u20AC'); }, "<char name=\"C\">\"20AC</char>"},
      {[](TXMLWriter& w) { w.WriteFloat("F", 1.5); }, "<float name=\"F\">1.5</float>"},
      {[](TXMLWriter& w) { w.WriteFloat("F", 0.1); }, "<float name=\"F\">0.1</float>"},
      {[](TXMLWriter& w) { w.WriteFloat("F", 1.0 / 3); }, "<float name=\"F\">0.333333333333333</float>"},
      {[](TXMLWriter& w) { w.WriteFloat("F", -250); }, "<float name=\"F\">-250</float>"},
      {[](TXMLWriter& w) { w.WriteFloat("F", 123456789012345.0); }, "<float name=\"F\">123456789012345</float>"},
      {[](TXMLWriter& w) { w.WriteFloat("F", 1.5e20); }, "<float name=\"F\">1.5E20</float>"},
      {[](TXMLWriter& w) { w.WriteFloat("F", -2.5e-7); }, "<float name=\"F\">-2.5E-7</float>"},
      {[](TXMLWriter& w) { w.WriteFloat("F", std::numeric_limits<double>::infinity()); },
       "<float name=\"F\">INF</float>"},
      {[](TXMLWriter& w) { w.WriteFloat("F", std::nan("")); }, "<float name=\"F\">NAN</float>"},
      {[](TXMLWriter& w) { w.WriteSingle("S", 0.1f); }, "<single name=\"S\">0.100000001490116</single>"},
      {[](TXMLWriter& w) { w.WriteSingle("S", 0.5f); }, "<single name=\"S\">0.5</single>"},
      {[](TXMLWriter& w) { w.WriteCurrency("C", {15000}); }, "<currency name=\"C\">1.5</currency>"},
      {[](TXMLWriter& w) { w.WriteCurrency("C", {-1}); }, "<currency name=\"C\">-0.0001</currency>"},
      {[](TXMLWriter& w) { w.WriteCurrency("C", {0}); }, "<currency name=\"C\">0</currency>"},
      {[](TXMLWriter& w) { w.WriteCurrency("C", {120000}); }, "<currency name=\"C\">12</currency>"},
      {[](TXMLWriter& w) { w.WriteCurrency("C", {12345678901234567}); },
       "<currency name=\"C\">1234567890123.46</currency>"},
      {[](TXMLWriter& w) { w.WriteCurrency("C", {12345678901234549}); },
       "<currency name=\"C\">1234567890123.45</currency>"},
      {[](TXMLWriter& w) { w.WriteCurrency("C", {99999999999999995}); },
       "<currency name=\"C\">10000000000000</currency>"},
      {[](TXMLWriter& w) { w.WriteCurrency("C", {std::numeric_limits<int64_t>::min()}); },
       "<currency name=\"C\">-922337203685478</currency>"},
      {[](TXMLWriter& w) { w.WriteDate("D", 45000.75); }, "<date name=\"D\">2023/03/15 18:00:00.000</date>"},
      {[](TXMLWriter& w) { w.WriteDate("D", 2.0 + (3723.042 / 86400)); },
       "<date name=\"D\">1900/01/01 01:02:03.042</date>"},
      {[&](TXMLWriter& w) { w.WriteGUID("G", guid); },
       "<guid name=\"G\">{0123ABCD-00EF-A1B2-0001-FEFF10203040}</guid>"},
  };
  // Each case must give exactly one line at the root's indent, one tab, ending in CRLF. The int32
  // case writes -2147483647 - 1 so that the literal stays within int.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Body(c.write), "\t" + c.line + "\r\n");
  }
}

TEST(XMLWriterTest, NumbersAndDatesUseTheGivenSeparators) {
  // Only the separators change; the E of the exponent and the digit rounding stay the same. For
  // example, currency 12345 becomes 1,2345.
  TXMLFormatSettings format;
  format.DecimalSeparator = ",";
  format.DateSeparator = "-";
  format.TimeSeparator = ".";
  const std::string body = Body(
      [](TXMLWriter& w) {
        w.WriteFloat("F", 2.25);
        w.WriteFloat("F", 1.5e-9);
        w.WriteSingle("S", 0.75f);
        w.WriteCurrency("C", {12345});
        w.WriteDate("D", 45000.5);
      },
      format);
  EXPECT_EQ(body,
            "\t<float name=\"F\">2,25</float>\r\n"
            "\t<float name=\"F\">1,5E-9</float>\r\n"
            "\t<single name=\"S\">0,75</single>\r\n"
            "\t<currency name=\"C\">1,2345</currency>\r\n"
            "\t<date name=\"D\">2023-03-15 12.00.00.000</date>\r\n");
}

TEST(XMLWriterTest, ContainersIndentTheirContent) {
  // Each Begin call indents its content by one more tab, and each End call writes the closing tag
  // back at its opener's indent. An empty object still gets separate open and close lines, and an
  // unnamed element has no name attribute.
  const std::string body = Body([](TXMLWriter& w) {
    w.BeginList("L");
    w.WriteInteger("Count", -5);
    w.BeginObject("Loc");
    w.WriteInteger({}, 1);
    w.EndObject();
    w.EndList();
    w.BeginObject({}, "TThing");
    w.EndObject();
  });
  EXPECT_EQ(body,
            "\t<list name=\"L\">\r\n"
            "\t\t<int32 name=\"Count\">-5</int32>\r\n"
            "\t\t<object name=\"Loc\">\r\n"
            "\t\t\t<int32>1</int32>\r\n"
            "\t\t</object>\r\n"
            "\t</list>\r\n"
            "\t<object class=\"TThing\">\r\n"
            "\t</object>\r\n");
}

TEST(XMLWriterTest, OnlyShortHarmlessTextIsWrittenPlain) {
  // The plain form is limited to 127 characters built from letters, digits and the listed
  // punctuation. Any other character, or a 128th one, switches to base64.
  const std::string letters127(127, 'x');
  struct Case {
    const char* what;
    std::string text;
    bool plain;
  };
  const Case cases[] = {
      {"127 letters", letters127, true},
      {"128 letters", letters127 + "y", false},
      {"every harmless character", "AZaz09!-./:;?@\\_", true},
      {"space", "a b", false},
      {"comma", "a,b", false},
      {"plus", "a+b", false},
      {"equals", "a=b", false},
      {"parenthesis", "f(x)", false},
      {"angle bracket", "<b", false},
      {"ampersand", "a&b", false},
      {"quote", "a\"b", false},
      {"apostrophe", "it's", false},
      {"hash", "#1", false},
      {"non-ASCII", "caf\xC3\xA9", false},
      {"line break", "a\r\nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size attribute counts UTF-16 code units: the five UTF-8 bytes of the non-ASCII case
    // count as 4. The base64 body still encodes the original UTF-8 bytes.
    const std::string size = std::to_string(Utf8ToUtf16(c.text).size());
    const std::string expected = c.plain
                                     ? "\t<widestring name=\"S\" size=\"" + size + "\">" + c.text + "</widestring>\r\n"
                                     : "\t<widestring name=\"S\" size=\"" + size + "\" encoding=\"base64\">\r\n" +
                                           Base64Lines(c.text) + "\r\n\t</widestring>\r\n";
    EXPECT_EQ(Body([&](TXMLWriter& w) { w.WriteString("S", c.text); }), expected);
  }
}

TEST(XMLWriterTest, StringElementsGiveTheirSize) {
  // An empty string becomes a self-closing element with size 0 and no encoding. WriteAnsiString
  // gives string elements, and WriteString and WriteWideString give widestring elements.
  const std::string body = Body([](TXMLWriter& w) {
    w.WriteString("Empty", "");
    w.WriteAnsiString("Empty", "");
    w.WriteAnsiString("Ansi", "caf\xE9");
    w.WriteAnsiString({}, "Main");
    // This one character lies outside the basic plane, so it takes two UTF-16 code units and size
    // is 2.
    w.WriteWideString("Wide", u"\U0001F600");
  });
  EXPECT_EQ(body,
            "\t<widestring name=\"Empty\" size=\"0\"/>\r\n"
            "\t<string name=\"Empty\" size=\"0\"/>\r\n"
            "\t<string name=\"Ansi\" size=\"4\" encoding=\"base64\">\r\nY2Fm6Q==\r\n\t</string>\r\n"
            "\t<string size=\"4\">Main</string>\r\n"
            "\t<widestring name=\"Wide\" size=\"2\" encoding=\"base64\">\r\n8J+YgA==\r\n\t</widestring>\r\n");
}

TEST(XMLWriterTest, DataIsBase64InLinesOf76) {
  // 57 bytes encode to exactly 76 characters, one full line with no line break before the closing
  // tag. A 58th byte starts a new line, and zero bytes give a self-closing element.
  const std::string bytes57(57, '\xFF');
  EXPECT_EQ(Body([&](TXMLWriter& w) { w.WriteData("Raw", bytes57.data(), 57); }),
            "\t<data name=\"Raw\" size=\"57\" encoding=\"base64\">\r\n" + std::string(76, '/') + "\r\n\t</data>\r\n");
  const std::string bytes58(58, '\xFF');
  EXPECT_EQ(Body([&](TXMLWriter& w) { w.WriteData(bytes58.data(), 58); }),
            "\t<data size=\"58\" encoding=\"base64\">\r\n" + std::string(76, '/') + "\r\n/w==\r\n\t</data>\r\n");
  EXPECT_EQ(Body([](TXMLWriter& w) { w.WriteData("Raw", "", 0); }), "\t<data name=\"Raw\" size=\"0\"/>\r\n");
}

TEST(Base64Test, EncodesTheStandardVectors) {
  // The last vector produces 62 and 63 in every position, which checks that '+' and '/' come from
  // the right alphabet slots.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xEF\xFF", "++//"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64Lines(bytes), text);
}

TEST(Base64Test, BreaksLinesOnlyWhereMoreFollows) {
  // The lengths sit on both sides of multiples of 57, where a 76-character line fills exactly, and
  // also test large inputs.
  for (size_t length : {0, 1, 2, 3, 56, 57, 58, 113, 114, 115, 171, 1000, 57 * 256, 57 * 256 + 1, 40000}) {
    SCOPED_TRACE(length);
    std::string bytes(length, '\0');
    // The bytes depend on both position and length, so a shifted or repeated group would not
    // decode to the same bytes.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 37 + length);
    const std::string text = Base64Lines(bytes);
    size_t start = 0;
    // Every line except the last must hold exactly 76 characters.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      EXPECT_EQ(end - start, 76u);
    }
    EXPECT_LE(text.size() - start, 76u);
    // Output never ends with a line break, and the last line is empty only when the input is
    // empty.
    EXPECT_EQ(text.size() - start == 0, length == 0);
    std::string joined;
    for (char c : text) {
      if (c != '\r' && c != '\n') joined += c;
    }
    // Padding always fills the last group to 4 characters.
    EXPECT_EQ(joined.size() % 4, 0u);
    EXPECT_EQ(DecodeBase64(joined), bytes);
  }
}

// The writer streams large data in pieces; the result must be the same as one pass.
TEST(XMLWriterTest, LargeDataMatchesOnePassEncoding) {
  // This size crosses 57 * 256 twice, and its 100-byte tail leaves one extra byte, so the output
  // ends in '==' padding after many full lines.
  std::string bytes(57 * 256 * 2 + 100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 5);
  EXPECT_EQ(Body([&](TXMLWriter& w) { w.WriteData("Raw", bytes.data(), bytes.size()); }),
            "\t<data name=\"Raw\" size=\"" + std::to_string(bytes.size()) + "\" encoding=\"base64\">\r\n" +
                Base64Lines(bytes) + "\r\n\t</data>\r\n");
}

// With a list still open, Finish throws EAssertionFailed and writes nothing more. The stream ends
// after the closed object, with no closing list or root tag.
TEST(XMLWriterTest, AnUnclosedContainerFailsTheFinish) {
  TMemoryStream stream;
  {
    TXMLWriter writer(stream);
    writer.BeginList("Open");
    writer.BeginObject("Open");
    writer.EndObject();
    try {
      writer.Finish();
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), "IndentLevel=1");
    }
  }
  EXPECT_EQ(stream.AsString(), kHeader + "\t<list name=\"Open\">\r\n\t\t<object name=\"Open\">\r\n\t\t</object>\r\n");
}

// Destroying a writer that still has a container open neither closes it nor throws. IndentLevel is
// 1 for root content and 2 inside one object.
TEST(XMLWriterTest, DestructionLeavesAnUnbalancedDocumentOpen) {
  TMemoryStream stream;
  {
    TXMLWriter writer(stream);
    writer.BeginObject("Open", "TThing");
    EXPECT_EQ(writer.IndentLevel(), 2);
  }
  EXPECT_EQ(stream.AsString(), kHeader + "\t<object name=\"Open\" class=\"TThing\">\r\n");
}

}  // namespace
}  // namespace quarvel
