/*
 * Converts text between UTF-8 and UTF-16, checks UTF-8, formats printf-style, and does ASCII-only
 * case work, integer parsing and command-line quoting. One UTF-8 decoder and one encoder in an
 * anonymous namespace serve every conversion. The detail wrappers hand the same two to the ANSI
 * code-page files, so malformed input becomes U+FFFD the same way everywhere. Both directions copy
 * ASCII units directly and use the decoders only for other bytes or units.
 */
#include "base/strings.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quarvel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes c as UTF-8 at out (room for 4 bytes), returning the end.
char* PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  // PutUtf8 returns the end of what it wrote, so the append takes exactly the one to four bytes of
  // c.
  out.append(bytes, PutUtf8(bytes, c));
}

// Decodes one code point at text[i], advancing i; malformed input yields U+FFFD and consumes
// one byte.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t extra;
  char32_t c;
  char32_t minimum;
  // The lead byte's high bits give the number of continuation bytes and the smallest code point
  // that length may encode; its low bits start c.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, c = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // Fewer than extra bytes follow the lead: a three-byte lead as the last or last-but-one byte is
  // cut off and gives U+FFFD.
  if (text.size() - i <= extra) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms such as C0 80 (0 in two bytes, under the minimum 0x80), values past U+10FFFF
  // and UTF-16 surrogates are rejected. Only the lead byte is consumed, so decoding resumes at the
  // next byte.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return c;
}

}  // namespace

// UTF-8 to UTF-16 writes into a buffer of the longest result and cuts it to length after; text
// files and names are mostly ASCII, whose bytes go over one for one.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');  // never more units than bytes
  char16_t* put = out.data();
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      *put++ = static_cast<char16_t>(text[i++]);
      continue;
    }
    char32_t c = DecodeUtf8(text, i);
    // Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      *put++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *put++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      *put++ = static_cast<char16_t>(c);
    }
  }
  // A four-byte sequence gave two units and a malformed byte one, so the count written never
  // exceeds the bytes and the cut only shrinks the string.
  out.resize(static_cast<size_t>(put - out.data()));
  return out;
}

namespace {

// The code point of text at i, advancing i past it (and its low surrogate).
char32_t NextUtf16(std::u16string_view text, size_t& i) {
  char32_t c = text[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
  // A high surrogate without a following low one, or a low one on its own, consumes one unit and
  // becomes U+FFFD.
  return c >= 0xD800 && c <= 0xDFFF ? kReplacement : c;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  // Measured first, so that a string kept for long holds no unused room.
  size_t length = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] < 0x80) {
      ++length, ++i;
      continue;
    }
    const char32_t c = NextUtf16(text, i);
    // These byte counts follow PutUtf8's branches, with U+FFFD counted as three bytes, so the
    // second pass fills the string exactly.
    length += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  std::string out(length, '\0');
  char* put = out.data();
  for (size_t i = 0; i < text.size();) {
    if (text[i] < 0x80)
      *put++ = static_cast<char>(text[i++]);
    else
      put = PutUtf8(put, NextUtf16(text, i));
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t from = i;
    // A malformed sequence gives U+FFFD for its first byte alone; U+FFFD itself takes three.
    if (DecodeUtf8(text, i) == kReplacement && i - from == 1) return false;
  }
  return true;
}

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The first call, with no buffer, only measures; it works on a copy because vsnprintf consumes
  // the list it reads, and args is read again below.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An empty result and a formatting error both give an empty string.
  if (n <= 0) return {};
  // The extra byte is for the terminator vsnprintf writes; the resize drops it again.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int CompareTextAscii(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    // Bytes compare as unsigned after folding, so bytes 0x80 and above sort after every ASCII one;
    // "abc" against "ABD" gives -1, and with equal prefixes the shorter text comes first.
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<uint32_t> ParseUnsigned(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checking after each digit keeps value at most 0xFFFFFFFF before the next multiply, so the
    // 64-bit product cannot wrap; decimal 4294967296 and hexadecimal 100000000 both fail here.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign comes before any prefix, so "-$1" is read.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  const std::optional<uint32_t> magnitude = ParseUnsigned(text.substr(i), base);
  if (!magnitude) return std::nullopt;
  // Decimal values reach 2^31 only as the most negative one; hexadecimal ones are bit patterns.
  if (base == 10 && *magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) return std::nullopt;
  // Negation is done in unsigned arithmetic: "-2147483648" gives magnitude 0x80000000, which
  // negates to itself and yields the most negative value, and "$FFFFFFFF" yields -1.
  return static_cast<int32_t>(negative ? 0u - *magnitude : *magnitude);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Helpers shared by the ANSI conversions of both builds.
namespace detail {
// These wrappers give the ANSI conversion files the same decoder and encoder that the UTF-16
// conversions use.
void AppendUtf8CodePoint(std::string& out, char32_t c) { AppendUtf8(out, c); }
char32_t NextUtf8CodePoint(std::string_view text, size_t& i) { return DecodeUtf8(text, i); }
}  // namespace detail

#ifdef _WIN32
// Widen and Narrow reuse the UTF-16 conversions by reinterpreting wide strings, which works only
// while wchar_t is 16 bits.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide strings are UTF-16");

std::wstring Widen(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(std::wstring_view text) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

std::string QuoteArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    // An argument with no blank, tab, newline, vertical tab or quote goes out as it is; an empty
    // one is quoted so that it still counts as an argument.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      text += argument;
      continue;
    }
    // Backslashes are literal except before a quote: those before a quote (or before the closing
    // quote) are doubled, and the quote itself is escaped.
    text += '"';
    size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Before a quote, n backslashes become 2n + 1 backslashes: each is doubled, and one more
        // escapes the quote.
        text.append(backslashes * 2 + 1, '\\');
      } else {
        // Backslashes before any other character stay as they are.
        text.append(backslashes, '\\');
      }
      backslashes = 0;
      text += c;
    }
    text.append(backslashes * 2, '\\');
    text += '"';
  }
  return text;
}

}  // namespace quarvel
