/*
 * Decodes an INI file's bytes into UTF-8 lines and classifies each line once as a section header,
 * a key or other text. Lookups and edits then work from those classifications. The constructor
 * splits the text, keeping each line's own break. FindSection and FindKey find the first header
 * and key whose names match without regard to ASCII case. SetValue rewrites or inserts single
 * lines and reclassifies them, so every TLine's stored offsets match its Text. Text joins the
 * lines with their breaks, and Encode re-encodes that text, falling back to UTF-16LE when the read
 * encoding cannot give it back exactly.
 */
#include "ui/model/ini_document.h"

#include <algorithm>
#include <unordered_set>

#include "base/exceptions.h"
#include "base/strings.h"

namespace quarvel {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool AllAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Valid UTF-8 gives the same bytes back through UTF-16; any malformed sequence comes back as U+FFFD.
std::string SanitizedUtf8(std::string_view bytes) { return Utf16ToUtf8(Utf8ToUtf16(bytes)); }

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2 + 1);
  // Each unit is built from the low byte first; an odd final byte is handled below.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  if (bytes.size() % 2 != 0) units.push_back(u'\uFFFD');  // a dangling byte
  return Utf16ToUtf8(units);
}

std::string Utf8ToUtf16Le(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// A value must stay on its line.
std::string OneLine(std::string_view value) {
  std::string out(value);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

}  // namespace

std::string DecodeIniText(std::string_view bytes, TIniEncoding* encoding) {
  TIniEncoding found;
  std::string text;
  // The UTF-16LE mark is tested first. All-ASCII bytes fall through to the ANSI branch, so a
  // plain-ASCII file is kept as Ansi and written back that way.
  if (bytes.starts_with(kUtf16LeBom)) {
    found = TIniEncoding::Utf16Le;
    text = Utf16LeToUtf8(bytes.substr(kUtf16LeBom.size()));
  } else if (bytes.starts_with(kUtf8Bom)) {
    found = TIniEncoding::Utf8Bom;
    text = SanitizedUtf8(bytes.substr(kUtf8Bom.size()));
  } else if (!AllAscii(bytes) && IsValidUtf8(bytes)) {
    found = TIniEncoding::Utf8;
    text = bytes;
  } else {
    found = TIniEncoding::Ansi;
    text = AnsiToUtf8(bytes);
  }
  if (encoding != nullptr) *encoding = found;
  return text;
}

std::optional<std::string> EncodeIniText(std::string_view text, TIniEncoding encoding) {
  std::string bytes;
  switch (encoding) {
    case TIniEncoding::Ansi:
      bytes = Utf8ToAnsi(text);
      break;
    case TIniEncoding::Utf8:
      bytes = text;
      break;
    case TIniEncoding::Utf8Bom:
      bytes = std::string(kUtf8Bom) + std::string(text);
      break;
    case TIniEncoding::Utf16Le:
      bytes = std::string(kUtf16LeBom) + Utf8ToUtf16Le(text);
      break;
  }
  // The one test that covers characters the encoding lacks and bytes that another encoding would
  // claim on reading (ANSI text that happens to be valid UTF-8, or begins like a byte-order mark).
  TIniEncoding readBack;
  // Only the text is compared, not the encoding read back, so UTF-8 text that is all ASCII still
  // passes although it reads back as Ansi.
  if (DecodeIniText(bytes, &readBack) != text) return std::nullopt;
  return bytes;
}

TIniDocument::TIniDocument(std::string_view bytes) {
  // Size is checked before decoding, so oversized input is refused without being decoded.
  if (bytes.size() > kMaxBytes) {
    throw EBadData("INI file of " + std::to_string(bytes.size()) + " bytes, more than the " +
                   std::to_string(kMaxBytes) + " bytes a project file may have");
  }
  const std::string text = DecodeIniText(bytes, &encoding_);
  size_t breaks = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // CR LF counts as one break, and a lone CR or LF counts as one each: "a\r\nb\rc" has 2 breaks
    // and 3 lines.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++breaks;
  }
  // breaks + 1 is an upper bound on the line count: text ending in a break gives one line fewer,
  // because the loop adds no empty last line, and empty text gives none.
  if (breaks + 1 > kMaxLines) {
    throw EBadData("INI file of " + std::to_string(breaks + 1) + " lines, more than the " + std::to_string(kMaxLines) +
                   " lines a project file may have");
  }
  lines_.reserve(breaks + 1);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines_.push_back(MakeLine(text.substr(start), ""));
      break;
    }
    // CR and LF make one two-character break only when the LF comes right after the CR.
    const size_t breakLength = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    lines_.push_back(MakeLine(text.substr(start, end - start), text.substr(end, breakLength)));
    start = end + breakLength;
  }
}

const std::string& TIniDocument::NewLineBreak() const {
  static const std::string kCrLf = "\r\n";
  for (const TLine& line : lines_) {
    // New lines take the first break in the document; a document with no lines, or with one line
    // and no break, gets CR LF.
    if (!line.Break.empty()) return line.Break;
  }
  return kCrLf;
}

namespace {

// The name of a section header line, or nothing for other lines.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = TrimBlanks(line);
  if (!line.starts_with('[')) return std::nullopt;
  line.remove_prefix(1);
  // With no ']', the name runs to the end of the line; any text after ']' is ignored.
  return TrimBlanks(line.substr(0, line.find(']')));
}

// The name and raw value of a key line, or nothing for other lines.
std::optional<std::pair<std::string_view, std::string_view>> KeyLine(std::string_view line) {
  const std::string_view trimmed = TrimBlanks(line);
  // The ';' test uses the trimmed text while '=' is searched for in the whole line; the name may
  // be empty, as in "=x".
  if (trimmed.starts_with(';')) return std::nullopt;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return std::pair{TrimBlanks(line.substr(0, equals)), TrimBlanks(line.substr(equals + 1))};
}

uint32_t OffsetIn(std::string_view whole, std::string_view part) {
  // part must be a view into whole, and SectionName and KeyLine return views into the text they
  // were given.
  return static_cast<uint32_t>(part.data() - whole.data());
}

std::string Unquoted(std::string_view value) {
  // "'a'" gives a, while "\"a'" and a lone quote keep their quotes.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

TIniDocument::TLine TIniDocument::MakeLine(std::string text, std::string lineBreak) {
  TLine line{std::move(text), std::move(lineBreak)};
  Classify(line);
  return line;
}

void TIniDocument::Classify(TLine& line) {
  const std::string_view text = line.Text;
  line.Kind = TLine::TKind::Other;
  // Every field is reset first, so a line that was a key and is now other text keeps no stale
  // offsets.
  line.NameAt = line.NameSize = line.ValueAt = line.ValueSize = 0;
  if (const auto name = SectionName(text)) {
    line.Kind = TLine::TKind::Section;
    line.NameAt = OffsetIn(text, *name);
    line.NameSize = static_cast<uint32_t>(name->size());
  } else if (const auto keyLine = KeyLine(text)) {
    line.Kind = TLine::TKind::Key;
    line.NameAt = OffsetIn(text, keyLine->first);
    line.NameSize = static_cast<uint32_t>(keyLine->first.size());
    line.ValueAt = OffsetIn(text, keyLine->second);
    line.ValueSize = static_cast<uint32_t>(keyLine->second.size());
  }
}

std::optional<TIniDocument::TRange> TIniDocument::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].Kind != TLine::TKind::Section || !SameTextAscii(lines_[i].Name(), section)) continue;
    size_t end = i + 1;
    while (end < lines_.size() && lines_[end].Kind != TLine::TKind::Section) ++end;
    // Begin is the line after the header and End is the next header or the end of the document, so
    // blank and comment lines up to End are in the range.
    return TRange{i, i + 1, end};
  }
  return std::nullopt;
}

std::optional<size_t> TIniDocument::FindKey(const TRange& range, std::string_view key) const {
  for (size_t i = range.Begin; i < range.End; ++i) {
    if (lines_[i].Kind == TLine::TKind::Key && SameTextAscii(lines_[i].Name(), key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> TIniDocument::Value(std::string_view section, std::string_view key) const {
  const auto range = FindSection(section);
  if (!range) return std::nullopt;
  const auto line = FindKey(*range, key);
  if (!line) return std::nullopt;
  return Unquoted(lines_[*line].RawValue());
}

void TIniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  // These checks refuse names that the reader would not parse back as given: a ']' would end the
  // section name, a '=' would end the key name, a leading '[' or ';' would make a header or a
  // comment, and outer blanks would be trimmed.
  Check(!section.empty() && section.find_first_of("]\r\n") == std::string_view::npos, "INI section name unusable");
  Check(!key.empty() && key.find_first_of("=\r\n") == std::string_view::npos && key.front() != '[' &&
            key.front() != ';' && TrimBlanks(key) == key,
        "INI key name unusable");
  // The value is first made valid UTF-8, then kept on one line.
  const std::string written = OneLine(SanitizedUtf8(value));
  const auto range = FindSection(section);
  if (range) {
    if (const auto line = FindKey(*range, key)) {
      std::string& text = lines_[*line].Text;
      // Everything up to and including the first '=' is kept, so "Name = old" becomes "Name =new"
      // with the name as written.
      text = std::string(text, 0, text.find('=') + 1) + written;
      Classify(lines_[*line]);
      return;
    }
  }
  // Only the last line can lack a break: a line added after it takes over that lack.
  auto insertLine = [this](size_t at, std::string text) {
    std::string lineBreak = NewLineBreak();
    // If the line before the insertion point has no break, it takes the new break and the inserted
    // line gets the empty one, so the document still ends without a break.
    if (at > 0 && lines_[at - 1].Break.empty()) std::swap(lines_[at - 1].Break, lineBreak);
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(at), MakeLine(std::move(text), std::move(lineBreak)));
  };
  const std::string keyLine = std::string(key) + "=" + written;
  if (range) {
    size_t at = range->End;
    while (at > range->Begin && TrimBlanks(lines_[at - 1].Text).empty()) --at;
    insertLine(at, keyLine);
    return;
  }
  // A missing section is appended as a header line followed by the key line.
  insertLine(lines_.size(), "[" + std::string(section) + "]");
  insertLine(lines_.size(), keyLine);
}

std::vector<std::string> TIniDocument::Sections() const {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const TLine& line : lines_) {
    // seen holds the names upper-cased, so later names that differ only in case are skipped and
    // the first spelling is returned.
    if (line.Kind == TLine::TKind::Section && seen.insert(AsciiUpper(line.Name())).second)
      names.emplace_back(line.Name());
  }
  return names;
}

std::vector<std::string> TIniDocument::Keys(std::string_view section) const {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  const auto range = FindSection(section);
  if (!range) return names;
  for (size_t i = range->Begin; i < range->End; ++i) {
    const TLine& line = lines_[i];
    if (line.Kind == TLine::TKind::Key && seen.insert(AsciiUpper(line.Name())).second) names.emplace_back(line.Name());
  }
  return names;
}

std::string TIniDocument::Text() const {
  std::string text;
  for (const TLine& line : lines_) text += line.Text + line.Break;
  return text;
}

std::string TIniDocument::Encode() const {
  // Lines can outnumber kMaxLines only through lines added by SetValue; the size in bytes is
  // checked after encoding.
  if (lines_.size() > kMaxLines) throw EBadData("INI file of more than " + std::to_string(kMaxLines) + " lines");
  const std::string text = Text();
  std::optional<std::string> bytes = EncodeIniText(text, encoding_);
  // When the read encoding cannot give the text back exactly, UTF-16LE with its byte-order mark is
  // tried.
  if (!bytes) bytes = EncodeIniText(text, TIniEncoding::Utf16Le);
  if (bytes->size() > kMaxBytes) throw EBadData("INI file of more than " + std::to_string(kMaxBytes) + " bytes");
  return std::move(*bytes);
}

}  // namespace quarvel
