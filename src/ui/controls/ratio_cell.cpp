/*
 * Draws one ratio cell. When showBar is set and RatioBarRect yields a bar for the ratio, the bar
 * is filled one pixel row at a time with a vertical gradient between the level's top and bottom
 * colours and then framed. The ratio text from RatioText is drawn right-aligned in RatioTextRect
 * over it, so text and bar share the cell.
 */
#include "ui/controls/ratio_cell.h"

#include <optional>
#include <string>

#include "base/strings.h"
#include "ui/model/results_view_model.h"
#include "ui/toolkit/painting.h"

namespace quarvel::ui {

namespace {

// Turns the model's TRgb into a GDI COLORREF.
COLORREF ColorOf(TRgb c) { return RGB(c.R, c.G, c.B); }

}  // namespace

void DrawRatioCell(HDC dc, const RECT& cell, float ratio, int level, bool selected, bool highlighted, bool showBar) {
  const TPixelRect pixels{cell.left, cell.top, cell.right, cell.bottom};
  if (showBar) {
    if (std::optional<TPixelRect> bar = RatioBarRect(pixels, ratio)) {
      const TBarColors colors = RatioBarColors(level, selected);
      // h is the last row offset, so d runs over every row: a bar from Top 10 to Bottom 20 gives h
      // = 9 and rows 10 to 19; a bar one pixel high gets h = 0, no gradient rows and only its
      // frame.
      const int h = bar->Bottom - bar->Top - 1;
      for (int d = 0; h > 0 && d <= h; ++d) {
        RECT row{bar->Left, bar->Top + d, bar->Right, bar->Top + d + 1};
        // Each row's colour is blended from its offset d against the last offset h.
        FillSolid(dc, row, ColorOf(BlendColors(colors.Top, colors.Bottom, GradientBlend(d, h))));
      }
      RECT frame{bar->Left, bar->Top, bar->Right, bar->Bottom};
      // FrameRect needs a brush; it is created and deleted on every call.
      HBRUSH brush = CreateSolidBrush(ColorOf(colors.Frame));
      FrameRect(dc, &frame, brush);
      DeleteObject(brush);
    }
  }
  const TPixelRect textRect = RatioTextRect(pixels);
  RECT tr{textRect.Left, textRect.Top, textRect.Right, textRect.Bottom};
  const std::wstring text = Widen(RatioText(ratio));
  // A transparent background lets the bar show through the text.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(highlighted ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace quarvel::ui
