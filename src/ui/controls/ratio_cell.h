// A ratio cell as the results views draw it: "12.34 %" right-justified over a bar as long as the
// ratio, in the colours of the row's level.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quarvel::ui {

// ratio: 0 to 100. level: the row's depth, which picks the bar's colours. selected: the row is
// selected; highlighted: selected in the focused view (the text in the selection's colour).
void DrawRatioCell(HDC dc, const RECT& cell, float ratio, int level, bool selected, bool highlighted, bool showBar);

}  // namespace quarvel::ui
