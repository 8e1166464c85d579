/*
 * Small GDI helpers: a solid fill, a double buffer that owns a memory DC and bitmap from
 * construction to destruction, and a tooltip bound to a whole window.
 */
#include "ui/toolkit/painting.h"

#include <commctrl.h>

#include <algorithm>

namespace quarvel::ui {

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  // ExtTextOutW with ETO_OPAQUE and no text fills the rectangle in the background colour without a
  // brush; that colour stays set in the DC afterwards.
  SetBkColor(dc, color);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

TOffscreenPaint::TOffscreenPaint(HDC target, int width, int height)
    : dc_(CreateCompatibleDC(target)),
      bitmap_(CreateCompatibleBitmap(target, std::max(1, width), std::max(1, height))),
      oldBitmap_(SelectObject(dc_, bitmap_)),
      saved_(SaveDC(dc_)) {}

TOffscreenPaint::~TOffscreenPaint() {
  // The original bitmap is restored before deletion, because a selected bitmap cannot be deleted.
  RestoreDC(dc_, saved_);
  SelectObject(dc_, oldBitmap_);
  DeleteObject(bitmap_);
  DeleteDC(dc_);
}

void TOffscreenPaint::CopyTo(HDC target, const RECT& r) const {
  BitBlt(target, r.left, r.top, r.right - r.left, r.bottom - r.top, dc_, r.left, r.top, SRCCOPY);
}

HWND CreateWindowTip(HWND window) {
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, window,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!tip) return nullptr;
  TTTOOLINFOW info = {};
  info.cbSize = sizeof(info);
  // The tool is the window itself. TTF_SUBCLASS lets the tooltip see the window's mouse messages,
  // and the callback text makes it ask the window for text.
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = window;
  info.uId = reinterpret_cast<UINT_PTR>(window);
  info.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  return tip;
}

}  // namespace quarvel::ui
