/*
 * A hand-drawn tree list with a header control on top. Columns live in columns_ at fixed indexes.
 * order_ holds their display order, and each header item stores its column index in lParam;
 * RebuildHeader recreates the header items from these two. The visible items are flattened into
 * rows_, which EnsureRows rebuilds only when StructureChanged or ItemRemoving has marked it dirty,
 * and which writes each item's row_. Scrolling is kept as topRow_ in rows and leftPixel_ in
 * pixels, and Layout clamps both and moves the header. While BeginUpdate is in force, layout,
 * scroll bars and painting wait until the matching EndUpdate.
 */
#include "ui/controls/interactive_tree_view.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "base/exceptions.h"
#include "base/strings.h"
#include "ui/toolkit/actions.h"
#include "ui/toolkit/image_list.h"
#include "ui/toolkit/modal_dialog.h"
#include "ui/toolkit/painting.h"

namespace quarvel::ui {

namespace {

// Private message numbers in the WM_APP range, posted to this window itself to defer work until
// the current notification or handler has finished.
constexpr UINT kApplySelectionMessage = WM_APP + 0x51;
constexpr UINT kHeaderOrderMessage = WM_APP + 0x52;
// While the user drags a header divider, this timer scrolls the view every 50 ms once the pointer
// is past the left or right edge.
constexpr UINT_PTR kTrackScrollTimer = 1;
constexpr UINT kTrackScrollInterval = 50;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Weighted mix of each channel. Example: channels 200 and 100 at 40 percent give (200*60 + 100*40)
// / 100 = 160.
COLORREF Blend(COLORREF a, COLORREF b, int percentOfB) {
  auto mix = [&](int x, int y) { return (x * (100 - percentOfB) + y * percentOfB) / 100; };
  return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b)));
}

}  // namespace

// --- TITVColumn ---

void TITVColumn::SetCaption(std::string caption) {
  // A caption change rebuilds the header but needs no layout, because widths are unchanged.
  caption_ = std::move(caption);
  if (owner_) owner_->ColumnChanged(false);
}

// Width is kept between the column's minimum and kMaxColumnWidth; an unchanged width sends
// nothing. Setting a width in code does not fire OnColumnResize; only UserSetWidth does.
void TITVColumn::SetWidth(int width) {
  width = Clamp(width, minWidth_, kMaxColumnWidth);
  if (width == width_) return;
  width_ = width;
  if (owner_) owner_->ColumnChanged(true);
}

// A negative minimum is taken as 0; raising the minimum above the current width widens the column
// through SetWidth.
void TITVColumn::SetMinWidth(int width) {
  minWidth_ = std::max(0, width);
  if (width_ < minWidth_) SetWidth(minWidth_);
}

void TITVColumn::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  if (owner_) owner_->ColumnChanged(false);
}

// Showing or hiding a column changes the total width, so the layout is redone.
void TITVColumn::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (owner_) owner_->ColumnChanged(true);
}

// --- TInteractiveTreeView ---

TInteractiveTreeView::TInteractiveTreeView(std::string name) : TWindow(std::move(name)), font_(MessageFont()) {}

TInteractiveTreeView::~TInteractiveTreeView() { Destroy(); }

// WS_CLIPCHILDREN keeps row painting from drawing over the header child.
void TInteractiveTreeView::Create(HWND parent, int x, int y, int width, int height) {
  TCreateArgs args;
  args.Parent = parent;
  args.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | WS_CLIPCHILDREN;
  args.ExStyle = WS_EX_CLIENTEDGE;
  args.X = x;
  args.Y = y;
  args.Width = width;
  args.Height = height;
  TWindow::Create(args);
  // The header is a child of this window, made only after the window exists.
  header_ = CreateWindowExW(0, WC_HEADERW, L"",
                            WS_CHILD | WS_VISIBLE | HDS_BUTTONS | HDS_HORZ | HDS_FULLDRAG | HDS_DRAGDROP | HDS_HOTTRACK,
                            0, 0, 0, 0, Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  // Measures the row height and gives the header its font.
  SetFont(font_);
  // Columns added before Create are not in the header yet, because ColumnChanged returns early
  // while header_ is null; this fills them in.
  RebuildHeader();
}

TITVColumn& TInteractiveTreeView::AddColumn(std::string caption, int width, TAlignment alignment, TITVSortKind sortKind,
                                            TITVSortDirection defaultDirection) {
  // The column's index is its place in columns_ and never changes. New columns go to the end of
  // the display order.
  std::unique_ptr<TITVColumn> column = NewColumn();
  column->owner_ = this;
  column->index_ = static_cast<int>(columns_.size());
  column->caption_ = std::move(caption);
  // The width passed in is in unscaled pixels and is scaled here. SetWidth and UserSetWidth take
  // device pixels.
  column->width_ = Clamp(ScalePx(width), 0, kMaxColumnWidth);
  column->alignment_ = alignment;
  column->sortKind_ = sortKind;
  column->defaultDirection_ = defaultDirection;
  order_.push_back(column->index_);
  columns_.push_back(std::move(column));
  ColumnChanged(true);
  return *columns_.back();
}

// Sums the widths of visible columns ahead of this one in display order, starting from minus the
// scroll offset. Example: widths 360 and 80 ahead and leftPixel_ 100 give 340. A column not in
// order_ gets the right edge of all columns.
int TInteractiveTreeView::ColumnLeft(int column) const {
  int x = -leftPixel_;
  for (int c : order_) {
    if (c == column) return x;
    if (columns_[static_cast<size_t>(c)]->visible_) x += columns_[static_cast<size_t>(c)]->width_;
  }
  return x;
}

int TInteractiveTreeView::TotalWidth() const {
  int total = 0;
  for (const auto& c : columns_) {
    if (c->visible_) total += c->width_;
  }
  return total;
}

// programWidthChange_ marks the header changes as the program's own. Rebuilding the header sends
// item-changed notifications, and without the flag they would be taken as user resizes; the flag
// also stops this method from re-entering itself.
void TInteractiveTreeView::ColumnChanged(bool layout) {
  if (!header_ || programWidthChange_) return;
  programWidthChange_ = true;
  RebuildHeader();
  programWidthChange_ = false;
  if (layout) Layout();
  Invalidate();
}

// Maps a header item to the column index stored in its lParam; a negative item, or one the header
// cannot read, gives -1.
int TInteractiveTreeView::ColumnOfHeaderItem(int item) const {
  HDITEMW hd = {};
  hd.mask = HDI_LPARAM;
  if (item < 0 || !SendMessageW(header_, HDM_GETITEMW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&hd))) {
    return -1;
  }
  return static_cast<int>(hd.lParam);
}

// Deletes every header item and inserts one for each visible column in display order, so header
// item numbers differ from column indexes once columns are hidden or moved.
void TInteractiveTreeView::RebuildHeader() {
  if (!header_) return;
  // The flag is saved and restored rather than cleared, because ColumnChanged calls this with the
  // flag already set.
  bool saved = programWidthChange_;
  programWidthChange_ = true;
  while (SendMessageW(header_, HDM_GETITEMCOUNT, 0, 0) > 0) SendMessageW(header_, HDM_DELETEITEM, 0, 0);
  int position = 0;
  for (int c : order_) {
    const TITVColumn& column = *columns_[static_cast<size_t>(c)];
    if (!column.visible_) continue;
    std::wstring text = Widen(column.caption_);
    HDITEMW hd = {};
    hd.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT | HDI_LPARAM;
    hd.pszText = text.data();
    hd.cxy = column.width_;
    hd.fmt = HDF_STRING | (column.alignment_ == TAlignment::taRightJustify ? HDF_RIGHT
                           : column.alignment_ == TAlignment::taCenter     ? HDF_CENTER
                                                                           : HDF_LEFT);
    // The sort arrow is shown only on the sort column, pointing the way of the current direction.
    if (c == sortColumn_) hd.fmt |= sortDirection_ == TITVSortDirection::sdAscending ? HDF_SORTUP : HDF_SORTDOWN;
    hd.lParam = c;
    SendMessageW(header_, HDM_INSERTITEMW, static_cast<WPARAM>(position++), reinterpret_cast<LPARAM>(&hd));
  }
  programWidthChange_ = saved;
}

void TInteractiveTreeView::SetFont(HFONT font) {
  // A null font falls back to the message font.
  font_ = font ? font : MessageFont();
  if (header_) SendMessageW(header_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  HDC dc = GetDC(Handle());
  HGDIOBJ old = SelectObject(dc, font_);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(Handle(), dc);
  // Row height is the text height plus 4 scaled pixels, and never less than 18 scaled pixels.
  // Example: tmHeight 15 at 100 % gives 19.
  rowHeight_ = std::max<int>(tm.tmHeight + ScalePx(4), ScalePx(18));
  Layout();
  Invalidate();
}

void TInteractiveTreeView::SetRowSelect(bool value) {
  rowSelect_ = value;
  Invalidate();
}
void TInteractiveTreeView::SetGridLines(bool value) {
  gridLines_ = value;
  Invalidate();
}
void TInteractiveTreeView::SetGridColumns(bool value) {
  gridColumns_ = value;
  Invalidate();
}
void TInteractiveTreeView::SetImages(TImageList* images) {
  images_ = images;
  Invalidate();
}

// Updates nest; only the outermost EndUpdate refreshes the view.
void TInteractiveTreeView::BeginUpdate() { ++updateCount_; }

void TInteractiveTreeView::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate throws rather than letting the count go negative.
  if (updateCount_ <= 0) throw EAssertionFailed(kUnbalancedEndUpdate);
  // Layout and painting that were skipped during the update are done here in one pass.
  if (--updateCount_ == 0) {
    EnsureRows();
    Layout();
    Invalidate();
  }
}

// The row cache is only marked dirty. The refresh happens at once when no update is running and
// the window exists, and otherwise at EndUpdate or the next EnsureRows.
void TInteractiveTreeView::StructureChanged() {
  rowsDirty_ = true;
  if (updateCount_ == 0 && Handle()) {
    EnsureRows();
    UpdateScrollBars();
    Invalidate();
  }
}

// Pointers to an item about to be removed are dropped, so neither the selection nor a posted
// pending selection is left pointing at it.
void TInteractiveTreeView::ItemRemoving(TITVItem* item) {
  if (selected_ == item) selected_ = nullptr;
  if (pendingSelection_ == item) {
    pendingSelection_ = nullptr;
    selectionPending_ = false;
  }
  rowsDirty_ = true;
}

// CollectRows fills the cache and each item learns its row. topRow_ is clamped again because the
// row count may have shrunk below the current scroll position.
void TInteractiveTreeView::EnsureRows() {
  if (!rowsDirty_) return;
  rows_.clear();
  CollectRows(rows_);
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->row_ = static_cast<int>(i);
  rowsDirty_ = false;
  // RowCount calls EnsureRows again, but the dirty flag is already cleared, so it returns at once.
  topRow_ = Clamp(topRow_, 0, std::max(0, RowCount() - PageRows()));
}

int TInteractiveTreeView::RowCount() {
  EnsureRows();
  return static_cast<int>(rows_.size());
}

TITVItem* TInteractiveTreeView::ItemAtRow(int row) {
  EnsureRows();
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)] : nullptr;
}

// Whole rows that fit below the header, at least 1. Example: client height 400, header 22, row
// height 19 give 378 / 19 = 19.
int TInteractiveTreeView::PageRows() const {
  RECT r = ClientRect();
  int h = r.bottom - headerHeight_;
  return std::max(1, h / std::max(1, rowHeight_));
}

int TInteractiveTreeView::VisibleRowCount() { return PageRows(); }

RECT TInteractiveTreeView::ItemRect(TITVItem* item) {
  EnsureRows();
  RECT r = {};
  // An item whose stored row_ no longer points back to it in rows_ is stale and gets an empty
  // rectangle.
  if (!item || item->row_ < 0 || item->row_ >= static_cast<int>(rows_.size()) ||
      rows_[static_cast<size_t>(item->row_)] != item) {
    return r;
  }
  RECT client = ClientRect();
  r.left = 0;
  r.right = client.right;
  // Rows above topRow_ get a top above the header, that is, off the visible rows.
  r.top = headerHeight_ + (item->row_ - topRow_) * rowHeight_;
  r.bottom = r.top + rowHeight_;
  return r;
}

// Returns without doing anything during an update or before the window exists; EndUpdate and
// WM_SIZE call it again later.
void TInteractiveTreeView::Layout() {
  if (!Handle() || updateCount_ > 0) return;
  RECT client = ClientRect();
  if (header_) {
    // HDM_LAYOUT reports the height the header wants within these bounds, which becomes
    // headerHeight_.
    RECT bounds{0, 0, std::max<int>(client.right, 1), 1000};
    WINDOWPOS pos = {};
    HDLAYOUT layout{&bounds, &pos};
    SendMessageW(header_, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
    // The header height is read before leftPixel_ and topRow_ are clamped, because PageRows
    // depends on it.
    headerHeight_ = pos.cy;
  }
  int total = TotalWidth();
  leftPixel_ = Clamp(leftPixel_, 0, std::max(0, total - static_cast<int>(client.right)));
  if (header_) {
    // The header is shifted left by the scroll offset so it moves with the cells. It is made wider
    // than all the columns so that no gap shows after the last one.
    SetWindowPos(header_, nullptr, -leftPixel_, 0, total + client.right + ScalePx(100), headerHeight_,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  EnsureRows();
  topRow_ = Clamp(topRow_, 0, std::max(0, RowCount() - PageRows()));
  UpdateScrollBars();
}

void TInteractiveTreeView::UpdateScrollBars() {
  if (!Handle() || updateCount_ > 0) return;
  RECT client = ClientRect();
  const int rows = RowCount();  // first: it may bring topRow_ back into range
  // The vertical bar counts rows with a page of PageRows; the horizontal bar counts pixels with a
  // page of the client width.
  SetScrollBar(Handle(), SB_VERT, 0, std::max(0, rows - 1), PageRows(), topRow_);
  SetScrollBar(Handle(), SB_HORZ, 0, std::max(0, TotalWidth() - 1), std::max<int>(1, client.right), leftPixel_);
}

TScrollAxis TInteractiveTreeView::VerticalAxis() { return {topRow_, 1, PageRows(), 0, RowCount()}; }

TScrollAxis TInteractiveTreeView::HorizontalAxis() const {
  return {leftPixel_, ScalePx(16), static_cast<int>(ClientRect().right), 0, TotalWidth()};
}

// ScrollBarTarget turns the scroll code into a target position; no value means nothing moves.
void TInteractiveTreeView::ScrollBarCommand(int bar, WPARAM wp) {
  if (bar == SB_VERT) {
    if (std::optional<int> row = ScrollBarTarget(Handle(), bar, wp, VerticalAxis())) VScrollTo(*row);
  } else if (std::optional<int> x = ScrollBarTarget(Handle(), bar, wp, HorizontalAxis())) {
    HScrollTo(*x);
  }
}

void TInteractiveTreeView::VScrollTo(int row) {
  // The last reachable top row leaves a full page shown. Example: 100 rows with a page of 19 give
  // a top of at most 81.
  row = Clamp(row, 0, std::max(0, RowCount() - PageRows()));
  if (row == topRow_) return;
  topRow_ = row;
  UpdateScrollBars();
  Invalidate();
}

void TInteractiveTreeView::HScrollTo(int x) {
  RECT client = ClientRect();
  x = Clamp(x, 0, std::max(0, TotalWidth() - static_cast<int>(client.right)));
  if (x == leftPixel_) return;
  leftPixel_ = x;
  // Layout also moves the header to the new offset.
  Layout();
  Invalidate();
}

// Scrolls as little as possible. Example: top row 10, page 19: row 35 makes the top 17, so row 35
// becomes the last row shown.
void TInteractiveTreeView::ScrollToRow(int row) {
  int page = PageRows();
  if (row < topRow_)
    VScrollTo(row);
  else if (row >= topRow_ + page)
    VScrollTo(row - page + 1);
}

// --- sorting ---

void TInteractiveTreeView::Sort(int column, TITVSortDirection direction) {
  // An unknown column is ignored; a valid one is stored even when its kind is iskNoSort, which
  // ReSort then skips.
  if (column < 0 || column >= ColumnCount()) return;
  sortColumn_ = column;
  sortDirection_ = direction;
  ReSort();
  ColumnChanged(false);
}

void TInteractiveTreeView::ReSort() {
  if (sortColumn_ < 0 || sortColumn_ >= ColumnCount()) return;
  // Sorting uses the stored column and direction, so a later ReSort after items change keeps the
  // user's order.
  TITVSortKind kind = columns_[static_cast<size_t>(sortColumn_)]->sortKind_;
  if (kind == TITVSortKind::iskNoSort) return;
  int column = sortColumn_;
  bool descending = sortDirection_ == TITVSortDirection::sdDescending;
  SortItems([kind, column, descending](const TITVItem& a, const TITVItem& b) {
    TITVSortKey ka{a.Text(column), a.Tag, a.ImageIndex};
    TITVSortKey kb{b.Text(column), b.Tag, b.ImageIndex};
    int c = CompareSortKeys(kind, ka, kb);
    // Equal keys compare false both ways, so descending order is a strict ordering, not just the
    // negation of ascending.
    return descending ? c > 0 : c < 0;
  });
  // Sorting changes the row order, so the row cache has to be rebuilt.
  StructureChanged();
}

// --- selection ---

void TInteractiveTreeView::SelectItem(TITVItem* item) {
  if (inSelectionChanged_) {
    // Applied once the running handler has returned, so that handlers never nest.
    pendingSelection_ = item;
    // Only one message is posted however many calls arrive during the handler, and the last item
    // requested is the one applied.
    if (!selectionPending_ && Handle()) PostMessageW(Handle(), kApplySelectionMessage, 0, 0);
    selectionPending_ = true;
    return;
  }
  ApplySelection(item);
}

void TInteractiveTreeView::ApplySelection(TITVItem* item) {
  if (item) {
    // The item is revealed and scrolled into view even when it is already selected.
    ExpandAncestors(*item);
    EnsureRows();
    if (item->row_ >= 0) ScrollToRow(item->row_);
  }
  // OnSelectionChanged fires only on a real change.
  if (item == selected_) return;
  selected_ = item;
  Invalidate();
  if (OnSelectionChanged) {
    // While the handler runs, further SelectItem calls are deferred.
    inSelectionChanged_ = true;
    try {
      OnSelectionChanged(*this);
    } catch (...) {
      // The flag is cleared before the exception is rethrown, so a failing handler does not leave
      // every later selection deferred.
      inSelectionChanged_ = false;
      throw;
    }
    inSelectionChanged_ = false;
  }
}

// A target row outside the list is clamped to the first or last row; an empty list ignores the
// move.
void TInteractiveTreeView::MoveSelection(int row) {
  int count = RowCount();
  if (count == 0) return;
  SelectItem(rows_[static_cast<size_t>(Clamp(row, 0, count - 1))]);
}

// --- user column widths ---

void TInteractiveTreeView::UserSetWidth(TITVColumn& column, int width) {
  // The same clamp as SetWidth, with negative widths from the header taken as 0 first.
  int clamped = Clamp(std::max(0, width), column.minWidth_, kMaxColumnWidth);
  bool changed = clamped != column.width_;
  column.width_ = clamped;
  // Set while the header item is written back, so the item-changed notification this causes is not
  // treated as another user resize.
  programWidthChange_ = true;
  // Keeps the header item in step when the width was clamped or set from a menu.
  int n = static_cast<int>(SendMessageW(header_, HDM_GETITEMCOUNT, 0, 0));
  // The header item is found by its stored column index, because hidden or moved columns shift the
  // header's numbering.
  for (int i = 0; i < n; ++i) {
    if (ColumnOfHeaderItem(i) != column.index_) continue;
    HDITEMW hd = {};
    hd.mask = HDI_WIDTH;
    SendMessageW(header_, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&hd));
    if (hd.cxy != clamped) {
      hd.cxy = clamped;
      SendMessageW(header_, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&hd));
    }
  }
  programWidthChange_ = false;
  Layout();
  Invalidate();
  // Listeners hear about a resize only when the stored width really changed.
  if (changed && OnColumnResize) OnColumnResize(column);
}

// The widest of the caption plus 20 scaled pixels and each row in rows_ plus 8. For column 0, the
// tree indent and image are added too.
int TInteractiveTreeView::AutoWidth(const TITVColumn& column) {
  HDC dc = GetDC(Handle());
  HGDIOBJ old = SelectObject(dc, font_);
  auto textWidth = [&](std::string_view text) {
    std::wstring w = Widen(text);
    SIZE size = {};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
    return static_cast<int>(size.cx);
  };
  int widest = textWidth(column.caption_) + ScalePx(20);
  EnsureRows();
  for (TITVItem* item : rows_) {
    int w = textWidth(item->Text(column.index_)) + ScalePx(8);
    if (column.index_ == 0) {
      w += TreeIndent(*item);
      if (images_ && item->ImageIndex >= 0) w += images_->Size() + ScalePx(3);
    }
    widest = std::max(widest, w);
  }
  SelectObject(dc, old);
  ReleaseDC(Handle(), dc);
  return widest;
}

// --- menus ---

void TInteractiveTreeView::HeaderMenu(int x, int y) {
  // One entry per column, built from columns_ in index order rather than display order; each entry
  // toggles that column's visibility.
  TMenu menu(true);
  for (const auto& column : columns_) {
    TITVColumn* c = column.get();
    menu.AddItem(
        c->caption_, [c] { c->SetVisible(!c->Visible()); }, c->index_ != 0, c->visible_);
  }
  menu.Popup(Handle(), x, y);
}

void TInteractiveTreeView::EdgeMenu(TITVColumn& column, int x, int y) {
  TMenu menu(true);
  TITVColumn* c = &column;
  // Each entry goes through UserSetWidth, so the header and OnColumnResize follow as with a drag.
  menu.AddItem(kAutoWidthItem, [this, c] { UserSetWidth(*c, AutoWidth(*c)); });
  menu.AddItem(kMinWidthItem, [this, c] { UserSetWidth(*c, c->minWidth_); });
  menu.AddItem(kCustomWidthItem, [this, c] {
    std::string value = std::to_string(c->width_);
    // The current width is offered as the input's starting value; a cancelled query leaves the
    // width alone.
    if (!InputQuery(Handle(), kCustomWidthTitle, kCustomWidthPrompt, value)) return;
    // Not a number: the width stays.
    if (const std::optional<int32_t> width = ParseInteger(value)) UserSetWidth(*c, *width);
  });
  menu.Popup(Handle(), x, y);
}

void TInteractiveTreeView::ScrollBarMenu(bool vertical, int x, int y) {
  POINT pt{x, y};
  // The menu position comes in screen coordinates and is changed to client coordinates for the
  // "scroll here" arithmetic.
  ScreenToClient(Handle(), &pt);
  RECT client = ClientRect();
  TMenu menu(true);
  menu.AddItem(kScrollHereItem, [this, vertical, pt, client] {
    if (vertical) {
      int arrow = GetSystemMetrics(SM_CYVSCROLL);
      int track = std::max(1, static_cast<int>(client.bottom) - 2 * arrow);
      // The click's place along the track, without the two arrow buttons, is mapped in proportion
      // to the row count. Example: height 400, arrows 17: track 366; y 200 gives 183 / 366 of 1000
      // rows, row 500.
      VScrollTo(MulDiv(RowCount(), Clamp(static_cast<int>(pt.y) - arrow, 0, track), track));
    } else {
      int arrow = GetSystemMetrics(SM_CXHSCROLL);
      int track = std::max(1, static_cast<int>(client.right) - 2 * arrow);
      HScrollTo(MulDiv(TotalWidth(), Clamp(static_cast<int>(pt.x) - arrow, 0, track), track));
    }
  });
  // The other items are the scroll bar's own commands.
  const int bar = vertical ? SB_VERT : SB_HORZ;
  menu.AddSeparator();
  menu.AddItem(kScrollTopItem, [this, bar] { ScrollBarCommand(bar, SB_TOP); });
  menu.AddItem(kScrollBottomItem, [this, bar] { ScrollBarCommand(bar, SB_BOTTOM); });
  menu.AddSeparator();
  menu.AddItem(kScrollPageUpItem, [this, bar] { ScrollBarCommand(bar, SB_PAGEUP); });
  menu.AddItem(kScrollPageDownItem, [this, bar] { ScrollBarCommand(bar, SB_PAGEDOWN); });
  menu.Popup(Handle(), x, y);
}

// --- header notifications ---

void TInteractiveTreeView::OnHeaderNotify(NMHDR& nm, LRESULT& result) {
  // Handles both the wide and narrow forms of each notification alike.
  auto& hd = reinterpret_cast<NMHEADERW&>(nm);
  switch (nm.code) {
    case HDN_ITEMCLICKW:
    case HDN_ITEMCLICKA: {
      int column = ColumnOfHeaderItem(hd.iItem);
      if (column < 0) return;
      const TITVColumn& c = *columns_[static_cast<size_t>(column)];
      if (c.sortKind_ == TITVSortKind::iskNoSort) return;
      // A click on a new column sorts it in its default direction; a second click on the sort
      // column reverses it.
      TITVSortDirection direction = c.defaultDirection_;
      if (column == sortColumn_) {
        direction = sortDirection_ == TITVSortDirection::sdAscending ? TITVSortDirection::sdDescending
                                                                     : TITVSortDirection::sdAscending;
      }
      Sort(column, direction);
      return;
    }
    case HDN_BEGINTRACKW:
    case HDN_BEGINTRACKA:
      userTracking_ = true;
      // The timer runs only while the divider is being dragged; HDN_ENDTRACK stops it.
      SetTimer(Handle(), kTrackScrollTimer, kTrackScrollInterval, nullptr);
      return;
    case HDN_ENDTRACKW:
    case HDN_ENDTRACKA:
      userTracking_ = false;
      KillTimer(Handle(), kTrackScrollTimer);
      return;
    case HDN_ITEMCHANGEDW:
    case HDN_ITEMCHANGEDA: {
      // Only width changes made by the user count; the program's own header updates set
      // programWidthChange_ and are ignored here.
      if (programWidthChange_ || !hd.pitem || !(hd.pitem->mask & HDI_WIDTH)) return;
      int column = ColumnOfHeaderItem(hd.iItem);
      if (column < 0) return;
      UserSetWidth(*columns_[static_cast<size_t>(column)], hd.pitem->cxy);
      return;
    }
    case HDN_DIVIDERDBLCLICKW:
    case HDN_DIVIDERDBLCLICKA: {
      // A double click on a divider sizes the column to fit its contents.
      int column = ColumnOfHeaderItem(hd.iItem);
      if (column >= 0)
        UserSetWidth(*columns_[static_cast<size_t>(column)], AutoWidth(*columns_[static_cast<size_t>(column)]));
      return;
    }
    // Returning TRUE refuses the drag of the first column, so column 0 stays first.
    case HDN_BEGINDRAG:
      // The first column stays first.
      result = ColumnOfHeaderItem(hd.iItem) == 0 ? TRUE : FALSE;
      return;
    case HDN_ENDDRAG:
      // A drop at position 0 is refused with TRUE, so no other column can move ahead of the first.
      if (hd.pitem && (hd.pitem->mask & HDI_ORDER) && hd.pitem->iOrder == 0) {
        result = TRUE;
        return;
      }
      // The header has not reordered its items yet; read the new order afterwards.
      PostMessageW(Handle(), kHeaderOrderMessage, 0, 0);
      result = FALSE;
      return;
    case NM_RCLICK: {
      DWORD pos = GetMessagePos();
      POINT screen{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
      HDHITTESTINFO hit = {};
      hit.pt = screen;
      ScreenToClient(header_, &hit.pt);
      SendMessageW(header_, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
      // A right click on a divider opens the width menu for that column; anywhere else on the
      // header opens the column menu.
      if ((hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN)) && hit.iItem >= 0) {
        int column = ColumnOfHeaderItem(hit.iItem);
        if (column >= 0) EdgeMenu(*columns_[static_cast<size_t>(column)], screen.x, screen.y);
      } else {
        HeaderMenu(screen.x, screen.y);
      }
      result = TRUE;
      return;
    }
    default:
      return;
  }
}

// --- painting ---

void TInteractiveTreeView::PaintRow(HDC dc, TITVItem& item, int y, bool focused) {
  // Paints one row in full: background, cells in display order, optional grid lines and focus
  // rectangle.
  RECT client = ClientRect();
  const bool selected = &item == selected_;
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  // A selection in an unfocused view is shown in button-face grey with normal text colour.
  const COLORREF highlight = focused ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_BTNFACE);
  const COLORREF highlightText = focused ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT);
  const COLORREF lineColor = Blend(GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNSHADOW), 40);
  RECT row{0, y, client.right, y + rowHeight_};
  FillSolid(dc, row, window);
  int x = -leftPixel_;
  bool first = true;
  for (int c : order_) {
    TITVColumn& column = *columns_[static_cast<size_t>(c)];
    if (!column.visible_) continue;
    RECT cell{x, y, x + column.width_, y + rowHeight_};
    x += column.width_;
    // Cells fully scrolled off are skipped, but first is still cleared, so the tree parts belong
    // to the first visible column even when it is scrolled away.
    if (cell.right <= 0 || cell.left >= client.right) {
      first = false;
      continue;
    }
    RECT content = cell;
    // The full-row highlight goes under the expand button and the image, not over them.
    bool highlightCell = selected && (rowSelect_ || first);
    // With full-row select the whole cell is filled; otherwise only the content after the button
    // and image is filled, further down.
    if (highlightCell && rowSelect_) FillSolid(dc, cell, highlight);
    if (first) {
      // Tree column: indentation, expand button and image before the text.
      int indent = TreeIndent(item);
      content.left += indent;
      if (item.HasChildren()) {
        int box = ExpandButtonSize();
        // The button is centred in the last indent step before the content. Example: indent width
        // 19, box 9: it starts 19 - 5 = 14 pixels before the content's left edge.
        int bx = cell.left + indent - IndentWidth() + (IndentWidth() - box) / 2;
        int by = y + (rowHeight_ - box) / 2;
        RECT b{bx, by, bx + box, by + box};
        FillSolid(dc, b, window);
        HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
        FrameRect(dc, &b, frame);
        DeleteObject(frame);
        // The horizontal bar is always drawn; the vertical bar only for a collapsed item, making a
        // plus.
        RECT h{bx + 2, by + box / 2, bx + box - 2, by + box / 2 + 1};
        FillSolid(dc, h, GetSysColor(COLOR_WINDOWTEXT));
        if (!item.Expanded()) {
          RECT v{bx + box / 2, by + 2, bx + box / 2 + 1, by + box - 2};
          FillSolid(dc, v, GetSysColor(COLOR_WINDOWTEXT));
        }
      }
      if (images_ && item.ImageIndex >= 0) {
        images_->Draw(dc, item.ImageIndex, content.left + ScalePx(1), y + (rowHeight_ - images_->Size()) / 2);
        content.left += images_->Size() + ScalePx(3);
      }
    }
    if (highlightCell && !rowSelect_) FillSolid(dc, content, highlight);
    // Bit 1 of state marks the selected row for custom cell drawing.
    unsigned state = selected ? 1u : 0u;
    // When DrawCellContent draws nothing, the cell shows its text with the column's alignment,
    // ending in an ellipsis where it does not fit.
    if (!DrawCellContent(dc, cell, item, c, state)) {
      std::wstring text = Widen(item.Text(c));
      RECT tr{content.left + ScalePx(3), content.top, content.right - ScalePx(3), content.bottom};
      UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
      format |= column.alignment_ == TAlignment::taRightJustify ? DT_RIGHT
                : column.alignment_ == TAlignment::taCenter     ? DT_CENTER
                                                                : DT_LEFT;
      SetTextColor(dc, highlightCell ? highlightText : GetSysColor(COLOR_WINDOWTEXT));
      SetBkMode(dc, TRANSPARENT);
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, format);
    }
    if (gridColumns_) {
      RECT v{cell.right - 1, y, cell.right, y + rowHeight_};
      FillSolid(dc, v, lineColor);
    }
    first = false;
  }
  if (gridLines_) {
    RECT h{0, y + rowHeight_ - 1, client.right, y + rowHeight_};
    FillSolid(dc, h, lineColor);
  }
  // The rectangle runs only to the right edge of the last column, x.
  if (selected && focused && GetFocus() == Handle() && !rowSelect_) {
    // The focus rectangle is only needed where no full-row highlight shows the selection.
    RECT f{0, y, std::min<LONG>(client.right, x), y + rowHeight_};
    DrawFocusRect(dc, &f);
  }
}

void TInteractiveTreeView::Paint(HDC target, const RECT& update) {
  RECT client = ClientRect();
  int width = client.right, height = client.bottom - headerHeight_;
  lastPaintedRows_ = 0;
  if (width <= 0 || height <= 0) return;
  // Rows are drawn into an off-screen bitmap of the row area and copied at once, so no flicker.
  const TOffscreenPaint offscreen(target, width, client.bottom);
  const HDC dc = offscreen.Dc();
  SelectObject(dc, font_);
  RECT area{0, headerHeight_, width, client.bottom};
  FillSolid(dc, area, GetSysColor(COLOR_WINDOW));
  EnsureRows();
  bool focused = GetFocus() == Handle();
  // Only rows touching the update rectangle are painted. Example: update 22 to 100, header 22, row
  // height 19, top row 5 give rows 5 up to 5 + (78 + 18) / 19 = 10.
  int firstRow = topRow_ + std::max(0, static_cast<int>(update.top) - headerHeight_) / rowHeight_;
  int lastRow = topRow_ + (std::max(0, static_cast<int>(update.bottom) - headerHeight_) + rowHeight_ - 1) / rowHeight_;
  // Rows past the end of the list are not painted; the background fill already covers that space.
  lastRow = std::min(lastRow, static_cast<int>(rows_.size()));
  for (int r = firstRow; r < lastRow; ++r) {
    PaintRow(dc, *rows_[static_cast<size_t>(r)], headerHeight_ + (r - topRow_) * rowHeight_, focused);
    ++lastPaintedRows_;
  }
  // Only the update area below the header is copied, so the header child is left untouched.
  int top = std::max<int>(update.top, headerHeight_);
  offscreen.CopyTo(target, {update.left, top, update.right, update.bottom});
}

// --- messages ---

LRESULT TInteractiveTreeView::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      // During an update, painting is skipped, but BeginPaint and EndPaint still validate the
      // area; EndUpdate invalidates it again.
      if (updateCount_ == 0) Paint(dc, ps.rcPaint);
      EndPaint(Handle(), &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      Layout();
      Invalidate();
      // Falls through to default handling after the relayout.
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Invalidate();
      return 0;
    case WM_GETDLGCODE:
      // Arrows and characters come here rather than to the dialog manager.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      if (nm->hwndFrom == header_) {
        LRESULT result = 0;
        OnHeaderNotify(*nm, result);
        return result;
      }
      break;
    }
    case kApplySelectionMessage:
      // The item may have been removed since the post; ItemRemoving then cleared the pending flag
      // and nothing is applied.
      if (selectionPending_) {
        selectionPending_ = false;
        TITVItem* item = pendingSelection_;
        pendingSelection_ = nullptr;
        ApplySelection(item);
      }
      return 0;
    case kHeaderOrderMessage: {
      int n = static_cast<int>(SendMessageW(header_, HDM_GETITEMCOUNT, 0, 0));
      std::vector<int> headerOrder(static_cast<size_t>(n));
      // The order array lists header items in their new display order, which ColumnOfHeaderItem
      // turns into column indexes.
      SendMessageW(header_, HDM_GETORDERARRAY, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(headerOrder.data()));
      std::vector<int> visibleOrder;
      for (int item : headerOrder) visibleOrder.push_back(ColumnOfHeaderItem(item));
      // Hidden columns keep their places; the visible ones take the header's new order.
      size_t next = 0;
      for (int& c : order_) {
        if (columns_[static_cast<size_t>(c)]->visible_ && next < visibleOrder.size()) c = visibleOrder[next++];
      }
      ColumnChanged(true);
      return 0;
    }
    case WM_TIMER:
      if (wp == kTrackScrollTimer && userTracking_) {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(Handle(), &pt);
        RECT client = ClientRect();
        int step = ScalePx(8);
        // The speed grows with distance: each full 16 pixels past the edge adds another 8 scaled
        // pixels per tick. Example: 40 pixels past gives 24 pixels.
        if (pt.x > client.right)
          HScrollTo(leftPixel_ + ((pt.x - client.right) / 16 + 1) * step);
        else if (pt.x < 0)
          HScrollTo(leftPixel_ - ((-pt.x) / 16 + 1) * step);
        return 0;
      }
      break;
    case WM_VSCROLL:
      ScrollBarCommand(SB_VERT, wp);
      return 0;
    case WM_HSCROLL:
      ScrollBarCommand(SB_HORZ, wp);
      return 0;
    case WM_MOUSEWHEEL:
      // WheelDistance turns the wheel delta and the system's line setting into rows.
      VScrollTo(topRow_ + WheelDistance(wp, SystemWheelLines()));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
      SetFocus(Handle());
      int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      // Clicks on the header strip are left to the header control.
      if (y < headerHeight_) return 0;
      TITVItem* item = ItemAtRow(topRow_ + (y - headerHeight_) / rowHeight_);
      if (!item) return 0;
      if (msg != WM_RBUTTONDOWN && item->HasChildren()) {
        // The expand button sits in the indent step just before the tree column's content,
        // measured from that column's scrolled left edge.
        int indent = TreeIndent(*item) + ColumnLeft(order_.empty() ? 0 : order_[0]);
        bool onButton = x >= indent - IndentWidth() && x < indent;
        // A click on the button toggles only; a double click elsewhere on the row toggles and also
        // selects; a right click only selects.
        if (onButton || msg == WM_LBUTTONDBLCLK) {
          ToggleExpanded(*item);
          if (onButton) return 0;
        }
      }
      SelectItem(item);
      return 0;
    }
    case WM_KEYDOWN: {
      if (HandleTreeKey(wp)) return 0;
      // With no selection the current row is -1, and the navigation keys start from there.
      int current = selected_ ? (EnsureRows(), selected_->row_) : -1;
      TScrollAxis rows{current, 1, PageRows(), 0, RowCount() - 1};
      if (std::optional<int> row = NavigationKeyTarget(wp, TNavigationKeys::nkVertical, rows)) {
        MoveSelection(*row);
        return 0;
      }
      break;
    }
    case WM_CONTEXTMENU: {
      if (reinterpret_cast<HWND>(wp) == header_) return 0;  // the header's NM_RCLICK shows its menus
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // The non-client hit test tells whether the menu was asked for over a scroll bar; elsewhere
      // the message goes to default handling.
      LRESULT hit = SendMessageW(Handle(), WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
      if (hit == HTVSCROLL || hit == HTHSCROLL) {
        ScrollBarMenu(hit == HTVSCROLL, pt.x, pt.y);
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return TWindow::WndProc(msg, wp, lp);
}

}  // namespace quarvel::ui
