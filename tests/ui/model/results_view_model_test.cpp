/*
 * Tests the stateless calculations the results view draws and lays out with, feeding plain values
 * and comparing exact outputs. A sample count and a total give a single-precision ratio, which
 * becomes a two-decimal text and a bar whose width, margins and colours follow from the cell and
 * the tree level. Bar colours come from a base hue turned per level and are lightened or darkened
 * in HSL. Two mirror functions keep the column widths of the tree and the callers grid in step
 * when either one is resized. The remaining tests cover filter lists, module expansion, callers'
 * remainders and copying a row.
 */
#include "ui/model/results_view_model.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarvel {
namespace {

TEST(ResultsViewModel, RatiosAreSinglePrecisionWithTwoDecimalTexts) {
  struct Case {
    int32_t count, whole;
    float ratio;
    const char* text;
  } cases[] = {
      {1, 3, 100.0f / 3.0f, "33.33 %"}, {2, 3, 200.0f / 3.0f, "66.67 %"}, {7, 7, 100.0f, "100.00 %"},
      {0, 9, 0.0f, "0.00 %"},           {5, 0, 0.0f, "0.00 %"},  // an empty results set: no infinity
  };
  for (const Case& c : cases) {
    // The comparison is exact, so SampleRatio must compute in float just as the expected 100.0f /
    // 3.0f does; a total of zero gives 0 rather than infinity.
    EXPECT_EQ(SampleRatio(c.count, c.whole), c.ratio) << c.count << "/" << c.whole;
    EXPECT_EQ(RatioText(SampleRatio(c.count, c.whole)), c.text) << c.count << "/" << c.whole;
  }
  // Single precision: 1/3 is not the double's 33.333333333333336.
  EXPECT_NE(static_cast<double>(SampleRatio(1, 3)), 100.0 / 3.0);
}

TEST(ResultsViewModel, BarGeometryKeepsMarginsAndAtLeastOnePixel) {
  const TPixelRect cell{10, 20, 110, 38};  // 100 wide: 93 pixels for 100 %
  struct Case {
    float ratio;
    int right;
  } cases[] = {
      {100.0f, 13 + 93}, {50.0f, 13 + 46},  // 46.5 rounds to even
      {51.0f, 13 + 47},  {0.0f, 14},        // a zero ratio still shows a one-pixel bar
      {0.5f, 14},        {1.0f, 14},        // 0.93 rounds to 1 = the minimum anyway
      {2.0f, 15},
  };
  // The bar is inset 3 pixels left, 2 at the top and 3 at the bottom. Its width is ratio / 100 ×
  // 93, rounded half to even and at least 1: 2 % gives 1.86, rounded to 2, so the right edge is
  // 15.
  for (const Case& c : cases) {
    auto bar = RatioBarRect(cell, c.ratio);
    ASSERT_TRUE(bar) << c.ratio;
    EXPECT_EQ(*bar, (TPixelRect{13, 22, c.right, 35})) << c.ratio;
  }
  // A negative ratio yields no rectangle at all.
  EXPECT_FALSE(RatioBarRect(cell, -0.01f));
  // The text area keeps the cell's full height and the 3-pixel inset on both sides: 13 to 107.
  EXPECT_EQ(RatioTextRect(cell), (TPixelRect{13, 20, 107, 38}));
}

// One unit per channel is allowed because the expected colours are rounded values worked out from
// HSL.
bool Near(TRgb a, TRgb b) { return std::abs(a.R - b.R) <= 1 && std::abs(a.G - b.G) <= 1 && std::abs(a.B - b.B) <= 1; }

::testing::AssertionResult SameColor(TRgb actual, TRgb expected) {
  if (Near(actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << int(actual.R) << "," << int(actual.G) << "," << int(actual.B)
                                       << " expected " << int(expected.R) << "," << int(expected.G) << ","
                                       << int(expected.B);
}

TEST(ResultsViewModel, BarColourTurnsAQuarterPerLevelAndDarkensWhenSelected) {
  // The base colour is a blue (hue 240°, saturation 5/9, lightness 0.82); each level turns it 90°.
  struct Case {
    int level;
    TRgb color;
  } cases[] = {
      {0, {185, 185, 235}}, {1, {235, 185, 210}},  // 330°
      {2, {235, 235, 185}},                        // 60° (wrapped)
      {3, {185, 235, 210}},                        // 150°
      {4, {185, 185, 235}},                        // a full turn
  };
  for (const Case& c : cases) {
    // Each level adds 90° to the base hue and wraps at 360°, so level 4 gives the same colour as
    // level 0.
    TBarColors colors = RatioBarColors(c.level, false);
    EXPECT_TRUE(SameColor(colors.Bottom, c.color)) << "level " << c.level;
    // Only the lightness differs between the three.
    EXPECT_GT(colors.Top.R + colors.Top.G + colors.Top.B, colors.Bottom.R + colors.Bottom.G + colors.Bottom.B);
    EXPECT_LT(colors.Frame.R + colors.Frame.G + colors.Frame.B, colors.Bottom.R + colors.Bottom.G + colors.Bottom.B);
    EXPECT_NEAR(RgbToHsl(colors.Top).H, RgbToHsl(colors.Bottom).H, 0.01);
  }
  EXPECT_TRUE(SameColor(RatioBarColors(0, true).Bottom, {37, 37, 128}));  // lightness 0.82 - 0.5
  // Top is 0.1 lighter than Bottom and Frame is 0.05 darker, each within 0.005.
  EXPECT_NEAR(RgbToHsl(RatioBarColors(0, false).Top).L - RgbToHsl(RatioBarColors(0, false).Bottom).L, 0.1, 0.005);
  EXPECT_NEAR(RgbToHsl(RatioBarColors(0, false).Bottom).L - RgbToHsl(RatioBarColors(0, false).Frame).L, 0.05, 0.005);
  // Lightness is clamped: white stays white, black stays black.
  EXPECT_EQ(ChangeLightness({255, 255, 255}, 0.3), (TRgb{255, 255, 255}));
  EXPECT_EQ(ChangeLightness({0, 0, 0}, -0.3), (TRgb{0, 0, 0}));
  // A zero change returns the input unchanged, with nothing lost in the round trip.
  EXPECT_EQ(ChangeLightness({10, 20, 30}, 0.0), (TRgb{10, 20, 30}));
}

TEST(ResultsViewModel, GradientBlendFollowsItsCurve) {
  EXPECT_EQ(GradientBlend(0, 8), 0.0);
  EXPECT_EQ(GradientBlend(2, 8), 0.375);  // g = 0.5: 0.5 - 0.125
  EXPECT_EQ(GradientBlend(4, 8), 0.5);
  EXPECT_EQ(GradientBlend(6, 8), 0.625);  // g = -0.5: 0.5 + 0.125
  EXPECT_EQ(GradientBlend(8, 8), 1.0);
  // A zero span gives 0 instead of dividing by zero.
  EXPECT_EQ(GradientBlend(0, 0), 0.0);
  // The blend rises strictly at every step from 0 to 12.
  for (int d = 1; d <= 12; ++d) EXPECT_GT(GradientBlend(d, 12), GradientBlend(d - 1, 12)) << d;
  // Each channel is mixed linearly by the factor: halfway from black to 200, 100, 50 gives 100,
  // 50, 25.
  EXPECT_EQ(BlendColors({0, 0, 0}, {200, 100, 50}, 0.5), (TRgb{100, 50, 25}));
  EXPECT_EQ(BlendColors({10, 20, 30}, {200, 100, 50}, 0.0), (TRgb{10, 20, 30}));
  EXPECT_EQ(BlendColors({10, 20, 30}, {200, 100, 50}, 1.0), (TRgb{200, 100, 50}));
}

TEST(ResultsViewModel, FilterItemsPerDepth) {
  const std::vector<std::string> modules{"Demo.exe", "Plugin.dll"}, units{"Main", "Util"}, procs{"Main.Run"};
  using V = std::vector<std::string>;
  // At the modules depth the filter offers only "All"; at units it lists modules without "All";
  // deeper depths put "All" before the units or procedures.
  EXPECT_EQ(ResultsFilterItems(TResultsDepth::Modules, modules, units, procs), (V{"All"}));
  EXPECT_EQ(ResultsFilterItems(TResultsDepth::Units, modules, units, procs), (V{"Demo.exe", "Plugin.dll"}));
  EXPECT_EQ(ResultsFilterItems(TResultsDepth::Procedures, modules, units, procs), (V{"All", "Main", "Util"}));
  EXPECT_EQ(ResultsFilterItems(TResultsDepth::Lines, modules, units, procs), (V{"All", "Main.Run"}));
  // With no modules, the units depth has nothing to offer.
  EXPECT_EQ(ResultsFilterItems(TResultsDepth::Units, {}, units, procs), V{});

  // "All" in any letter case means no filter, shown as an empty string; any other text, even one
  // starting with "all", is returned as typed.
  for (const char* all : {"all", "ALL", "All", "aLl"}) EXPECT_EQ(ResultsFilterOf(all), "") << all;
  for (const char* other : {"Allocator", "Main", "al", ""}) EXPECT_EQ(ResultsFilterOf(other), other) << other;
}

TEST(ResultsViewModel, ExpansionMarksCaptionsAndSourceLines) {
  struct Case {
    const char* module;
    bool hasUnits, expands;
  } cases[] = {{"Demo.exe", false, true},  {"Demo.exe", true, true},      {"Demo.EXE", false, false},
               {"Plugin.dll", true, true}, {"Plugin.dll", false, false},  {"exe", false, false},
               {".exe", false, true},      {"Demo.exe.dll", false, false}};
  // A module expands when it has units or when its name ends in a lower-case ".exe"; "Demo.EXE"
  // and "Demo.exe.dll" without units do not.
  for (const Case& c : cases) EXPECT_EQ(ModuleMayExpand(c.module, c.hasUnits), c.expands) << c.module;
  EXPECT_EQ(TopLevelLineCaption("TForm1.Run", "Line 12"), "TForm1.Run (Line 12)");
  EXPECT_EQ(SourceTopLine(10), 7);
  EXPECT_EQ(SourceTopLine(4), 1);
  EXPECT_EQ(SourceTopLine(3), 1);
  EXPECT_EQ(SourceTopLine(1), 1);
}

TEST(ResultsViewModel, RemainderOnlyWhenCallersAccountForFewerSamples) {
  // The remainder is the total minus the callers' sum when that is positive: 10 − 7 = 3. There is
  // none when the callers cover the total or more, or when the total is 0.
  EXPECT_EQ(CallersRemainder(10, {4, 3}), 3);
  EXPECT_EQ(CallersRemainder(10, {}), 10);
  EXPECT_FALSE(CallersRemainder(10, {6, 4}));
  EXPECT_FALSE(CallersRemainder(10, {8, 4}));
  EXPECT_FALSE(CallersRemainder(0, {}));
  // Counts near the 32-bit limit add up without overflowing.
  EXPECT_FALSE(CallersRemainder(2000000000, {2000000000, 2000000000}));
}

TEST(ResultsViewModel, ColumnWidthsFollowEachOther) {
  const TCallersWidths callers{120, 210, 80, 80, 80};
  const TTreeWidths tree{330, 80, 80, 80};
  // Entity resized: Procedure takes the rest after Unit; Unit narrows when it is wider than Entity.
  EXPECT_EQ(CallersWidthsAfterTreeResize(0, {200, 80, 80, 80}, callers), (TCallersWidths{120, 80, 80, 80, 80}));
  // An Entity of 100, narrower than Unit's 120, shrinks Unit to 100 and leaves 0 for Procedure.
  EXPECT_EQ(CallersWidthsAfterTreeResize(0, {100, 80, 80, 80}, callers), (TCallersWidths{100, 0, 80, 80, 80}));
  // Numeric columns move one place to the right in the grid.
  EXPECT_EQ(CallersWidthsAfterTreeResize(1, {330, 95, 80, 80}, callers), (TCallersWidths{120, 210, 95, 80, 80}));
  EXPECT_EQ(CallersWidthsAfterTreeResize(3, {330, 80, 80, 61}, callers), (TCallersWidths{120, 210, 80, 80, 61}));
  // The other way round, tree Entity becomes Unit plus Procedure: 150 + 210 = 360 and 120 + 100 =
  // 220.
  EXPECT_EQ(TreeWidthsAfterCallersResize(0, {150, 210, 80, 80, 80}, tree), (TTreeWidths{360, 80, 80, 80}));
  EXPECT_EQ(TreeWidthsAfterCallersResize(1, {120, 100, 80, 80, 80}, tree), (TTreeWidths{220, 80, 80, 80}));
  // Grid column k maps back to tree column k − 1.
  EXPECT_EQ(TreeWidthsAfterCallersResize(2, {120, 210, 70, 80, 80}, tree), (TTreeWidths{330, 70, 80, 80}));
  EXPECT_EQ(TreeWidthsAfterCallersResize(4, {120, 210, 80, 80, 99}, tree), (TTreeWidths{330, 80, 80, 99}));
}

TEST(ResultsViewModel, CopiedRowHasCaptionsThenCells) {
  // The copy is two CRLF-terminated lines, the tab-separated captions and then the cells. A tab,
  // CR or LF inside a cell becomes a space, so "a\tb\r\nc" turns into "a b  c".
  EXPECT_EQ(CopyRowText({"Entity", "Samples", "Local Ratio"}, {"Demo.exe", "120", "75.00 %"}),
            "Entity\tSamples\tLocal Ratio\r\nDemo.exe\t120\t75.00 %\r\n");
  // A tab or line break inside a name cannot split the row.
  EXPECT_EQ(CopyRowText({"Unit"}, {"a\tb\r\nc"}), "Unit\r\na b  c\r\n");
}

}  // namespace
}  // namespace quarvel
