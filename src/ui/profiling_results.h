// TProfilingResults: the borderless form inside a results page. Top to bottom: the callers panel
// (a label and the callers grid; collapsed to 1 pixel while callers are not shown), a splitter, the
// results tree, a splitter and the source view (0 pixels high while the source is not shown).
//
// The form owns the results data. Tree nodes carry the info objects of the queries (a node frees
// its info when it is freed); grid lines carry the callers' procedure infos, freed whenever the
// grid is cleared. The tree lists modules, units, procedures or lines at its top level (the depth),
// optionally restricted by a filter, and builds deeper levels on first expansion through a
// placeholder child (a child with an empty caption).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/profiling_data.h"
#include "ui/model/results_view_model.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

class TIVirtualGrid;
class TInteractiveTreeView;
class TITreeNode;
class TITreeView;
class TResultsPageHost;
class TSourceView;
class TSplitter;

// Sizes of the form's parts in pixels at 96 DPI; the collapsed heights are exact pixels.
inline constexpr int kCallersCollapsedHeight = 1;
inline constexpr int kCallersOpenHeight = 90;
inline constexpr int kCallersLabelHeight = 16;
inline constexpr int kSourceCollapsedHeight = 0;
inline constexpr int kSourceOpenHeight = 150;
inline constexpr int kSplitterHeight = 3;

class TProfilingResults : public TWindow {
 public:
  TProfilingResults(TResultsPageHost& host, std::unique_ptr<TProfilingData> data);
  ~TProfilingResults() override;

  // Creates the form as a visible child of `parent` at (0, 0), with its controls; the callers grid
  // is sorted by its Samples column and the tree by its Samples column, both descending.
  void Create(HWND parent);

  TProfilingData& Data() const { return *data_; }
  TResultsDepth Depth() const { return depth_; }
  const std::string& Filter() const { return filter_; }
  // The sum of the sample counts of the tree's top-level nodes.
  int32_t TopLevelTotal() const { return topLevelTotal_; }

  void SetDepth(TResultsDepth depth) { depth_ = depth; }
  // Takes the filter of a filter-list text ("all" in any letter case: none) and rebuilds the tree.
  void SetFilterText(std::string_view text);
  // Rebuilds the tree's top level for the depth and filter, in one update bracket.
  void BuildTree();
  // Merges results into this form's data (consuming them); the tree is left to the caller.
  void MergeResults(std::unique_ptr<TProfilingData> other);

  // Selects the first top-level node and gives the tree the focus.
  void SelectFirstNode();
  // Refills the callers grid for a node (nothing while callers are not shown).
  void RefreshCallers(TITreeNode* node);
  // Shows the source of an info (nullptr: the selected node's) in the source view.
  void RefreshSource(const TPrfBaseInfo* info = nullptr);
  // Apply the window's "Show Callers" and "Show Source Location" to the panel and the view; the
  // open heights are remembered while collapsed.
  void ApplyShowCallers();
  void ApplyShowSource();
  // Repaints the tree and the callers grid ("Show Ratio Bars" changed).
  void RepaintRatios();

  TITreeView& Tree() const { return *tree_; }
  TIVirtualGrid& Callers() const { return *callers_; }
  TSourceView& Source() const { return *source_; }
  TWindow& CallersPanel() const { return *callersPanel_; }
  std::string CallersLabel() const;
  int CallersHeight() const { return callersHeight_; }
  int SourceHeight() const { return sourceHeight_; }

  // The ratios of a node: its count against its parent's (the top-level total at the top level),
  // and against all samples.
  float LocalRatio(const TITreeNode& node) const;
  float GlobalRatio(const TITreeNode& node) const;
  // Draws a ratio cell (column 2 or 3) of a node: bar (when bars are shown) and percentage.
  void DrawRatioCell(HDC dc, const RECT& cell, TITreeNode& node, int column, unsigned state) const;
  // The selected row of the tree or the grid as clipboard text (captions line, cells line); empty
  // when nothing is selected. CopySelectedRow puts it on the clipboard (Ctrl+C on either control).
  std::string SelectedRowText(TInteractiveTreeView& view) const;
  void CopySelectedRow(TInteractiveTreeView& view);

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Layout();
  void BuildLevel(TITreeNode* parent);
  void ClearCallers();
  void SyncCallersWidths(int treeColumn);
  void SyncTreeWidths(int callersColumn);
  // The source file name the debug information gives for a unit, or empty.
  const std::string& SourceNameOf(const std::string& unit);
  void SuspendPainting(bool suspend);

  TResultsPageHost& host_;
  std::unique_ptr<TProfilingData> data_;
  TResultsDepth depth_ = TResultsDepth::Modules;
  std::string filter_;
  int32_t topLevelTotal_ = 0;
  int callersHeight_ = kCallersCollapsedHeight;
  int callersOpenHeight_;
  int sourceHeight_ = kSourceCollapsedHeight;
  int sourceOpenHeight_;
  std::unordered_map<std::string, std::string> unitSources_;
  bool unitSourcesBuilt_ = false;

  std::unique_ptr<TWindow> callersPanel_;
  std::unique_ptr<TWindow> callersLabel_;
  std::unique_ptr<TIVirtualGrid> callers_;
  std::unique_ptr<TSplitter> splitter1_;
  std::unique_ptr<TITreeView> tree_;
  std::unique_ptr<TSplitter> splitter_;
  std::unique_ptr<TSourceView> source_;
};

}  // namespace quarvel::ui
