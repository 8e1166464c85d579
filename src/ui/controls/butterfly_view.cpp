/*
 * A window with the procedure list on the left and, on the right, the callers and callees trees,
 * each under a label. Create builds every child and must run before SetResults, SelectProcedure or
 * Clear, which use them. SetResults fills the list from QueryResults. A selection, by the user or
 * by SelectProcedure, reaches Show, which rebuilds both trees from the borrowed results. Layout
 * places the children on each WM_SIZE.
 */
#include "ui/controls/butterfly_view.h"

#include <algorithm>

#include "base/strings.h"
#include "engine/call_tree.h"
#include "engine/results_query.h"

namespace quarvel::ui {

namespace {

constexpr int kLabelHeight = 18;

// The width and position are placeholders until Layout. SS_NOPREFIX shows "&" in procedure names
// as it is, and SS_ENDELLIPSIS cuts long names with an ellipsis.
std::unique_ptr<TWindow> MakeLabel(HWND parent, std::string name) {
  auto label = std::make_unique<TWindow>(std::move(name));
  TCreateArgs args;
  args.Parent = parent;
  args.ClassName = L"STATIC";
  args.Style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE | SS_ENDELLIPSIS;
  args.X = args.Y = 0;
  args.Width = 10;
  args.Height = ScalePx(kLabelHeight);
  label->Create(args);
  SendMessageW(label->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(MessageFont()), TRUE);
  return label;
}

}  // namespace

TButterflyView::TButterflyView(std::string name) : TWindow(std::move(name)) {}

TButterflyView::~TButterflyView() { Destroy(); }

void TButterflyView::Create(HWND parent, int x, int y, int width, int height) {
  TCreateArgs args;
  args.Parent = parent;
  args.Style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
  args.ExStyle = WS_EX_CONTROLPARENT;
  args.X = x;
  args.Y = y;
  args.Width = width;
  args.Height = height;
  TWindow::Create(args);

  procedures_ = std::make_unique<TITreeView>("VSTProcedures");
  procedures_->Create(Handle(), 0, 0, 10, 10);
  procedures_->AddColumn("Procedure", 190, TAlignment::taLeftJustify, TITVSortKind::iskText);
  procedures_->AddColumn("Total", 60, TAlignment::taRightJustify, TITVSortKind::iskTag,
                         TITVSortDirection::sdDescending);
  procedures_->AddColumn("Self", 60, TAlignment::taRightJustify, TITVSortKind::iskSmartText,
                         TITVSortDirection::sdDescending);
  procedures_->SetRowSelect(true);
  procedures_->SetGridLines(true);
  // The trees are rebuilt only for a row that is actually selected; no row leaves the trees
  // unchanged.
  procedures_->OnSelectionChanged = [this](TInteractiveTreeView&) {
    if (const auto* row = static_cast<const TITreeNode*>(procedures_->SelectedItem())) Show(row->Caption());
  };
  callersLabel_ = MakeLabel(Handle(), "LACallersOf");
  calleesLabel_ = MakeLabel(Handle(), "LACalleesOf");
  // The pointer comparison picks each view's name. The ShowBars lambda reads the member at each
  // call, so the member can be set after Create; while it is unset, the bars are drawn.
  for (auto* view : {&callers_, &callees_}) {
    *view = std::make_unique<TCallTreeView>(view == &callers_ ? "VSTCallersOf" : "VSTCalleesOf");
    (*view)->Create(Handle(), 0, 0, 10, 10);
    (*view)->ShowBars = [this] { return !ShowBars || ShowBars(); };
    (*view)->Column(0).SetWidth(ScalePx(200));  // half the page: the figures in sight
  }
  Layout();
}

void TButterflyView::SetResults(const TProfilingData& results, std::optional<uint32_t> thread) {
  results_ = &results;
  thread_ = thread;
  TResultsQuery query;
  query.Depth = TResultsDepth::Procedures;
  query.Thread = thread;
  query.Totals = true;
  const TResultsAnswer answer = QueryResults(results, query);
  procedures_->BeginUpdate();
  procedures_->Items().Clear();
  for (const TResultsRow& row : answer.Rows) {
    TITreeNode* node = procedures_->Items().Add(RowName(row, TResultsDepth::Procedures));
    // The Total column sorts by Tag, an int32, so a larger total is capped at INT32_MAX. The
    // displayed text keeps the full number.
    node->Tag = static_cast<int32_t>(std::min<int64_t>(row.Total, INT32_MAX));
    node->AddSubItem(std::to_string(row.Total));
    node->AddSubItem(std::to_string(row.Self));
  }
  procedures_->EndUpdate();
  // Clearing makes the next Show rebuild the trees from the new results, even when the first
  // procedure has the same name as before.
  procedure_.clear();
  if (TITreeNode* first = procedures_->Items().GetFirstNode())
    procedures_->Select(first);
  else
    Show({});
}

void TButterflyView::Clear() {
  results_ = nullptr;
  procedures_->Items().Clear();
  Show({});
}

bool TButterflyView::SelectProcedure(const std::string& procedure) {
  // Compares whole captions, top-level rows only.
  for (TITreeNode* row = procedures_->Items().GetFirstNode(); row; row = row->GetNextSibling()) {
    if (row->Caption() != procedure) continue;
    procedures_->Select(row);
    // If the selection handler has already shown this procedure, the guard in Show turns this call
    // into no work.
    Show(procedure);
    return true;
  }
  return false;
}

void TButterflyView::Show(const std::string& procedure) {
  // An empty name always goes on, so that clearing the trees is never skipped.
  if (procedure == procedure_ && !procedure.empty()) return;
  procedure_ = procedure;
  SetWindowTextW(callersLabel_->Handle(), Widen(procedure.empty() ? "" : " Callers of " + procedure).c_str());
  SetWindowTextW(calleesLabel_->Handle(), Widen(procedure.empty() ? "" : " Callees of " + procedure).c_str());
  // Without results, the labels are still updated and both trees are emptied.
  if (!results_ || procedure.empty()) {
    callers_->SetTree({});
    callees_->SetTree({});
    return;
  }
  // Upwards from its innermost occurrence on each stack, downwards from its outermost.
  callers_->SetTree(BuildCallTree(*results_, {true, thread_, procedure}));
  // Opening each tree's first top-level row shows the next level at once.
  callees_->SetTree(BuildCallTree(*results_, {false, thread_, procedure}));
  // The chosen procedure's row open at once: its callers, its callees.
  for (TCallTreeView* view : {callers_.get(), callees_.get()})
    if (TITreeNode* top = view->Items().GetFirstNode()) top->SetExpanded(true);
}

void TButterflyView::Layout() {
  // WM_SIZE can arrive while TWindow::Create runs, before the children exist.
  if (!procedures_) return;
  const RECT client = ClientRect();
  const int width = client.right, height = client.bottom;
  // Takes two fifths of the width, bounded by 200 scaled pixels and half the width. With
  // ScalePx(200) equal to 200: a width of 1000 gives 400, 300 gives 200, and 150 gives 150.
  const int listWidth = std::clamp(width * 2 / 5, std::min(width, ScalePx(200)), std::max(ScalePx(200), width / 2));
  const int label = ScalePx(kLabelHeight);
  const int half = height / 2;
  procedures_->SetBounds(0, 0, listWidth, height);
  // The max(0, ...) calls keep the sizes from going negative when the window is very small.
  const int x = listWidth + ScalePx(4), rightWidth = std::max(0, width - x);
  callersLabel_->SetBounds(x, 0, rightWidth, label);
  callers_->SetBounds(x, label, rightWidth, std::max(0, half - label));
  calleesLabel_->SetBounds(x, half, rightWidth, label);
  callees_->SetBounds(x, half + label, rightWidth, std::max(0, height - half - label));
}

LRESULT TButterflyView::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Lays out the children before the default handling.
  if (msg == WM_SIZE) Layout();
  return TWindow::WndProc(msg, wp, lp);
}

}  // namespace quarvel::ui
