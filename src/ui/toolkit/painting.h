// Painting helpers the in-house controls share: a solid fill, the off-screen bitmap a control
// paints into and copies at once (no flicker), and the tool tip a control fills itself.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quarvel::ui {

// Fills r with color (through ExtTextOut, which keeps no brush).
void FillSolid(HDC dc, const RECT& r, COLORREF color);

// A memory DC with a bitmap of width x height compatible with target selected into it, for one
// paint. What the painter selects into it is put back, and the DC and the bitmap freed, when it
// goes.
class TOffscreenPaint {
 public:
  TOffscreenPaint(HDC target, int width, int height);
  ~TOffscreenPaint();
  TOffscreenPaint(const TOffscreenPaint&) = delete;
  TOffscreenPaint& operator=(const TOffscreenPaint&) = delete;

  HDC Dc() const { return dc_; }
  // Copies r of the bitmap to the same place of target.
  void CopyTo(HDC target, const RECT& r) const;

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  int saved_ = 0;
};

// A tool tip over the whole of window, whose text the window gives when asked (TTN_GETDISPINFOW
// through WM_NOTIFY); the window owns it and it goes with the window.
HWND CreateWindowTip(HWND window);

}  // namespace quarvel::ui
