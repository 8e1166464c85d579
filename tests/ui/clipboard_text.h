// The clipboard's text as the UI tests read it back after a copy command.
#pragma once

#include <windows.h>

#include <string>

#include "base/strings.h"

namespace quarvel::ui {

inline std::string ClipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    text = Narrow(static_cast<const wchar_t*>(GlobalLock(data)));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

}  // namespace quarvel::ui
