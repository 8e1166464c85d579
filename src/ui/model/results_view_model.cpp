/*
 * Pure computations behind the results page: each function takes plain numbers, names or colours
 * and returns a figure, text or rectangle, with no state shared between calls. The ratio bar is
 * built from SampleRatio's percentage through RatioBarRect. Its colours come from RatioBarColors,
 * which turns the base colour in HSL space through RgbToHsl and HslToRgb, and GradientBlend and
 * BlendColors give each pixel row its colour. The width functions map a resize in one view onto
 * the other view's columns so that the two stay aligned.
 */
#include "ui/model/results_view_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/strings.h"

namespace quarvel {

float SampleRatio(int64_t count, int64_t whole) {
  if (whole <= 0) return 0.0f;
  // Stored through memory so that an x87 build rounds to single precision here rather than
  // handing on an extended-precision value that compares and prints differently.
  volatile float ratio = static_cast<float>(static_cast<double>(count) * 100.0 / static_cast<double>(whole));
  return ratio;
}

std::string RatioText(float ratio) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f %%", static_cast<double>(ratio));
  return text;
}

std::optional<TPixelRect> RatioBarRect(const TPixelRect& cell, float ratio) {
  // Written as a negated >= so that a NaN ratio, for which every comparison is false, also gets no
  // bar.
  if (!(ratio >= 0.0f)) return std::nullopt;
  // The 7 pixels are the 3-pixel left inset plus 4 on the right. Example: a cell from 0 to 107 at
  // ratio 50 gives round(0.5 × 100) = 50, so right = 53.
  const double length = std::nearbyint(static_cast<double>(ratio) * 0.01 * (cell.Right - cell.Left - 7));
  // The clamp keeps the cast to int defined for huge ratios.
  int right = cell.Left + 3 + static_cast<int>(std::clamp(length, -1e6, 1e6));
  // Ratio 0 gives length 0 and right = left + 3, an empty rectangle, so it is widened to one
  // pixel.
  if (right <= cell.Left + 3) right = cell.Left + 4;
  return TPixelRect{cell.Left + 3, cell.Top + 2, right, cell.Bottom - 3};
}

TPixelRect RatioTextRect(const TPixelRect& cell) { return {cell.Left + 3, cell.Top, cell.Right - 3, cell.Bottom}; }

THsl RgbToHsl(TRgb c) {
  const double r = c.R / 255.0, g = c.G / 255.0, b = c.B / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  THsl out;
  out.L = (mx + mn) / 2;
  // Greys, where max equals min, keep hue and saturation at 0.
  if (mx == mn) return out;
  const double d = mx - mn;
  out.S = out.L > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  // The hue is found in sixths of a turn from the largest channel and divided by 6 below. Example:
  // the base colour 185, 185, 235 has blue largest, so H = (r − g)/d + 4 = 4, which is 2/3 of a
  // turn, with L ≈ 0.824 and S ≈ 0.556.
  if (mx == r)
    out.H = (g - b) / d + (g < b ? 6 : 0);
  else if (mx == g)
    out.H = (b - r) / d + 2;
  else
    out.H = (r - g) / d + 4;
  out.H /= 6;
  return out;
}

namespace {

// Reads one channel off the hue wheel. t is the hue shifted by ±1/3 for red and blue, and a single
// wrap brings it back into 0…1 because H lies in 0…1.
double HueToChannel(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

uint8_t Channel(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

TRgb HslToRgb(const THsl& c) {
  // Zero saturation is a grey, so all channels equal the lightness.
  if (c.S == 0) return {Channel(c.L), Channel(c.L), Channel(c.L)};
  const double q = c.L < 0.5 ? c.L * (1 + c.S) : c.L + c.S - c.L * c.S, p = 2 * c.L - q;
  return {Channel(HueToChannel(p, q, c.H + 1.0 / 3)), Channel(HueToChannel(p, q, c.H)),
          Channel(HueToChannel(p, q, c.H - 1.0 / 3))};
}

TRgb ChangeLightness(TRgb c, double delta) {
  THsl hsl = RgbToHsl(c);
  hsl.L = std::clamp(hsl.L + delta, 0.0, 1.0);
  return HslToRgb(hsl);
}

TRgb RotateHue(TRgb c, double turns) {
  THsl hsl = RgbToHsl(c);
  hsl.H = hsl.H + turns;
  // Keeps only the fraction, so a negative sum wraps too: hue 2/3 turned by 0.5 gives 1/6.
  hsl.H -= std::floor(hsl.H);
  return HslToRgb(hsl);
}

TBarColors RatioBarColors(int level, bool selected) {
  TRgb color = kRatioBarBaseColor;
  // Four levels make a full turn, so level 4 looks like level 0; levels below 1 keep the base
  // colour.
  if (level >= 1) color = RotateHue(color, level * 0.25);
  if (selected) color = ChangeLightness(color, -0.5);
  return {ChangeLightness(color, 0.1), color, ChangeLightness(color, -0.05)};
}

double GradientBlend(int d, int h) {
  if (h <= 0) return 0.0;
  // Example with h = 10: d = 0 gives g = 1 and a factor of 0, d = 2 gives 0.32, d = 5 gives 0.5
  // and d = 10 gives 1. When h ≤ 0, 0 is returned before the division.
  const double g = 1.0 - 2.0 * d / h;
  return g >= 0 ? 0.5 - g * g / 2 : 0.5 + g * g / 2;
}

TRgb BlendColors(TRgb from, TRgb to, double factor) {
  auto mix = [factor](uint8_t a, uint8_t b) {
    // b − a is computed in int, so a target below the source gives a negative step; e.g. 200
    // towards 100 at 0.25 gives 175.
    return static_cast<uint8_t>(std::clamp(std::lround(a + (b - a) * factor), 0L, 255L));
  };
  return {mix(from.R, to.R), mix(from.G, to.G), mix(from.B, to.B)};
}

std::vector<std::string> ResultsFilterItems(TResultsDepth depth, const std::vector<std::string>& moduleNames,
                                            const std::vector<std::string>& unitNames,
                                            const std::vector<std::string>& procedureNames) {
  std::vector<std::string> items;
  switch (depth) {
    case TResultsDepth::Modules:
      items.emplace_back(kFilterAll);
      break;
    case TResultsDepth::Units:
      // At unit depth only the module names are listed, so the filter always names one module.
      items = moduleNames;
      break;
    case TResultsDepth::Procedures:
      items.emplace_back(kFilterAll);
      items.insert(items.end(), unitNames.begin(), unitNames.end());
      break;
    case TResultsDepth::Lines:
      items.emplace_back(kFilterAll);
      items.insert(items.end(), procedureNames.begin(), procedureNames.end());
      break;
  }
  return items;
}

std::string ResultsFilterOf(std::string_view text) {
  return SameTextAscii(text, "all") ? std::string() : std::string(text);
}

bool ModuleMayExpand(std::string_view moduleName, bool hasUnits) {
  // The suffix test compares exact bytes: "APP.EXE" without units does not expand.
  return hasUnits || (moduleName.size() >= 4 && moduleName.substr(moduleName.size() - 4) == ".exe");
}

std::string TopLevelLineCaption(std::string_view procName, std::string_view lineName) {
  std::string caption(procName);
  caption += " (";
  caption += lineName;
  caption += ')';
  return caption;
}

int SourceTopLine(int line) { return std::max(1, line - 3); }

std::optional<int32_t> CallersRemainder(int32_t subjectSamples, const std::vector<int32_t>& callerSamples) {
  int64_t accounted = 0;
  // Summed in 64 bits so that many large caller counts cannot overflow. Example: a subject of 100
  // with callers 30 and 50 leaves 20; callers totalling 100 or more give no remainder.
  for (int32_t n : callerSamples) accounted += n;
  if (accounted >= subjectSamples) return std::nullopt;
  return static_cast<int32_t>(subjectSamples - accounted);
}

TCallersWidths CallersWidthsAfterTreeResize(int column, const TTreeWidths& tree, TCallersWidths callers) {
  if (column >= 1 && column <= 3) {
    // Tree columns 1…3 (Samples, Local, Global) sit one place to the right in the callers grid.
    callers[static_cast<size_t>(column) + 1] = tree[static_cast<size_t>(column)];
  } else if (column == 0) {
    // Entity spans Unit + Procedure, and Procedure takes what Unit leaves. Entity 300 with Unit
    // 120 gives Procedure 180; Entity 100 gives Unit 100 and Procedure 0. Any other column number
    // leaves the widths unchanged.
    const int w = tree[0];
    callers[1] = std::max(0, w - callers[0]);
    callers[0] = std::min(callers[0], w);
  }
  return callers;
}

TTreeWidths TreeWidthsAfterCallersResize(int column, const TCallersWidths& callers, TTreeWidths tree) {
  if (column >= 2 && column <= 4) {
    tree[static_cast<size_t>(column) - 1] = callers[static_cast<size_t>(column)];
  } else if (column == 0 || column == 1) {
    // Resizing Unit or Procedure makes Entity their sum.
    tree[0] = callers[0] + callers[1];
  }
  return tree;
}

std::string CopyRowText(const std::vector<std::string>& captions, const std::vector<std::string>& cells) {
  auto line = [](const std::vector<std::string>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i) out += '\t';
      // A cell's text therefore cannot add a column or a line to the pasted text.
      for (char c : texts[i]) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    }
    return out + "\r\n";
  };
  return line(captions) + line(cells);
}

}  // namespace quarvel
