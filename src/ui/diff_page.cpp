/*
 * Builds a comparison page inside a page group and fills its tree view with the rows of one
 * depth's comparison. Add computes the comparison of every depth up front from the two runs and
 * keeps them in diffs_, indexed by the depth's numeric value. Changing the depth only switches
 * which stored comparison Diff returns, and FillRows rebuilds every row from it. Each row node
 * carries its row index and its change in hundredths of a point, which the Change column's custom
 * drawing and sorting read back. The page's resize handler and Shown both size the tree view to
 * the page through FillPage.
 */
#include "ui/diff_page.h"

#include <cmath>

#include "base/strings.h"
#include "engine/results_query.h"
#include "ui/controls/tree_view.h"

namespace quarvel::ui {

namespace {

// Column indexes in the order Add creates the columns: column 0 is the node's own text (the
// module), and each later index matches the sub-item FillRows adds in the same order.
enum TColumn { kModule, kUnit, kProcedure, kLine, kBase, kNew, kBaseShare, kNewShare, kChange };

// The share is already a percentage: 12.345 becomes "12.35 %".
std::string ShareText(double share) { return Format("%.2f %%", share); }

}  // namespace

TDiffPage::~TDiffPage() = default;

TDiffPage& TDiffPage::Add(TXPageGroup& group, const TProfilingData& base, const TProfilingData& now,
                          const std::string& baseName, const std::string& newName) {
  TXPage& page = group.AddPage(baseName + " -> " + newName);
  page.FillStyle = TXPageFillStyle::pfsNone;
  page.Tab().SetCloseButton(true);
  // The constructor is private, so make_unique cannot reach it. The unique_ptr holds the page
  // until it is moved into page.Content; moving the pointer does not move the object, so the
  // reference `added` stays valid for the lambdas below.
  std::unique_ptr<TDiffPage> owned(new TDiffPage());
  TDiffPage& added = *owned;
  added.page_ = &page;
  // Every depth is compared now, so a later depth change only refills the rows. The depth's
  // numeric value is the index into diffs_, which has room for four.
  for (TResultsDepth depth :
       {TResultsDepth::Modules, TResultsDepth::Units, TResultsDepth::Procedures, TResultsDepth::Lines}) {
    TDiffOptions options;
    options.Depth = depth;
    added.diffs_[static_cast<size_t>(depth)] = DiffResults(base, now, options);
  }

  // The tree view starts at a placeholder 10 by 10 size; FillPage sizes it to the page once the
  // page is set up.
  auto& rows = added.rows_ = std::make_unique<TITreeView>("VSTDiff");
  rows->Create(page.Handle(), 0, 0, 10, 10);
  rows->AddColumn("Module", 80, TAlignment::taLeftJustify, TITVSortKind::iskText);
  rows->AddColumn("Unit", 75, TAlignment::taLeftJustify, TITVSortKind::iskText);
  rows->AddColumn("Procedure", 150, TAlignment::taLeftJustify, TITVSortKind::iskText);
  rows->AddColumn("Line", 40, TAlignment::taRightJustify, TITVSortKind::iskNumeric);
  rows->AddColumn("Base", 45, TAlignment::taRightJustify, TITVSortKind::iskNumeric, TITVSortDirection::sdDescending);
  rows->AddColumn("New", 45, TAlignment::taRightJustify, TITVSortKind::iskNumeric, TITVSortDirection::sdDescending);
  rows->AddColumn("Base %", 62, TAlignment::taRightJustify, TITVSortKind::iskSmartText,
                  TITVSortDirection::sdDescending);
  rows->AddColumn("New %", 62, TAlignment::taRightJustify, TITVSortKind::iskSmartText, TITVSortDirection::sdDescending);
  // This column sorts by each node's Tag, which FillRows sets to the change in hundredths of a
  // point, not by its "+1.50" text.
  rows->AddColumn("Change", 58, TAlignment::taRightJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  rows->SetRowSelect(true);
  rows->SetGridLines(true);
  rows->TreeColumn(kChange).OnDrawNodeContent = [&added](TITreeView& view, HDC dc, const RECT& cell, TITreeNode& node,
                                                         int, unsigned state) {
    // node.Data holds the row's index in the shown depth's Rows. FillRows resets it on every
    // refill, so it always indexes the comparison that Diff() now returns.
    const TDiffRow& row = added.Diff().Rows[static_cast<size_t>(reinterpret_cast<uintptr_t>(node.Data))];
    COLORREF color = GetSysColor(COLOR_GRAYTEXT);
    // Grey is the default and stays for changes under the noise floor. For example, a change of
    // -0.5 that is not under the floor is drawn in the decrease colour, while a change of 0 stays
    // grey.
    if (!row.UnderNoiseFloor && row.Change > 0) color = kDiffIncreaseColor;
    if (!row.UnderNoiseFloor && row.Change < 0) color = kDiffDecreaseColor;
    // When the state's lowest bit is set and the view has the focus, the highlight text colour
    // replaces the colours above.
    if ((state & 1) != 0 && GetFocus() == view.Handle()) color = GetSysColor(COLOR_HIGHLIGHTTEXT);
    const std::wstring text = Widen(std::string(node.Text(kChange)));
    // The text is inset 2 pixels from the left edge and 4 from the right, then right-aligned on
    // one vertically centred line.
    RECT r{cell.left + 2, cell.top, cell.right - 4, cell.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  };
  added.FillRows();

  page.Content = std::move(owned);
  page.OnResize = [&added](TWindow&) { added.FillPage(); };
  added.FillPage();
  return added;
}

void TDiffPage::FillRows() {
  TITreeView& rows = *rows_;
  const TResultsDiff& diff = Diff();
  // The names the depth gives: the unit from units on, the procedure from procedures on, the line
  // at lines.
  rows.Column(kUnit).SetVisible(depth_ != TResultsDepth::Modules);
  rows.Column(kProcedure).SetVisible(depth_ == TResultsDepth::Procedures || depth_ == TResultsDepth::Lines);
  rows.Column(kLine).SetVisible(depth_ == TResultsDepth::Lines);
  // BeginUpdate and EndUpdate bracket the whole rebuild, so the view is not repainted once for
  // each added node.
  rows.BeginUpdate();
  rows.Items().Clear();
  for (size_t i = 0; i < diff.Rows.size(); ++i) {
    const TDiffRow& row = diff.Rows[i];
    TITreeNode* node = rows.Items().Add(row.Module);
    node->Data = reinterpret_cast<void*>(static_cast<uintptr_t>(i));  // an index, nothing to free
    // The change is rounded to hundredths: 1.236 gives lround(123.6) = 124, and -0.004 gives 0,
    // which sorts as no change.
    node->Tag = static_cast<int32_t>(std::lround(row.Change * 100));
    node->AddSubItem(row.Unit);
    node->AddSubItem(row.ShownProcedure);
    // A negative line number is shown as an empty cell.
    node->AddSubItem(row.Line >= 0 ? std::to_string(row.Line) : std::string());
    node->AddSubItem(std::to_string(row.BaseSamples));
    node->AddSubItem(std::to_string(row.NewSamples));
    node->AddSubItem(ShareText(row.BaseShare));
    node->AddSubItem(ShareText(row.NewShare));
    // The sign is always written: 1.5 shows as "+1.50" and -0.25 as "-0.25".
    node->AddSubItem(Format("%+.2f", row.Change));
  }
  rows.EndUpdate();
}

// The filter text is ignored. A depth outside the four stored comparisons leaves the page as it
// is.
void TDiffPage::SetDepthAndFilter(TResultsDepth depth, const std::string&) {
  if (static_cast<size_t>(depth) >= diffs_.size()) return;
  depth_ = depth;
  FillRows();
}

void TDiffPage::FillPage() {
  const RECT r = page_->ClientRect();
  rows_->SetBounds(0, 0, r.right, r.bottom);
}

}  // namespace quarvel::ui
