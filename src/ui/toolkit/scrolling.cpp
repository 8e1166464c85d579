/*
 * Turns scroll-bar codes, navigation keys and wheel deltas into target positions computed from the
 * TScrollAxis the caller passes. It also writes a scroll bar's range, page and position in one
 * call. No state is kept, and a result may lie outside First…Last until the control clamps it.
 */
#include "ui/toolkit/scrolling.h"

namespace quarvel::ui {

std::optional<int> ScrollBarTarget(HWND hwnd, int bar, WPARAM wp, const TScrollAxis& axis) {
  // SB_LINEUP, SB_PAGEUP, SB_TOP and SB_BOTTOM share their values with SB_LINELEFT, SB_PAGELEFT,
  // SB_LEFT and SB_RIGHT, so one switch serves both bars.
  switch (LOWORD(wp)) {
    case SB_LINEUP:
      return axis.Position - axis.Line;
    case SB_LINEDOWN:
      return axis.Position + axis.Line;
    case SB_PAGEUP:
      return axis.Position - axis.Page;
    case SB_PAGEDOWN:
      return axis.Position + axis.Page;
    case SB_TOP:
      return axis.First;
    case SB_BOTTOM:
      return axis.Last;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      // The 32-bit track position; the message itself carries only 16 bits.
      SCROLLINFO si = {};
      si.cbSize = sizeof(si);
      si.fMask = SIF_TRACKPOS;
      GetScrollInfo(hwnd, bar, &si);
      return si.nTrackPos;
    }
    default:
      return std::nullopt;
  }
}

std::optional<int> NavigationKeyTarget(WPARAM key, TNavigationKeys keys, const TScrollAxis& axis) {
  const bool vertical = keys == TNavigationKeys::nkVertical;
  const WPARAM back = vertical ? VK_UP : VK_LEFT, forward = vertical ? VK_DOWN : VK_RIGHT;
  if (key == back) return axis.Position - axis.Line;
  if (key == forward) return axis.Position + axis.Line;
  // Page keys count only on a vertical axis; on a horizontal strip VK_PRIOR and VK_NEXT fall
  // through to std::nullopt.
  if (vertical && key == VK_PRIOR) return axis.Position - axis.Page;
  if (vertical && key == VK_NEXT) return axis.Position + axis.Page;
  if (key == VK_HOME) return axis.First;
  if (key == VK_END) return axis.Last;
  return std::nullopt;
}

// Multiplying before dividing keeps partial notches: a fine-wheel delta of 40 at 3 units gives
// -(120 / 120) = -1, where dividing first would give 0. One notch towards the user (-120) at 3
// units gives +3, towards the end.
int WheelDistance(WPARAM wp, int unitsPerNotch) { return -(GET_WHEEL_DELTA_WPARAM(wp) * unitsPerNotch / WHEEL_DELTA); }

int SystemWheelLines() {
  UINT lines = 3;
  // When the call fails, lines keeps its starting 3.
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  return static_cast<int>(lines);
}

void SetScrollBar(HWND hwnd, int bar, int min, int max, int page, int position) {
  SCROLLINFO si = {};
  si.cbSize = sizeof(si);
  // Range, page and position go in one SetScrollInfo call, so the position is set against the new
  // range and page rather than the old ones; TRUE redraws the bar.
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = min;
  si.nMax = max;
  si.nPage = static_cast<UINT>(page);
  si.nPos = position;
  SetScrollInfo(hwnd, bar, &si, TRUE);
}

}  // namespace quarvel::ui
