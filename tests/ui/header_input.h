// Finding a column's header item and dragging its edge as the mouse does, for the UI tests of the
// column tree and grid.
#pragma once

#include <windows.h>
// The system's headers that need <windows.h> first.
#include <commctrl.h>

#include "ui/controls/interactive_tree_view.h"

namespace quarvel::ui {

// The header item that shows a column (columns may be reordered or hidden), or -1.
inline int HeaderItemOf(TInteractiveTreeView& view, int column) {
  HWND header = view.HeaderHandle();
  int n = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    HDITEMW hd = {};
    hd.mask = HDI_LPARAM;
    SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&hd));
    if (hd.lParam == column) return i;
  }
  return -1;
}

inline RECT HeaderItemRect(TInteractiveTreeView& view, int column) {
  RECT r = {};
  const int item = HeaderItemOf(view, column);
  if (item >= 0)
    SendMessageW(view.HeaderHandle(), HDM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
  return r;
}

// Drags the right edge of a column's header by dx pixels.
inline void DragColumnEdge(TInteractiveTreeView& view, int column, int dx) {
  RECT r = HeaderItemRect(view, column);
  HWND header = view.HeaderHandle();
  int y = (r.top + r.bottom) / 2;
  PostMessageW(header, WM_MOUSEMOVE, 0, MAKELPARAM(r.right - 1, y));
  PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right - 1, y));
  PostMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r.right - 1 + dx / 2, y));
  PostMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r.right - 1 + dx, y));
  PostMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(r.right - 1 + dx, y));
  PumpPendingMessages();
}

}  // namespace quarvel::ui
