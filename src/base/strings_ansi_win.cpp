// The windows build's ANSI code page: the system's (CP_ACP).
#include <windows.h>

#include "base/strings.h"

namespace quarvel {

std::string AnsiToUtf8(std::string_view bytes) {
  // Empty input returns before the system calls, so no zero lengths are passed to them.
  if (bytes.empty()) return {};
  // The first call only measures the UTF-16 result; the second fills a buffer of that length,
  // which is then re-encoded as UTF-8.
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                      reinterpret_cast<wchar_t*>(wide.data()), n);
  return Utf16ToUtf8(wide);
}

std::string Utf8ToAnsi(std::string_view text) {
  if (text.empty()) return {};
  std::u16string wide = Utf8ToUtf16(text);
  const auto* w = reinterpret_cast<const wchar_t*>(wide.data());
  // The same measure-then-convert pair runs in the other direction, from the UTF-16 form of the
  // text.
  int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace quarvel
