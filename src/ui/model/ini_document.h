// An INI text file held as its lines, read the way the system's profile-string functions read one
// and written back with only the changed lines touched: other keys, sections, comments, blank lines,
// line breaks and order stay as they were. Project files are such files.
//
// Reading:
// - The bytes are text in one of four encodings: UTF-16LE after the byte-order mark FF FE, UTF-8
//   after EF BB BF, UTF-8 without a mark when the bytes are valid UTF-8 and not all ASCII, and
//   otherwise the system ANSI code page. Damaged UTF-16 or UTF-8 reads with U+FFFD in place of the
//   damage; nothing is refused but size (below).
// - Lines end at CR LF, LF or CR. A line whose first non-blank character is '[' opens a section
//   named by the text up to the first ']' (or the end of the line), trimmed. A line of a section
//   that holds '=' and does not start with ';' is a key: its name is the text before the first '=',
//   its value the text after it, both trimmed of blanks and tabs; a value of two characters or more
//   that begins and ends with the same quote, double or single, loses that one pair. Lines before
//   the first section belong to no section.
// - Section and key names are compared without regard to ASCII letter case; of several sections
//   or keys of the same name, the first one counts.
//
// Writing: SetValue replaces the value of the key's line (keeping its name as written), or adds a
// "name=value" line after the last non-blank line of the section, or adds the section with the key
// at the end. New lines take the document's first line break (CR LF for a document without one);
// a document that ends without a line break still does. A value is written as given, except that line breaks in it
// become blanks (a value is one line). Encode gives the bytes in the encoding the document was read in, when that
// encoding can say the text exactly and reads back as the same text; otherwise in UTF-16LE with its byte-order mark. A
// new document is written in the ANSI code page under the same condition.
//
// Hostile input: documents of more than kMaxBytes bytes or kMaxLines lines are refused with
// EBadData before anything is kept, and Encode refuses to give bytes the reader would refuse;
// every operation is linear in the document's size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

enum class TIniEncoding { Ansi, Utf8, Utf8Bom, Utf16Le };

class TIniDocument {
 public:
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
  static constexpr size_t kMaxLines = 200000;

  // An empty document (ANSI, CR LF line breaks).
  TIniDocument() = default;
  // Reads bytes; raises EBadData when they exceed the bounds above.
  explicit TIniDocument(std::string_view bytes);

  TIniEncoding Encoding() const { return encoding_; }

  // The value of a key as the system's reader gives it, or nothing when the section or the key is
  // missing.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  // Sets the value of a key (UTF-8), adding the key or the section when missing.
  void SetValue(std::string_view section, std::string_view key, std::string_view value);

  // The section names, and the key names of a section, in file order (first occurrences only).
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  // The whole document as text (UTF-8) and as bytes.
  std::string Text() const;
  std::string Encode() const;

 private:
  // A line with what it is, read once when its text is set: lookups compare names only.
  struct TLine {
    std::string Text;   // without its line break
    std::string Break;  // "\r\n", "\n", "\r" or "" (the last line)
    enum class TKind : uint8_t { Other, Section, Key } Kind = TKind::Other;
    // Section: the name; Key: the key's name and its raw value. Offsets into Text.
    uint32_t NameAt = 0, NameSize = 0, ValueAt = 0, ValueSize = 0;
    std::string_view Name() const { return std::string_view(Text).substr(NameAt, NameSize); }
    std::string_view RawValue() const { return std::string_view(Text).substr(ValueAt, ValueSize); }
  };
  static TLine MakeLine(std::string text, std::string lineBreak);
  static void Classify(TLine& line);
  // The half-open line range of the first section of that name (header excluded): nothing when
  // the section is missing.
  struct TRange {
    size_t Header, Begin, End;
  };
  std::optional<TRange> FindSection(std::string_view section) const;
  std::optional<size_t> FindKey(const TRange& range, std::string_view key) const;
  const std::string& NewLineBreak() const;

  std::vector<TLine> lines_;
  TIniEncoding encoding_ = TIniEncoding::Ansi;
};

// The text of bytes in the encodings above, with the encoding found.
std::string DecodeIniText(std::string_view bytes, TIniEncoding* encoding);
// The bytes of text in an encoding; nothing when the encoding cannot say the text exactly or its
// bytes would read back as a different text.
std::optional<std::string> EncodeIniText(std::string_view text, TIniEncoding encoding);

}  // namespace quarvel
