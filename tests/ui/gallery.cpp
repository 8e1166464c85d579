/*
 * Shows a profiler's results window built from fixed tables of procedures, units and DLLs with
 * sample counts. The constructor creates the form, its actions, the menu and tool bar that reuse
 * those actions, and a page group with the project, results and merged pages. BuildTree fills the
 * tree's top level, and selecting the first node runs RefreshCallers through OnSelectionChanged.
 * Each tree node owns a heap TGalleryEntity in its Data, which OnFreeNode deletes, and
 * FillChildren swaps a node's empty-caption placeholder for real children when the node expands.
 * DrawRatio paints the two ratio columns from total_, which BuildTree sets, and from the check
 * state of the Show Ratio Bars action.
 */
#include "gallery.h"

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "ui/controls/message_dialogs.h"
#include "ui/toolkit/image_list.h"

namespace quarvel::ui {

namespace {

// One procedure of the profile. A FirstLine of 0, as in the System entries, means FillChildren
// gives the procedure no placeholder, so it has no line level.
struct TProcData {
  const char* Unit;
  const char* Proc;
  int FirstLine;
  int Samples;
};

// A profile of a small Delphi program: units and procedures with sample counts.
constexpr TProcData kProcs[] = {
    {"MainUnit", "TMainForm.ComputePrimes", 12, 4210}, {"MainUnit", "TMainForm.FormCreate", 40, 35},
    {"MainUnit", "TMainForm.ButtonClick", 52, 12},     {"Geometry", "Intersect", 7, 1830},
    {"Geometry", "Distance", 30, 955},                 {"Geometry", "Normalize", 41, 410},
    {"Parser", "TParser.NextToken", 18, 1320},         {"Parser", "TParser.ParseExpr", 64, 640},
    {"System", "@LStrCat", 0, 380},                    {"System", "@GetMem", 0, 275},
};
// DLL modules with their own counts; BuildTree adds them without a placeholder, so they never
// expand.
constexpr struct {
  const char* Name;
  int Samples;
} kDlls[] = {{"ntdll.dll", 610}, {"kernel32.dll", 240}, {"user32.dll", 95}};

// The executable module's name; ModuleSamples matches it, and it is the only module whose units
// and procedures come from kProcs.
constexpr char kExeName[] = "Primes.exe";

constexpr char kSource[] =
    "unit Geometry;\r\n"
    "\r\n"
    "interface\r\n"
    "\r\n"
    "type\r\n"
    "  TPoint2 = record X, Y: Double; end;\r\n"
    "function Intersect(const A, B: TPoint2): Boolean;\r\n"
    "\r\n"
    "implementation\r\n"
    "\r\n"
    "{ Brace comment,\r\n"
    "  over two lines }\r\n"
    "(* Old-style comment *)\r\n"
    "const\r\n"
    "  Epsilon = 1.0E-9;   // tolerance\r\n"
    "  Mask = $FF00;\r\n"
    "  Greeting = 'It''s ' + #13#10 + 'done';\r\n"
    "\r\n"
    "function Intersect(const A, B: TPoint2): Boolean;\r\n"
    "var\r\n"
    "  D: Double;\r\n"
    "begin\r\n"
    "  D := Sqrt(Sqr(A.X - B.X) + Sqr(A.Y - B.Y));\r\n"
    "  if D < Epsilon then\r\n"
    "    Result := True\r\n"
    "  else\r\n"
    "    Result := (A.X * B.Y - A.Y * B.X) > 0;\r\n"
    "end;\r\n"
    "\r\n"
    "function Distance(const A, B: TPoint2): Double;\r\n"
    "begin\r\n"
    "  Result := Sqrt(Sqr(A.X - B.X) + Sqr(A.Y - B.Y));\r\n"
    "end;\r\n"
    "\r\n"
    "end.\r\n";

// The executable's count is the sum of every kProcs entry, 10067; a DLL's count comes from kDlls;
// any other name gives 0.
int ModuleSamples(const std::string& module) {
  if (module != kExeName) {
    for (const auto& d : kDlls) {
      if (module == d.Name) return d.Samples;
    }
    return 0;
  }
  int sum = 0;
  for (const TProcData& p : kProcs) sum += p.Samples;
  return sum;
}

// Tag carries the count so the iskTag columns sort by number, and the first sub-item shows it as
// text in the Samples column.
TITreeNode* AddEntity(TITreeView& tree, TITreeNode* parent, std::unique_ptr<TGalleryEntity> entity,
                      const std::string& caption, bool placeholder) {
  TITreeNode* node = tree.Items().AddChild(parent, caption);
  node->Tag = entity->Samples;
  node->AddSubItem(std::to_string(entity->Samples));
  node->ImageIndex = -1;
  // The node takes ownership here, after Samples has been read from the entity; OnFreeNode deletes
  // it.
  node->Data = entity.release();
  // An empty-caption child marks the node as expandable; OnExpanding recognizes it by that empty
  // caption.
  if (placeholder) tree.Items().AddChild(node, "");
  return node;
}

}  // namespace

// The font is created before any control, because the grid and the tree take it in SetFont; the
// destructor deletes it after they are gone.
TGallery::TGallery() : formFont_(CreatePointFont(L"Arial", 8)) {
  InitCommonControls();
  TImageList& images = ProgramImages();
  form_ = std::make_unique<TWindow>("MainForm");
  TCreateArgs args;
  args.Caption = "Quarvel";
  args.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  args.X = 20;
  args.Y = 20;
  args.Width = ScalePx(760);
  args.Height = ScalePx(640);
  form_->Create(args);

  // Actions with the program's command names, captions, shortcuts and images.
  auto add = [&](const char* name, const char* category, const char* caption, TShortCut shortCut, int image) -> TAction& {
    // Every action starts with a do-nothing OnExecute; the commands that do something replace it
    // below.
    TAction& a = actions_.Add(name, category, caption, shortCut, image);
    a.OnExecute = [](TAction&) {};
    return a;
  };
  add("ACLoadProject", "File", "Load Profiling Project...", {VK_F11, true}, 0);
  add("ACSaveProject", "File", "Save Profiling Project...", {'S', true}, 1);
  add("ACLoadResults", "File", "Load Profiling Results...", {}, 2);
  add("ACSaveResults", "File", "Save Profiling Results...", {}, 3);
  TAction& start = add("ACStart", "Profiling", "Start Profiling", {VK_F9}, 4);
  TAction& pause = add("ACPause", "Profiling", "Pause Profiling", {VK_NUMLOCK}, 6);
  TAction& stop = add("ACStop", "Profiling", "Stop Profiling", {VK_F2, true}, 5);
  // Pause and Stop start disabled. Start and Stop then swap the enabled states, so the idle set or
  // the running set is enabled, never both.
  pause.SetEnabled(false);
  stop.SetEnabled(false);
  start.SetHint("Start Profiling");
  start.OnExecute = [&pause, &stop](TAction& a) {
    a.SetEnabled(false);
    pause.SetEnabled(true);
    stop.SetEnabled(true);
  };
  stop.OnExecute = [&start, &pause](TAction& a) {
    a.SetEnabled(false);
    pause.SetEnabled(false);
    start.SetEnabled(true);
  };
  TAction& bars = add("ACShowBars", "Options", "Show Ratio Bars", {}, 7);
  bars.SetChecked(true);
  // Invalidating the tree makes DrawRatio repaint the ratio columns with or without bars.
  bars.OnExecute = [this](TAction& a) {
    a.SetChecked(!a.Checked());
    tree_->Invalidate();
  };
  TAction& source = add("ACShowSource", "Options", "Show Source Location", {}, 9);
  source.SetChecked(true);
  source.OnExecute = [](TAction& a) { a.SetChecked(!a.Checked()); };
  TAction& callers = add("ACShowCallers", "Options", "Show Callers", {}, 8);
  callers.OnExecute = [](TAction& a) { a.SetChecked(!a.Checked()); };
  add("ACCompileEmbedMapAsZJDBG", "Tools", "Compile and embed MAP file as ZJDBG...", {VK_F9, true}, 12);
  add("ACCalculator", "Tools", "Calculator...", {'C', false, false, true}, 10);
  TAction& help = add("ACHelp", "File", "Help", {VK_F1}, 11);
  help.OnExecute = [](TAction&) { MessageError("Help File not found."); };
  TAction& about = add("ACAbout", "File", "About...", {}, -1);
  about.OnExecute = [](TAction&) {
    MessageInformation("Quarvel ?.?.???\r\n\r\nVERY Experimental Software, use at your own risks!\r\nSee Help for complete credits");
  };
  TAction& closeResults = add("ACCloseResultsTab", "Results", "Close Results Page", {VK_F4, true}, 13);
  closeResults.OnExecute = [this](TAction&) {
    // Index 0 is the Project page, so this command closes only the results pages that follow it.
    if (pages_->ActivePageIndex() > 0) pages_->ClosePage(*pages_->ActivePage());
  };

  mainMenu_ = std::make_unique<TMenu>(false, "MainMenu");
  TMenu& file = mainMenu_->AddSubMenu("File");
  file.AddAction(*actions_.Find("ACLoadProject"));
  file.AddAction(*actions_.Find("ACSaveProject"));
  file.AddSeparator();
  file.AddAction(*actions_.Find("ACLoadResults"));
  file.AddAction(*actions_.Find("ACSaveResults"));
  TMenu& profiler = mainMenu_->AddSubMenu("Profiler");
  profiler.AddAction(start);
  profiler.AddAction(pause);
  profiler.AddAction(stop);
  profiler.AddSeparator();
  profiler.AddAction(closeResults);
  TMenu& options = mainMenu_->AddSubMenu("Options");
  options.AddAction(bars);
  options.AddAction(source);
  options.AddAction(callers);
  TMenu& helpMenu = mainMenu_->AddSubMenu("?");
  helpMenu.AddAction(help);
  helpMenu.AddSeparator();
  helpMenu.AddAction(about);
  // Attaching the menu to the form; the destructor detaches it before the form is destroyed.
  SetMenu(form_->Handle(), mainMenu_->Handle());

  toolBar_ = std::make_unique<TToolBar>("ToolBar");
  toolBar_->Create(form_->Handle(), &images);
  toolBar_->AddAction(*actions_.Find("ACLoadProject"));
  toolBar_->AddAction(*actions_.Find("ACSaveProject"));
  toolBar_->AddSeparator();
  toolBar_->AddAction(start);
  toolBar_->AddAction(pause);
  toolBar_->AddAction(stop);
  toolBar_->AddSeparator();
  toolBar_->AddAction(bars);
  toolBar_->AddAction(source);
  toolBar_->AddAction(callers);
  toolBar_->AddSeparator();
  toolBar_->AddAction(*actions_.Find("ACCompileEmbedMapAsZJDBG"));
  toolBar_->AddAction(*actions_.Find("ACCalculator"));
  toolBar_->AddSeparator();
  toolBar_->AddAction(help);
  toolBar_->SetOwner(form_.get());

  pages_ = std::make_unique<TXPageGroup>("PageGroup");
  pages_->Create(form_->Handle(), 0, 0, 100, 100);
  pages_->Images = &images;
  pages_->SetOwner(form_.get());
  tabMenu_ = std::make_unique<TMenu>(true, "PMTabs");
  tabMenu_->AddAction(closeResults);
  pages_->TabPopupMenu = tabMenu_.get();

  TXPage& project = pages_->AddPage("Project", "TSProject");
  projectLabel_ = std::make_unique<TWindow>("LAProject");
  TCreateArgs label;
  label.Parent = project.Handle();
  label.ClassName = L"STATIC";
  label.Caption = "Application Name:";
  label.X = ScalePx(8);
  label.Y = ScalePx(12);
  label.Width = ScalePx(200);
  label.Height = ScalePx(16);
  projectLabel_->Create(label);
  projectLabel_->SetOwner(&project);

  TXPage& results = pages_->AddPage(std::string(kExeName) + " - 14:02:37", "TSResults");
  // The results page draws no fill of its own, since its three controls cover it.
  results.Tab().SetCloseButton(true);
  results.FillStyle = TXPageFillStyle::pfsNone;

  callers_ = std::make_unique<TIVirtualGrid>("VGCallers");
  callers_->Create(results.Handle(), 0, 0, 100, 100);
  callers_->SetFont(formFont_);
  callers_->AddColumn("Unit", 120, TAlignment::taLeftJustify, TITVSortKind::iskText);
  callers_->AddColumn("Procedure", 210, TAlignment::taLeftJustify, TITVSortKind::iskText);
  callers_->AddColumn("Samples", 80, TAlignment::taRightJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  callers_->AddColumn("Local Ratio", 80, TAlignment::taRightJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  callers_->AddColumn("Global Ratio", 80, TAlignment::taRightJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  callers_->SetRowSelect(true);
  // The grid's initial order is by the Samples column, descending.
  callers_->Sort(2, TITVSortDirection::sdDescending);
  callers_->SetOwner(&results);

  tree_ = std::make_unique<TITreeView>("VSTResults");
  tree_->Create(results.Handle(), 0, 0, 100, 100);
  tree_->SetFont(formFont_);
  tree_->AddColumn("Entity", 330, TAlignment::taLeftJustify, TITVSortKind::iskText);
  tree_->AddColumn("Samples", 80, TAlignment::taRightJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  tree_->AddColumn("Local Ratio", 80, TAlignment::taLeftJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  tree_->AddColumn("Global Ratio", 80, TAlignment::taLeftJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  tree_->SetRowSelect(true);
  tree_->SetGridLines(true);
  tree_->SetGridColumns(true);
  tree_->SetImages(&images);
  // Columns 2 and 3, the local and global ratios, are drawn by DrawRatio; column 1 shows the
  // sub-item text that AddEntity set.
  for (int c : {2, 3}) {
    tree_->TreeColumn(c).OnDrawNodeContent = [this](TITreeView& t, HDC dc, const RECT& cell, TITreeNode& node,
                                                    int column, unsigned state) {
      DrawRatio(t, dc, cell, node, column, state);
    };
  }
  // The counter freed_ lets tests check through FreedEntities that every entity was deleted.
  tree_->OnFreeNode = [this](TITreeView&, TITreeNode& node) {
    delete static_cast<TGalleryEntity*>(node.Data);
    node.Data = nullptr;
    ++freed_;
  };
  tree_->OnExpanding = [this](TITreeView&, TITreeNode& node, bool&) {
    TITreeNode* first = node.GetFirstChild();
    // Once filled, a node's first child has a caption, so expanding it again does not rebuild its
    // children.
    if (first && first->Caption().empty()) FillChildren(node);
  };
  tree_->OnSelectionChanged = [this](TInteractiveTreeView&) { RefreshCallers(); };
  tree_->Sort(1, TITVSortDirection::sdDescending);
  tree_->SetOwner(&results);

  source_ = std::make_unique<TSourceView>("SynEdit");
  source_->Create(results.Handle(), 0, 0, 100, 100);
  source_->SetText(kSource);
  source_->SetTopLine(16);
  source_->SelectLines(19, 19);
  source_->SetHint("C:\\Projects\\Primes\\Geometry.pas");
  source_->SetOwner(&results);

  TXPage& merged = pages_->AddPage("merged.krs", "TSMerged");
  merged.Tab().SetCloseButton(true);
  threads_ = std::make_unique<TIVirtualGrid>("VGThreads");
  threads_->Create(merged.Handle(), ScalePx(8), ScalePx(8), ScalePx(420), ScalePx(200));
  threads_->AddColumn("Thread", 120, TAlignment::taLeftJustify, TITVSortKind::iskNumeric);
  threads_->AddColumn("Started", 140, TAlignment::taLeftJustify, TITVSortKind::iskDateTime);
  threads_->AddColumn("Samples", 80, TAlignment::taRightJustify, TITVSortKind::iskTag, TITVSortDirection::sdDescending);
  threads_->SetGridLines(true);
  threads_->SetGridColumns(true);
  const struct {
    const char* Id;
    const char* Started;
    int Samples;
  } kThreads[] = {{"2212", "14:02:31 - 03/05/2024", 6120}, {"2380", "14:02:33 - 03/05/2024", 3874},
                  {"940", "14:02:31 - 03/05/2024", 955}, {"3104", "14:02:36 - 03/05/2024", 12}};
  for (const auto& t : kThreads) {
    TIVirtualGridLine* line = threads_->Lines().Add();
    // Tag holds the count so that Sort on column 2 orders threads by number and not by text.
    line->Tag = t.Samples;
    line->SetCellText(0, t.Id);
    line->SetCellText(1, t.Started);
    line->SetCellText(2, std::to_string(t.Samples));
  }
  threads_->Sort(2, TITVSortDirection::sdDescending);
  threads_->SetOwner(&merged);

  // The results page lays out its three controls whenever it resizes, and the form sizes the tool
  // bar first so the page group starts just below it.
  results.OnResize = [this](TWindow&) { Layout(); };
  form_->OnResize = [this](TWindow&) {
    RECT r = form_->ClientRect();
    SendMessageW(toolBar_->Handle(), TB_AUTOSIZE, 0, 0);
    int top = toolBar_->Height();
    pages_->SetBounds(0, top, r.right, r.bottom - top);
  };
  BuildTree();
  pages_->SetActivePage(&results);
  RECT r = form_->ClientRect();
  // Sending WM_SIZE runs the form's OnResize before the window shows, so the pages and controls
  // get their bounds at once.
  SendMessageW(form_->Handle(), WM_SIZE, 0, MAKELPARAM(r.right, r.bottom));
  // Selecting the first node fires OnSelectionChanged, which fills the callers grid.
  tree_->Select(tree_->Items().GetFirstNode());
  ShowWindow(form_->Handle(), SW_SHOW);
  UpdateWindow(form_->Handle());
}

// Members are destroyed in reverse order after this body, so each control is reset explicitly to
// go before the page group and the form that parent it.
TGallery::~TGallery() {
  // Controls go before the form that parents them.
  tree_.reset();
  callers_.reset();
  source_.reset();
  threads_.reset();
  projectLabel_.reset();
  pages_.reset();
  toolBar_.reset();
  // DestroyWindow destroys a window's attached menu, so detaching it first leaves mainMenu_ the
  // only owner of that menu.
  if (form_->Handle()) SetMenu(form_->Handle(), nullptr);
  form_.reset();
  DeleteObject(formFont_);
}

// Returns early until the tree and the source view exist. At a scale of 1 and a page height of
// 500, the callers grid takes 0 to 110, the tree starts at 113 with a height of 214, and the
// source view starts at 330.
void TGallery::Layout() {
  TXPage* page = tree_ ? &pages_->Page(1) : nullptr;
  if (!page || !page->Handle() || !source_) return;
  RECT r = page->ClientRect();
  int callersH = ScalePx(110), sourceH = ScalePx(170), split = ScalePx(3);
  callers_->SetBounds(0, 0, r.right, callersH);
  tree_->SetBounds(0, callersH + split, r.right, r.bottom - callersH - sourceH - 2 * split);
  source_->SetBounds(0, r.bottom - sourceH, r.right, sourceH);
}

// Clearing the items lets OnFreeNode delete the old entities, and total_ restarts from zero. Only
// the executable gets a placeholder; total_ ends as 10067 + 610 + 240 + 95 = 11012, the base of
// the global ratios.
void TGallery::BuildTree() {
  tree_->BeginUpdate();
  tree_->Items().Clear();
  total_ = 0;
  auto exe = std::make_unique<TGalleryEntity>(TGalleryEntity{0, kExeName, "", "", 0, ModuleSamples(kExeName)});
  total_ += exe->Samples;
  AddEntity(*tree_, nullptr, std::move(exe), kExeName, true);
  for (const auto& d : kDlls) {
    auto dll = std::make_unique<TGalleryEntity>(TGalleryEntity{0, d.Name, "", "", 0, d.Samples});
    total_ += d.Samples;
    AddEntity(*tree_, nullptr, std::move(dll), d.Name, false);
  }
  // Re-sorting happens inside the update bracket, so the tree repaints once, already in descending
  // order of samples.
  tree_->ReSort();
  tree_->EndUpdate();
}

// The first step removes the placeholder, or any earlier children, before the new level is added.
void TGallery::FillChildren(TITreeNode& node) {
  auto* e = static_cast<TGalleryEntity*>(node.Data);
  tree_->BeginUpdate();
  tree_->Items().DeleteChildren(&node);
  // Units are listed in the order they first appear in kProcs: MainUnit, Geometry, Parser, then
  // System. Each unit's count is the sum of its procedures, for example Geometry with 1830 + 955 +
  // 410 = 3195.
  if (e->Kind == 0) {
    std::vector<std::string> units;
    for (const TProcData& p : kProcs) {
      if (std::find(units.begin(), units.end(), p.Unit) == units.end()) units.push_back(p.Unit);
    }
    for (const std::string& u : units) {
      int samples = 0;
      for (const TProcData& p : kProcs) samples += u == p.Unit ? p.Samples : 0;
      AddEntity(*tree_, &node, std::make_unique<TGalleryEntity>(TGalleryEntity{1, e->Module, u, "", 0, samples}), u, true);
    }
  } else if (e->Kind == 1) {
    // Each procedure gets a placeholder only when its FirstLine is above 0.
    for (const TProcData& p : kProcs) {
      if (e->Unit != p.Unit) continue;
      AddEntity(*tree_, &node,
                std::make_unique<TGalleryEntity>(TGalleryEntity{2, e->Module, p.Unit, p.Proc, p.FirstLine, p.Samples}),
                p.Proc, p.FirstLine > 0);
    }
  } else if (e->Kind == 2) {
    // Lines: most samples on the first lines of the body, shares fixed per offset.
    const int shares[] = {5, 40, 25, 20, 10};
    for (int i = 0; i < 5; ++i) {
      int samples = e->Samples * shares[i] / 100;
      int line = e->Line + 3 + i;
      AddEntity(*tree_, &node,
                std::make_unique<TGalleryEntity>(TGalleryEntity{3, e->Module, e->Unit, e->Proc, line, samples}),
                Format("Line %d", line), false);
    }
  }
  tree_->ReSort();
  tree_->EndUpdate();
}

void TGallery::RefreshCallers() {
  callers_->BeginUpdate();
  callers_->Lines().Clear();
  TITreeNode* node = tree_->Selected();
  auto* e = node ? static_cast<TGalleryEntity*>(node->Data) : nullptr;
  if (e) {
    int subject = e->Samples;
    int accounted = 0;
    int n = 0;
    for (const TProcData& p : kProcs) {
      // Continuing rather than breaking still walks every entry. Module and unit nodes have an
      // empty Proc, so none of the entries is skipped for them.
      if (p.Proc == e->Proc || n == 3) continue;
      int count = subject * (3 - n) / 8;
      ++n;
      accounted += count;
      TIVirtualGridLine* line = callers_->Lines().Add();
      line->Tag = count;
      line->SetCellText(0, p.Unit);
      line->SetCellText(1, p.Proc);
      line->SetCellText(2, std::to_string(count));
      line->SetCellText(3, Format("%.2f %%", subject ? count * 100.0 / subject : 0.0));
      line->SetCellText(4, Format("%.2f %%", total_ ? count * 100.0 / total_ : 0.0));
    }
    // A remainder appears only when subject is above 0, so the division below always has a nonzero
    // divisor.
    if (accounted < subject) {
      TIVirtualGridLine* line = callers_->Lines().Add();
      int rest = subject - accounted;
      line->Tag = rest;
      line->SetCellText(0, "???");
      line->SetCellText(1, "???");
      line->SetCellText(2, std::to_string(rest));
      line->SetCellText(3, Format("%.2f %%", rest * 100.0 / subject));
      line->SetCellText(4, Format("%.2f %%", total_ ? rest * 100.0 / total_ : 0.0));
    }
  }
  callers_->ReSort();
  callers_->EndUpdate();
}

void TGallery::DrawRatio(TITreeView&, HDC dc, const RECT& cell, TITreeNode& node, int column, unsigned state) {
  auto* e = static_cast<TGalleryEntity*>(node.Data);
  if (!e) return;
  // The global column divides by total_, and so does the local column of a top-level node. The
  // local column of a child divides by its parent's count: Geometry's 3195 shows 31.74 % of 10067
  // locally and 29.01 % of 11012 globally.
  float base = static_cast<float>(total_);
  if (column == 2 && node.Parent() && node.Parent()->Data) {
    base = static_cast<float>(static_cast<TGalleryEntity*>(node.Parent()->Data)->Samples);
  }
  float ratio = base > 0 ? e->Samples * 100.0f / base : 0.0f;
  if (actions_.Find("ACShowBars")->Checked() && ratio >= 0) {
    // The bar leaves 3 pixels on the left and 4 on the right. In a cell 80 pixels wide, 50 % gives
    // a bar of lround(36.5) = 37 pixels.
    int right = cell.left + 3 + static_cast<int>(std::lround(ratio * 0.01 * (cell.right - cell.left - 7)));
    // A tiny ratio still leaves a bar one pixel wide.
    if (right <= cell.left + 3) right = cell.left + 4;
    COLORREF color = RGB(185, 185, 235);
    // Level-0 nodes keep the default colour; deeper levels cycle through three colours by (Level -
    // 1) % 3.
    if (node.Level() >= 1) {
      // Hue turned a quarter per level: approximate by rotating the channels.
      const COLORREF rotated[] = {RGB(185, 235, 185), RGB(235, 210, 185), RGB(235, 185, 220)};
      color = rotated[(node.Level() - 1) % 3];
    }
    // When bit 0 of state is set, the bar is darkened here, and the text below uses the highlight
    // text colour.
    if (state & 1) color = ChangeLightness(color, -0.5);
    RECT bar{cell.left + 3, cell.top + 2, right, cell.bottom - 3};
    int h = bar.bottom - bar.top - 1;
    COLORREF top = ChangeLightness(color, 0.1);
    // The bar is painted one pixel row at a time. g runs from 1 at the top to -1 at the bottom, so
    // f eases from 0 through 0.5 at the middle to 1, blending from the lightened top colour to the
    // base colour. The h > 0 test avoids dividing by zero for very short bars.
    for (int d = 0; d <= h && h > 0; ++d) {
      double g = 1 - 2.0 * d / h;
      double f = g >= 0 ? 0.5 - g * g / 2 : 0.5 + g * g / 2;
      COLORREF c = RGB(static_cast<int>(GetRValue(top) + (GetRValue(color) - GetRValue(top)) * f),
                       static_cast<int>(GetGValue(top) + (GetGValue(color) - GetGValue(top)) * f),
                       static_cast<int>(GetBValue(top) + (GetBValue(color) - GetBValue(top)) * f));
      RECT row{bar.left, bar.top + d, bar.right, bar.top + d + 1};
      SetBkColor(dc, c);
      // ExtTextOutW with ETO_OPAQUE and no text only fills the row with the background colour set
      // just above.
      ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &row, nullptr, 0, nullptr);
    }
    HBRUSH frame = CreateSolidBrush(ChangeLightness(color, -0.05));
    FrameRect(dc, &bar, frame);
    DeleteObject(frame);
  }
  // The percentage is drawn right-aligned over the bar with a transparent background, and it is
  // drawn even when bars are off.
  std::wstring text = Widen(Format("%.2f %%", static_cast<double>(ratio)));
  RECT tr{cell.left + 3, cell.top, cell.right - 3, cell.bottom};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, (state & 1) ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT));
  DrawTextW(dc, text.c_str(), -1, &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace quarvel::ui
