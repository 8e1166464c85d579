// Text conversions. Inside the program text is UTF-8 in std::string; UTF-16 appears only at
// system calls and in the wide-string encodings of the files. 8-bit strings of the file formats
// are bytes in the system ANSI code page (Windows-1252 in the host build).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// The line break of the program's messages and text files.
inline constexpr std::string_view kLineBreak = "\r\n";

// UTF-8 to UTF-16. Malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Whether text is well-formed UTF-8: what Utf8ToUtf16 and back gives unchanged.
bool IsValidUtf8(std::string_view text);
#ifdef _WIN32
// UTF-8 to the wide strings of the system's W calls (UTF-16 there), and back.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);
#endif

// System ANSI code page to UTF-8 and back. Characters the code page lacks become '?'.
std::string AnsiToUtf8(std::string_view bytes);
std::string Utf8ToAnsi(std::string_view text);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

// ASCII-only case folding, as the formats' case-insensitive names need: no other character of the
// 8-bit character sets folds onto an ASCII letter, and the user's locale plays no part.
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);
// Three-way comparison with ASCII letters folded to upper case: negative, 0 or positive.
int CompareTextAscii(std::string_view a, std::string_view b);

// Plain digits of the base (10 or 16, either letter case), nothing else, as a 32-bit unsigned value;
// nothing when empty, with another character, or too large.
std::optional<uint32_t> ParseUnsigned(std::string_view digits, int base);

// An integer as the program reads one from text: optional leading blanks, an optional sign,
// decimal digits or hexadecimal ones after "$" or "0x", and nothing after them. Decimal values must
// fit a signed 32-bit integer; hexadecimal ones 32 bits, taken as their two's complement. Anything
// else is not an integer.
std::optional<int32_t> ParseInteger(std::string_view text);

// A command-line text for the arguments: each quoted as the system's command-line parser
// (CommandLineToArgvW) reads it back, separated by blanks.
std::string QuoteArguments(const std::vector<std::string>& arguments);

}  // namespace quarvel
