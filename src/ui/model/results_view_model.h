// What the results page computes without drawing: ratios and their texts, the ratio bar's rectangle
// and colours, the filter list's items, the callers' remainder, the column widths kept in step
// between the results tree and the callers grid, and the text a row is copied as. Free of Win32 so
// that it is tested natively; the page turns these figures into GDI calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/results_filter.h"

namespace quarvel {

// --- ratios ---

// count × 100 / whole in single precision, as the tree, the callers grid and quarvel-cli's reports
// show it; 0 when whole is not positive (an empty results set), so no infinity reaches a text or a
// bar.
float SampleRatio(int64_t count, int64_t whole);
// "12.34 %": two decimals, a blank, a percent sign.
std::string RatioText(float ratio);

// --- the ratio bar ---

struct TPixelRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TPixelRect&) const = default;
};

// The bar inside a ratio cell: from top + 2 to bottom − 3, from left + 3 to left + 3 +
// round(ratio × 0.01 × (width − 7)) (halves to even), never narrower than one pixel. No bar for a
// negative ratio.
std::optional<TPixelRect> RatioBarRect(const TPixelRect& cell, float ratio);
// The rectangle the percentage is drawn in, right-aligned: the cell narrowed by 3 pixels each side.
TPixelRect RatioTextRect(const TPixelRect& cell);

struct TRgb {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const TRgb&) const = default;
};
struct THsl {
  double H = 0, S = 0, L = 0;  // each 0 … 1; the hue in turns
};
THsl RgbToHsl(TRgb c);
TRgb HslToRgb(const THsl& c);
// The colour with its lightness moved by delta (clamped to 0 … 1).
TRgb ChangeLightness(TRgb c, double delta);
// The colour with its hue turned by `turns` of a full turn, wrapping around.
TRgb RotateHue(TRgb c, double turns);

inline constexpr TRgb kRatioBarBaseColor{185, 185, 235};

// The bar colours of a row: the base colour turned a quarter per tree level, darkened by 0.5 when
// the row is selected; the gradient runs from Top (lightness + 0.1) to Bottom (the colour itself),
// and the frame is the colour at lightness − 0.05.
struct TBarColors {
  TRgb Top, Bottom, Frame;
};
TBarColors RatioBarColors(int level, bool selected);
// The blend factor of pixel row d (0 … h) of a bar of height h + 1: with g = 1 − 2d/h, 0.5 − g²/2
// for g ≥ 0 and 0.5 + g²/2 below; 0 at the top, 0.5 in the middle, 1 at the bottom.
double GradientBlend(int d, int h);
// `from` blended towards `to` by factor (0: from, 1: to), each channel rounded.
TRgb BlendColors(TRgb from, TRgb to, double factor);

// --- tree content ---

// The filter list of a depth: "All" only (modules); the module names, no "All" (units); "All" and
// the unit names (procedures); "All" and the "Unit.Proc" names (lines).
inline constexpr char kFilterAll[] = "All";
std::vector<std::string> ResultsFilterItems(TResultsDepth depth, const std::vector<std::string>& moduleNames,
                                            const std::vector<std::string>& unitNames,
                                            const std::vector<std::string>& procedureNames);
// The filter a filter-list text means: empty for "all" in any letter case, else the text (read by
// ReadResultsFilter, results_filter.h).
std::string ResultsFilterOf(std::string_view text);

// Whether a module node gets a placeholder child (an expansion mark): executables (a name ending in
// ".exe", letter case included) always, other modules when they have unit information.
bool ModuleMayExpand(std::string_view moduleName, bool hasUnits);
// The caption of a line listed at the top level: "Proc (Line 12)".
std::string TopLevelLineCaption(std::string_view procName, std::string_view lineName);
// The first line the source view shows for a line: three lines above it, at least the first.
int SourceTopLine(int line);

// The callers label texts, followed by the name.
inline constexpr char kCallsIntoModule[] = " Calls into module ";
inline constexpr char kCallsIntoUnit[] = " Calls into unit ";
inline constexpr char kCallsToProcedure[] = " Calls to procedure ";
inline constexpr char kSourceNotFound[] = "// Source file not found.";

// The samples of a subject that its listed callers do not account for, when there are any.
std::optional<int32_t> CallersRemainder(int32_t subjectSamples, const std::vector<int32_t>& callerSamples);

// --- column widths ---

// The tree's columns: Entity, Samples, Local Ratio, Global Ratio; the callers grid's: Unit,
// Procedure, Samples, Local Ratio, Global Ratio. After the user resizes tree column `column`, the
// callers widths that keep Unit + Procedure as wide as Entity and the numbers aligned; and the
// other way round. Widths given and returned in pixels.
using TTreeWidths = std::array<int, 4>;
using TCallersWidths = std::array<int, 5>;
TCallersWidths CallersWidthsAfterTreeResize(int column, const TTreeWidths& tree, TCallersWidths callers);
TTreeWidths TreeWidthsAfterCallersResize(int column, const TCallersWidths& callers, TTreeWidths tree);

// --- copying ---

// A row as text for the clipboard: the captions tab-separated on the first line, the cells on the
// second, each line ending in CR LF. Tabs and line breaks inside a text become blanks.
std::string CopyRowText(const std::vector<std::string>& captions, const std::vector<std::string>& cells);

}  // namespace quarvel
