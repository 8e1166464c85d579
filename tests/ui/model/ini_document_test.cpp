/*
 * Checks TIniDocument, which detects one of four encodings from raw bytes, answers Value, Sections
 * and Keys lookups, edits with SetValue and hands back Text and Encode. Most tests make the same
 * round trip: construct from bytes, query or change, Encode, then read the output into a second
 * document. That way what is written is judged by how it reads back. The cases cover the reading
 * rules, where edits land in the text, when the file is upgraded to UTF-16LE, how damaged text is
 * replaced, and the byte and line limits.
 */
#include "ui/model/ini_document.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "test_support.h"

namespace quarvel {
namespace {

// Builds UTF-16LE input: the FF FE byte-order mark, then each code unit low byte first, so the
// document must find the encoding from the mark alone.
std::string Utf16Le(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    // c & 0xFF before c >> 8 gives little-endian order; for u'A' (0x0041) the bytes pushed are
    // 0x41 then 0x00.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST(IniDocument, ReadsTheFourEncodingsAndWritesBackInTheSameOne) {
  struct Case {
    const char* what;
    std::string bytes;
    TIniEncoding encoding;
  } cases[] = {
      {"ANSI", "[S]\r\nName=Caf\xE9 \x80\r\n", TIniEncoding::Ansi},
      {"UTF-8", "[S]\r\nName=Caf\xC3\xA9 \xE2\x82\xAC\r\n", TIniEncoding::Utf8},
      {"UTF-8 with its mark", "\xEF\xBB\xBF[S]\r\nName=Caf\xC3\xA9 \xE2\x82\xAC\r\n", TIniEncoding::Utf8Bom},
      {"UTF-16LE", Utf16Le(u"[S]\r\nName=Caf\u00E9 \u20AC\r\n"), TIniEncoding::Utf16Le},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case holds the same text in its own encoding, so the same expected string for each
    // shows that Value always answers in UTF-8.
    TIniDocument document(c.bytes);
    EXPECT_EQ(document.Encoding(), c.encoding);
    EXPECT_EQ(document.Value("S", "Name"), "Caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(document.Encode(), c.bytes);  // untouched, byte for byte

    document.SetValue("S", "Other", "\xC3\xA0");  // "à", which every one of them can say
    const std::string written = document.Encode();
    // Reading the output again must find the original encoding, so adding a value the encoding can
    // hold must not switch the file to another one.
    TIniDocument again(written);
    EXPECT_EQ(again.Encoding(), c.encoding);
    EXPECT_EQ(again.Value("S", "Other"), "\xC3\xA0");
    EXPECT_EQ(again.Value("S", "Name"), "Caf\xC3\xA9 \xE2\x82\xAC");
  }
}

TEST(IniDocument, ReadsKeysAsTheSystemReaderDoes) {
  // Mixes CR LF, a lone LF and a lone CR as line ends, and adds a key before any section,
  // commented lines, quoted values and a section name repeated in another case.
  const TIniDocument document(
      "Orphan=before any section\r\n"
      "; a comment\r\n"
      "[tmainform]\r\n"
      "  Plain =  padded value \t\r\n"
      "Quoted=\"  kept blanks  \"\r\n"
      "Single='x'\r\n"
      "Twice=\"\"a\"\"\r\n"
      "Unbalanced=\"a'\r\n"
      "Lone=\"\r\n"
      ";Commented=1\r\n"
      "NoEquals\r\n"
      "first=1\r\n"
      "FIRST=2\r\n"
      "Empty=\r\n"
      "[Other]\n"
      "Plain=other section\r"
      "[TMAINFORM]\r\n"
      "Late=second section of the same name\r\n"
      "[  Spaced  \r\n"
      "Key=no closing bracket\r\n");
  // A nullopt value means the lookup must find no key; section and key names are matched without
  // regard to case.
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"TMainForm", "plain", "padded value"},
      {"TMainForm", "Quoted", "  kept blanks  "},
      {"TMainForm", "Single", "x"},
      {"TMainForm", "Twice", "\"a\""},
      {"TMainForm", "Unbalanced", "\"a'"},
      {"TMainForm", "Lone", "\""},
      {"TMainForm", "First", "1"},
      {"TMainForm", "Empty", ""},
      {"TMainForm", "Commented", std::nullopt},
      {"TMainForm", ";Commented", std::nullopt},
      {"TMainForm", "NoEquals", std::nullopt},
      {"TMainForm", "Late", std::nullopt},  // only the first section of a name counts
      {"TMainForm", "Orphan", std::nullopt},
      {"Other", "Plain", "other section"},  // after a lone CR
      {"Spaced", "Key", "no closing bracket"},
      {"Missing", "Key", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(document.Value(c.section, c.key), c.value);
  }
  // Sections lists each name once, spelled as first written, and trims the header that has no
  // closing bracket to its name.
  EXPECT_EQ(document.Sections(), (std::vector<std::string>{"tmainform", "Other", "Spaced"}));
  // Keys reports the first section only, with the first spelling of a repeated key, and leaves out
  // commented lines and the line without '='.
  EXPECT_EQ(document.Keys("TMainForm"),
            (std::vector<std::string>{"Plain", "Quoted", "Single", "Twice", "Unbalanced", "Lone", "first", "Empty"}));
}

TEST(IniDocument, UpdatesInPlaceAndKeepsEverythingElse) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"a key is replaced where it is, its name as written",
       "; head\r\n[A]\r\nx=1\r\n key = old \r\ny=2\r\n\r\n[B]\r\nkey=b\r\n",
       "; head\r\n[A]\r\nx=1\r\n key =new\r\ny=2\r\n\r\n[B]\r\nkey=b\r\n"},
      {"a new key follows the section's last line, before its blank lines",
       "[A]\r\nx=1\r\n; note\r\n\r\n\r\n[B]\r\ny=2\r\n", "[A]\r\nx=1\r\n; note\r\nkey=new\r\n\r\n\r\n[B]\r\ny=2\r\n"},
      {"a new section goes at the end; LF files stay LF", "[B]\ny=2\n", "[B]\ny=2\n[A]\nkey=new\n"},
      {"a file that ends without a break still does", "[A]\nx=1", "[A]\nx=1\nkey=new"},
      {"an empty document gets the section", "", "[A]\r\nkey=new\r\n"},
      {"only the first of two sections changes", "[a]\r\n[A]\r\nkey=1\r\n", "[a]\r\nkey=new\r\n[A]\r\nkey=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIniDocument document(c.before);
    // For an existing key only the text after '=' is rewritten, so " key = old " becomes " key
    // =new" with the name and its spaces kept.
    document.SetValue("A", "key", "new");
    // Text gives the decoded lines, so the layout is checked apart from the encoding that Encode
    // adds.
    EXPECT_EQ(document.Text(), c.after);
    EXPECT_EQ(TIniDocument(document.Encode()).Value("A", "key"), "new");
  }
}

TEST(IniDocument, AValueStaysOnItsLine) {
  TIniDocument document("[A]\r\nnext=1\r\n");
  // An INI value cannot span lines; by the expected result each CR and each LF becomes one space,
  // so the CR LF pair gives two spaces.
  document.SetValue("A", "key", "one\r\ntwo\nthree");
  const TIniDocument again(document.Encode());
  EXPECT_EQ(again.Value("A", "key"), "one  two three");
  // The following key must still read as before, which shows the breaks did not start new lines.
  EXPECT_EQ(again.Value("A", "next"), "1");
}

TEST(IniDocument, TextTheEncodingCannotSayTurnsTheFileIntoUtf16) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string value;
    TIniEncoding written;
  } cases[] = {
      {"ANSI keeps what the code page has", "[A]\r\n", "\xE2\x82\xAC \xC3\xA9", TIniEncoding::Ansi},
      {"ANSI without Japanese", "[A]\r\n", "\xE6\x97\xA5\xE6\x9C\xAC", TIniEncoding::Utf16Le},
      // "Ã©" in Windows-1252 is the UTF-8 of "é": written so, the file would read back differently.
      {"ANSI bytes that would read as UTF-8", "[A]\r\n", "\xC3\x83\xC2\xA9", TIniEncoding::Utf16Le},
      {"UTF-8 says everything", "[A]\r\nb=\xC3\xA9\r\n", "\xE6\x97\xA5", TIniEncoding::Utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIniDocument document(c.bytes);
    // Each value is chosen to test whether the document's current encoding can hold it; the
    // re-read encoding shows whether SetValue kept that encoding or moved the file to UTF-16LE.
    document.SetValue("A", "key", c.value);
    const TIniDocument again(document.Encode());
    EXPECT_EQ(again.Encoding(), c.written);
    EXPECT_EQ(again.Value("A", "key"), c.value);
  }
}

TEST(IniDocument, DamagedTextReadsWithReplacementsAndWritesBackStably) {
  const std::string cases[] = {
      Utf16Le(u"[A]\nk=") + std::string("\x00\xD8\n\x00", 4),  // an unpaired surrogate
      Utf16Le(u"[A]\nk=") + "v",                               // a dangling byte
      "\xEF\xBB\xBF[A]\nk=\xC3\n",                             // a cut UTF-8 sequence after the mark
  };
  for (const std::string& bytes : cases) {
    TIniDocument document(bytes);
    const std::optional<std::string> value = document.Value("A", "k");
    ASSERT_TRUE(value.has_value());
    // Damaged input is not refused: the value must hold the replacement-character sequence where
    // the bad units were.
    EXPECT_NE(value->find("\xEF\xBF\xBD"), std::string::npos);
    document.SetValue("A", "other", "x");
    const TIniDocument again(document.Encode());
    // Writing the replacement back and reading it again gives the same value, so one more save
    // changes nothing further.
    EXPECT_EQ(again.Value("A", "k"), value);
  }
}

TEST(IniDocument, RefusesDocumentsBeyondItsBounds) {
  EXPECT_THROW(TIniDocument(std::string(TIniDocument::kMaxBytes + 1, 'x')), EBadData);
  // The line limit falls between kMaxLines - 1 and kMaxLines line breaks.
  EXPECT_THROW(TIniDocument(std::string(TIniDocument::kMaxLines, '\n')), EBadData);
  EXPECT_NO_THROW(TIniDocument(std::string(TIniDocument::kMaxLines - 1, '\n')));
  // Lone CRs count as lines too, CR LF as one.
  EXPECT_THROW(TIniDocument(std::string(TIniDocument::kMaxLines, '\r')), EBadData);
  std::string crlf;
  // i + 1 < kMaxLines yields kMaxLines - 1 CR LF pairs, the count that passed with LF, so each
  // pair counts as one break.
  for (size_t i = 0; i + 1 < TIniDocument::kMaxLines; ++i) crlf += "\r\n";
  EXPECT_NO_THROW(TIniDocument{crlf});
}

}  // namespace
}  // namespace quarvel
