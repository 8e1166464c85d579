// TInteractiveTreeView: the common base of the column tree and the column grid. It owns the
// columns, the native header, scrolling, painting of the visible rows only, selection, sorting
// and the column menus; the derived controls supply their rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/model/sort_compare.h"
#include "ui/toolkit/scrolling.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

class TImageList;
class TInteractiveTreeView;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// Texts of the control menus.
inline constexpr char kAutoWidthItem[] = "Largeur Automatique";
inline constexpr char kMinWidthItem[] = "Largeur Minimale";
inline constexpr char kCustomWidthItem[] = "Largeur Personnalisée...";
inline constexpr char kCustomWidthTitle[] = "Custom Width";
inline constexpr char kCustomWidthPrompt[] = "Enter width in pixels";
inline constexpr char kScrollHereItem[] = "Défilement ici";
inline constexpr char kScrollTopItem[] = "Debut";
inline constexpr char kScrollBottomItem[] = "Fin";
inline constexpr char kScrollPageUpItem[] = "Page précédente";
inline constexpr char kScrollPageDownItem[] = "Page suivante";
inline constexpr char kUnbalancedEndUpdate[] = "Unbalanced EndUpdate";

inline constexpr int kMaxColumnWidth = 32000;

// A row of a tree or grid: what sorting and painting need to know about it.
class TITVItem {
 public:
  virtual ~TITVItem() = default;
  // The text shown in a column; empty when the row has none there.
  virtual std::string_view Text(int column) const = 0;
  virtual int Level() const { return 0; }
  virtual bool HasChildren() const { return false; }
  virtual bool Expanded() const { return false; }

  void* Data = nullptr;  // owned by the application
  int32_t Tag = 0;
  int ImageIndex = -1;

 private:
  friend class TInteractiveTreeView;
  int row_ = -1;  // position in the control's visible rows, valid while that list is current
};

class TITVColumn {
 public:
  virtual ~TITVColumn() = default;
  int Index() const { return index_; }
  const std::string& Caption() const { return caption_; }
  int Width() const { return width_; }
  int MinWidth() const { return minWidth_; }
  TAlignment Alignment() const { return alignment_; }
  bool Visible() const { return visible_; }
  TITVSortKind SortKind() const { return sortKind_; }
  TITVSortDirection DefaultSortDirection() const { return defaultDirection_; }

  void SetCaption(std::string caption);
  // Widths set by program are kept within MinWidth … 32000 and raise no OnColumnResize.
  void SetWidth(int width);
  void SetMinWidth(int width);
  void SetAlignment(TAlignment alignment);
  void SetVisible(bool visible);
  void SetSortKind(TITVSortKind kind) { sortKind_ = kind; }
  void SetDefaultSortDirection(TITVSortDirection direction) { defaultDirection_ = direction; }

 protected:
  friend class TInteractiveTreeView;
  TInteractiveTreeView* owner_ = nullptr;
  int index_ = 0;
  std::string caption_;
  int width_ = 100;
  int minWidth_ = 0;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool visible_ = true;
  TITVSortKind sortKind_ = TITVSortKind::iskSmartText;
  TITVSortDirection defaultDirection_ = TITVSortDirection::sdAscending;
};

class TInteractiveTreeView : public TWindow {
 public:
  explicit TInteractiveTreeView(std::string name = {});
  ~TInteractiveTreeView() override;

  void Create(HWND parent, int x, int y, int width, int height);

  // Columns. Widths are given at 96 DPI and scaled.
  TITVColumn& AddColumn(std::string caption, int width = 100, TAlignment alignment = TAlignment::taLeftJustify,
                        TITVSortKind sortKind = TITVSortKind::iskSmartText,
                        TITVSortDirection defaultDirection = TITVSortDirection::sdAscending);
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  TITVColumn& Column(int index) const { return *columns_[static_cast<size_t>(index)]; }
  // Column indexes in display order (hidden ones included).
  const std::vector<int>& ColumnOrder() const { return order_; }
  // The left edge of a visible column in client coordinates (after horizontal scrolling).
  int ColumnLeft(int column) const;

  // Repainting and re-layout wait until the count is back to zero. EndUpdate without a matching
  // BeginUpdate raises EAssertionFailed "Unbalanced EndUpdate".
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // Makes `column` the sort column and sorts every level by it; ReSort sorts again.
  void Sort(int column, TITVSortDirection direction);
  void ReSort();
  int SortColumn() const { return sortColumn_; }
  TITVSortDirection SortDirection() const { return sortDirection_; }

  TITVItem* SelectedItem() const { return selected_; }
  // Selects a row (nullptr clears); a tree node's ancestors are expanded first and the row is
  // scrolled into view. A request made while OnSelectionChanged runs is posted and applied after it.
  void SelectItem(TITVItem* item);

  bool RowSelect() const { return rowSelect_; }
  void SetRowSelect(bool value);
  bool GridLines() const { return gridLines_; }
  void SetGridLines(bool value);
  bool GridColumns() const { return gridColumns_; }
  void SetGridColumns(bool value);
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* images);
  void SetFont(HFONT font);

  int RowHeight() const { return rowHeight_; }
  int HeaderHeight() const { return headerHeight_; }
  HWND HeaderHandle() const { return header_; }
  int TopRow() const { return topRow_; }
  int VisibleRowCount();
  // The row's rectangle in client coordinates; empty when the row is not in the visible list.
  RECT ItemRect(TITVItem* item);
  TITVItem* ItemAtRow(int row);
  void ScrollToRow(int row);

  // Number of rows painted by the last WM_PAINT (painting covers only the rows in view).
  int LastPaintedRows() const { return lastPaintedRows_; }

  std::function<void(TInteractiveTreeView&)> OnSelectionChanged;
  std::function<void(TITVColumn&)> OnColumnResize;

 protected:
  // The rows in display order (for a tree: the nodes whose ancestors are all expanded).
  virtual void CollectRows(std::vector<TITVItem*>& rows) = 0;
  // Orders every level's siblings with `less`.
  virtual void SortItems(const std::function<bool(const TITVItem&, const TITVItem&)>& less) = 0;
  virtual std::unique_ptr<TITVColumn> NewColumn() { return std::make_unique<TITVColumn>(); }
  // Draws a cell's content itself; true when it did (the control then draws no text).
  virtual bool DrawCellContent(HDC, const RECT&, TITVItem&, int, unsigned) { return false; }
  // Tree behaviour; the grid has none.
  virtual void ExpandAncestors(TITVItem&) {}
  virtual void ToggleExpanded(TITVItem&) {}
  virtual bool HandleTreeKey(WPARAM) { return false; }
  virtual int TreeIndent(const TITVItem&) const { return 0; }

  // Rows were added, removed, expanded or collapsed.
  void StructureChanged();
  // `item` is about to be freed.
  void ItemRemoving(TITVItem* item);
  void EnsureRows();
  int RowCount();
  int ExpandButtonSize() const { return ScalePx(9); }
  int IndentWidth() const { return ScalePx(16); }

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  friend class TITVColumn;
  void ColumnChanged(bool layout);
  void UserSetWidth(TITVColumn& column, int width);
  void RebuildHeader();
  void Layout();
  void UpdateScrollBars();
  int TotalWidth() const;
  int PageRows() const;
  void Paint(HDC dc, const RECT& update);
  void PaintRow(HDC dc, TITVItem& item, int y, bool focused);
  void OnHeaderNotify(NMHDR& header, LRESULT& result);
  void HeaderMenu(int x, int y);
  void EdgeMenu(TITVColumn& column, int x, int y);
  void ScrollBarMenu(bool vertical, int x, int y);
  // The rows (vertical) and the pixels of the columns (horizontal) as the scroll bars move them.
  TScrollAxis VerticalAxis();
  TScrollAxis HorizontalAxis() const;
  // Carries out a scroll-bar command (a WM_VSCROLL or WM_HSCROLL code) on bar SB_VERT or SB_HORZ.
  void ScrollBarCommand(int bar, WPARAM wp);
  int AutoWidth(const TITVColumn& column);
  void VScrollTo(int row);
  void HScrollTo(int x);
  void MoveSelection(int row);
  void ApplySelection(TITVItem* item);
  int ColumnOfHeaderItem(int item) const;

  std::vector<std::unique_ptr<TITVColumn>> columns_;
  std::vector<int> order_;
  std::vector<TITVItem*> rows_;
  bool rowsDirty_ = true;
  HWND header_ = nullptr;
  HFONT font_ = nullptr;
  int headerHeight_ = 0;
  int rowHeight_ = 18;
  int topRow_ = 0;
  int leftPixel_ = 0;
  int updateCount_ = 0;
  int sortColumn_ = -1;
  TITVSortDirection sortDirection_ = TITVSortDirection::sdAscending;
  TITVItem* selected_ = nullptr;
  TITVItem* pendingSelection_ = nullptr;
  bool selectionPending_ = false;
  bool inSelectionChanged_ = false;
  bool rowSelect_ = false;
  bool gridLines_ = false;
  bool gridColumns_ = false;
  TImageList* images_ = nullptr;
  bool programWidthChange_ = false;
  bool userTracking_ = false;
  int lastPaintedRows_ = 0;
};

}  // namespace quarvel::ui
