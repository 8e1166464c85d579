/*
 * Checks the texts of the support mail: accent stripping, percent encoding, the mailto address and
 * the compose argument for a mail program. It also checks how the mail program is taken from an
 * association command and sorted into a kind. One awkward message, holding quotes, separators,
 * percent signs, line breaks, a tab, backslashes and accents, is fed through every builder. The
 * compose argument is split back both by the test's own splitter and, on Windows, by
 * CommandLineToArgvW, and each must return exactly two arguments.
 */
#include "services/mail_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "base/strings.h"
#endif

namespace quarvel {
namespace {

// The arguments after the program name of a command line, by the rules of CommandLineToArgvW:
// blanks and tabs separate arguments outside quotes; 2n backslashes before a quote give n and the
// quote opens or closes a quoted part, 2n+1 give n and a literal quote; other backslashes are
// literal.
std::vector<std::string> SplitArguments(const std::string& line) {
  std::vector<std::string> arguments;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Runs of blanks between arguments are skipped. Trailing blanks end the loop without adding an
    // argument.
    if (i >= line.size()) break;
    std::string argument;
    bool quoted = false;
    // Inside quotes, blanks belong to the argument, and a closing quote does not end it: a"b c"d
    // reads as the single argument ab cd.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t count = 0;
        while (i < line.size() && line[i] == '\\') ++count, ++i;
        if (i < line.size() && line[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote, and the quote is
          // consumed. Two backslashes give one, and the quote is left for the toggle below.
          argument.append(count / 2, '\\');
          if (count % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(count, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      argument += line[i++];
    }
    // An argument made only of quotes, such as "", is still pushed, as an empty string.
    arguments.push_back(argument);
  }
  return arguments;
}

// Only digits and uppercase A to F count as hex; anything else gives -1, so a lowercase escape
// fails the decode below.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each %XY into the byte 16 * X + Y, so %C3 gives 12 * 16 + 3 = 195. A truncated or non-hex
// escape records a test failure.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      EXPECT_LE(i + 2, text.size() - 1) << text;
      const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      EXPECT_GE(high, 0) << text.substr(i);
      EXPECT_GE(low, 0) << text.substr(i);
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A message with every character that broke the mail texts before: parameter and fragment
// separators, percent signs, both quotes, line breaks, a tab, backslashes and accents.
const std::string kClass = "EÉrreur&Co";
const std::string kMessage = "50% of \"a&b=c\" ?x#y\r\nligne 2 \\\" été naïf Ø\ttab\\";
const std::string kReport = "C:\\Users\\José D\\AppData\\Local\\Temp\\report.xml";

TEST(MailTexts, StripAccents) {
  struct Case {
    std::string Text, Expected;
  };
  // Accented Latin-1 letters written in UTF-8 lose their accents. Letters with no plain base,
  // other symbols, characters beyond Latin-1 and a lone lead byte all pass through unchanged.
  const Case cases[] = {
      {"ÀÁÂÃÄÅ Ç ÈÉÊË ÌÍÎÏ Ñ ÒÓÔÕÖØ ÙÚÛÜ Ý", "AAAAAA C EEEE IIII N OOOOOO UUUU Y"},
      {"àáâãäå ç èéêë ìíîï ñ òóôõöø ùúûü ýÿ", "aaaaaa c eeee iiii n oooooo uuuu yy"},
      {"Æ Ð × Þ ß æ ð ÷ þ", "Æ Ð × Þ ß æ ð ÷ þ"},
      {"plain & 100%", "plain & 100%"},
      {"€ “quoted” Ā", "€ “quoted” Ā"},
      {"\xC3", "\xC3"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripAccents(c.Text), c.Expected) << c.Text;
}

TEST(MailTexts, MailtoAddressIsEncodedThroughout) {
  const std::string address = MailtoAddress(kDefaultSupportAddress, kClass, kMessage, kReport);
  ASSERT_EQ(address.rfind("mailto:support@ostrabel.example?subject=", 0), 0u) << address;
  // Nothing of the texts may add a separator: one "?", two "&", no "#", no blank or control
  // character, and every "%" starts an escape.
  const std::string query = address.substr(address.find('?') + 1);
  EXPECT_EQ(query.find('?'), std::string::npos);
  EXPECT_EQ(address.find('#'), std::string::npos);
  size_t ampersands = 0;
  for (char c : address) {
    // Every byte must be printable ASCII from 33 to 126, so blanks, control characters and raw
    // UTF-8 bytes all fail.
    EXPECT_GT(static_cast<unsigned char>(c), 32) << address;
    EXPECT_LT(static_cast<unsigned char>(c), 127) << address;
    if (c == '&') ++ampersands;
  }
  EXPECT_EQ(ampersands, 2u);

  // Splitting at & must give the subject, body and attachment fields. The last field is kept when
  // find returns npos, because substr up to npos takes the rest.
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t end = query.find('&', start);
    fields.push_back(query.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].rfind("subject=", 0), 0u);
  EXPECT_EQ(fields[1].rfind("body=", 0), 0u);
  EXPECT_EQ(fields[2].rfind("attachment=", 0), 0u);
  // The subject keeps the & of the class name but loses its accent: EÉrreur&Co becomes EErreur&Co.
  EXPECT_EQ(PercentDecode(fields[0].substr(8)), "ERR : EErreur&Co");
  // Only the message loses its accents. The fixed text keeps é and è, and the report path keeps
  // José.
  EXPECT_EQ(PercentDecode(fields[1].substr(5)),
            "**Saisissez ici vos details sur le contexte de l'erreur**\r\n\r\n"
            "**Vérifiez que la pièce jointe " +
                kReport +
                " est bien présente**\r\n\r\nMessage de l'erreur : \r\n"
                "50% of \"a&b=c\" ?x#y\r\nligne 2 \\\" ete naif O\ttab\\");
  EXPECT_EQ(PercentDecode(fields[2].substr(11)), "\"" + kReport + "\"");
  // Line breaks appear as the usual escapes.
  EXPECT_NE(fields[1].find("%0D%0A%0D%0AMessage"), std::string::npos);
}

TEST(MailTexts, PercentEncode) {
  // Unreserved characters stay as they are. Every other byte, including each byte of a UTF-8 é,
  // becomes an uppercase %XX. The optional second argument lists extra characters to keep, here @.
  EXPECT_EQ(PercentEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(PercentEncode("a b&c%d\xC3\xA9"), "a%20b%26c%25d%C3%A9");
  EXPECT_EQ(PercentEncode("x@y?z", "@"), "x@y%3Fz");
  EXPECT_EQ(PercentEncode(""), "");
}

TEST(MailTexts, ThunderbirdArgumentIsReadBackWhole) {
  const std::string value = ThunderbirdComposeValue(kDefaultSupportAddress, kClass, kMessage, kReport);
  EXPECT_EQ(value,
            "to=support@ostrabel.example,subject=\"ERR : EErreur&Co\","
            "body=\"**Saisissez ici vos details sur le contexte de l'erreur**\r\n\r\nMessage de l'erreur : \r\n"
            "50% of ''a&b=c'' ?x#y\r\nligne 2 \\'' ete naif O\ttab\\\","
            "attachment=\"file:///" +
                kReport + "\"");
  // The whole argument must split back into -compose and the unchanged value, even though the
  // value holds blanks, line breaks, a tab and a backslash just before a quote.
  const std::string parameters = ThunderbirdComposeArgument(kDefaultSupportAddress, kClass, kMessage, kReport);
  EXPECT_EQ(SplitArguments(parameters), (std::vector<std::string>{"-compose", value}));
#ifdef _WIN32
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(Widen("thunderbird.exe " + parameters).c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  std::vector<std::string> back;
  // Index 0 is the program name put in front above, so it is skipped.
  for (int i = 1; i < count; ++i) back.push_back(Narrow(parsed[i]));
  LocalFree(parsed);
  EXPECT_EQ(back, (std::vector<std::string>{"-compose", value}));
#endif
}

TEST(MailTexts, SplitterFollowsTheSystemRules) {
  // The test's own splitter, checked on the cases that matter for the argument above.
  EXPECT_EQ(SplitArguments("a  \"b c\" d\\\\\"e f\" \\\"g \"h\\\\\" x\\y"),
            (std::vector<std::string>{"a", "b c", "d\\e f", "\"g", "h\\", "x\\y"}));
  // Blanks after an empty quoted argument add nothing, so the result is a single empty argument.
  EXPECT_EQ(SplitArguments("\"\" \t"), (std::vector<std::string>{""}));
}

TEST(MailTexts, MailProgramFromCommand) {
  struct Case {
    std::string Command, Program;
  };
  // A leading quote takes the program up to a quote followed by a blank or the end, so inner
  // quotes survive. Without one, the program ends at the first blank. Variables are left as
  // written, and an unclosed quote keeps the rest of the text.
  const Case cases[] = {
      {"\"C:\\Program Files\\Mozilla Thunderbird\\thunderbird.exe\" -osint -compose \"%1\"",
       "C:\\Program Files\\Mozilla Thunderbird\\thunderbird.exe"},
      {"C:\\PROGRA~1\\OUTLOO~1\\OUTLOOK.EXE -c IPM.Note /m \"%1\"", "C:\\PROGRA~1\\OUTLOO~1\\OUTLOOK.EXE"},
      {"\"C:\\Apps\\Mail.exe\"", "C:\\Apps\\Mail.exe"},
      {"\"C:\\Apps\\Odd \"quote\".exe\" %1", "C:\\Apps\\Odd \"quote\".exe"},
      {"rundll32.exe", "rundll32.exe"},
      {"%SystemRoot%\\system32\\mail.exe %1", "%SystemRoot%\\system32\\mail.exe"},
      {"", ""},
      {"\"unterminated", "unterminated"},
  };
  for (const Case& c : cases) EXPECT_EQ(MailProgramFromCommand(c.Command), c.Program) << c.Command;

  // The kind goes by the file name regardless of case. Two names take a compose argument and two
  // are driven by keystrokes. Anything else, including a known name with another extension or an
  // empty path, gets the plain mailto address.
  EXPECT_EQ(MailProgramKind("c:\\program files\\mozilla thunderbird\\thunderbird.exe"), TMailProgramKind::Compose);
  EXPECT_EQ(MailProgramKind("C:\\Mozilla\\MOZILLA.EXE"), TMailProgramKind::Compose);
  EXPECT_EQ(MailProgramKind("c:\\office\\outlook.exe"), TMailProgramKind::Keystrokes);
  EXPECT_EQ(MailProgramKind("c:\\oe\\msimn.exe"), TMailProgramKind::Keystrokes);
  EXPECT_EQ(MailProgramKind("c:\\apps\\thunderbird.com"), TMailProgramKind::Address);
  EXPECT_EQ(MailProgramKind(""), TMailProgramKind::Address);
}

}  // namespace
}  // namespace quarvel
