// TIVirtualGrid: the column grid. Lines carry the application's Data, which the grid never frees.
#pragma once

#include "ui/controls/interactive_tree_view.h"

namespace quarvel::ui {

class TIVirtualGrid;

class TIVirtualGridCell {
 public:
  std::string Text;
};

// One grid row; its cells are stored by column index, and the text of a column comes from that
// column's cell.
class TIVirtualGridLine : public TITVItem {
 public:
  // The cell of a column; cells are created up to the addressed column.
  TIVirtualGridCell& Cell(int column);
  void SetCellText(int column, std::string text);
  int CellCount() const { return static_cast<int>(cells_.size()); }
  // Out-of-range columns give an empty view and create no cells.
  std::string_view Text(int column) const override;

 private:
  friend class TIVirtualGridLines;
  // Set by TIVirtualGridLines::Add; until then SetCellText never repaints.
  TIVirtualGrid* grid_ = nullptr;
  std::vector<TIVirtualGridCell> cells_;
};

class TIVirtualGridLines {
 public:
  explicit TIVirtualGridLines(TIVirtualGrid& grid) : grid_(grid) {}
  TIVirtualGridLine* Add();
  // No bounds check: index must lie in 0..Count()-1.
  TIVirtualGridLine* Item(int index) const { return lines_[static_cast<size_t>(index)].get(); }
  int Count() const { return static_cast<int>(lines_.size()); }
  // Frees the lines, not their Data.
  void Clear();

 private:
  friend class TIVirtualGrid;
  TIVirtualGrid& grid_;
  // Owns the lines; this order is the row order, and SortItems rearranges it.
  std::vector<std::unique_ptr<TIVirtualGridLine>> lines_;
};

class TIVGColumn : public TITVColumn {};

class TIVirtualGrid : public TInteractiveTreeView {
 public:
  // lines_ only keeps the reference to the grid here; it is used once lines are added.
  explicit TIVirtualGrid(std::string name = {}) : TInteractiveTreeView(std::move(name)), lines_(*this) {}
  TIVirtualGridLines& Lines() { return lines_; }
  // The cast relies on every row being a TIVirtualGridLine, which is all CollectRows supplies.
  TIVirtualGridLine* Selected() const { return static_cast<TIVirtualGridLine*>(SelectedItem()); }
  void Select(TIVirtualGridLine* line) { SelectItem(line); }

 protected:
  void CollectRows(std::vector<TITVItem*>& rows) override;
  void SortItems(const std::function<bool(const TITVItem&, const TITVItem&)>& less) override;
  // The columns of this grid are TIVGColumn objects, which add nothing to TITVColumn.
  std::unique_ptr<TITVColumn> NewColumn() override { return std::make_unique<TIVGColumn>(); }

 private:
  friend class TIVirtualGridLines;
  friend class TIVirtualGridLine;
  TIVirtualGridLines lines_;
};

}  // namespace quarvel::ui
