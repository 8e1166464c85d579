/*
 * Stores grid lines and their cell texts and feeds them to the shared tree-view base. CollectRows
 * hands out the lines in storage order, and SortItems reorders that storage, so a sort changes
 * what the next row collection yields. Each line keeps a pointer back to its grid so it can report
 * structure changes and ask for repaints.
 */
#include "ui/controls/virtual_grid.h"

#include <algorithm>

namespace quarvel::ui {

TIVirtualGridCell& TIVirtualGridLine::Cell(int column) {
  // A negative column is treated as column 0. Cells grow on demand, so Cell(3) on a line with no
  // cells leaves it with four.
  if (column < 0) column = 0;
  if (cells_.size() <= static_cast<size_t>(column)) cells_.resize(static_cast<size_t>(column) + 1);
  return cells_[static_cast<size_t>(column)];
}

void TIVirtualGridLine::SetCellText(int column, std::string text) {
  Cell(column).Text = std::move(text);
  // Repaints at once only while the grid's UpdateCount is zero, and only once Add has set grid_.
  if (grid_ && grid_->UpdateCount() == 0) grid_->Invalidate();
}

std::string_view TIVirtualGridLine::Text(int column) const {
  return column >= 0 && static_cast<size_t>(column) < cells_.size() ? std::string_view(cells_[static_cast<size_t>(column)].Text)
                                                                     : std::string_view();
}

TIVirtualGridLine* TIVirtualGridLines::Add() {
  auto line = std::make_unique<TIVirtualGridLine>();
  line->grid_ = &grid_;
  lines_.push_back(std::move(line));
  grid_.StructureChanged();
  return lines_.back().get();
}

void TIVirtualGridLines::Clear() {
  // Each line is reported to the grid before any is destroyed, while the pointers are still valid.
  for (auto& line : lines_) grid_.ItemRemoving(line.get());
  lines_.clear();
  grid_.StructureChanged();
}

void TIVirtualGrid::CollectRows(std::vector<TITVItem*>& rows) {
  rows.reserve(lines_.lines_.size());
  for (auto& line : lines_.lines_) rows.push_back(line.get());
}

void TIVirtualGrid::SortItems(const std::function<bool(const TITVItem&, const TITVItem&)>& less) {
  std::stable_sort(lines_.lines_.begin(), lines_.lines_.end(),
                   [&less](const std::unique_ptr<TIVirtualGridLine>& a, const std::unique_ptr<TIVirtualGridLine>& b) {
                     return less(*a, *b);
                   });
}

}  // namespace quarvel::ui
