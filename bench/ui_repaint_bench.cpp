// Repaint and sort timings of the column tree. A tree of N top-level nodes with four columns is
// filled inside one update bracket and sorted by tag; then one full repaint is timed. Painting
// covers the visible rows only, so the repaint time at 100,000 nodes over that at 1,000 should
// stay near 1. Run under Wine with a display; prints the figures.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "ui/controls/tree_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TResult {
  double AddAndSortMs;
  double RepaintMs;
  int Painted;
};

TResult Measure(HWND parent, int count) {
  quarvel::ui::TITreeView tree;
  tree.Create(parent, 0, 0, 700, 500);
  tree.AddColumn("Entity", 330, quarvel::ui::TAlignment::taLeftJustify, quarvel::TITVSortKind::iskText);
  for (const char* caption : {"Samples", "Local Ratio", "Global Ratio"}) {
    tree.AddColumn(caption, 80, quarvel::ui::TAlignment::taRightJustify, quarvel::TITVSortKind::iskTag,
                   quarvel::TITVSortDirection::sdDescending);
  }
  tree.SetGridLines(true);
  auto start = Clock::now();
  tree.BeginUpdate();
  uint32_t seed = 12345;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    quarvel::ui::TITreeNode* node = tree.Items().Add("Unit" + std::to_string(i) + ".Procedure");
    node->Tag = static_cast<int32_t>(seed >> 8);
    node->AddSubItem(std::to_string(node->Tag));
    node->AddSubItem("1.00 %");
    node->AddSubItem("0.50 %");
  }
  tree.Sort(1, quarvel::TITVSortDirection::sdDescending);
  tree.EndUpdate();
  double addSort = Ms(Clock::now() - start);
  UpdateWindow(tree.Handle());
  // The best of several full repaints, so one-off costs (fonts, caches) do not count.
  double best = 1e9;
  for (int i = 0; i < 10; ++i) {
    auto t = Clock::now();
    RedrawWindow(tree.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    best = std::min(best, Ms(Clock::now() - t));
  }
  return {addSort, best, tree.LastPaintedRows()};
}

}  // namespace

int main() {
  HWND form = CreateWindowExW(0, L"STATIC", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 720, 540, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  TResult small = Measure(form, 1000);
  TResult large = Measure(form, 100000);
  std::printf("nodes    add+sort(ms)  repaint(ms)  rows painted\n");
  std::printf("1000     %10.1f  %11.2f  %d\n", small.AddAndSortMs, small.RepaintMs, small.Painted);
  std::printf("100000   %10.1f  %11.2f  %d\n", large.AddAndSortMs, large.RepaintMs, large.Painted);
  std::printf("repaint ratio 100000/1000: %.2f\n", large.RepaintMs / small.RepaintMs);
  DestroyWindow(form);
  return 0;
}
