// Splits Pascal source lines into highlighting tokens. Comments may span lines in their brace and
// parenthesis-star forms, so each line starts in the state the previous line ended in. Free of
// Win32 so that it is tested natively.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarvel {

enum class TPascalTokenKind { Space, Identifier, Keyword, Comment, String, Number, Symbol };

// Where a line starts: outside comments, inside "{ ... }" or inside "(* ... *)".
enum class TPascalLineState : uint8_t { Normal, BraceComment, StarComment };

struct TPascalToken {
  TPascalTokenKind Kind;
  size_t Start;   // byte offset in the line
  size_t Length;  // bytes
};

// Appends the tokens of one line to `tokens` and returns the state the next line starts in.
TPascalLineState TokenizePascalLine(std::string_view line, TPascalLineState state, std::vector<TPascalToken>& tokens);

// True for the reserved words and directives shown as keywords (case-insensitive).
bool IsPascalKeyword(std::string_view word);

}  // namespace quarvel
