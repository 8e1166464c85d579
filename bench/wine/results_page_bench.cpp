// The results page on a large results set: 100,000 line records over 10,000 procedures in five
// units of 2,000 procedures. Three steps of a user, each against the bare query that feeds it, in
// the same run:
//   - loading the file to the first painted page, against loading it and listing its modules;
//   - expanding a unit of 2,000 procedures, against listing that unit's procedures;
//   - switching the depth to lines, against listing all lines.
// The page's work on top of its query (nodes, sorting, ratios, callers and source of the selected
// node, one repaint) shows in the ratio. Then the views of the call stacks, on a results file of
// 100,000 stacks, each against the call tree it shows (the bare query):
//   - the call tree view from choosing it to its first paint;
//   - expanding the hottest path down to a leaf, with its repaint;
//   - the flame graph from choosing it to its first paint;
//   - zooming the flame graph into the widest procedure, with its repaint (and the zoomed layout
//     alone, to tell the layout from the painting).
// Run under Wine with a display; prints the figures.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "../stacked_results.h"
#include "engine/call_tree.h"
#include "engine/flame_graph.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "ui/controls/call_tree_view.h"
#include "ui/controls/flame_graph_view.h"
#include "ui/controls/tree_view.h"
#include "ui/profiling_results.h"
#include "ui/results_page.h"
#include "ui/toolkit/std_controls.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quarvel;
using namespace quarvel::ui;

constexpr int kUnits = 5, kProcsPerUnit = 2000, kLinesPerProc = 10, kCallSites = 200;

std::unique_ptr<TProfiler> LargeResults() {
  auto results = std::make_unique<TProfiler>();
  uint32_t seed = 2024;
  for (int u = 0; u < kUnits; ++u) {
    const std::string unit = "Unit" + std::to_string(u);
    for (int p = 0; p < kProcsPerUnit; ++p) {
      const std::string proc = "TClass" + std::to_string(p % 50) + ".Method" + std::to_string(p);
      for (int l = 0; l < kLinesPerProc; ++l) {
        seed = seed * 1103515245u + 12345u;
        auto info = std::make_unique<TProfilingInfo>();
        info->HitCount = 1 + static_cast<int32_t>((seed >> 16) % 200);
        // Every line number once, so that the lines do not fold across procedures.
        info->Location = {"Big.exe", unit, proc, unit + ".pas", 100 + (u * kProcsPerUnit + p) * kLinesPerProc + l};
        const int32_t site = 0x401000 + static_cast<int32_t>((seed >> 8) % kCallSites) * 16;
        info->Callers = {{site, info->HitCount}};
        results->TotalProfilingSamples += info->HitCount;
        results->ProfilingInfo.Add(info.release());
      }
    }
  }
  for (int s = 0; s < kCallSites; ++s) {
    const int32_t site = 0x401000 + s * 16;
    results->CallersLocationInfo.Add(TCallersLocationInfo::KeyOf(site),
                                     std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{
                                         "Big.exe", "Caller", "Proc" + std::to_string(s), "Caller.pas", 10 + s}));
  }
  return results;
}

// The call-stack benchmarks' results, located in 500 units.
std::unique_ptr<TProfiler> StackedResults() {
  auto results = std::make_unique<TProfiler>();
  bench::FillStackedResults(*results, [](uint64_t address) {
    const uint64_t proc = (address - 0x400000) / 64;
    return TAddrLocationInfo{"Big.exe", "Unit" + std::to_string(proc % 500), "Proc" + std::to_string(proc), "Unit.pas",
                             1};
  });
  return results;
}

class THost : public TResultsPageHost {
 public:
  bool ShowBars() const override { return true; }
  bool ShowSource() const override { return true; }
  bool ShowCallers() const override { return true; }
  std::string FindSourceFile(const std::string&) const override { return {}; }
  TImageList* Images() const override { return nullptr; }
};

// The best of `runs` timings of `step`, after `prepare` (not timed) before each.
double BestMs(int runs, const std::function<void()>& prepare, const std::function<void()>& step) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    const auto start = Clock::now();
    step();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

void Paint(HWND hwnd) { RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW); }

TITreeNode* FindNode(TITreeNode* first, const std::string& caption) {
  for (TITreeNode* n = first; n; n = n->GetNextSibling())
    if (n->Caption() == caption) return n;
  return nullptr;
}

}  // namespace

int main() {
  InitCommonControls();
  RegisterResultsClasses();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  char path[MAX_PATH * 3];
  WideCharToMultiByte(CP_UTF8, 0, temp, -1, path, sizeof(path), nullptr, nullptr);
  const std::string file = std::string(path) + "results_page_bench.krs";
  LargeResults()->SaveToFile(file);

  TWindow form;
  TCreateArgs args;
  args.Caption = "results page bench";
  args.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE;
  args.X = 0;
  args.Y = 0;
  args.Width = 900;
  args.Height = 700;
  form.Create(args);
  TXPageGroup group;
  group.Create(form.Handle(), 0, 0, 880, 660);
  group.AddPage("Project");
  THost host;
  constexpr int kRuns = 5;

  // Loading to the first painted page: what the window does for a loaded file.
  TResultsPage* page = nullptr;
  const double loadPage = BestMs(
      kRuns,
      [&] {
        if (page) group.DeletePage(page->Page());
        page = nullptr;
      },
      [&] {
        std::unique_ptr<TProfiler> results = LoadResultsFile(file);
        page = &TResultsPage::Add(group, host, std::move(results), "results_page_bench.krs");
        group.SetActivePage(&page->Page());
        page->FillPage();
        page->ApplyShowCallers();
        page->ApplyShowSource();
        page->SetDepthAndFilter(TResultsDepth::Modules, "All");
        page->SelectFirstNode();
        Paint(form.Handle());
      });
  const double loadQuery = BestMs(kRuns, nullptr, [&] {
    std::unique_ptr<TProfiler> results = LoadResultsFile(file);
    TInfoList list;
    results->ListModules(list);
  });

  // Expanding one unit of 2,000 procedures below the executable.
  TProfilingResults& form2 = page->Results();
  TITreeView& tree = form2.Tree();
  TITreeNode* unit = nullptr;
  const double expandPage = BestMs(
      kRuns,
      [&] {
        page->SetDepthAndFilter(TResultsDepth::Modules, "All");
        TITreeNode* exe = tree.Items().GetFirstNode();
        exe->SetExpanded(true);
        unit = FindNode(exe->GetFirstChild(), "Unit2");
        Paint(form.Handle());
      },
      [&] {
        // An expansion repaints the tree only.
        unit->SetExpanded(true);
        Paint(tree.Handle());
      });
  const int expandedNodes = unit ? unit->Count() : 0;
  const double expandQuery = BestMs(kRuns, nullptr, [&] {
    TInfoList list;
    page->Data().ListProcedures(list, "Unit2");
  });

  // Switching the depth to lines, all of them.
  const double linesPage = BestMs(
      kRuns, [&] { page->SetDepthAndFilter(TResultsDepth::Modules, "All"); },
      [&] {
        page->SetDepthAndFilter(TResultsDepth::Lines, "All");
        page->SelectFirstNode();
        Paint(form.Handle());
      });
  const int lineNodes = tree.Items().Count();
  const double linesQuery = BestMs(kRuns, nullptr, [&] {
    TInfoList list;
    page->Data().ListLines(list, "", "");
  });

  const double repaint = BestMs(kRuns, nullptr, [&] { Paint(form.Handle()); });
  std::printf("results: %d line records, %d procedures, %d samples\n", page->Data().InfoCount(), kUnits * kProcsPerUnit,
              page->Data().TotalProfilingSamples);
  std::printf("step                          page (ms)  query (ms)  page/query\n");
  std::printf("load to first painted page   %10.1f  %10.1f  %10.2f\n", loadPage, loadQuery, loadPage / loadQuery);
  std::printf("expand unit (%d procs)     %10.1f  %10.1f  %10.2f\n", expandedNodes, expandPage, expandQuery,
              expandPage / expandQuery);
  std::printf("depth to lines (%d nodes) %10.1f  %10.1f  %10.2f\n", lineNodes, linesPage, linesQuery,
              linesPage / linesQuery);
  std::printf("(one repaint of the whole window alone: %.1f ms)\n", repaint);
  group.DeletePage(page->Page());
  DeleteFileA(file.c_str());

  // The call stacks' views.
  TResultsPage& stacks = TResultsPage::Add(group, host, StackedResults(), "stacks.krs");
  group.SetActivePage(&stacks.Page());
  stacks.FillPage();
  Paint(form.Handle());
  const TProfilingData& data = stacks.Data();
  const double treeQuery = BestMs(kRuns, nullptr, [&] { (void)BuildCallTree(data, {}).Nodes.size(); });
  const double callTreeView = BestMs(
      kRuns,
      [&] {
        stacks.SetView(TResultsView::Tree);
        stacks.ThreadList().SetItemIndex(0);
        stacks.ThreadList().OnChange(stacks.ThreadList());  // built again when next shown
      },
      [&] {
        stacks.SetView(TResultsView::CallTree);
        Paint(form.Handle());
      });
  TCallTreeView& calls = stacks.CallTree();
  const double hottest = BestMs(
      kRuns,
      [&] {
        calls.SetTree(BuildCallTree(data, {}));
        Paint(form.Handle());
      },
      [&] {
        calls.ExpandHottestPath();
        Paint(calls.Handle());
      });
  const double flameView = BestMs(
      kRuns,
      [&] {
        stacks.SetView(TResultsView::Tree);
        stacks.ThreadList().OnChange(stacks.ThreadList());
      },
      [&] {
        stacks.SetView(TResultsView::FlameGraph);
        Paint(form.Handle());
      });
  TFlameGraphView& flame = stacks.FlameGraph();
  const uint32_t widest = flame.Tree().Nodes[0].Children.front();
  const double zoom = BestMs(
      kRuns, [&] { flame.ZoomTo(0), Paint(flame.Handle()); },
      [&] {
        flame.ZoomTo(widest);
        Paint(flame.Handle());
      });
  const double zoomQuery = BestMs(kRuns, nullptr, [&] {
    (void)LayoutFlameGraph(flame.Tree(), {widest, 1.0 / 880, ""}).Rects.size();
  });
  std::printf("call stacks: %zu stacks, %zu call tree nodes\n", data.CallStacks.Tree.LeafCounts().size(),
              flame.Tree().Nodes.size());
  std::printf("step                          view (ms)  query (ms)  view/query (aim: at most 2)\n");
  std::printf("call tree to first paint     %10.1f  %10.1f  %10.2f\n", callTreeView, treeQuery,
              callTreeView / treeQuery);
  std::printf("expand the hottest path      %10.1f  %10.1f  %10.2f\n", hottest, treeQuery, hottest / treeQuery);
  std::printf("flame graph to first paint   %10.1f  %10.1f  %10.2f\n", flameView, treeQuery, flameView / treeQuery);
  std::printf("zoom repaint                 %10.1f  %10.1f  %10.2f\n", zoom, treeQuery, zoom / treeQuery);
  std::printf("(the zoomed graph's layout alone: %.1f ms; the rest of a zoom is painting)\n", zoomQuery);
  group.DeletePage(stacks.Page());
  return 0;
}
