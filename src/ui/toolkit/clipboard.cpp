/*
 * Puts a string on the clipboard as Unicode text: widened, copied into movable global memory and
 * handed over with SetClipboardData.
 */
#include "ui/toolkit/clipboard.h"

#include <cstring>

#include "base/strings.h"

namespace quarvel::ui {

void CopyTextToClipboard(HWND owner, const std::string& text) {
  const std::wstring wide = Widen(text);
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  // The +1 keeps the terminating NUL, so "abc" takes 4 wide characters, or 8 bytes with a 2-byte
  // wchar_t.
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* target = GlobalLock(memory)) {
      std::memcpy(target, wide.c_str(), bytes);
      GlobalUnlock(memory);
      // The clipboard owns the memory once it took it.
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

}  // namespace quarvel::ui
