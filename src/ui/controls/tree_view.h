// TITreeView: the column tree. Nodes own their children; the application owns each node's Data
// and frees it in OnFreeNode, which the tree raises for every node it frees.
#pragma once

#include "ui/controls/interactive_tree_view.h"

namespace quarvel::ui {

class TITreeView;

class TITreeNode : public TITVItem {
 public:
  TITreeNode* Parent() const { return parent_; }
  TITreeNode* GetPrevSibling() const;
  TITreeNode* GetNextSibling() const;
  TITreeNode* GetFirstChild() const { return children_.empty() ? nullptr : children_.front().get(); }
  int Count() const { return static_cast<int>(children_.size()); }
  TITreeNode* Item(int index) const { return children_[static_cast<size_t>(index)].get(); }

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  // Texts of columns 1, 2, …; the list is created on first use.
  const std::vector<std::string>& SubItems() const { return subItems_; }
  void SetSubItem(int index, std::string text);
  void AddSubItem(std::string text) { SetSubItem(static_cast<int>(subItems_.size()), std::move(text)); }

  int SelectedIndex = -1;
  int StateIndex = -1;

  bool Selected() const;
  int Level() const override { return level_; }
  bool HasChildren() const override { return !children_.empty(); }
  bool Expanded() const override { return expanded_; }
  // Expanding raises OnExpanding first; the handler may fill or refuse.
  void SetExpanded(bool expanded);
  std::string_view Text(int column) const override;

 private:
  friend class TITreeView;
  friend class TITreeNodes;
  TITreeView* tree_ = nullptr;
  TITreeNode* parent_ = nullptr;
  size_t index_ = 0;  // position among its siblings
  int level_ = 0;
  bool expanded_ = false;
  std::string caption_;
  std::vector<std::string> subItems_;
  std::vector<std::unique_ptr<TITreeNode>> children_;
};

// The node collection of a tree.
class TITreeNodes {
 public:
  explicit TITreeNodes(TITreeView& tree) : tree_(tree) {}
  void Clear();
  TITreeNode* Add(std::string caption);                           // a top-level node at the end
  TITreeNode* AddChild(TITreeNode* parent, std::string caption);  // parent nullptr: top level
  TITreeNode* GetFirstNode() const;
  void DeleteChildren(TITreeNode* node);
  void Delete(TITreeNode* node);
  int Count() const { return static_cast<int>(roots_.size()); }
  TITreeNode* Item(int index) const { return roots_[static_cast<size_t>(index)].get(); }

 private:
  friend class TITreeView;
  friend class TITreeNode;
  std::vector<std::unique_ptr<TITreeNode>>& SiblingsOf(TITreeNode* parent) {
    return parent ? parent->children_ : roots_;
  }
  void FreeTree(std::vector<std::unique_ptr<TITreeNode>>& nodes);
  TITreeView& tree_;
  std::vector<std::unique_ptr<TITreeNode>> roots_;
};

// Draws a cell's content: canvas, cell rectangle, node, column, state (bit 0: row selected).
using TDrawNodeContentEvent = std::function<void(TITreeView&, HDC, const RECT&, TITreeNode&, int, unsigned)>;

class TITreeViewColumn : public TITVColumn {
 public:
  TDrawNodeContentEvent OnDrawNodeContent;
};

class TITreeView : public TInteractiveTreeView {
 public:
  explicit TITreeView(std::string name = {});
  ~TITreeView() override;

  TITreeNodes& Items() { return nodes_; }
  TITreeNode* Selected() const { return static_cast<TITreeNode*>(SelectedItem()); }
  void Select(TITreeNode* node) { SelectItem(node); }
  TITreeViewColumn& TreeColumn(int index) const { return static_cast<TITreeViewColumn&>(Column(index)); }
  // The expand button of a visible node, in client coordinates (empty when it has none).
  RECT ExpandButtonRect(TITreeNode* node);

  std::function<void(TITreeView&, TITreeNode&, bool& allowExpansion)> OnExpanding;
  std::function<void(TITreeView&, TITreeNode&)> OnFreeNode;

 protected:
  void CollectRows(std::vector<TITVItem*>& rows) override;
  void SortItems(const std::function<bool(const TITVItem&, const TITVItem&)>& less) override;
  std::unique_ptr<TITVColumn> NewColumn() override { return std::make_unique<TITreeViewColumn>(); }
  bool DrawCellContent(HDC dc, const RECT& cell, TITVItem& item, int column, unsigned state) override;
  void ExpandAncestors(TITVItem& item) override;
  void ToggleExpanded(TITVItem& item) override;
  bool HandleTreeKey(WPARAM key) override;
  int TreeIndent(const TITVItem& item) const override { return (item.Level() + 1) * IndentWidth(); }

 private:
  friend class TITreeNode;
  friend class TITreeNodes;
  void Collect(const std::vector<std::unique_ptr<TITreeNode>>& nodes, std::vector<TITVItem*>& rows);
  void SortLevel(std::vector<std::unique_ptr<TITreeNode>>& nodes,
                 const std::function<bool(const TITVItem&, const TITVItem&)>& less);
  void SetExpandedAll(TITreeNode& node, bool expanded);
  TITreeNodes nodes_;
};

}  // namespace quarvel::ui
