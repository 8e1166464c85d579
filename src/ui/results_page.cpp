/*
 * Builds and runs a results tab. Each page owns a TProfilingResults form for the tree view, plus a
 * call tree, a callers-and-callees view and a flame graph, with a bar above them that picks the
 * view, the thread, the "my code" scope and the flame graph's search. Add creates all of these
 * inside a page of the group and gives ownership to the page's Content. The other views are built
 * only when shown: Rebuild clears their built flags and the scoped results when the thread, the
 * scope or the merged results change, and ShowView builds just the view on show and hides the
 * rest. Saving, exporting, comparing and merging all work from the form's data.
 */
#include "ui/results_page.h"

#include <commctrl.h>

#include <optional>

#include "base/exceptions.h"
#include "base/files.h"
#include "base/strings.h"
#include "engine/call_tree.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "engine/results_query.h"
#include "ui/controls/butterfly_view.h"
#include "ui/controls/call_tree_view.h"
#include "ui/controls/flame_graph_view.h"
#include "ui/controls/tree_view.h"
#include "ui/diff_page.h"
#include "ui/profiling_results.h"
#include "ui/toolkit/std_controls.h"

namespace quarvel::ui {

namespace {

// A results set that is not a session object still saves as a results file: the session's header
// and compression around the results' own values.
class TResultsFileImage final : public TLoadSaveAble {
 public:
  explicit TResultsFileImage(const TProfilingData& results) : results_(results) {}
  bool IsCompressed() const override { return true; }
  std::string IDHeader() const override { return std::string(kResultsFileHeader); }
  void WriteToFiler(TVirtualWriter& writer) const override { results_.WriteToFiler(writer); }

 private:
  // Only a reference is held, so the image must not outlive the results it wraps; SaveTo uses it
  // as a temporary for a single save.
  const TProfilingData& results_;
};

// Loads a results file; a file that cannot be read is reported and gives nothing.
std::unique_ptr<TProfiler> TryLoad(const std::string& file,
                                   const std::function<void(const std::string&, const std::string&)>& onError) {
  try {
    return LoadResultsFile(file);
  } catch (const Exception& e) {
    // Only failures that IsUserFailure accepts are reported and turned into a null result; any
    // other exception goes on to the caller unchanged.
    if (!IsUserFailure(e)) throw;
    if (onError) onError(file, e.Message());
  }
  return nullptr;
}

}  // namespace

// The page's own bar, above its views: which view, which thread, and the flame graph's search.
constexpr int kViewBarHeight = 26;

struct TResultsPage::TImpl {
  // Not owned: the page owns this object through its Content.
  TXPage* Page = nullptr;
  TResultsPageHost* Host = nullptr;
  std::unique_ptr<TProfilingResults> Form;
  std::unique_ptr<TWindow> Bar;
  std::unique_ptr<TControl> ViewList, ThreadList, MyCode, SearchLabel, Search, Hottest;
  // The stacks of the "my code" scope, for the chosen thread, while the switch is on.
  std::unique_ptr<TProfilingData> Scoped;
  std::unique_ptr<TCallTreeView> Calls;
  std::unique_ptr<TButterflyView> Butterfly;
  std::unique_ptr<TFlameGraphView> Flame;
  TResultsView View = TResultsView::Tree;
  // Each flag is set once its view has been filled, and cleared by Rebuild so the next ShowView
  // fills it again.
  bool CallsBuilt = false, ButterflyBuilt = false, FlameBuilt = false;
  // The butterfly view's last chosen procedure, reapplied after each rebuild of that view.
  std::string ButterflyChoice;
  std::string FilterText;  // as the filter list gave it

  void MakeBar(TResultsPage& page, HWND parent);
  void ShowView();
  // The call tree of the chosen thread's samples, for the view shown, built when first needed.
  TCallTree ThreadTree();
  void Rebuild() {
    CallsBuilt = ButterflyBuilt = FlameBuilt = false;
    // The callers-and-callees view borrows the results it lists: it lets them go first, its choice
    // kept for the next listing.
    if (Butterfly) {
      // Only a non-empty choice overwrites the kept one, so an earlier choice survives a rebuild
      // in which nothing was selected.
      if (!Butterfly->Procedure().empty()) ButterflyChoice = Butterfly->Procedure();
      Butterfly->Clear();
    }
    // Dropping the scoped copy makes the next Shown call rebuild it for the current thread and
    // switch state.
    Scoped.reset();
  }
  // The results the stacks' views show: the scope's, or the page's for the chosen thread.
  const TProfilingData& Shown();
  // The scoped stacks are already cut to the chosen thread in Shown, so queries on them take no
  // thread filter.
  std::optional<uint32_t> ShownThread() const { return Scoped ? std::nullopt : Thread(); }
  std::optional<uint32_t> Thread() const {
    const int index = ThreadList ? ThreadList->ItemIndex() : 0;
    // Item 0 is the all-threads entry, so index 3 gives thread 2; index 0, no selection (-1) or no
    // list gives nullopt.
    if (index <= 0) return std::nullopt;
    return static_cast<uint32_t>(index - 1);
  }
};

void TResultsPage::TImpl::MakeBar(TResultsPage& page, HWND parent) {
  Bar = std::make_unique<TWindow>("PAResultsViews");
  TCreateArgs args;
  args.Parent = parent;
  args.Style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
  args.ExStyle = WS_EX_CONTROLPARENT;
  args.X = args.Y = 0;
  // A placeholder width; FillPage sets the bar to the page's real width.
  args.Width = 100;
  args.Height = ScalePx(kViewBarHeight);
  Bar->Create(args);
  const HFONT font = MessageFont();
  constexpr DWORD kList = WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL;
  ViewList = std::make_unique<TControl>("CBResultsView");
  ViewList->CreateControl(Bar->Handle(), WC_COMBOBOXW, "", kList, 4, 2, 120, 200);
  // The items follow TResultsView's order, which lets the change handler cast the index straight
  // to a view.
  ViewList->SetItems({kTreeViewCaption, kCallTreeViewCaption, kButterflyViewCaption, kFlameGraphViewCaption});
  ViewList->SetItemIndex(0);
  ViewList->OnChange = [this, &page](TControl&) { page.SetView(static_cast<TResultsView>(ViewList->ItemIndex())); };
  ThreadList = std::make_unique<TControl>("CBResultsThread");
  ThreadList->CreateControl(Bar->Handle(), WC_COMBOBOXW, "", kList, 130, 2, 180, 300);
  std::vector<std::string> threads = {kAllThreadsCaption};
  // Names are listed in the order of Threads, which Thread() relies on when it subtracts one from
  // the list index.
  for (const TThreadInfo& thread : Form->Data().CallStacks.Threads) threads.push_back(thread.Name);
  ThreadList->SetItems(threads);
  ThreadList->SetItemIndex(0);
  ThreadList->OnChange = [this](TControl&) {
    Rebuild();
    ShowView();
  };
  MyCode = std::make_unique<TControl>("CBResultsMyCode");
  MyCode->CreateControl(Bar->Handle(), L"BUTTON", kMyCodeCaption, WS_TABSTOP | BS_AUTOCHECKBOX, 316, 3, 80, 21);
  MyCode->OnClick = [this](TControl&) {
    Rebuild();
    ShowView();
  };
  SearchLabel = std::make_unique<TControl>("LAResultsSearch");
  SearchLabel->CreateControl(Bar->Handle(), L"STATIC", "Search:", SS_CENTERIMAGE, 404, 2, 50, 21);
  Search = std::make_unique<TControl>("EDResultsSearch");
  Search->CreateControl(Bar->Handle(), L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, 456, 2, 200, 21, WS_EX_CLIENTEDGE);
  // The search reaches only the flame graph, the one view that shows this edit.
  Search->OnChange = [this](TControl&) { Flame->SetSearch(Search->Text()); };
  Hottest = std::make_unique<TControl>("BTHottestPath");
  // Shares x 404 with the search label; the two are never visible together, since this button
  // shows only with the call tree and the search only with the flame graph.
  Hottest->CreateControl(Bar->Handle(), L"BUTTON", kHottestPathCaption, WS_TABSTOP | BS_PUSHBUTTON, 404, 1, 140, 23);
  Hottest->OnClick = [this](TControl&) {
    Calls->ExpandHottestPath();
    SetFocus(Calls->Handle());
  };
  for (TControl* control :
       {ViewList.get(), ThreadList.get(), MyCode.get(), SearchLabel.get(), Search.get(), Hottest.get()})
    control->SetFont(font);
  // A thread list only when the results tell threads apart.
  EnableWindow(ThreadList->Handle(), Form->Data().CallStacks.Threads.size() > 1 ? TRUE : FALSE);
}

const TProfilingData& TResultsPage::TImpl::Shown() {
  // With the switch off, the full results are used and no scoped copy is made.
  if (!MyCode->Checked()) return Form->Data();
  if (!Scoped) {
    // Each stack reduced to its frames in the user's code (two-level stacks for results without).
    const TProfilingData& data = Form->Data();
    Scoped = std::make_unique<TProfilingData>();
    Scoped->TotalProfilingSamples = data.TotalProfilingSamples;
    Scoped->CallStacks = ScopedStacksOf(data, Thread(), TCodeScope::Mine, Host->UserCode(data));
  }
  return *Scoped;
}

TCallTree TResultsPage::TImpl::ThreadTree() {
  const TProfilingData& shown = Shown();
  TCallTreeQuery query;
  query.Thread = ShownThread();
  // The user code is taken from the full results, not the scoped copy; its address in the query is
  // only used during BuildCallTree, while the local still lives.
  const TUserCode code = Host->UserCode(Form->Data());
  query.UserCode = &code;
  return BuildCallTree(shown, query);
}

void TResultsPage::TImpl::ShowView() {
  const bool calls = View == TResultsView::CallTree, flame = View == TResultsView::FlameGraph;
  const bool butterfly = View == TResultsView::Butterfly;
  // Each view is filled at most once between rebuilds, and only when it is the view chosen.
  if (calls && !CallsBuilt) {
    Calls->SetTree(ThreadTree());
    CallsBuilt = true;
  }
  if (butterfly && !ButterflyBuilt) {
    // The choice is copied before SetResults, so the selection restored is the one held before
    // this listing.
    const std::string chosen = ButterflyChoice;
    Butterfly->SetResults(Shown(), ShownThread());
    if (!chosen.empty()) Butterfly->SelectProcedure(chosen);  // kept across threads and scopes where it ran
    ButterflyBuilt = true;
  }
  if (flame && !FlameBuilt) {
    Flame->SetTree(ThreadTree());
    FlameBuilt = true;
  }
  const auto show = [](TWindow& window, bool shown) { ShowWindow(window.Handle(), shown ? SW_SHOW : SW_HIDE); };
  // The form is the tree view: it shows whenever none of the three stack views is chosen.
  show(*Form, !calls && !butterfly && !flame);
  show(*Calls, calls);
  show(*Butterfly, butterfly);
  show(*Flame, flame);
  // The thread list and the scope switch take effect only in the stack views, so they are hidden
  // with the tree.
  show(*ThreadList, calls || butterfly || flame);
  show(*MyCode, calls || butterfly || flame);
  show(*Hottest, calls);
  show(*SearchLabel, flame);
  show(*Search, flame);
}

TResultsPage::TResultsPage() : impl_(std::make_unique<TImpl>()) {}

TResultsPage::~TResultsPage() = default;

TResultsPage& TResultsPage::Add(TXPageGroup& group, TResultsPageHost& host, std::unique_ptr<TProfilingData> results,
                                std::string caption) {
  TXPage& page = group.AddPage(std::move(caption));
  page.FillStyle = TXPageFillStyle::pfsNone;
  page.Tab().SetCloseButton(true);
  std::unique_ptr<TResultsPage> owned(new TResultsPage());
  TResultsPage& added = *owned;
  added.impl_->Page = &page;
  added.impl_->Host = &host;
  // The form must exist before MakeBar, which reads the thread names from its data.
  added.impl_->Form = std::make_unique<TProfilingResults>(host, std::move(results));
  added.impl_->Form->Create(page.Handle());
  added.impl_->Calls = std::make_unique<TCallTreeView>("VSTCallTree");
  added.impl_->Calls->Create(page.Handle(), 0, 0, 10, 10);
  added.impl_->Calls->ShowBars = [&host] { return host.ShowBars(); };
  // Opening a procedure from any stack view jumps to it in the tree. The lambdas capture the heap
  // object, which stays put once the page owns it.
  added.impl_->Calls->OnOpen = [&added](const std::string& procedure) { added.ShowInTree(procedure); };
  added.impl_->Butterfly = std::make_unique<TButterflyView>("PAButterfly");
  added.impl_->Butterfly->Create(page.Handle(), 0, 0, 10, 10);
  added.impl_->Butterfly->ShowBars = [&host] { return host.ShowBars(); };
  for (TCallTreeView* view : {&added.impl_->Butterfly->Callers(), &added.impl_->Butterfly->Callees()})
    view->OnOpen = [&added](const std::string& procedure) { added.ShowInTree(procedure); };
  added.impl_->Flame = std::make_unique<TFlameGraphView>("FlameGraph");
  added.impl_->Flame->Create(page.Handle(), 0, 0, 10, 10);
  added.impl_->Flame->OnOpen = [&added](const std::string& procedure) { added.ShowInTree(procedure); };
  // MakeBar and ShowView come after every view exists, because both dereference all of them.
  added.impl_->MakeBar(added, page.Handle());
  added.impl_->ShowView();
  // From here the page owns the object; added stays valid since the object itself does not move.
  page.Content = std::move(owned);
  page.OnResize = [&added](TWindow&) { added.FillPage(); };
  added.FillPage();
  // The form's tree is built last, after the page has its size.
  added.impl_->Form->BuildTree();
  return added;
}

TXPage& TResultsPage::Page() const { return *impl_->Page; }
TProfilingResults& TResultsPage::Results() const { return *impl_->Form; }
TProfilingData& TResultsPage::Data() const { return impl_->Form->Data(); }

std::vector<std::string> TResultsPage::FilterItems(TResultsDepth depth) const {
  const TProfilingData& data = Data();
  // Only the names the depth needs are gathered: each list is a pass over the hit records.
  const std::vector<std::string> none;
  // Each depth filters by the level above it: units by module, procedures by unit, lines by
  // procedure. The depths not named here pass three empty lists.
  return ResultsFilterItems(depth, depth == TResultsDepth::Units ? data.ModuleNames() : none,
                            depth == TResultsDepth::Procedures ? data.UnitNames() : none,
                            depth == TResultsDepth::Lines ? data.ProcedureNames() : none);
}

void TResultsPage::SetDepthAndFilter(TResultsDepth depth, const std::string& filterText) {
  // The depth is set before the filter, so the filter text applies at the new depth.
  impl_->Form->SetDepth(depth);
  SetFilter(filterText);
}

void TResultsPage::SetFilter(const std::string& filterText) {
  // The text is kept as given, so FilterText returns the caller's string whatever the form makes
  // of it.
  impl_->FilterText = filterText;
  impl_->Form->SetFilterText(filterText);
}

TResultsDepth TResultsPage::Depth() const { return impl_->Form->Depth(); }
const std::string& TResultsPage::FilterText() const { return impl_->FilterText; }

void TResultsPage::Shown() {
  // When the tab is shown, its layout and the form's callers and source panes are brought up to
  // date.
  FillPage();
  ApplyShowCallers();
  ApplyShowSource();
}

void TResultsPage::DisplayChanged() {
  RepaintRatios();
  ApplyShowCallers();
  ApplyShowSource();
}

void TResultsPage::ApplyShowCallers() { impl_->Form->ApplyShowCallers(); }
void TResultsPage::ApplyShowSource() { impl_->Form->ApplyShowSource(); }
void TResultsPage::RepaintRatios() {
  impl_->Form->RepaintRatios();
  InvalidateRect(impl_->Calls->Handle(), nullptr, FALSE);
  // RDW_ALLCHILDREN also repaints the butterfly view's child windows, such as its callers and
  // callees lists.
  RedrawWindow(impl_->Butterfly->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}
void TResultsPage::SelectFirstNode() { impl_->Form->SelectFirstNode(); }

// Lays out the bar across the top and stacks all four views in the same rectangle below it; only
// one of them is visible at a time.
void TResultsPage::FillPage() {
  const RECT r = Page().ClientRect();
  const int bar = ScalePx(kViewBarHeight);
  impl_->Bar->SetBounds(0, 0, r.right, bar);
  // The height is clamped at zero: a page 20 pixels high under a 26-pixel bar gives 0, not -6.
  impl_->Form->SetBounds(0, bar, r.right, std::max<int>(0, r.bottom - bar));
  impl_->Calls->SetBounds(0, bar, r.right, std::max<int>(0, r.bottom - bar));
  impl_->Butterfly->SetBounds(0, bar, r.right, std::max<int>(0, r.bottom - bar));
  impl_->Flame->SetBounds(0, bar, r.right, std::max<int>(0, r.bottom - bar));
}

void TResultsPage::SetView(TResultsView view) {
  // Whether the view really changed is worked out before View is overwritten, so the host is only
  // told of real changes.
  const bool changed = impl_->View != view;
  impl_->View = view;
  impl_->ViewList->SetItemIndex(static_cast<int>(view));
  impl_->ShowView();
  // The depth and filter are the tree's: the window shows its lists with it only.
  if (changed) impl_->Host->ContentChanged();
}

TResultsView TResultsPage::View() const { return impl_->View; }
TCallTreeView& TResultsPage::CallTree() const { return *impl_->Calls; }
TButterflyView& TResultsPage::Butterfly() const { return *impl_->Butterfly; }
TFlameGraphView& TResultsPage::FlameGraph() const { return *impl_->Flame; }
TControl& TResultsPage::ThreadList() const { return *impl_->ThreadList; }
TControl& TResultsPage::SearchEdit() const { return *impl_->Search; }
TControl& TResultsPage::MyCodeSwitch() const { return *impl_->MyCode; }

bool TResultsPage::ShowInTree(const std::string& procedure) {
  // The tree lists the procedures with samples of their own: a record of the procedure tells its
  // unit and stored name.
  const TProfilingData& data = Data();
  const TAddrLocationInfo* found = nullptr;
  // Takes the first record with hits whose frame names the procedure; records without samples of
  // their own are skipped.
  for (int32_t i = 0; i < data.InfoCount() && !found; ++i) {
    const TProfilingInfo& record = data.Infos(i);
    if (record.HitCount > 0 && FrameProcedure(record.Location) == procedure) found = &record.Location;
  }
  // A procedure with no unit, or only the unknown one, cannot be filtered to, so false is returned
  // and the view is left as it was.
  if (!found || found->Unit.empty() || found->Unit == kUnknownName) return false;
  const TAddrLocationInfo location = *found;
  SetView(TResultsView::Tree);
  SetDepthAndFilter(TResultsDepth::Procedures, location.Unit);
  // The host is told so its depth and filter lists show what the tree now shows.
  impl_->Host->DepthAndFilterShown(TResultsDepth::Procedures, location.Unit);
  TITreeView& tree = impl_->Form->Tree();
  // Only top-level nodes are searched, since at procedure depth filtered to one unit the
  // procedures are the tree's first level; false if none has the name.
  for (TITreeNode* node = tree.Items().GetFirstNode(); node; node = node->GetNextSibling()) {
    if (node->Caption() != location.Proc) continue;
    tree.Select(node);
    SetFocus(tree.Handle());
    return true;
  }
  return false;
}

void TResultsPage::SaveTo(const std::string& fileName) const {
  // The extension check ignores case, so ".XML" also exports; any other name saves a binary
  // results file.
  if (SameTextAscii(ExtractFileExt(fileName), ".xml")) {
    ExportResultsXML(Data(), fileName);
  } else if (auto* session = dynamic_cast<const TProfiler*>(&Data())) {
    session->SaveToFile(fileName);
  } else {
    TResultsFileImage(Data()).SaveToFile(fileName);
  }
}

void TResultsPage::ExportTo(const std::string& fileName, TExportFormat format) const {
  TExportOptions options;
  options.Format = format;
  options.Title = Page().Caption();
  const TProfilingData& data = Data();
  const std::optional<uint32_t> thread = impl_->Thread();
  // The local must outlive the export, because options only points at it.
  TCallStacks scoped;
  if (impl_->MyCode->Checked()) {
    // Shown builds the scoped copy if needed, so the export matches what the stack views show.
    // With all threads and the switch off, Stacks keeps its default.
    options.Stacks = &impl_->Shown().CallStacks;  // the "my code" stacks of the chosen thread
  } else if (thread) {
    scoped = ScopedStacksOf(data, thread, TCodeScope::All);
    options.Stacks = &scoped;
  }
  ExportProfileToFile(data, options, fileName);
}

TPageContent& TResultsPage::CompareWith(const TProfilingData& base, const std::string& baseName) {
  return TDiffPage::Add(Page().Group(), base, Data(), baseName, Page().Caption());
}

void TResultsPage::MergeAndRebuild(std::vector<std::unique_ptr<TProfilingData>> loaded) {
  TProfilingResults& form = *impl_->Form;
  for (auto& results : loaded) {
    // Null entries are skipped, so a vector of failed loads merges nothing.
    if (results) form.MergeResults(std::move(results));
  }
  // Rebuild must come before ShowView so the visible stack view is rebuilt from the merged data.
  impl_->Rebuild();
  impl_->ShowView();
  // After a merge the tree returns to module depth with no filter and its first node selected,
  // even when nothing was loaded.
  form.SetDepth(TResultsDepth::Modules);
  impl_->FilterText.clear();
  form.SetFilterText({});
  form.SelectFirstNode();
}

void TResultsPage::MergeFiles(const std::vector<std::string>& files,
                              const std::function<bool(const std::string&)>& confirmSameName,
                              const std::function<void(const std::string&, const std::string&)>& onError) {
  std::vector<std::unique_ptr<TProfilingData>> loaded;
  for (const std::string& file : files) {
    // A file whose name matches the page's caption is merged only if confirmSameName exists and
    // returns true; with no callback it is skipped.
    if (ExtractFileName(file) == Page().Caption() && !(confirmSameName && confirmSameName(file))) continue;
    if (std::unique_ptr<TProfiler> results = TryLoad(file, onError)) loaded.push_back(std::move(results));
  }
  MergeAndRebuild(std::move(loaded));
}

std::vector<TResultsPage*> LoadResultsPages(
    TXPageGroup& group, TResultsPageHost& host, const std::vector<std::string>& files,
    const std::function<void(const std::string& file, const std::string& message)>& onError) {
  std::vector<TResultsPage*> pages;
  for (const std::string& file : files) {
    std::unique_ptr<TProfiler> results = TryLoad(file, onError);
    if (!results) continue;
    const std::string name = ExtractFileName(file);
    // The bare file name is stored and used as the caption, which MergeFiles later compares file
    // names against; unreadable files get no page.
    results->FileName = name;
    pages.push_back(&TResultsPage::Add(group, host, std::move(results), name));
  }
  return pages;
}

}  // namespace quarvel::ui
