// The results page: one set of profiling results in a page of the main window's page group, shown
// as a tree of modules, units, procedures and lines with counts and ratio bars, the callers of the
// selected entity, and the source around its line.
//
// The page knows the main window only through TResultsPageHost: the display toggles, the source
// lookup and the image list. The window knows the page only as a TPageContent: it owns the depth
// and filter lists and hands their values to the active page, and hands it the page commands (save,
// export, compare and merge), which a results page answers for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/profiling_data.h"
#include "ui/controls/page_group.h"
#include "ui/model/results_view_model.h"
#include "ui/page_content.h"
#include "ui/results_page_host.h"

namespace quarvel::ui {

class TControl;
class TButterflyView;
class TCallTreeView;
class TFlameGraphView;
class TProfilingResults;

// The views of a results page: the tree of modules, units, procedures and lines with its callers
// and source, the call tree of the call stacks (top-down), one procedure between its callers and
// callees, and the stacks' flame graph.
enum class TResultsView { Tree, CallTree, Butterfly, FlameGraph };
inline constexpr char kTreeViewCaption[] = "Tree";
inline constexpr char kCallTreeViewCaption[] = "Call Tree";
inline constexpr char kButterflyViewCaption[] = "Callers and Callees";
inline constexpr char kFlameGraphViewCaption[] = "Flame Graph";
inline constexpr char kHottestPathCaption[] = "Expand Hottest Path";
inline constexpr char kMyCodeCaption[] = "My code";
inline constexpr char kAllThreadsCaption[] = "All threads";

// The depth values of the depth list, in its order: Modules, Units, Procedures, Lines.
using TResultsDepth = quarvel::TResultsDepth;

class TResultsPage : public TPageContent {
 public:
  // Adds a page to `group` (fill style none, a close button on its tab) captioned `caption`, with a
  // TProfilingResults form inside that takes ownership of `results`. The page is not activated.
  // The page group owns what this returns: freeing the page (its tab's close button, DeletePage,
  // the group's destruction) frees the results page, its form and the results. The tree is built
  // at module level; nothing is selected yet.
  static TResultsPage& Add(TXPageGroup& group, TResultsPageHost& host, std::unique_ptr<TProfilingData> results,
                           std::string caption);
  ~TResultsPage() override;
  TResultsPage(const TResultsPage&) = delete;
  TResultsPage& operator=(const TResultsPage&) = delete;

  TXPage& Page() const override;
  TProfilingResults& Results() const;
  TProfilingData& Data() const;

  // The filter list's items for a depth: "All" only (modules), the module names with unit
  // information or not DLLs (units, no "All"), "All" and the unit names (procedures), "All" and the
  // unit-dot-procedure names (lines).
  std::vector<std::string> FilterItems(TResultsDepth depth) const override;
  // Sets depth and filter and rebuilds the tree ("all" in any case means no filter).
  void SetDepthAndFilter(TResultsDepth depth, const std::string& filterText) override;
  void SetFilter(const std::string& filterText) override;
  // The depth and the filter steer the Tree view: the page has them while it shows it.
  bool HasDepth() const override { return View() == TResultsView::Tree; }
  bool HasFilter() const override { return View() == TResultsView::Tree; }
  TResultsDepth Depth() const override;
  const std::string& FilterText() const override;

  // Fills the page and applies the window's toggles.
  void Shown() override;
  void DisplayChanged() override;

  // Applies the window's toggles without changing them (page change and the toggle commands).
  void ApplyShowCallers();
  void ApplyShowSource();
  void RepaintRatios();
  // Selects and focuses the first top-level node.
  void SelectFirstNode();
  // Sizes the page's bar and its views to fill the page.
  void FillPage();
  // Shows a view; the call tree and the flame graph are built when first shown (and again for
  // another thread).
  void SetView(TResultsView view);
  TResultsView View() const;
  TCallTreeView& CallTree() const;
  TButterflyView& Butterfly() const;
  TFlameGraphView& FlameGraph() const;
  // The page bar's thread list ("All threads", then each thread of the call stacks) and search.
  TControl& ThreadList() const;
  TControl& SearchEdit() const;
  // Turns to the tree at the procedures of the procedure's unit and selects it, its callers and
  // source shown ("Unit.Proc" as the call trees name it); false, the view left as it was, when no
  // sample of the results is in such a procedure of a known unit (the tree does not list it).
  bool ShowInTree(const std::string& procedure);
  // The "My code" switch: the stacks' views show each sample in the user's own code only.
  TControl& MyCodeSwitch() const;

  TPageCommands Commands() const override { return {.Save = true, .Export = true, .Compare = true, .Merge = true}; }
  // Saves the results: ".xml" (any case) exports XML, anything else writes a results file.
  void SaveTo(const std::string& fileName) const override;
  // Exports what the stacks' views show: the chosen thread's stacks, reduced to the user's code
  // while "My code" is on; all of the results when neither is chosen.
  void ExportTo(const std::string& fileName, TExportFormat format) const override;
  // A comparison page (TDiffPage) of base against these results.
  TPageContent& CompareWith(const TProfilingData& base, const std::string& baseName) override;
  // Merges the loaded results objects into this page's results (consuming them), rebuilds the tree at module level and
  // selects the first node.
  void MergeAndRebuild(std::vector<std::unique_ptr<TProfilingData>> loaded);
  // Merges results files into this page's results: a file whose name without folder equals the
  // page's caption is merged only when confirmSameName answers true; a file that cannot be read is
  // reported through onError (file, reader's message) and leaves the results as they were. Then
  // the tree is rebuilt at module level and its first node selected.
  void MergeFiles(const std::vector<std::string>& files, const std::function<bool(const std::string&)>& confirmSameName,
                  const std::function<void(const std::string&, const std::string&)>& onError) override;

 private:
  TResultsPage();
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// Loads each file into a page of its own, captioned with the file's name without folder. A file
// that cannot be read is reported through onError (file, reader's message) and gets no page; the
// other files still load. Answers the pages made, in the files' order. The results' executable
// name becomes the file's name too; the pages are not activated and nothing is selected in them.
std::vector<TResultsPage*> LoadResultsPages(TXPageGroup& group, TResultsPageHost& host,
                                            const std::vector<std::string>& files,
                                            const std::function<void(const std::string&, const std::string&)>& onError);

}  // namespace quarvel::ui
