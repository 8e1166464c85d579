// The host build's ANSI code page: Windows-1252.
#include <array>

#include "base/strings.h"

namespace quarvel {
namespace detail {
// These declarations reach the UTF-8 helpers defined in strings.cpp, which strings.h does not
// declare.
void AppendUtf8CodePoint(std::string& out, char32_t c);
char32_t NextUtf8CodePoint(std::string_view text, size_t& i);
}  // namespace detail

namespace {
// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned bytes, which map to themselves.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t ByteToCodePoint(unsigned char b) {
  // Bytes 0x80 to 0x9F take the table's code point unless that entry is unassigned; every other
  // byte stands for the code point of the same value.
  if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0) return kHigh[b - 0x80];
  return b;
}
}  // namespace

std::string AnsiToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    // Runs of ASCII go over whole.
    size_t ascii = i;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    // The run of ASCII before the next high byte is appended whole; when the run reaches the end,
    // nothing is left to convert.
    out.append(bytes.substr(i, ascii - i));
    if (ascii == bytes.size()) break;
    detail::AppendUtf8CodePoint(out, ByteToCodePoint(static_cast<unsigned char>(bytes[ascii])));
    i = ascii + 1;
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = detail::NextUtf8CodePoint(text, i);
    char result = '?';
    // ASCII and U+00A0 to U+00FF are their own bytes; any other code point, including the U+FFFD
    // of malformed input, is searched for in the table and becomes '?' when absent.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      result = static_cast<char>(c);
    } else {
      for (unsigned k = 0; k < kHigh.size(); ++k) {
        // An unassigned entry stands for its own byte, so such a byte, which AnsiToUtf8 turns into
        // the code point of the same value, converts back unchanged.
        char32_t mapped = kHigh[k] != 0 ? kHigh[k] : 0x80 + k;
        if (mapped == c) {
          result = static_cast<char>(0x80 + k);
          break;
        }
      }
    }
    out.push_back(result);
  }
  return out;
}

}  // namespace quarvel
