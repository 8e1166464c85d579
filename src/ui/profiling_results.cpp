/*
 * Fills and lays out the results form: a tree of modules, units, procedures and lines built one
 * level at a time, a callers grid for the selected node, and a source view for its location.
 * Selecting a tree node refreshes the source view and then the callers grid, and selecting a
 * caller line shows that caller's source. Expanding a node whose first child has an empty caption
 * rebuilds that level from a results query. Tree nodes and grid lines hold raw info pointers
 * released from unique_ptrs and deleted by OnFreeNode and ClearCallers. Create must run before
 * BuildTree and the refresh methods, which dereference the controls it makes.
 */
#include "ui/profiling_results.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "engine/results_query.h"
#include "ui/controls/ratio_cell.h"
#include "ui/controls/source_view.h"
#include "ui/controls/tree_view.h"
#include "ui/controls/virtual_grid.h"
#include "ui/results_page_host.h"
#include "ui/toolkit/clipboard.h"
#include "ui/toolkit/splitter.h"

namespace quarvel::ui {

namespace {

// The tree and the grid copy their selected row on Ctrl+C (and Ctrl+Insert).
template <class TView>
class TCopyingView : public TView {
 public:
  using TView::TView;
  // Called on Ctrl+C or Ctrl+Insert; while it is empty those keys go on to the base view.
  std::function<void()> OnCopy;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    // GetKeyState is negative when its high bit is set, meaning Ctrl is down for this message;
    // returning 0 keeps the base view from also handling the key.
    if (msg == WM_KEYDOWN && (wp == 'C' || wp == VK_INSERT) && GetKeyState(VK_CONTROL) < 0 && OnCopy) {
      OnCopy();
      return 0;
    }
    return TView::WndProc(msg, wp, lp);
  }
};

// The source view leaves F1 to the window's Help: its own context help is on Ctrl+F1, which asks
// the windows above it for help on the view (WM_HELP travels up to the main window).
class TResultsSourceView : public TSourceView {
 public:
  using TSourceView::TSourceView;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_KEYDOWN && wp == VK_F1 && GetKeyState(VK_CONTROL) < 0) {
      // The help request names this view's own window and the current cursor position; it is sent
      // synchronously to the parent, and returning 0 keeps the base view from handling Ctrl+F1.
      HELPINFO info = {};
      info.cbSize = sizeof(info);
      info.iContextType = HELPINFO_WINDOW;
      info.hItemHandle = Handle();
      GetCursorPos(&info.MousePos);
      SendMessageW(GetParent(Handle()), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
      return 0;
    }
    return TSourceView::WndProc(msg, wp, lp);
  }
};

// The callers panel draws its label in tool-tip colours.
class TCallersPanel : public TWindow {
 public:
  using TWindow::TWindow;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    // The label child asks its parent for colours here; the returned brush paints the label's
    // background, and a GetSysColorBrush brush is shared by the system and needs no freeing.
    if (msg == WM_CTLCOLORSTATIC) {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
      SetBkColor(dc, GetSysColor(COLOR_INFOBK));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_INFOBK));
    }
    return TWindow::WndProc(msg, wp, lp);
  }
};

// Null for a null node; otherwise whatever info the node's Data points to.
const TPrfBaseInfo* InfoOf(const TITreeNode* node) {
  return node ? static_cast<const TPrfBaseInfo*>(node->Data) : nullptr;
}

// A level of the results tree: the rows of a results query as the info objects the tree holds
// (modules, units, procedures with their first line, lines; the lines of the top level captioned
// by TopLevelLineCaption, as they stand there without their procedure above them).
TInfoList LevelInfos(const TProfilingData& data, const TResultsQuery& query, bool topLevel) {
  // The query's depth decides which info type each row becomes.
  const TResultsDepth depth = query.Depth;
  TInfoList list;
  for (const TResultsRow& row : QueryResults(data, query).Rows) {
    const TAddrLocationInfo& l = row.Location;
    // Narrowed to 32 bits to fit the info's Samples field.
    const auto samples = static_cast<int32_t>(row.Self);  // from the records, whose counts are 32-bit
    std::unique_ptr<TPrfBaseInfo> info;
    std::string text;
    switch (depth) {
      case TResultsDepth::Modules:
        info = std::make_unique<TPrfModuleInfo>();
        // Chained assignment: the module name is both the node caption and the info's Name.
        text = info->Name = l.Module;
        break;
      case TResultsDepth::Units:
        info = std::make_unique<TPrfUnitInfo>();
        text = info->Name = l.Unit;
        break;
      case TResultsDepth::Procedures: {
        auto proc = std::make_unique<TPrfProcInfo>();
        text = proc->Name = l.Proc;
        proc->UnitName = l.Unit;
        proc->Line = l.Line;
        info = std::move(proc);
        break;
      }
      case TResultsDepth::Lines: {
        auto line = std::make_unique<TPrfLineInfo>();
        text = "Line " + std::to_string(l.Line);
        line->Name = topLevel ? TopLevelLineCaption(l.Proc, text) : text;
        line->UnitName = l.Unit;
        line->ProcName = l.Proc;
        line->Line = l.Line;
        info = std::move(line);
        break;
      }
    }
    // Set after the switch so every kind gets its count; text is moved into the entry while Name
    // stays on the info.
    info->Samples = samples;
    list.push_back({std::move(text), std::move(info)});
  }
  return list;
}

// Tag holds the sample count, so the Samples column (sorted by tag) and topLevelTotal_ both read
// it, and the sub-item shows it as text. Data takes ownership of the info, which OnFreeNode
// deletes later. A placeholder is an empty-caption child that OnExpanding recognises.
TITreeNode* AddInfoNode(TITreeView& tree, TITreeNode* parent, std::unique_ptr<TPrfBaseInfo> info, bool placeholder) {
  TITreeNode* node = tree.Items().AddChild(parent, info->Name);
  node->Tag = info->Samples;
  node->AddSubItem(std::to_string(info->Samples));
  node->Data = info.release();
  if (placeholder) tree.Items().AddChild(node, std::string());
  return node;
}

}  // namespace

// The open heights are scaled to the DPI once here; the current heights start at their collapsed
// values.
TProfilingResults::TProfilingResults(TResultsPageHost& host, std::unique_ptr<TProfilingData> data)
    : TWindow("ProfilingResults"),
      host_(host),
      data_(std::move(data)),
      callersOpenHeight_(ScalePx(kCallersOpenHeight)),
      sourceOpenHeight_(ScalePx(kSourceOpenHeight)) {}

TProfilingResults::~TProfilingResults() {
  // Grid lines' infos are deleted only by ClearCallers, so it runs while the grid still exists.
  ClearCallers();
  // The controls go before the form that parents them; the tree frees its nodes' infos.
  source_.reset();
  splitter_.reset();
  tree_.reset();
  splitter1_.reset();
  callers_.reset();
  callersLabel_.reset();
  callersPanel_.reset();
  // The form's own window goes last, after every child control it parents.
  Destroy();
}

void TProfilingResults::Create(HWND parent) {
  RECT area = {};
  // The parent's client area sizes the form and the controls' first bounds; Layout then sets the
  // real ones.
  GetClientRect(parent, &area);
  TCreateArgs args;
  args.Parent = parent;
  args.Style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
  args.ExStyle = WS_EX_CONTROLPARENT;
  args.X = 0;
  args.Y = 0;
  args.Width = area.right;
  args.Height = area.bottom;
  TWindow::Create(args);

  callersPanel_ = std::make_unique<TCallersPanel>("PACallers");
  TCreateArgs panel;
  panel.Parent = Handle();
  panel.Style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
  panel.ExStyle = WS_EX_CONTROLPARENT;
  panel.X = panel.Y = 0;
  panel.Width = area.right;
  // Starts at callersHeight_, the collapsed 1 pixel, until ApplyShowCallers opens it.
  panel.Height = callersHeight_;
  callersPanel_->Create(panel);
  callersPanel_->SetOwner(this);

  callersLabel_ = std::make_unique<TWindow>("LACallersLabel");
  TCreateArgs label;
  label.Parent = callersPanel_->Handle();
  label.ClassName = L"STATIC";
  label.Style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE;
  label.X = label.Y = 0;
  label.Width = area.right;
  label.Height = ScalePx(kCallersLabelHeight);
  callersLabel_->Create(label);
  callersLabel_->SetOwner(callersPanel_.get());

  auto callers = std::make_unique<TCopyingView<TIVirtualGrid>>("VGCallers");
  // The lambda reads callers_, which is assigned on the next line; it only runs later, on a key
  // press.
  callers->OnCopy = [this] { CopySelectedRow(*callers_); };
  callers_ = std::move(callers);
  // Created with zero height; Layout gives it the room below the label.
  callers_->Create(callersPanel_->Handle(), 0, ScalePx(kCallersLabelHeight), area.right, 0);
  callers_->AddColumn("Unit", 120, TAlignment::taLeftJustify, TITVSortKind::iskText);
  callers_->AddColumn("Procedure", 210, TAlignment::taLeftJustify, TITVSortKind::iskText);
  for (const char* caption : {"Samples", "Local Ratio", "Global Ratio"})
    callers_->AddColumn(caption, 80, TAlignment::taRightJustify, TITVSortKind::iskTag);
  callers_->SetRowSelect(true);
  callers_->SetOwner(callersPanel_.get());

  splitter1_ = std::make_unique<TSplitter>("Splitter1");
  splitter1_->Create(Handle(), 0, 0, area.right, ScalePx(kSplitterHeight));
  // The splitter resizes the part above it, the callers panel, and reads that part's current
  // height through TargetHeight.
  splitter1_->TargetAbove = true;
  splitter1_->TargetHeight = [this] { return callersHeight_; };
  splitter1_->OnMoved = [this](int height) {
    // Clamped to at least 1 pixel: a drag to -5 gives 1. ApplyShowCallers treats exactly 1 as
    // collapsed, so the panel never shrinks to 0.
    callersHeight_ = std::max(kCallersCollapsedHeight, height);
    Layout();
  };
  splitter1_->SetOwner(this);

  auto tree = std::make_unique<TCopyingView<TITreeView>>("VSTResults");
  tree->OnCopy = [this] { CopySelectedRow(*tree_); };
  tree_ = std::move(tree);
  tree_->Create(Handle(), 0, 0, area.right, area.bottom);
  tree_->AddColumn("Entity", 330, TAlignment::taLeftJustify, TITVSortKind::iskText);
  // The tree's Samples column sorts by node tag, which holds the sample count.
  tree_->AddColumn("Samples", 80, TAlignment::taRightJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  tree_->AddColumn("Local Ratio", 80, TAlignment::taLeftJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  tree_->AddColumn("Global Ratio", 80, TAlignment::taLeftJustify, TITVSortKind::iskTag,
                   TITVSortDirection::sdDescending);
  tree_->SetRowSelect(true);
  tree_->SetGridLines(true);
  tree_->SetGridColumns(true);
  tree_->SetImages(host_.Images());
  // Columns 2 and 3 hold no text; they are owner-drawn through DrawRatioCell.
  for (int column : {2, 3}) {
    tree_->TreeColumn(column).OnDrawNodeContent = [this](TITreeView&, HDC dc, const RECT& cell, TITreeNode& node, int c,
                                                         unsigned state) { DrawRatioCell(dc, cell, node, c, state); };
  }
  // Deletes the info that AddInfoNode released into Data and clears the pointer.
  tree_->OnFreeNode = [](TITreeView&, TITreeNode& node) {
    delete static_cast<TPrfBaseInfo*>(node.Data);
    node.Data = nullptr;
  };
  tree_->OnExpanding = [this](TITreeView&, TITreeNode& node, bool&) {
    // The first expansion finds the empty-caption placeholder and replaces it with the real
    // children; after that the first child has a caption, so the level is not rebuilt again.
    const TITreeNode* first = node.GetFirstChild();
    if (first && first->Caption().empty()) BuildLevel(&node);
  };
  tree_->OnSelectionChanged = [this](TInteractiveTreeView&) {
    // nullptr makes RefreshSource use the tree's selected node.
    RefreshSource(nullptr);
    RefreshCallers(tree_->Selected());
  };
  tree_->OnColumnResize = [this](TITVColumn& column) { SyncCallersWidths(column.Index()); };
  tree_->SetOwner(this);

  callers_->OnSelectionChanged = [this](TInteractiveTreeView&) {
    const TIVirtualGridLine* line = callers_->Selected();
    // The remainder line has null Data, so selecting it leaves the source view as it is.
    if (line && line->Data) RefreshSource(static_cast<const TPrfBaseInfo*>(line->Data));
  };
  callers_->OnColumnResize = [this](TITVColumn& column) { SyncTreeWidths(column.Index()); };

  splitter_ = std::make_unique<TSplitter>("Splitter");
  splitter_->Create(Handle(), 0, 0, area.right, ScalePx(kSplitterHeight));
  // This splitter resizes the part below it, the source view.
  splitter_->TargetAbove = false;
  splitter_->TargetHeight = [this] { return sourceHeight_; };
  splitter_->OnMoved = [this](int height) {
    // Not clamped: 0 is the source view's collapsed height, so a drag to 0 collapses it.
    sourceHeight_ = height;
    Layout();
  };
  splitter_->SetOwner(this);

  source_ = std::make_unique<TResultsSourceView>("SynEdit");
  source_->Create(Handle(), 0, 0, area.right, sourceHeight_);
  source_->SetOwner(this);

  // Both start sorted by their Samples column, descending; Layout then places every control.
  callers_->Sort(2, TITVSortDirection::sdDescending);
  tree_->Sort(1, TITVSortDirection::sdDescending);
  Layout();
}

LRESULT TProfilingResults::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // WM_SIZE can arrive while TWindow::Create runs, before the controls exist.
  if (msg == WM_SIZE && tree_) Layout();
  return TWindow::WndProc(msg, wp, lp);
}

void TProfilingResults::Layout() {
  // source_ is created last in Create, so once it exists every control does.
  if (!Handle() || !source_) return;
  const RECT r = ClientRect();
  const int width = r.right, height = r.bottom, split = ScalePx(kSplitterHeight);
  // The tree keeps whatever the panel and the view leave; they shrink when the form is too small.
  const int callers = std::min(callersHeight_, std::max(0, height - 2 * split));
  const int source = std::min(sourceHeight_, std::max(0, height - 2 * split - callers));
  const int treeTop = callers + split;
  const int treeHeight = std::max(0, height - treeTop - split - source);
  callersPanel_->SetBounds(0, 0, width, callers);
  const int labelHeight = ScalePx(kCallersLabelHeight);
  callersLabel_->SetBounds(0, 0, width, labelHeight);
  // The grid sits below the label and takes whatever height is left in the panel, never negative.
  callers_->SetBounds(0, labelHeight, width, std::max(0, callers - labelHeight));
  splitter1_->SetBounds(0, callers, width, split);
  tree_->SetBounds(0, treeTop, width, treeHeight);
  splitter_->SetBounds(0, treeTop + treeHeight, width, split);
  source_->SetBounds(0, height - source, width, source);
}

void TProfilingResults::SetFilterText(std::string_view text) {
  // Rebuilds the top level at once; SetDepth alone does not rebuild.
  filter_ = ResultsFilterOf(text);
  BuildTree();
}

void TProfilingResults::BuildTree() { BuildLevel(nullptr); }

// A null parent rebuilds the whole top level; otherwise only the parent's children are replaced.
void TProfilingResults::BuildLevel(TITreeNode* parent) {
  TITreeView& tree = *tree_;
  TProfilingData& data = *data_;
  // One update bracket; the catch closes it before rethrowing, so a failing query leaves the tree
  // updating again.
  tree.BeginUpdate();
  try {
    TInfoList list;
    // What the level lists and whether its nodes get a placeholder child.
    enum class TKind { Modules, Units, Procedures, Lines } kind;
    const TPrfBaseInfo* info = InfoOf(parent);
    if (!parent) {
      // Clearing frees every node, and OnFreeNode deletes their infos.
      tree.Items().Clear();
      // What report lists at the same depth and filter. The modules level lists every module
      // whatever the filter says: its filter list offers "All" alone.
      TResultsQuery query;
      query.Depth = depth_;
      if (depth_ != TResultsDepth::Modules) query.Filter = filter_;
      list = LevelInfos(data, query, true);
      // Relies on TKind listing Modules, Units, Procedures and Lines in the same order as
      // TResultsDepth.
      kind = static_cast<TKind>(depth_);
    } else {
      // Removes the placeholder, or earlier children, before the real children are added.
      tree.Items().DeleteChildren(parent);
      // The entities within the parent, one depth finer.
      TResultsQuery query;
      // The Within filter names the parent entity; its Depth is set after the branches to match
      // the query's depth.
      TResultsFilter& within = query.Within.emplace();
      bool listed = true;
      if (dynamic_cast<const TPrfModuleInfo*>(info)) {
        kind = TKind::Units;
        query.Depth = TResultsDepth::Units;
        within.Module = info->Name;
        // A module without unit information (an executable without debug information) has nothing
        // to list below it: its samples are the module's own.
        listed = data.ModuleHasUnits(info->Name);
      } else if (dynamic_cast<const TPrfUnitInfo*>(info)) {
        kind = TKind::Procedures;
        query.Depth = TResultsDepth::Procedures;
        within.Unit = info->Name;
      } else if (auto* proc = dynamic_cast<const TPrfProcInfo*>(info)) {
        kind = TKind::Lines;
        query.Depth = TResultsDepth::Lines;
        within.Unit = proc->UnitName;
        within.Proc = proc->Name;
      } else {
        // Anything other than a module, unit or procedure lists nothing, and kind Lines keeps any
        // child from getting a placeholder.
        kind = TKind::Lines;  // a line has no children
        listed = false;
      }
      within.Depth = query.Depth;
      if (listed) list = LevelInfos(data, query, false);
    }
    for (TInfoEntry& e : list) {
      // Units and procedures always get a placeholder, lines never; a module asks ModuleMayExpand,
      // told whether it has units.
      bool placeholder = kind == TKind::Units || kind == TKind::Procedures;
      if (kind == TKind::Modules) placeholder = ModuleMayExpand(e.Info->Name, data.ModuleHasUnits(e.Info->Name));
      AddInfoNode(tree, parent, std::move(e.Info), placeholder);
    }
    // Recomputed from the top-level items after every level build, including child builds, as the
    // sum of their tags; LocalRatio uses it for top-level nodes.
    topLevelTotal_ = 0;
    for (int i = 0; i < tree.Items().Count(); ++i) topLevelTotal_ += tree.Items().Item(i)->Tag;
    // Re-applies the current sort column and direction to the new nodes.
    tree.ReSort();
  } catch (...) {
    tree.EndUpdate();
    throw;
  }
  tree.EndUpdate();
}

void TProfilingResults::MergeResults(std::unique_ptr<TProfilingData> other) {
  // The unit-to-source map is dropped because the merged data may add units; it is rebuilt on the
  // next SourceNameOf call.
  data_->Merge(std::move(other));
  unitSources_.clear();
  unitSourcesBuilt_ = false;
}

void TProfilingResults::SelectFirstNode() {
  TITreeNode* first = tree_->Items().GetFirstNode();
  if (!first) return;
  tree_->Select(first);
  // The focus moves only while the tree is visible.
  if (IsWindowVisible(tree_->Handle())) SetFocus(tree_->Handle());
}

void TProfilingResults::ClearCallers() {
  if (!callers_) return;
  TIVirtualGridLines& lines = callers_->Lines();
  for (int i = 0; i < lines.Count(); ++i) {
    // The remainder line's Data is null, and deleting null does nothing.
    delete static_cast<TPrfBaseInfo*>(lines.Item(i)->Data);
    lines.Item(i)->Data = nullptr;
  }
  lines.Clear();
}

std::string TProfilingResults::CallersLabel() const { return callersLabel_ ? callersLabel_->Text() : std::string(); }

void TProfilingResults::RefreshCallers(TITreeNode* node) {
  // While callers are hidden the grid keeps its old lines; ApplyShowCallers refills it when
  // reopening.
  if (!host_.ShowCallers()) return;
  TIVirtualGrid& grid = *callers_;
  grid.BeginUpdate();
  try {
    ClearCallers();
    const TPrfBaseInfo* subject = InfoOf(node);
    // A line under a procedure stands for its procedure.
    if (dynamic_cast<const TPrfLineInfo*>(subject) && node->Parent()) subject = InfoOf(node->Parent());
    if (subject) {
      TInfoList list;
      std::string label;
      if (dynamic_cast<const TPrfModuleInfo*>(subject)) {
        // The arguments name the module, unit and procedure; the empty ones do not restrict the
        // list.
        data_->ListCallers(list, subject->Name, {}, {});
        label = kCallsIntoModule + subject->Name;
      } else if (dynamic_cast<const TPrfUnitInfo*>(subject)) {
        data_->ListCallers(list, {}, subject->Name, {});
        label = kCallsIntoUnit + subject->Name;
      } else if (auto* proc = dynamic_cast<const TPrfProcInfo*>(subject)) {
        data_->ListCallers(list, {}, proc->UnitName, proc->Name);
        label = kCallsToProcedure + proc->Name;
      } else if (auto* line = dynamic_cast<const TPrfLineInfo*>(subject)) {
        data_->ListCallers(list, {}, line->UnitName, line->ProcName);
        label = kCallsToProcedure + line->ProcName;
      }
      callersLabel_->SetText(label);
      // All samples, for the global ratio column; the local ratio divides by the subject's own
      // samples.
      const int32_t total = data_->TotalProfilingSamples;
      auto addLine = [&](const std::string& unit, const std::string& proc, int32_t count, TPrfBaseInfo* data) {
        TIVirtualGridLine* l = grid.Lines().Add();
        l->Data = data;
        l->Tag = count;
        l->SetCellText(0, unit);
        l->SetCellText(1, proc);
        l->SetCellText(2, std::to_string(count));
        l->SetCellText(3, RatioText(SampleRatio(count, subject->Samples)));
        l->SetCellText(4, RatioText(SampleRatio(count, total)));
      };
      std::vector<int32_t> counts;
      for (TInfoEntry& e : list) {
        // Each caller entry's ownership moves into a grid line's Data, treated as a procedure
        // info; ClearCallers deletes it.
        auto* caller = static_cast<TPrfProcInfo*>(e.Info.release());
        counts.push_back(caller->Samples);
        addLine(caller->UnitName, caller->Name, caller->Samples, caller);
      }
      // When CallersRemainder yields a count, it becomes an unknown line with no info attached.
      if (std::optional<int32_t> rest = CallersRemainder(subject->Samples, counts))
        addLine(kUnknownName, kUnknownName, *rest, nullptr);
    }
    // Re-applies the grid's current sort to the new lines.
    grid.ReSort();
  } catch (...) {
    grid.EndUpdate();
    throw;
  }
  grid.EndUpdate();
}

const std::string& TProfilingResults::SourceNameOf(const std::string& unit) {
  // Built once, on the first call, from every info; emplace keeps the first source seen for a
  // unit, and unknown units or empty or unknown sources are skipped.
  if (!unitSourcesBuilt_) {
    for (int32_t i = 0; i < data_->InfoCount(); ++i) {
      const TAddrLocationInfo& l = data_->Infos(i).Location;
      if (l.Unit == kUnknownName || l.Source.empty() || l.Source == kUnknownName) continue;
      unitSources_.emplace(l.Unit, l.Source);
    }
    unitSourcesBuilt_ = true;
  }
  // A missing unit gets a reference to this static empty string; a found one refers into
  // unitSources_ until MergeResults clears it.
  static const std::string none;
  auto it = unitSources_.find(unit);
  return it == unitSources_.end() ? none : it->second;
}

void TProfilingResults::RefreshSource(const TPrfBaseInfo* info) {
  // Module infos and null leave unit empty, so the view shows the not-found text.
  if (!info) info = InfoOf(tree_->Selected());
  std::string unit;
  int line = 0;
  if (dynamic_cast<const TPrfUnitInfo*>(info)) {
    unit = info->Name;
  } else if (auto* proc = dynamic_cast<const TPrfProcInfo*>(info)) {
    unit = proc->UnitName;
    line = proc->Line;
  } else if (auto* l = dynamic_cast<const TPrfLineInfo*>(info)) {
    unit = l->UnitName;
    line = l->Line;
  }
  std::string file;
  if (!unit.empty()) {
    const std::string& sourceName = SourceNameOf(unit);
    // The file is looked up before the ShowSource check.
    if (!sourceName.empty()) file = host_.FindSourceFile(sourceName);
  }
  if (!host_.ShowSource()) return;
  TSourceView& view = *source_;
  if (!file.empty() && view.LoadFromFile(file)) {
    if (line <= 0) {
      view.SetTopLine(1);
      view.ClearSelection();
    } else {
      view.SetTopLine(SourceTopLine(line));
      view.SelectLines(line, line);
    }
  } else {
    // A missing file or a failed load shows the not-found text, with an empty hint.
    file.clear();
    view.SetText(kSourceNotFound);
    view.SetTopLine(1);
  }
  view.SetHint(file);
}

void TProfilingResults::SuspendPainting(bool suspend) {
  if (!Handle()) return;
  // WM_SETREDRAW FALSE stops painting; turning it back on repaints the form, its frame and all
  // children, since nothing changed meanwhile was painted.
  SendMessageW(Handle(), WM_SETREDRAW, suspend ? FALSE : TRUE, 0);
  if (!suspend) RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void TProfilingResults::ApplyShowCallers() {
  SuspendPainting(true);
  if (!host_.ShowCallers()) {
    // The open height is saved only when the panel is open, so hiding twice keeps the earlier
    // height.
    if (callersHeight_ > kCallersCollapsedHeight) {
      callersOpenHeight_ = callersHeight_;
      callersHeight_ = kCallersCollapsedHeight;
    }
  } else if (callersHeight_ == kCallersCollapsedHeight) {
    // Refilled before reopening, because RefreshCallers does nothing while callers are hidden.
    RefreshCallers(tree_->Selected());
    callersHeight_ = callersOpenHeight_;
  }
  Layout();
  SuspendPainting(false);
}

void TProfilingResults::ApplyShowSource() {
  SuspendPainting(true);
  if (host_.ShowSource()) {
    // The source view's collapsed height is 0; only that value counts as collapsed.
    if (sourceHeight_ == kSourceCollapsedHeight) sourceHeight_ = sourceOpenHeight_;
  } else if (sourceHeight_ > kSourceCollapsedHeight) {
    sourceOpenHeight_ = sourceHeight_;
    sourceHeight_ = kSourceCollapsedHeight;
  }
  Layout();
  // When the source is hidden, RefreshSource returns after the file lookup without touching the
  // view.
  RefreshSource(nullptr);
  SuspendPainting(false);
}

void TProfilingResults::RepaintRatios() {
  tree_->Invalidate();
  callers_->Invalidate();
}

float TProfilingResults::LocalRatio(const TITreeNode& node) const {
  const TPrfBaseInfo* parent = InfoOf(node.Parent());
  // A top-level node has no parent info and divides by topLevelTotal_: 25 samples against a total
  // of 200 gives SampleRatio(25, 200).
  return SampleRatio(node.Tag, parent ? parent->Samples : topLevelTotal_);
}

float TProfilingResults::GlobalRatio(const TITreeNode& node) const {
  return SampleRatio(node.Tag, data_->TotalProfilingSamples);
}

void TProfilingResults::DrawRatioCell(HDC dc, const RECT& cell, TITreeNode& node, int column, unsigned state) const {
  // Placeholder children have no info to compute a ratio from.
  if (!node.Data) return;  // a placeholder is never shown, but has no ratio either
  // Bit 0 of the state marks a selected node.
  const bool selected = (state & 1) != 0;
  // Column 2 draws the local ratio and column 3 the global one; the focused look is used only
  // while the tree holds the focus.
  ui::DrawRatioCell(dc, cell, column == 2 ? LocalRatio(node) : GlobalRatio(node), node.Level(), selected,
                    selected && GetFocus() == tree_->Handle(), host_.ShowBars());
}

void TProfilingResults::SyncCallersWidths(int treeColumn) {
  TTreeWidths tree;
  TCallersWidths callers;
  // Both controls' current widths are read, the callers widths are computed from the resized tree
  // column, and every callers column is set.
  for (size_t i = 0; i < tree.size(); ++i) tree[i] = tree_->Column(static_cast<int>(i)).Width();
  for (size_t i = 0; i < callers.size(); ++i) callers[i] = callers_->Column(static_cast<int>(i)).Width();
  const TCallersWidths next = CallersWidthsAfterTreeResize(treeColumn, tree, callers);
  for (size_t i = 0; i < next.size(); ++i) callers_->Column(static_cast<int>(i)).SetWidth(next[i]);
}

void TProfilingResults::SyncTreeWidths(int callersColumn) {
  TTreeWidths tree;
  TCallersWidths callers;
  for (size_t i = 0; i < tree.size(); ++i) tree[i] = tree_->Column(static_cast<int>(i)).Width();
  for (size_t i = 0; i < callers.size(); ++i) callers[i] = callers_->Column(static_cast<int>(i)).Width();
  // The mirror of SyncCallersWidths: the callers grid's widths decide the tree's.
  const TTreeWidths next = TreeWidthsAfterCallersResize(callersColumn, callers, tree);
  for (size_t i = 0; i < next.size(); ++i) tree_->Column(static_cast<int>(i)).SetWidth(next[i]);
}

std::string TProfilingResults::SelectedRowText(TInteractiveTreeView& view) const {
  TITVItem* item = view.SelectedItem();
  if (!item) return {};
  std::vector<std::string> captions, cells;
  // Columns in display order, hidden ones skipped. The tree's ratio cells are owner-drawn and hold
  // no text, so their text is computed from the ratios.
  for (int c : view.ColumnOrder()) {
    const TITVColumn& column = view.Column(c);
    if (!column.Visible()) continue;
    captions.push_back(column.Caption());
    if (&view == tree_.get() && (c == 2 || c == 3)) {
      const auto& node = static_cast<const TITreeNode&>(*item);
      cells.push_back(RatioText(c == 2 ? LocalRatio(node) : GlobalRatio(node)));
    } else {
      cells.emplace_back(item->Text(c));
    }
  }
  return CopyRowText(captions, cells);
}

void TProfilingResults::CopySelectedRow(TInteractiveTreeView& view) {
  const std::string text = SelectedRowText(view);
  // Empty text means nothing is selected, and the clipboard is left as it was.
  if (!text.empty()) CopyTextToClipboard(view.Handle(), text);
}

}  // namespace quarvel::ui
