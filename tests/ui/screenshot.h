// Screenshots of windows as PNG files (stored zlib blocks: no compression library needed).
#pragma once

#include <windows.h>

#include <string>

namespace quarvel::ui {

// Captures the window (frame included) from the screen and writes it as PNG; false on failure.
bool SaveWindowScreenshot(HWND hwnd, const std::string& fileName);

}  // namespace quarvel::ui
