/*
 * Shows a TCallTree as rows of the column tree and fills them lazily. SetTree lists the root
 * node's children. Each row whose node has callees gets one empty-caption placeholder child, and
 * OnExpanding swaps that placeholder for the real rows the first time the row opens. A row's Tag
 * holds its node index, so NodeOf leads from any row back to tree_ for the ratio drawing, the
 * hottest-path walk and Enter. SetTree clears every row before it replaces the tree, so rows never
 * outlive the tree they index.
 */
#include "ui/controls/call_tree_view.h"

#include "base/strings.h"
#include "ui/controls/ratio_cell.h"
#include "ui/model/results_view_model.h"

namespace quarvel::ui {

namespace {

// Cell indexes of the columns in the order Create adds them; the ratio draw handler compares its
// column argument with kTotalRatio to choose Total or Self.
enum TColumn { kProcedure, kTotal, kSelf, kTotalRatio, kSelfRatio };

}  // namespace

TCallTreeView::TCallTreeView(std::string name) : TITreeView(std::move(name)) {}

void TCallTreeView::Create(HWND parent, int x, int y, int width, int height) {
  TITreeView::Create(parent, x, y, width, height);
  AddColumn("Procedure", 360, TAlignment::taLeftJustify, TITVSortKind::iskText);
  AddColumn("Total", 80, TAlignment::taRightJustify, TITVSortKind::iskSmartText);
  AddColumn("Self", 80, TAlignment::taRightJustify, TITVSortKind::iskSmartText);
  AddColumn("Total Ratio", 90, TAlignment::taLeftJustify, TITVSortKind::iskSmartText);
  AddColumn("Self Ratio", 90, TAlignment::taLeftJustify, TITVSortKind::iskSmartText);
  SetRowSelect(true);
  SetGridLines(true);
  SetGridColumns(true);
  // Only the two ratio columns are drawn by hand; the other columns show the subitem text that
  // AddRows wrote.
  for (int column : {kTotalRatio, kSelfRatio}) {
    TreeColumn(column).OnDrawNodeContent = [this](TITreeView&, HDC dc, const RECT& cell, TITreeNode& row, int c,
                                                  unsigned state) {
      if (row.Caption().empty()) return;  // a placeholder
      const TCallTreeNode& node = tree_.Nodes[NodeOf(row)];
      // The share is computed again from the node, not parsed from the cell text, so the bar and
      // the text agree.
      const float ratio = SampleRatio(c == kTotalRatio ? node.Total : node.Self, tree_.Samples());
      const bool selected = (state & 1) != 0;
      // State bit 1 is the selected flag the tree passes in; bars are drawn when ShowBars is unset
      // or returns true.
      DrawRatioCell(dc, cell, ratio, row.Level(), selected, selected && GetFocus() == Handle(),
                    !ShowBars || ShowBars());
    };
  }
  OnExpanding = [this](TITreeView&, TITreeNode& row, bool&) {
    const TITreeNode* first = row.GetFirstChild();
    // Only a row whose first child is the empty placeholder is filled; rows already filled, or
    // with no children, expand as they are.
    if (!first || !first->Caption().empty()) return;
    Items().DeleteChildren(&row);
    AddRows(&row, NodeOf(row));
  };
}

void TCallTreeView::SetTree(TCallTree tree) {
  BeginUpdate();
  Items().Clear();
  tree_ = std::move(tree);
  // Node 0 is the root: its children become the top-level rows and the root gets no row of its
  // own; an empty tree leaves the view empty.
  if (!tree_.Nodes.empty()) AddRows(nullptr, 0);
  EndUpdate();
}

void TCallTreeView::AddRows(TITreeNode* parent, uint32_t node) {
  // Children come largest first, as the tree orders them.
  for (uint32_t child : tree_.Nodes[node].Children) {
    const TCallTreeNode& n = tree_.Nodes[child];
    TITreeNode* row = Items().AddChild(parent, tree_.Procedure(n));
    // NodeOf casts this Tag back to the node index.
    row->Tag = static_cast<int32_t>(child);
    row->AddSubItem(std::to_string(n.Total));
    row->AddSubItem(std::to_string(n.Self));
    row->AddSubItem(RatioText(SampleRatio(n.Total, tree_.Samples())));
    row->AddSubItem(RatioText(SampleRatio(n.Self, tree_.Samples())));
    if (!n.Children.empty()) Items().AddChild(row, "");  // filled on expansion
  }
}

void TCallTreeView::ExpandHottestPath() {
  TITreeNode* row = static_cast<TITreeNode*>(SelectedItem());
  if (!row) row = Items().GetFirstNode();
  if (!row) return;
  BeginUpdate();
  // Down through the callee with the most samples, while the time lies deeper: the path ends at the
  // procedure whose own samples outweigh its hottest callee's, where the time is spent.
  while (row->HasChildren()) {
    const TCallTreeNode& node = tree_.Nodes[NodeOf(*row)];
    // Example: a row with Self 40 whose largest callee has Total 30 ends the path here; with Self
    // 10 and a callee of 50 the walk goes on. Equal values keep descending, because the test is
    // strict.
    if (!node.Children.empty() && node.Self > tree_.Nodes[node.Children.front()].Total) break;
    // The row is opened before its first child is taken, so the walk follows the rows the
    // expansion shows.
    row->SetExpanded(true);
    row = row->GetFirstChild();
  }
  EndUpdate();
  Select(row);
}

LRESULT TCallTreeView::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Enter is consumed whenever OnOpen is set, even when no row is selected or the selected row is
  // a placeholder.
  if (msg == WM_KEYDOWN && wp == VK_RETURN && OnOpen) {
    if (const auto* row = static_cast<const TITreeNode*>(SelectedItem()); row && !row->Caption().empty())
      OnOpen(row->Caption());
    return 0;
  }
  // Asks the dialog manager for every key, so that Enter and * reach this control instead of
  // moving focus or pressing a default button.
  if (msg == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
  // The * of the numeric keypad and of the main keys alike.
  if (msg == WM_CHAR && wp == '*') {
    ExpandHottestPath();
    return 0;
  }
  return TITreeView::WndProc(msg, wp, lp);
}

}  // namespace quarvel::ui
