/*
 * Splits one line of Pascal source into adjacent tokens, each a byte offset and length, choosing
 * the kind from the first character and scanning to the token's end. A brace or parenthesis-star
 * comment still open at the end of the line is reported through the returned state, which the
 * caller passes back in for the next line; line comments and strings never carry over. Keywords
 * are recognised through IsPascalKeyword's case-insensitive binary search of a sorted table.
 */
#include "ui/model/pascal_tokenizer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "base/strings.h"

namespace quarvel {

namespace {

// Reserved words and the directives Delphi's editor shows in bold, lower case, sorted.
constexpr std::array<std::string_view, 89> kKeywords = {
    "absolute",  "abstract",       "and",         "array",     "as",        "asm",        "assembler",
    "begin",     "case",           "cdecl",       "class",     "const",     "constructor", "destructor",
    "dispinterface", "div",        "do",          "downto",    "dynamic",   "else",       "end",
    "except",    "export",         "exports",     "external",  "far",       "file",       "finalization",
    "finally",   "for",            "forward",     "function",  "goto",      "if",         "implementation",
    "in",        "inherited",      "initialization", "inline", "interface", "is",         "label",
    "library",   "message",        "mod",         "near",      "nil",       "not",        "object",
    "of",        "on",             "or",          "out",       "overload",  "override",   "packed",
    "pascal",    "private",        "procedure",   "program",   "property",  "protected",  "public",
    "published", "raise",          "record",      "register",  "reintroduce", "repeat",   "resourcestring",
    "safecall",  "set",            "shl",         "shr",       "stdcall",   "string",     "then",
    "threadvar", "to",             "try",         "type",      "unit",      "until",      "uses",
    "var",       "virtual",        "while",       "with",      "xor"};

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool IsPascalKeyword(std::string_view word) {
  // No keyword in the table is longer than 16 characters, so a longer word is rejected without
  // making a lowered copy.
  if (word.size() > 16) return false;
  const std::string lower = AsciiLower(word);
  // binary_search relies on kKeywords staying sorted and in lower case; an entry out of order may
  // fail to match.
  return std::binary_search(kKeywords.begin(), kKeywords.end(), std::string_view(lower));
}

TPascalLineState TokenizePascalLine(std::string_view line, TPascalLineState state, std::vector<TPascalToken>& tokens) {
  size_t i = 0;
  const size_t n = line.size();
  auto push = [&](TPascalTokenKind kind, size_t start, size_t end) {
    if (end > start) tokens.push_back({kind, start, end - start});
  };
  // Finishes a comment that began on an earlier line.
  if (state != TPascalLineState::Normal) {
    // The closing delimiter is searched from column 0 and included in the comment: in StarComment
    // state, "x *) y" gives a Comment of length 4, then tokenizing resumes in Normal state at
    // offset 4.
    size_t end;
    if (state == TPascalLineState::BraceComment) {
      end = line.find('}');
      if (end != std::string_view::npos) end += 1;
    } else {
      end = line.find("*)");
      if (end != std::string_view::npos) end += 2;
    }
    // Without a closing delimiter the whole line is comment and the state is returned unchanged,
    // so the comment continues on the next line.
    if (end == std::string_view::npos) {
      push(TPascalTokenKind::Comment, 0, n);
      return state;
    }
    push(TPascalTokenKind::Comment, 0, end);
    i = end;
    state = TPascalLineState::Normal;
  }
  while (i < n) {
    size_t start = i;
    char c = line[i];
    if (c == ' ' || c == '\t') {
      while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
      push(TPascalTokenKind::Space, start, i);
    } else if (c == '/' && i + 1 < n && line[i + 1] == '/') {
      push(TPascalTokenKind::Comment, start, n);
      i = n;
    } else if (c == '{') {
      size_t end = line.find('}', i + 1);
      if (end == std::string_view::npos) {
        push(TPascalTokenKind::Comment, start, n);
        return TPascalLineState::BraceComment;
      }
      i = end + 1;
      push(TPascalTokenKind::Comment, start, i);
    } else if (c == '(' && i + 1 < n && line[i + 1] == '*') {
      // Searching from i + 2 keeps "(*)" from closing itself, so that line leaves StarComment
      // open.
      size_t end = line.find("*)", i + 2);
      if (end == std::string_view::npos) {
        push(TPascalTokenKind::Comment, start, n);
        return TPascalLineState::StarComment;
      }
      i = end + 2;
      push(TPascalTokenKind::Comment, start, i);
    } else if (c == '\'' || c == '#') {
      // A string literal: quoted parts (doubled quotes inside) and character codes, run together.
      while (i < n && (line[i] == '\'' || line[i] == '#')) {
        // Quoted parts and character codes join into one String token, so 'it''s'#13#10 is one
        // token; a doubled quote stays inside, and an unterminated quote runs to the end of the
        // line without setting a line state.
        if (line[i] == '\'') {
          ++i;
          while (i < n) {
            if (line[i] == '\'') {
              if (i + 1 < n && line[i + 1] == '\'') {
                i += 2;
                continue;
              }
              ++i;
              break;
            }
            ++i;
          }
        } else {
          ++i;
          if (i < n && line[i] == '$') {
            ++i;
            while (i < n && IsHex(line[i])) ++i;
          } else {
            while (i < n && IsDigit(line[i])) ++i;
          }
        }
      }
      push(TPascalTokenKind::String, start, i);
    } else if (IsDigit(c) || (c == '$' && i + 1 < n && IsHex(line[i + 1]))) {
      if (c == '$') {
        ++i;
        while (i < n && IsHex(line[i])) ++i;
      } else {
        while (i < n && IsDigit(line[i])) ++i;
        // The dot is taken only before a digit, so "1..9" gives Number "1", two Symbols and Number
        // "9".
        if (i + 1 < n && line[i] == '.' && IsDigit(line[i + 1])) {
          ++i;
          while (i < n && IsDigit(line[i])) ++i;
        }
        // The exponent is consumed only when digits follow the optional sign: "2e" gives Number
        // "2", then Identifier "e".
        if (i < n && (line[i] == 'e' || line[i] == 'E')) {
          size_t j = i + 1;
          if (j < n && (line[j] == '+' || line[j] == '-')) ++j;
          if (j < n && IsDigit(line[j])) {
            i = j;
            while (i < n && IsDigit(line[i])) ++i;
          }
        }
      }
      push(TPascalTokenKind::Number, start, i);
    } else if (IsIdentStart(c)) {
      while (i < n && IsIdentChar(line[i])) ++i;
      push(IsPascalKeyword(line.substr(start, i - start)) ? TPascalTokenKind::Keyword : TPascalTokenKind::Identifier,
           start, i);
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      // UTF-8 letters in identifiers (Delphi allows them) stay with the identifier look.
      while (i < n && (static_cast<unsigned char>(line[i]) >= 0x80 || IsIdentChar(line[i]))) ++i;
      // Bytes of 0x80 and above belong to UTF-8 sequences; the run also takes ASCII identifier
      // characters, so a name starting with a non-ASCII letter stays one token.
      push(TPascalTokenKind::Identifier, start, i);
    } else {
      // Anything else is a one-byte Symbol, so ":=" yields two Symbol tokens.
      ++i;
      push(TPascalTokenKind::Symbol, start, i);
    }
  }
  return state;
}

}  // namespace quarvel
