// TCallTreeView: a top-down call tree in the column tree. Each row is a procedure on the path from
// the outermost frames down: its total samples (with everything it called), its self samples (in
// its own code), and both as shares of all samples with ratio bars. Rows are made when their
// parent is first expanded, so a tree of millions of nodes opens at once. "Expand the hottest
// path" (the * key) opens, from the selected row, the callee with the most samples again and again
// down to a leaf and selects it.
#pragma once

#include <functional>
#include <string>

#include "engine/call_tree.h"
#include "ui/controls/tree_view.h"

namespace quarvel::ui {

class TCallTreeView : public TITreeView {
 public:
  explicit TCallTreeView(std::string name = {});
  void Create(HWND parent, int x, int y, int width, int height);

  // Shows a tree (kept by the view): its top-level procedures, collapsed.
  void SetTree(TCallTree tree);
  const TCallTree& Tree() const { return tree_; }
  // The call-tree node a row shows.
  uint32_t NodeOf(const TITreeNode& row) const { return static_cast<uint32_t>(row.Tag); }
  // From the selected row (the first row when none), down the callees with the most samples as long
  // as a row's own samples do not outweigh its hottest callee's; the row where the path ends is
  // selected. Nothing happens on an empty tree.
  void ExpandHottestPath();
  // Whether the ratio columns draw their bars (the window's "Show Ratio Bars").
  std::function<bool()> ShowBars;
  // Enter on a row: the procedure it shows is asked to be opened elsewhere (in the results tree).
  std::function<void(const std::string& procedure)> OnOpen;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void AddRows(TITreeNode* parent, uint32_t node);
  TCallTree tree_;
};

}  // namespace quarvel::ui
