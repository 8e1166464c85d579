// Text to the clipboard, as the window's copy commands put it there.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace quarvel::ui {

// Replaces the clipboard's content with text (as Unicode text), for the window owner. Does
// nothing when the clipboard cannot be opened (another program holds it) or memory runs out.
void CopyTextToClipboard(HWND owner, const std::string& text);

}  // namespace quarvel::ui
