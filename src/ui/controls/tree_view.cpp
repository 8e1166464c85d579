/*
 * Implements TITreeNode, TITreeNodes and TITreeView. Nodes are owned by vectors of unique_ptr,
 * roots_ in the collection and children_ in each node, and each node records its tree, parent,
 * level and index_, its position in its sibling vector; sibling lookup and Delete rely on index_
 * matching that position. Structural changes call the tree's StructureChanged, and every removal
 * calls ItemRemoving and then OnFreeNode while the node still exists. The view flattens expanded
 * nodes into rows for TInteractiveTreeView and adds expand keys, sorting and per-column drawing
 * hooks.
 */
#include "ui/controls/tree_view.h"

#include <algorithm>

namespace quarvel::ui {

// --- TITreeNode ---

TITreeNode* TITreeNode::GetPrevSibling() const {
  // A node at index 0 is first among its siblings; a node without a tree has none.
  if (!tree_ || index_ == 0) return nullptr;
  auto& siblings = tree_->nodes_.SiblingsOf(parent_);
  return siblings[index_ - 1].get();
}

TITreeNode* TITreeNode::GetNextSibling() const {
  if (!tree_) return nullptr;
  auto& siblings = tree_->nodes_.SiblingsOf(parent_);
  // The last sibling has no next one.
  return index_ + 1 < siblings.size() ? siblings[index_ + 1].get() : nullptr;
}

// Inside an update bracket the tree repaints once at its end; invalidating per node would cost a
// system call each (a server round trip under Wine) while a level of thousands of nodes is built.
void TITreeNode::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  if (tree_ && tree_->UpdateCount() == 0) tree_->Invalidate();
}

void TITreeNode::SetSubItem(int index, std::string text) {
  // A negative index is ignored; a larger one grows the list with empty strings, so SetSubItem(3,
  // …) on a node without sub-items leaves entries 0 to 2 empty.
  if (index < 0) return;
  if (subItems_.size() <= static_cast<size_t>(index)) subItems_.resize(static_cast<size_t>(index) + 1);
  subItems_[static_cast<size_t>(index)] = std::move(text);
  if (tree_ && tree_->UpdateCount() == 0) tree_->Invalidate();
}

bool TITreeNode::Selected() const { return tree_ && tree_->Selected() == this; }

std::string_view TITreeNode::Text(int column) const {
  // Column 0 is the caption and column n is sub-item n - 1; a negative or missing column gives an
  // empty view, as column 2 does with one sub-item.
  if (column == 0) return caption_;
  size_t i = static_cast<size_t>(column - 1);
  return column > 0 && i < subItems_.size() ? std::string_view(subItems_[i]) : std::string_view();
}

void TITreeNode::SetExpanded(bool expanded) {
  // Setting the current state again calls no handler.
  if (expanded == expanded_) return;
  // Only expanding asks OnExpanding, which can refuse; collapsing always goes ahead.
  if (expanded) {
    bool allow = true;
    if (tree_ && tree_->OnExpanding) tree_->OnExpanding(*tree_, *this, allow);
    if (!allow) return;
  }
  expanded_ = expanded;
  if (tree_) tree_->StructureChanged();
}

// --- TITreeNodes ---

void TITreeNodes::FreeTree(std::vector<std::unique_ptr<TITreeNode>>& nodes) {
  // Children first, so a handler freeing a node's data never sees freed descendants' parents.
  for (auto& node : nodes) {
    FreeTree(node->children_);
    // Each node is reported to the tree and then to OnFreeNode while it still exists.
    tree_.ItemRemoving(node.get());
    if (tree_.OnFreeNode) tree_.OnFreeNode(tree_, *node);
  }
  // All nodes of this level are destroyed together, after every callback has run.
  nodes.clear();
}

void TITreeNodes::Clear() {
  FreeTree(roots_);
  tree_.StructureChanged();
}

TITreeNode* TITreeNodes::Add(std::string caption) { return AddChild(nullptr, std::move(caption)); }

TITreeNode* TITreeNodes::AddChild(TITreeNode* parent, std::string caption) {
  auto node = std::make_unique<TITreeNode>();
  node->tree_ = &tree_;
  node->parent_ = parent;
  // Roots are level 0; each child is one deeper than its parent.
  node->level_ = parent ? parent->level_ + 1 : 0;
  node->caption_ = std::move(caption);
  auto& siblings = SiblingsOf(parent);
  // The new node's index_ is the position it is appended at.
  node->index_ = siblings.size();
  siblings.push_back(std::move(node));
  TITreeNode* added = siblings.back().get();
  // A child under a collapsed parent changes only that parent's button.
  if (!parent || parent->expanded_ || siblings.size() == 1) tree_.StructureChanged();
  return added;
}

TITreeNode* TITreeNodes::GetFirstNode() const { return roots_.empty() ? nullptr : roots_.front().get(); }

void TITreeNodes::DeleteChildren(TITreeNode* node) {
  if (!node) return;
  FreeTree(node->children_);
  tree_.StructureChanged();
}

void TITreeNodes::Delete(TITreeNode* node) {
  if (!node) return;
  auto& siblings = SiblingsOf(node->parent_);
  // The index is kept before the callbacks run, to erase the right entry afterwards.
  size_t index = node->index_;
  FreeTree(node->children_);
  tree_.ItemRemoving(node);
  if (tree_.OnFreeNode) tree_.OnFreeNode(tree_, *node);
  siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(index));
  // Later siblings move up one place and are renumbered: deleting index 1 of four makes the old 2
  // and 3 into 1 and 2.
  for (size_t i = index; i < siblings.size(); ++i) siblings[i]->index_ = i;
  tree_.StructureChanged();
}

// --- TITreeView ---

TITreeView::TITreeView(std::string name) : TInteractiveTreeView(std::move(name)), nodes_(*this) {}

TITreeView::~TITreeView() {
  // OnFreeNode runs for every node before the window goes away.
  nodes_.FreeTree(nodes_.roots_);
}

void TITreeView::Collect(const std::vector<std::unique_ptr<TITreeNode>>& nodes, std::vector<TITVItem*>& rows) {
  for (const auto& node : nodes) {
    rows.push_back(node.get());
    // Rows are in pre-order, and descendants of collapsed nodes are left out.
    if (node->expanded_) Collect(node->children_, rows);
  }
}

void TITreeView::CollectRows(std::vector<TITVItem*>& rows) {
  // The root count is only a lower bound on the row count.
  rows.reserve(nodes_.roots_.size());
  Collect(nodes_.roots_, rows);
}

void TITreeView::SortLevel(std::vector<std::unique_ptr<TITreeNode>>& nodes,
                           const std::function<bool(const TITVItem&, const TITVItem&)>& less) {
  // A stable sort keeps equal nodes in their order; index_ is renumbered afterwards, and collapsed
  // levels are sorted too.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [&less](const std::unique_ptr<TITreeNode>& a, const std::unique_ptr<TITreeNode>& b) {
                     return less(*a, *b);
                   });
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->index_ = i;
    SortLevel(nodes[i]->children_, less);
  }
}

void TITreeView::SortItems(const std::function<bool(const TITVItem&, const TITVItem&)>& less) {
  SortLevel(nodes_.roots_, less);
}

bool TITreeView::DrawCellContent(HDC dc, const RECT& cell, TITVItem& item, int column, unsigned state) {
  TITreeViewColumn& c = TreeColumn(column);
  // False tells the caller the column has no drawing handler.
  if (!c.OnDrawNodeContent) return false;
  c.OnDrawNodeContent(*this, dc, cell, static_cast<TITreeNode&>(item), column, state);
  return true;
}

void TITreeView::ExpandAncestors(TITVItem& item) {
  std::vector<TITreeNode*> chain;
  // Ancestors are collected from the parent upward and expanded from the root down, each subject
  // to OnExpanding.
  for (TITreeNode* p = static_cast<TITreeNode&>(item).parent_; p; p = p->parent_) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->SetExpanded(true);
}

void TITreeView::ToggleExpanded(TITVItem& item) {
  auto& node = static_cast<TITreeNode&>(item);
  node.SetExpanded(!node.expanded_);
}

void TITreeView::SetExpandedAll(TITreeNode& node, bool expanded) {
  // OnExpanding may refuse; the children are visited either way.
  node.SetExpanded(expanded);
  // Children may have been replaced by the expansion handler, so iterate by index.
  for (int i = 0; i < node.Count(); ++i) SetExpandedAll(*node.Item(i), expanded);
}

bool TITreeView::HandleTreeKey(WPARAM key) {
  TITreeNode* node = Selected();
  // Without a selected node no key is handled.
  if (!node) return false;
  switch (key) {
    case VK_RIGHT:
      // Right expands a collapsed node with children, or moves into the first child of an expanded
      // one.
      if (node->HasChildren() && !node->expanded_) node->SetExpanded(true);
      else if (node->expanded_ && node->GetFirstChild()) Select(node->GetFirstChild());
      return true;
    case VK_LEFT:
      // Left collapses an expanded node, or else moves to its parent.
      if (node->expanded_) node->SetExpanded(false);
      else if (node->parent_) Select(node->parent_);
      return true;
    case VK_ADD:
      node->SetExpanded(true);
      return true;
    case VK_SUBTRACT:
      node->SetExpanded(false);
      return true;
    case VK_DIVIDE:
      // The update bracket repaints once after the whole subtree is collapsed.
      BeginUpdate();
      SetExpandedAll(*node, false);
      EndUpdate();
      return true;
    case VK_MULTIPLY: {
      // The node's own state decides the direction for its whole subtree: collapsed makes all
      // expanded, expanded makes all collapsed.
      bool expand = !node->expanded_;
      BeginUpdate();
      SetExpandedAll(*node, expand);
      EndUpdate();
      return true;
    }
    default:
      return false;
  }
}

RECT TITreeView::ExpandButtonRect(TITreeNode* node) {
  RECT row = ItemRect(node);
  // Hidden rows and nodes without children have no button, shown by an empty rectangle.
  if (IsRectEmpty(&row) || !node->HasChildren()) return RECT{};
  int indent = ColumnLeft(ColumnOrder().empty() ? 0 : ColumnOrder()[0]) + TreeIndent(*node);
  int box = ExpandButtonSize();
  // The button is centred in the indent step just left of the node's indent, and vertically in the
  // row: with IndentWidth 19 and a box of 9, left is indent - 19 + 5.
  int left = indent - IndentWidth() + (IndentWidth() - box) / 2;
  int top = row.top + (RowHeight() - box) / 2;
  return RECT{left, top, left + box, top + box};
}

}  // namespace quarvel::ui
