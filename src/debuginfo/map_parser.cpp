#include "debuginfo/map_parser.h"

#include <initializer_list>
#include <string_view>

#include "base/cursor.h"
#include "base/strings.h"

namespace quarvel {
namespace {

constexpr int kEnd = -1;

// Character classes of the text, looked up once per byte: the parser tests every byte it passes.
enum : uint8_t { kWhite = 1, kLineEnd = 2, kDigit = 4, kHex = 8 };

struct TCharClasses {
  uint8_t Class[257] = {};  // indexed by byte + 1, so that kEnd has no class
  uint8_t HexValue[256] = {};
  constexpr TCharClasses() {
    for (int c = 9; c <= 13; ++c) Class[c + 1] |= kWhite;
    Class[' ' + 1] |= kWhite;
    Class[10 + 1] |= kLineEnd;
    Class[13 + 1] |= kLineEnd;
    for (int c = '0'; c <= '9'; ++c) {
      Class[c + 1] |= kDigit | kHex;
      HexValue[c] = static_cast<uint8_t>(c - '0');
    }
    for (int c = 0; c < 6; ++c) {
      Class['A' + c + 1] |= kHex;
      Class['a' + c + 1] |= kHex;
      HexValue['A' + c] = HexValue['a' + c] = static_cast<uint8_t>(10 + c);
    }
  }
};
constexpr TCharClasses kChars;

bool Is(int c, uint8_t what) { return (kChars.Class[c + 1] & what) != 0; }
bool IsWhite(int c) { return Is(c, kWhite); }
bool IsLineEnd(int c) { return Is(c, kLineEnd); }
bool IsDigit(int c) { return Is(c, kDigit); }

std::string_view AsText(const TByteCursor& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// Does line hold every word, each first found after the one before it?
bool HeaderMatches(std::string_view line, std::initializer_list<std::string_view> words) {
  size_t previous = std::string_view::npos;
  for (std::string_view word : words) {
    const size_t at = line.find(word);
    if (at == std::string_view::npos) return false;
    if (previous != std::string_view::npos && at <= previous) return false;
    previous = at;
  }
  return true;
}

std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The lexical steps of the parser over the whole text. Every step stops at the end of the text.
class TMapLexer {
 public:
  explicit TMapLexer(std::span<const uint8_t> text) : cursor_(text) {}

  size_t Position() const { return cursor_.Position(); }
  bool AtEnd() const { return cursor_.AtEnd(); }
  int Current() const {
    uint8_t b;
    return cursor_.Peek(b) ? b : kEnd;
  }
  void Advance() { cursor_.Skip(1); }
  bool DigitHere() const { return IsDigit(Current()); }

  void SkipWhiteSpace() {
    while (IsWhite(Current())) Advance();
  }
  // To the next line end, then over white space: blank lines and leading blanks go too.
  void SkipToNextLine() {
    for (int c = Current(); c != kEnd && !IsLineEnd(c); c = Current()) Advance();
    SkipWhiteSpace();
  }

  // Digits 0-9, A-F, a-f, then an "H" or "h" that ends the number is consumed. Wraps at 2^32.
  uint32_t HexValue() {
    uint32_t value = 0;
    for (int c = Current(); Is(c, kHex); c = Current()) {
      value = value * 16 + kChars.HexValue[c];
      Advance();
    }
    if (Current() == 'H' || Current() == 'h') Advance();
    return value;
  }
  uint32_t DecimalValue() {
    uint32_t value = 0;
    for (int c = Current(); IsDigit(c); c = Current()) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      Advance();
    }
    return value;
  }
  // segment[:offset]; the offset is 0 when no ":" follows the segment.
  TMapAddress Address() {
    TMapAddress a;
    a.Segment = static_cast<uint16_t>(HexValue());
    if (Current() == ':') {
      Advance();
      a.Offset = HexValue();
    }
    return a;
  }
  // Skips white space and the token after it; answers where the token starts.
  size_t Token() {
    SkipWhiteSpace();
    const size_t start = Position();
    for (int c = Current(); c != kEnd && !IsWhite(c); c = Current()) Advance();
    return start;
  }
  // Advances to just after the next "X=".
  void FindParameter(char x) {
    while (!AtEnd()) {
      const int c = Current();
      Advance();
      if (c == x && Current() == '=') {
        Advance();
        return;
      }
    }
  }
  bool StartsWith(std::string_view s) const {
    return cursor_.Remaining() >= s.size() && AsText(cursor_.Slice(Position(), s.size())) == s;
  }
  void Skip(size_t n) { cursor_.Skip(n); }

  // The position of the first "(" at or after the current position, or kNoTextPosition. Every
  // line-number section asks this, so the answer is remembered: until the position passes the
  // "(" found, the answer stays the same, and once none is found none ever will be.
  size_t NextParenthesis() {
    const size_t from = Position();
    if (parenSearched_ && (paren_ == kNoTextPosition || from <= paren_)) return paren_;
    paren_ = kNoTextPosition;
    const std::string_view rest = AsText(cursor_.Slice(from, cursor_.Remaining()));
    const size_t at = rest.find('(');
    if (at != std::string_view::npos) paren_ = from + at;
    parenSearched_ = true;
    return paren_;
  }

  // Reads lines until one holds the header words; the position is then at its first row. False
  // at the end of the text.
  bool FindHeader(std::initializer_list<std::string_view> words) {
    while (!AtEnd()) {
      const size_t start = Position();
      for (int c = Current(); c != kEnd && c != 0 && !IsLineEnd(c); c = Current()) Advance();
      const std::string_view line = TrimControls(AsText(cursor_.Slice(start, Position() - start)));
      SkipToNextLine();
      if (HeaderMatches(line, words)) return true;
    }
    return false;
  }

 private:
  TByteCursor cursor_;
  bool parenSearched_ = false;
  size_t paren_ = kNoTextPosition;
};

constexpr std::string_view kLineNumbersFor = "Line numbers for";

}  // namespace

TAbstractMapParser::TAbstractMapParser(const std::string& fileName) : fileName_(fileName) {
  if (!FileExists(fileName)) return;
  mapping_ = std::make_unique<TReadOnlyFileMapping>(fileName);
  text_ = std::span<const uint8_t>(mapping_->Data(), mapping_->Size());
  found_ = true;
}

TAbstractMapParser::TAbstractMapParser(TMapText text) : found_(true), ownText_(std::move(text.Bytes)) {
  text_ = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ownText_.data()), ownText_.size());
}

TAbstractMapParser::~TAbstractMapParser() = default;

void TAbstractMapParser::Parse() {
  TMapLexer lex(text_);

  if (!lex.FindHeader({"Start", "Length", "Name", "Class"})) return;
  while (lex.DigitHere()) {
    const TMapAddress address = lex.Address();
    lex.SkipWhiteSpace();
    const uint32_t length = lex.HexValue();
    const size_t sectionName = lex.Token();
    const size_t className = lex.Token();
    lex.SkipToNextLine();
    SegmentClassRow(address, length, sectionName, className);
  }

  if (!lex.FindHeader({"Detailed", "map", "of", "segments"})) return;
  while (lex.DigitHere()) {
    const TMapAddress address = lex.Address();
    lex.SkipWhiteSpace();
    const uint32_t length = lex.HexValue();
    lex.FindParameter('C');
    const size_t classValue = lex.Token();
    lex.FindParameter('M');
    const size_t unitName = lex.Token();
    lex.SkipToNextLine();
    DetailedSegmentRow(address, length, classValue, unitName);
  }

  if (!lex.FindHeader({"Address", "Publics", "by", "Name"})) return;
  while (lex.DigitHere()) {
    const TMapAddress address = lex.Address();
    const size_t name = lex.Token();
    lex.SkipToNextLine();
    PublicByNameRow(address, name);
  }

  if (!lex.FindHeader({"Address", "Publics", "by", "Value"})) return;
  while (lex.DigitHere()) {
    const TMapAddress address = lex.Address();
    const size_t name = lex.Token();
    lex.SkipToNextLine();
    PublicByValueRow(address, name);
  }

  for (;;) {
    lex.SkipWhiteSpace();
    if (!lex.StartsWith(kLineNumbersFor)) break;
    lex.Skip(kLineNumbersFor.size());
    lex.SkipWhiteSpace();
    const size_t unitName = lex.Position();
    const size_t fileName = lex.NextParenthesis();
    lex.SkipToNextLine();
    LineNumbersHeader(unitName, fileName);
    // Pairs stand several to a line; line ends count as white space.
    do {
      lex.SkipWhiteSpace();
      const int32_t line = static_cast<int32_t>(lex.DecimalValue());
      lex.SkipWhiteSpace();
      const TMapAddress address = lex.Address();
      lex.SkipWhiteSpace();
      LineNumberPair(line, address);
    } while (lex.DigitHere());
  }
}

namespace {

// The bytes from position up to the first byte that stops, or the end, as UTF-8.
template <typename TStop>
std::string NameFrom(std::span<const uint8_t> text, size_t position, TStop stops) {
  if (position >= text.size()) return {};
  TByteCursor c(text);
  c.Seek(position);
  uint8_t b;
  while (c.Peek(b) && !stops(b)) c.Skip(1);
  return AnsiToUtf8(AsText(c.Slice(position, c.Position() - position)));
}

}  // namespace

std::string TAbstractMapParser::WordAt(size_t position) const {
  return NameFrom(text_, position, [](uint8_t b) { return IsWhite(b) || b == '('; });
}

std::string TAbstractMapParser::LineAt(size_t position) const {
  return NameFrom(text_, position, [](uint8_t b) { return IsLineEnd(b) || b == '('; });
}

std::string TAbstractMapParser::ParenthesizedAt(size_t position) const {
  uint8_t b = 0;
  if (position >= text_.size() || !TByteCursor(text_).Slice(position, 1).Peek(b) || b != '(') return {};
  return NameFrom(text_, position + 1, [](uint8_t b) { return IsLineEnd(b) || b == ')'; });
}

}  // namespace quarvel
