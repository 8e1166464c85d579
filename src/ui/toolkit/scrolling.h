// Scrolling shared by the program's own controls: the position that a scroll-bar command, a turn
// of the mouse wheel or a navigation key asks for along one axis of a control, and the scroll bar
// that shows the axis. Positions are in the control's own unit (rows, lines, pixels, tabs). These
// functions only compute: the control clamps the position to its range and then scrolls, or moves
// its selection, itself.
#pragma once

#include <optional>

#include "ui/toolkit/window.h"

namespace quarvel::ui {

// One axis of a control: where it stands and how far each command moves it.
struct TScrollAxis {
  int Position = 0;  // where the axis stands now
  int Line = 1;      // a scroll-bar arrow or an arrow key
  int Page = 1;      // a click in the scroll-bar track, Page Up or Page Down
  int First = 0;     // SB_TOP (SB_LEFT), Home
  int Last = 0;      // SB_BOTTOM (SB_RIGHT), End
};

// The position a WM_VSCROLL (`bar` SB_VERT) or WM_HSCROLL (SB_HORZ) of `hwnd`'s own scroll bar asks
// for: a line or a page either way, an edge, or the thumb's track position while it is dragged and
// where it is dropped. Not clamped. std::nullopt for the codes that move nothing (SB_ENDSCROLL and
// any unknown code).
std::optional<int> ScrollBarTarget(HWND hwnd, int bar, WPARAM wp, const TScrollAxis& axis);

// The keys that move along an axis. Vertical: Up and Down a line, Page Up and Page Down a page,
// Home and End to the edges. Horizontal (a strip of tabs): Left and Right a line, Home and End to
// the edges.
enum class TNavigationKeys { nkVertical, nkHorizontal };

// The position the navigation key `key` (a WM_KEYDOWN's virtual-key code) asks for; not clamped.
// std::nullopt for the keys that are not among `keys`.
std::optional<int> NavigationKeyTarget(WPARAM key, TNavigationKeys keys, const TScrollAxis& axis);

// How far a WM_MOUSEWHEEL moves, in units, for `unitsPerNotch` units a notch (WHEEL_DELTA):
// positive towards the end, negative towards the start. Partial notches of fine wheels count in
// proportion, rounded towards zero.
int WheelDistance(WPARAM wp, int unitsPerNotch);

// The user's setting of the lines a wheel notch scrolls (SPI_GETWHEELSCROLLLINES; 3 when it cannot
// be read).
int SystemWheelLines();

// Sets the range (`min` … `max`), the page and the position of `hwnd`'s scroll bar `bar` at once.
void SetScrollBar(HWND hwnd, int bar, int min, int max, int page, int position);

}  // namespace quarvel::ui
