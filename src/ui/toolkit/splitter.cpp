/*
 * Lets the user drag a bar to resize a neighbouring control. A press records the screen y and the
 * target's height. Each move during the drag reports the start height plus or minus the distance
 * moved through OnMoved, and a release or a loss of capture ends the drag.
 */
#include "ui/toolkit/splitter.h"

#include <windowsx.h>

#include <algorithm>

namespace quarvel::ui {

TSplitter::~TSplitter() { Destroy(); }

void TSplitter::Create(HWND parent, int x, int y, int width, int height) {
  TCreateArgs args;
  args.Parent = parent;
  args.Style = WS_CHILD | WS_VISIBLE;
  args.X = x;
  args.Y = y;
  args.Width = width;
  args.Height = height;
  TWindow::Create(args);
}

LRESULT TSplitter::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETCURSOR:
      SetCursor(LoadCursor(nullptr, IDC_SIZENS));
      return TRUE;
    case WM_LBUTTONDOWN: {
      // Screen coordinates, because the owner may move the bar during the drag, which would shift
      // client coordinates.
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ClientToScreen(Handle(), &pt);
      dragging_ = true;
      startY_ = pt.y;
      startHeight_ = TargetHeight ? TargetHeight() : 0;
      SetCapture(Handle());
      return 0;
    }
    case WM_MOUSEMOVE:
      if (dragging_) {
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ClientToScreen(Handle(), &pt);
        const int delta = pt.y - startY_;
        // Pressed at y 300 with height 120 and moved to 340, a target above gives 160 and one
        // below gives 80.
        const int height = std::max(0, startHeight_ + (TargetAbove ? delta : -delta));
        if (OnMoved) OnMoved(height);
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (dragging_) {
        dragging_ = false;
        // On WM_CAPTURECHANGED the capture is already gone, so only a button release calls
        // ReleaseCapture.
        if (msg == WM_LBUTTONUP) ReleaseCapture();
      }
      return 0;
    default:
      break;
  }
  return TWindow::WndProc(msg, wp, lp);
}

}  // namespace quarvel::ui
