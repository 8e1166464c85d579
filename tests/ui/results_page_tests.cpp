// The results page driven as the main window and a user drive it: pages made from results files,
// the depth and filter, expansion, the callers grid and the source view following the selection,
// ratio cells as drawn, saving, merging, column widths and copying. The results are made here in
// code and saved as results files.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/files.h"
#include "base/strings.h"
#include "clipboard_text.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "header_input.h"
#include "results_stream_example.h"
#include "screenshot.h"
#include "test_support.h"
#include "ui/controls/butterfly_view.h"
#include "ui/controls/call_tree_view.h"
#include "ui/controls/flame_graph_view.h"
#include "ui/controls/source_view.h"
#include "ui/controls/tree_view.h"
#include "ui/controls/virtual_grid.h"
#include "ui/profiling_results.h"
#include "ui/results_page.h"
#include "ui/toolkit/image_list.h"
#include "ui/toolkit/std_controls.h"

namespace quarvel::ui {
namespace {

// Handles the posted messages (resizes, mouse and key input) so their effects can be checked right
// after.
void Pump() { PumpPendingMessages(); }

// --- results made in code ---

struct TRecord {
  // One sample record: where the samples fell, how many, and which callers account for them.
  const char *Module, *Unit, *Proc, *Source;
  int32_t Line, Hits;
  TSamplingStats Callers;
};

// The addresses DemoResults registers caller locations under; the records' caller lists refer to
// them.
constexpr int32_t kRunCall = 0x401000;    // TMainForm.Run, Main.pas line 12
constexpr int32_t kClickCall = 0x401100;  // TMainForm.Click, Main.pas line 40

// Demo.exe with two units (Compute's callers account for 60 of its 80 samples, Helper's for all
// 20), samples of the executable without unit information, a DLL without and a DLL with units.
std::unique_ptr<TProfiler> DemoResults(int32_t scale = 1) {
  // Totals the tests rely on: Demo.exe 50 + 30 + 20 + 10 = 110, Plugin.dll 25, NoDbg.dll 15, 150
  // in all.
  const TRecord records[] = {
      {"Demo.exe", "Main", "TMainForm.Compute", "Main.pas", 20, 50, {{kRunCall, 30}, {kClickCall, 20}}},
      {"Demo.exe", "Main", "TMainForm.Compute", "Main.pas", 21, 30, {{kRunCall, 10}}},
      {"Demo.exe", "Util", "Helper", "Util.pas", 7, 20, {{kClickCall, 20}}},
      {"Demo.exe", "???", "???", "???", 0, 10, {}},
      {"NoDbg.dll", "???", "???", "???", 0, 15, {}},
      {"Plugin.dll", "PlugUnit", "PlugProc", "PlugUnit.pas", 5, 25, {}},
  };
  auto results = std::make_unique<TProfiler>();
  for (const TRecord& r : records) {
    auto info = std::make_unique<TProfilingInfo>();
    // Hits and caller counts are scaled alike, so every ratio stays the same; scale 2 gives 300
    // samples.
    info->HitCount = r.Hits * scale;
    info->Location = {r.Module, r.Unit, r.Proc, r.Source, r.Line};
    info->Callers = r.Callers;
    for (TSamplingStat& c : info->Callers) c.Count *= scale;
    // The total is kept equal to the sum of the hit counts, which the pages' totals are checked
    // against.
    results->TotalProfilingSamples += info->HitCount;
    // release gives up the unique_ptr's ownership as the record is handed to the list.
    results->ProfilingInfo.Add(info.release());
  }
  // Each caller address used in the records gets a location; a file missing one of them is
  // reported as damaged, as a later test shows.
  results->CallersLocationInfo.Add(
      TCallersLocationInfo::KeyOf(kRunCall),
      std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{"Demo.exe", "Main", "TMainForm.Run", "Main.pas", 12}));
  results->CallersLocationInfo.Add(
      TCallersLocationInfo::KeyOf(kClickCall),
      std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{"Demo.exe", "Main", "TMainForm.Click", "Main.pas", 40}));
  return results;
}

// An executable without any debug information and a system DLL.
std::unique_ptr<TProfiler> BareResults() {
  auto results = std::make_unique<TProfiler>();
  for (auto [module, hits] : {std::pair{"Bare.exe", 40}, std::pair{"Sys.dll", 10}}) {
    auto info = std::make_unique<TProfilingInfo>();
    info->HitCount = hits;
    info->Location = {module, "???", "???", "???", 0};
    results->TotalProfilingSamples += hits;
    results->ProfilingInfo.Add(info.release());
  }
  return results;
}

// A results set that tells when it is freed.
class TTrackedResults : public TProfilingData {
 public:
  // Keeps a reference to the caller's flag, which must outlive this object.
  explicit TTrackedResults(bool& freed) : freed_(freed) {}
  ~TTrackedResults() override { freed_ = true; }

 private:
  bool& freed_;
};

// --- the window ---

class TFakeHost : public TResultsPageHost {
 public:
  // The toggles the page reads from its host; tests change them and then call ApplyShowCallers,
  // ApplyShowSource or RepaintRatios.
  bool Bars = true, Source = true, CallersShown = true;
  std::string SourceDir;
  bool ShowBars() const override { return Bars; }
  bool ShowSource() const override { return Source; }
  bool ShowCallers() const override { return CallersShown; }
  // Gives the path only when SourceDir is set and the file exists in it, otherwise an empty
  // string.
  std::string FindSourceFile(const std::string& sourceName) const override {
    const std::string path = SourceDir + "\\" + sourceName;
    return !SourceDir.empty() && FileExists(path) ? path : std::string();
  }
  TImageList* Images() const override { return &ProgramImages(); }
  std::string MyCodeUnits;  // the project's patterns
  std::string FilterShown;  // what the page last turned its tree to
  // Keeps only the filter text; the depth is not recorded.
  void DepthAndFilterShown(TResultsDepth, const std::string& filterText) override { FilterShown = filterText; }
  // Builds the user code from MyCodeUnits on each call, so a change to MyCodeUnits is seen the
  // next time the page asks.
  TUserCode UserCode(const TProfilingData&) const override {
    TUserCode code;
    code.AddPatterns(MyCodeUnits);
    return code;
  }
};

// Makes a unit with the given number of lines: its header, then a numbered comment on each later
// line, so line counts and the first line can be checked.
std::string PascalSource(const std::string& unit, int lines) {
  std::string text = "unit " + unit + ";\r\n";
  for (int i = 2; i <= lines; ++i) text += "  // line " + std::to_string(i) + "\r\n";
  return text;
}

class ResultsPageTest : public ::testing::Test {
 protected:
  // Writes Main.pas with 60 lines and Util.pas with 30 for the host to find, then builds the main
  // window with one "Project" page; results pages are added after it, so they start at index 1 and
  // PageCount is one more than their number.
  void SetUp() override {
    InitCommonControls();
    host_.SourceDir = dir_.Path("src");
    std::filesystem::create_directories(std::filesystem::u8path(host_.SourceDir));
    WriteFile(host_.SourceDir + "\\Main.pas", PascalSource("Main", 60));
    WriteFile(host_.SourceDir + "\\Util.pas", PascalSource("Util", 30));
    form_ = std::make_unique<TWindow>("MainForm");
    TCreateArgs args;
    args.Caption = "Quarvel";
    args.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    args.X = 10;
    args.Y = 10;
    args.Width = ScalePx(820);
    args.Height = ScalePx(620);
    form_->Create(args);
    pages_ = std::make_unique<TXPageGroup>("PageGroup");
    RECT r = form_->ClientRect();
    pages_->Create(form_->Handle(), 0, 0, r.right, r.bottom);
    pages_->AddPage("Project", "TSProject");
    // Keeps the page group filling the client area whenever the window is resized.
    form_->OnResize = [this](TWindow&) {
      RECT c = form_->ClientRect();
      pages_->SetBounds(0, 0, c.right, c.bottom);
    };
    ShowWindow(form_->Handle(), SW_SHOW);
    Pump();
  }
  // The page group is freed before the window that parents it; pumping afterwards handles what
  // their destruction posted.
  void TearDown() override {
    pages_.reset();
    form_.reset();
    Pump();
  }

  // What the main window does with a new page: activate it, size it, apply the toggles, build
  // the modules and select the first node.
  TResultsPage& Show(TResultsPage& page) {
    // The first filter item at module depth is "All", the only one offered there.
    pages_->SetActivePage(&page.Page());
    page.FillPage();
    page.ApplyShowCallers();
    page.ApplyShowSource();
    page.SetDepthAndFilter(TResultsDepth::Modules, page.FilterItems(TResultsDepth::Modules).front());
    page.SelectFirstNode();
    Pump();
    return page;
  }
  // The default caption has the form of a run's caption rather than a file name, which decides
  // whether merging asks first.
  TResultsPage& Open(std::unique_ptr<TProfilingData> results, std::string caption = "Demo.exe - 14:02:37") {
    return Show(TResultsPage::Add(*pages_, host_, std::move(results), std::move(caption)));
  }
  std::string SaveResults(std::unique_ptr<TProfiler> results, const std::string& name) {
    const std::string path = dir_.Path(name);
    results->SaveToFile(path);
    return path;
  }

  TempDir dir_;
  TFakeHost host_;
  std::unique_ptr<TWindow> form_;
  std::unique_ptr<TXPageGroup> pages_;
};

// Captions of the top-level nodes, in tree order.
std::vector<std::string> TopCaptions(TITreeView& tree) {
  std::vector<std::string> captions;
  for (TITreeNode* n = tree.Items().GetFirstNode(); n; n = n->GetNextSibling()) captions.push_back(n->Caption());
  return captions;
}

// Finds a node by caption among the top-level nodes when parent is null, otherwise among parent's
// children; null when none matches, so callers assert before using it.
TITreeNode* Child(TITreeNode* parent, TITreeView& tree, const std::string& caption) {
  if (!parent) {
    for (TITreeNode* n = tree.Items().GetFirstNode(); n; n = n->GetNextSibling())
      if (n->Caption() == caption) return n;
    return nullptr;
  }
  for (TITreeNode* n = parent->GetFirstChild(); n; n = n->GetNextSibling())
    if (n->Caption() == caption) return n;
  return nullptr;
}

// Finds a callers row by its Unit and Procedure texts, the grid's first two columns; null when
// there is none.
TIVirtualGridLine* GridLine(TIVirtualGrid& grid, const std::string& unit, const std::string& proc) {
  for (int i = 0; i < grid.Lines().Count(); ++i) {
    TIVirtualGridLine* line = grid.Lines().Item(i);
    if (line->Text(0) == unit && line->Text(1) == proc) return line;
  }
  return nullptr;
}

// --- loading ---

TEST_F(ResultsPageTest, LoadingThreeFilesMakesThreePagesWithTheirNamesAndResults) {
  // DemoResults(1) totals 150, DemoResults(2) 300 and BareResults 50, the totals checked below.
  const std::vector<std::string> files{SaveResults(DemoResults(1), "first.krs"),
                                       SaveResults(DemoResults(2), "second.krs"),
                                       SaveResults(BareResults(), "third.krs")};
  int errors = 0;
  std::vector<TResultsPage*> pages =
      LoadResultsPages(*pages_, host_, files, [&](const std::string&, const std::string&) { ++errors; });
  EXPECT_EQ(errors, 0);
  ASSERT_EQ(pages.size(), 3u);
  // The project page plus the three results pages.
  ASSERT_EQ(pages_->PageCount(), 4);
  const char* names[] = {"first.krs", "second.krs", "third.krs"};
  const int32_t totals[] = {150, 300, 50};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i]->Page().Caption(), names[i]);
    // The project page holds index 0, so result page i sits at index i + 1.
    EXPECT_EQ(&pages_->Page(static_cast<int>(i) + 1), &pages[i]->Page());
    EXPECT_EQ(ContentOf(&pages[i]->Page()), pages[i]);
    EXPECT_TRUE(pages[i]->Page().Tab().CloseButton());
    EXPECT_EQ(pages[i]->Data().TotalProfilingSamples, totals[i]);
    // FileName holds the name without its folder, the same text as the caption.
    EXPECT_EQ(dynamic_cast<TProfiler&>(pages[i]->Data()).FileName, names[i]);
    Show(*pages[i]);
    EXPECT_EQ(pages[i]->Results().TopLevelTotal(), totals[i]);
  }
  EXPECT_EQ(TopCaptions(pages[2]->Results().Tree()), (std::vector<std::string>{"Bare.exe", "Sys.dll"}));
  // The project page has no results page as its content.
  EXPECT_EQ(ContentOf(&pages_->Page(0)), nullptr);
}

TEST_F(ResultsPageTest, TheSmallExampleFileShowsItsTwoProceduresAndTheUnknownCaller) {
  // The 198-byte value stream, saved as a results file and loaded as a user would.
  auto example = std::make_unique<TProfiler>();
  // The stream is loaded and saved again so it goes through the same path as any results file.
  example->LoadFromString(kTwoRecords);
  const std::string file = SaveResults(std::move(example), "example.krs");
  std::vector<TResultsPage*> pages = LoadResultsPages(*pages_, host_, {file}, nullptr);
  ASSERT_EQ(pages.size(), 1u);
  TResultsPage& page = *pages[0];
  Show(page);
  EXPECT_EQ(TopCaptions(page.Results().Tree()), (std::vector<std::string>{"demo.exe"}));
  EXPECT_EQ(page.Results().TopLevelTotal(), 4);
  page.SetDepthAndFilter(TResultsDepth::Procedures, "All");
  EXPECT_EQ(TopCaptions(page.Results().Tree()), (std::vector<std::string>{"Run", "Idle"}));
}

TEST_F(ResultsPageTest, ADamagedFileAmongThreeOpensTwoPagesAndReportsOne) {
  const std::string good1 = SaveResults(DemoResults(), "good1.krs");
  const std::string good2 = SaveResults(BareResults(), "good2.krs");
  const std::string whole = ReadFile(good1);
  const std::string damaged = dir_.Path("damaged.krs");
  // Half a file cannot be read, so it is reported and skipped while the files on either side still
  // open, in their order.
  WriteFile(damaged, whole.substr(0, whole.size() / 2));
  std::vector<std::pair<std::string, std::string>> reported;
  std::vector<TResultsPage*> pages = LoadResultsPages(
      *pages_, host_, {good1, damaged, good2},
      [&](const std::string& file, const std::string& message) { reported.emplace_back(file, message); });
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]->Page().Caption(), "good1.krs");
  EXPECT_EQ(pages[1]->Page().Caption(), "good2.krs");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, damaged);
  EXPECT_FALSE(reported[0].second.empty());
  // The project page and the two readable files.
  EXPECT_EQ(pages_->PageCount(), 3);
}

// A file whose values all read but whose caller map lost the location of a caller: reported as
// damaged when it is opened, never an assertion when its callers are shown.
TEST_F(ResultsPageTest, AFileWhoseCallerHasNoLocationIsReportedAsDamaged) {
  auto results = DemoResults();
  // TakeEntries empties the map; adding back all but the first leaves the first caller address
  // without a location while the records still name it.
  std::vector<TCallersLocationInfo::TEntry> entries = results->CallersLocationInfo.TakeEntries();
  ASSERT_GE(entries.size(), 2u);
  for (size_t i = 1; i < entries.size(); ++i)
    results->CallersLocationInfo.Add(std::move(entries[i].Key), std::move(entries[i].Location));
  const std::string damaged = SaveResults(std::move(results), "lost_caller.krs");
  std::vector<std::pair<std::string, std::string>> reported;
  std::vector<TResultsPage*> pages = LoadResultsPages(
      *pages_, host_, {damaged},
      [&](const std::string& file, const std::string& message) { reported.emplace_back(file, message); });
  EXPECT_TRUE(pages.empty());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, damaged);
  // The message names the key of the dropped entry.
  EXPECT_NE(reported[0].second.find("Damaged results file: the caller address " + entries[0].Key), std::string::npos)
      << reported[0].second;
}

TEST_F(ResultsPageTest, ClosingThePageFreesTheResults) {
  bool freed = false;
  auto results = std::make_unique<TTrackedResults>(freed);
  TResultsPage& page = Open(std::move(results), "tracked");
  // A TTrackedResults has no records, so its tree is empty.
  EXPECT_EQ(page.Results().Tree().Items().Count(), 0);
  ASSERT_TRUE(pages_->ClosePage(page.Page()));
  // Closing the page must destroy the results it was given.
  EXPECT_TRUE(freed);
  EXPECT_EQ(pages_->PageCount(), 1);
}

// --- depth and filter ---

TEST_F(ResultsPageTest, DepthAndFilterListsFollowTheirRules) {
  TResultsPage& page = Open(DemoResults());
  using V = std::vector<std::string>;
  // At module depth there is nothing to filter by, so "All" is the only item.
  EXPECT_EQ(page.FilterItems(TResultsDepth::Modules), V{"All"});
  // A DLL shows among the modules only with unit information; executables always do.
  EXPECT_EQ(page.FilterItems(TResultsDepth::Units), (V{"Demo.exe", "Plugin.dll"}));
  EXPECT_EQ(page.FilterItems(TResultsDepth::Procedures), (V{"All", "Main", "PlugUnit", "Util"}));
  EXPECT_EQ(page.FilterItems(TResultsDepth::Lines),
            (V{"All", "Main.TMainForm.Compute", "PlugUnit.PlugProc", "Util.Helper"}));

  TProfilingResults& results = page.Results();
  TITreeView& tree = results.Tree();
  // Demo.exe 110, Plugin.dll 25, NoDbg.dll 15.
  EXPECT_EQ(TopCaptions(tree), (V{"Demo.exe", "Plugin.dll", "NoDbg.dll"}));  // by samples, descending
  EXPECT_EQ(results.TopLevelTotal(), 150);

  struct Case {
    TResultsDepth depth;
    const char* filter;
    V captions;
    int32_t total;
  } cases[] = {
      {TResultsDepth::Units, "Demo.exe", {"Main", "Util", "???"}, 110},
      {TResultsDepth::Units, "ALL", {"Main", "???", "PlugUnit", "Util"}, 150},  // "all" in any case: everything
      {TResultsDepth::Procedures, "All", {"TMainForm.Compute", "PlugProc", "Helper"}, 125},
      {TResultsDepth::Procedures, "Util", {"Helper"}, 20},
      {TResultsDepth::Lines,
       "all",
       {"TMainForm.Compute (Line 20)", "TMainForm.Compute (Line 21)", "PlugProc (Line 5)", "Helper (Line 7)"},
       125},
      {TResultsDepth::Lines,
       "Main.TMainForm.Compute",
       {"TMainForm.Compute (Line 20)", "TMainForm.Compute (Line 21)"},
       80},
      {TResultsDepth::Modules, "Anything", {"Demo.exe", "Plugin.dll", "NoDbg.dll"}, 150},  // no filter at depth 0
  };
  for (const Case& c : cases) {
    page.SetDepthAndFilter(c.depth, c.filter);
    EXPECT_EQ(results.Depth(), c.depth);
    std::vector<std::string> captions = TopCaptions(tree);
    // Equal counts may come in either order; compare the sets and check the descending order.
    V sortedCaptions = captions, expected = c.captions;
    std::sort(sortedCaptions.begin(), sortedCaptions.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedCaptions, expected) << c.filter;
    // Tag holds each node's samples; checking every pair of neighbours proves the order is
    // descending.
    for (TITreeNode* n = tree.Items().GetFirstNode(); n && n->GetNextSibling(); n = n->GetNextSibling())
      EXPECT_GE(n->Tag, n->GetNextSibling()->Tag) << c.filter;
    EXPECT_EQ(results.TopLevelTotal(), c.total) << c.filter;
    // After each rebuild the tree's update count must be back to 0.
    EXPECT_EQ(tree.UpdateCount(), 0);
  }
  // A top-level line's caption is also its info's name.
  page.SetDepthAndFilter(TResultsDepth::Lines, "Util.Helper");
  TITreeNode* line = tree.Items().GetFirstNode();
  ASSERT_TRUE(line);
  // A top-level node's Data points to its TPrfBaseInfo.
  EXPECT_EQ(static_cast<TPrfBaseInfo*>(line->Data)->Name, "Helper (Line 7)");
  // A line has no children, so none is built below it.
  EXPECT_EQ(line->Count(), 0);
}

TEST_F(ResultsPageTest, ExpansionMarksAndLazyLevels) {
  TResultsPage& page = Open(DemoResults());
  TITreeView& tree = page.Results().Tree();
  TITreeNode* exe = Child(nullptr, tree, "Demo.exe");
  TITreeNode* plugin = Child(nullptr, tree, "Plugin.dll");
  TITreeNode* noDbg = Child(nullptr, tree, "NoDbg.dll");
  ASSERT_TRUE(exe && plugin && noDbg);
  EXPECT_EQ(exe->Count(), 1);
  // A node not yet expanded holds one child with an empty caption so the tree draws an expand
  // button; its real children are built on the first expansion.
  EXPECT_EQ(exe->GetFirstChild()->Caption(), "");  // the placeholder
  const RECT exeButton = tree.ExpandButtonRect(exe), dllButton = tree.ExpandButtonRect(noDbg);
  EXPECT_FALSE(IsRectEmpty(&exeButton));
  // NoDbg.dll has no units, so it gets no placeholder and no button.
  EXPECT_TRUE(IsRectEmpty(&dllButton));
  // Plugin.dll has unit information, so it gets a placeholder.
  EXPECT_EQ(plugin->Count(), 1);
  EXPECT_EQ(noDbg->Count(), 0);

  exe->SetExpanded(true);
  EXPECT_EQ(TopCaptions(tree).size(), 3u);
  std::vector<std::string> units;
  for (TITreeNode* n = exe->GetFirstChild(); n; n = n->GetNextSibling()) units.push_back(n->Caption());
  EXPECT_EQ(units, (std::vector<std::string>{"Main", "Util", "???"}));
  TITreeNode* main = Child(exe, tree, "Main");
  ASSERT_EQ(main->Count(), 1);
  // The local ratio of a child is against its parent; the global one against all samples.
  EXPECT_EQ(page.Results().LocalRatio(*main), SampleRatio(80, 110));
  EXPECT_EQ(page.Results().GlobalRatio(*main), SampleRatio(80, 150));
  EXPECT_EQ(page.Results().LocalRatio(*exe), SampleRatio(110, 150));
  main->SetExpanded(true);
  TITreeNode* compute = Child(main, tree, "TMainForm.Compute");
  ASSERT_TRUE(compute);
  compute->SetExpanded(true);
  std::vector<std::string> lines;
  for (TITreeNode* n = compute->GetFirstChild(); n; n = n->GetNextSibling()) {
    lines.push_back(n->Caption());
    EXPECT_EQ(n->Count(), 0);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Line 20", "Line 21"}));
  // Expanding again keeps the built children.
  TITreeNode* firstLine = compute->GetFirstChild();
  compute->SetExpanded(false);
  compute->SetExpanded(true);
  EXPECT_EQ(compute->GetFirstChild(), firstLine);

  // An executable without unit information still has its mark; expanding it yields nothing.
  TResultsPage& bare = Open(BareResults(), "Bare.exe - 14:05:00");
  TITreeView& bareTree = bare.Results().Tree();
  TITreeNode* bareExe = Child(nullptr, bareTree, "Bare.exe");
  ASSERT_TRUE(bareExe);
  // Bare.exe gets a placeholder as an executable, though it has no units.
  EXPECT_EQ(bareExe->Count(), 1);
  EXPECT_EQ(Child(nullptr, bareTree, "Sys.dll")->Count(), 0);
  bareExe->SetExpanded(true);
  // Expanding finds no units, so the placeholder goes and nothing replaces it.
  EXPECT_EQ(bareExe->Count(), 0);
}

// --- callers and source ---

TEST_F(ResultsPageTest, SelectionFillsTheCallersGridAndTheSourceView) {
  TResultsPage& page = Open(DemoResults());
  TProfilingResults& results = page.Results();
  TITreeView& tree = results.Tree();
  TSourceView& source = results.Source();
  // Both panels open at their default heights, scaled to the display.
  EXPECT_EQ(results.CallersHeight(), ScalePx(kCallersOpenHeight));
  EXPECT_EQ(results.SourceHeight(), ScalePx(kSourceOpenHeight));

  // The first node (the executable) is selected: a module has no source file.
  TITreeNode* exe = tree.Items().GetFirstNode();
  ASSERT_EQ(tree.Selected(), exe);
  EXPECT_EQ(GetFocus(), tree.Handle());
  ASSERT_EQ(source.LineCount(), 1);
  // A module has no source file, so the view shows only this line.
  EXPECT_EQ(source.Line(0), "// Source file not found.");
  EXPECT_EQ(source.TopLine(), 1);
  // The label starts with a space.
  EXPECT_EQ(results.CallersLabel(), " Calls into module Demo.exe");
  // Callers of the whole module: Run 40, Click 40, and 30 samples without a listed caller.
  EXPECT_EQ(results.Callers().Lines().Count(), 3);
  ASSERT_TRUE(GridLine(results.Callers(), "???", "???"));
  EXPECT_EQ(GridLine(results.Callers(), "???", "???")->Tag, 30);

  exe->SetExpanded(true);
  TITreeNode* main = Child(exe, tree, "Main");
  tree.Select(main);
  EXPECT_EQ(results.CallersLabel(), " Calls into unit Main");
  EXPECT_EQ(source.LineCount(), 60);
  EXPECT_EQ(source.Line(0), "unit Main;");
  EXPECT_EQ(source.TopLine(), 1);
  EXPECT_EQ(source.SelectionFirst(), 0);  // a unit shows no line

  main->SetExpanded(true);
  TITreeNode* compute = Child(main, tree, "TMainForm.Compute");
  tree.Select(compute);
  EXPECT_EQ(results.CallersLabel(), " Calls to procedure TMainForm.Compute");
  // The view scrolls so three lines stay visible above the selected line: 20 - 3 = 17.
  EXPECT_EQ(source.TopLine(), 17);  // first line 20, three above
  EXPECT_EQ(source.SelectionFirst(), 20);
  EXPECT_EQ(source.SelectionLast(), 20);
  TIVirtualGrid& grid = results.Callers();
  // Run 40, Click 20, and the remainder: the callers account for 60 of 80 samples.
  ASSERT_EQ(grid.Lines().Count(), 3);
  // The rest row: 80 - 60 = 20 samples, 20 of 80 is 25.00 % and 20 of 150 is 13.33 %; it has no
  // Data since it has no location.
  TIVirtualGridLine* rest = GridLine(grid, "???", "???");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->Data, nullptr);
  EXPECT_EQ(rest->Tag, 20);
  EXPECT_EQ(rest->Text(2), "20");
  EXPECT_EQ(rest->Text(3), "25.00 %");
  EXPECT_EQ(rest->Text(4), "13.33 %");
  TIVirtualGridLine* run = GridLine(grid, "Main", "TMainForm.Run");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Text(2), "40");
  // Run's 40 of Compute's 80 samples.
  EXPECT_EQ(run->Text(3), "50.00 %");
  EXPECT_EQ(grid.Lines().Item(0), run);  // sorted by samples, descending

  // A line under a procedure stands for the procedure.
  compute->SetExpanded(true);
  tree.Select(Child(compute, tree, "Line 21"));
  EXPECT_EQ(results.CallersLabel(), " Calls to procedure TMainForm.Compute");
  EXPECT_EQ(grid.Lines().Count(), 3);
  EXPECT_EQ(source.TopLine(), 18);
  EXPECT_EQ(source.SelectionFirst(), 21);

  // Selecting a caller shows the caller's source.
  run = GridLine(grid, "Main", "TMainForm.Run");
  ASSERT_TRUE(run);
  grid.Select(run);
  EXPECT_EQ(source.TopLine(), 9);
  EXPECT_EQ(source.SelectionFirst(), 12);

  // Callers that account for all samples: no remainder line.
  TITreeNode* util = Child(exe, tree, "Util");
  util->SetExpanded(true);
  tree.Select(Child(util, tree, "Helper"));
  EXPECT_EQ(results.CallersLabel(), " Calls to procedure Helper");
  // Click accounts for all 20 of Helper's samples, so there is no rest row.
  ASSERT_EQ(grid.Lines().Count(), 1);
  EXPECT_EQ(grid.Lines().Item(0)->Text(1), "TMainForm.Click");
  EXPECT_FALSE(GridLine(grid, "???", "???"));

  // A top-level line (depth Lines) names its procedure.
  page.SetDepthAndFilter(TResultsDepth::Lines, "Main.TMainForm.Compute");
  page.SelectFirstNode();
  EXPECT_EQ(results.CallersLabel(), " Calls to procedure TMainForm.Compute");
  EXPECT_EQ(source.SelectionFirst(), 20);
}

TEST_F(ResultsPageTest, TogglesCollapseAndRestoreThePanelAndTheView) {
  host_.CallersShown = false;
  host_.Source = false;
  TResultsPage& page = Open(DemoResults());
  TProfilingResults& results = page.Results();
  // With callers hidden the panel keeps a height of 1, while the source view goes to 0.
  EXPECT_EQ(results.CallersHeight(), 1);
  EXPECT_EQ(results.SourceHeight(), 0);
  EXPECT_EQ(results.CallersLabel(), "");  // the grid is not filled while callers are hidden
  EXPECT_EQ(results.Callers().Lines().Count(), 0);
  RECT panel;
  GetClientRect(results.CallersPanel().Handle(), &panel);
  EXPECT_EQ(panel.bottom, 1);

  host_.CallersShown = true;
  page.ApplyShowCallers();
  EXPECT_EQ(results.CallersHeight(), ScalePx(kCallersOpenHeight));
  // Opening the panel fills the grid for the current selection.
  EXPECT_EQ(results.CallersLabel(), " Calls into module Demo.exe");  // filled on opening
  host_.Source = true;
  page.ApplyShowSource();
  EXPECT_EQ(results.SourceHeight(), ScalePx(kSourceOpenHeight));
  EXPECT_EQ(results.Source().Line(0), "// Source file not found.");

  // A height the user gave by dragging the splitter is remembered while collapsed.
  auto* splitter = dynamic_cast<TWindow*>(results.FindComponent("Splitter1"));
  ASSERT_TRUE(splitter);
  // Pressing at y 1 and releasing at y 41 drags the splitter down 40 pixels, which the test
  // expects to add 40 to the callers height.
  PostMessageW(splitter->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 1));
  PostMessageW(splitter->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, 41));
  PostMessageW(splitter->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(20, 41));
  Pump();
  const int dragged = ScalePx(kCallersOpenHeight) + 40;
  EXPECT_EQ(results.CallersHeight(), dragged);
  GetClientRect(results.CallersPanel().Handle(), &panel);
  EXPECT_EQ(panel.bottom, dragged);
  host_.CallersShown = false;
  page.ApplyShowCallers();
  EXPECT_EQ(results.CallersHeight(), 1);
  host_.CallersShown = true;
  page.ApplyShowCallers();
  // Showing the panel again restores the dragged height, not the default one.
  EXPECT_EQ(results.CallersHeight(), dragged);
}

// --- drawing ---

struct TCanvas {
  // A white screen-compatible bitmap in a memory DC, so a cell can be drawn on it and read back
  // with GetPixel; the destructor selects the old object back before freeing the bitmap and DC.
  explicit TCanvas(int width, int height) {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    old = SelectObject(dc, bitmap);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~TCanvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

COLORREF Ref(TRgb c) { return RGB(c.R, c.G, c.B); }

// Counts pixels whose red, green and blue are all below 100, the dark pixels of drawn text, in the
// half-open box given.
int DarkPixels(HDC dc, int left, int right, int top, int bottom) {
  int n = 0;
  for (int x = left; x < right; ++x)
    for (int y = top; y < bottom; ++y) {
      COLORREF c = GetPixel(dc, x, y);
      if (GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100) ++n;
    }
  return n;
}

TEST_F(ResultsPageTest, RatioCellsDrawBarsAsComputedAndKeepTheTextWithoutBars) {
  TResultsPage& page = Open(DemoResults());
  TProfilingResults& results = page.Results();
  TITreeNode* exe = results.Tree().Items().GetFirstNode();  // 110 of 150: 73.33 %
  const RECT cell{0, 0, 200, 18};
  // The bar height, 18 - 3 - 2 - 1 = 12; the bar's frame starts at row 2, so gradient row d is at
  // y 2 + d.
  const int h = (18 - 3) - 2 - 1;
  const TBarColors colors = RatioBarColors(0, false);
  // The bar starts at x 3 and covers the ratio of 193 pixels: 73.33 % of 193 is 141.53, rounded to
  // 142, so barRight is 145 and the frame's last column is 144.
  const int barRight = 3 + static_cast<int>(std::nearbyint(SampleRatio(110, 150) * 0.01 * 193));
  {
    TCanvas canvas(220, 18);
    results.DrawRatioCell(canvas.dc, cell, *exe, 3, 0);
    EXPECT_EQ(GetPixel(canvas.dc, 3, 2), Ref(colors.Frame));              // frame, top left
    EXPECT_EQ(GetPixel(canvas.dc, barRight - 1, 14), Ref(colors.Frame));  // frame, bottom right
    EXPECT_EQ(GetPixel(canvas.dc, barRight, 8), RGB(255, 255, 255));      // just past the bar
    for (int d : {1, 3, h / 2, h - 1})
      EXPECT_EQ(GetPixel(canvas.dc, 10, 2 + d), Ref(BlendColors(colors.Top, colors.Bottom, GradientBlend(d, h)))) << d;
    // The percentage is drawn right-aligned, ending before the 3-pixel margin at x 197.
    EXPECT_GT(DarkPixels(canvas.dc, 150, 197, 0, 18), 10);  // the percentage, right-aligned
    EXPECT_EQ(DarkPixels(canvas.dc, 197, 220, 0, 18), 0);   // nothing past the 3-pixel margin
  }
  {
    // Selected and one level down: turned a quarter and darkened.
    exe->SetExpanded(true);
    TITreeNode* main = Child(exe, results.Tree(), "Main");
    TCanvas canvas(220, 18);
    results.DrawRatioCell(canvas.dc, cell, *main, 2, 1);
    // The frame uses the colours RatioBarColors gives for level 1, selected.
    EXPECT_EQ(GetPixel(canvas.dc, 3, 2), Ref(RatioBarColors(1, true).Frame));
  }
  host_.Bars = false;
  // With bars off, the bar's pixels stay white while the percentage is still drawn.
  page.RepaintRatios();
  {
    TCanvas canvas(220, 18);
    results.DrawRatioCell(canvas.dc, cell, *exe, 3, 0);
    EXPECT_EQ(GetPixel(canvas.dc, 3, 2), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(canvas.dc, 10, 8), RGB(255, 255, 255));
    EXPECT_GT(DarkPixels(canvas.dc, 150, 197, 0, 18), 10);
  }
}

// --- saving and merging ---

TEST_F(ResultsPageTest, SavingExportsXmlForAnyCaseOfTheExtensionAndResultsFilesOtherwise) {
  TResultsPage& page = Open(DemoResults());
  // The extension is compared in any case, so each of these names is saved as XML.
  for (const char* name : {"export.XML", "export2.xml", "export3.Xml"}) {
    page.SaveTo(dir_.Path(name));
    EXPECT_EQ(ReadFile(dir_.Path(name)).substr(0, 5), "<?xml") << name;
  }
  page.SaveTo(dir_.Path("saved.krs"));
  EXPECT_EQ(ReadFile(dir_.Path("saved.krs")).substr(0, kResultsFileHeader.size()), kResultsFileHeader);
  auto loaded = LoadResultsFile(dir_.Path("saved.krs"));
  // Saving and loading again gives the same serialized results.
  EXPECT_EQ(loaded->SaveToString(), page.Data().SaveToString());

  // Results that are not a session's save the same way.
  auto plain = std::make_unique<TProfilingData>();
  // A TProfilingData rather than a TProfiler, loaded with the same results.
  plain->LoadFromString(DemoResults()->SaveToString());
  TResultsPage& other = Open(std::move(plain), "plain");
  other.SaveTo(dir_.Path("plain.krs"));
  EXPECT_EQ(LoadResultsFile(dir_.Path("plain.krs"))->SaveToString(), page.Data().SaveToString());
}

TEST_F(ResultsPageTest, MergingAFileOfThePageNameAsksFirst) {
  // The page opened from demo.krs gets the caption "demo.krs", the same name as the file merged
  // below.
  const std::string same = SaveResults(DemoResults(), "demo.krs");
  const std::string other = SaveResults(BareResults(), "other.krs");
  std::vector<TResultsPage*> pages = LoadResultsPages(*pages_, host_, {same}, nullptr);
  ASSERT_EQ(pages.size(), 1u);
  TResultsPage& page = Show(*pages[0]);
  page.SetDepthAndFilter(TResultsDepth::Procedures, "All");

  std::vector<std::string> asked;
  bool answer = false;
  auto confirm = [&](const std::string& file) {
    asked.push_back(file);
    return answer;
  };
  // confirm returns false, so the file is skipped and the total stays 150.
  page.MergeFiles({same}, confirm, nullptr);  // "no": skipped
  EXPECT_EQ(asked, std::vector<std::string>{same});
  EXPECT_EQ(page.Data().TotalProfilingSamples, 150);

  asked.clear();
  answer = true;
  page.MergeFiles({same, other}, confirm, nullptr);  // "yes" for the same name; the other is not asked about
  EXPECT_EQ(asked, std::vector<std::string>{same});
  // 150 already there, 150 from demo.krs and 50 from other.krs.
  EXPECT_EQ(page.Data().TotalProfilingSamples, 150 + 150 + 50);
  // Rebuilt at module level with the first node selected.
  TProfilingResults& results = page.Results();
  EXPECT_EQ(results.Depth(), TResultsDepth::Modules);
  EXPECT_EQ(TopCaptions(results.Tree()),
            (std::vector<std::string>{"Demo.exe", "Plugin.dll", "Bare.exe", "NoDbg.dll", "Sys.dll"}));
  EXPECT_EQ(results.Tree().Items().GetFirstNode()->Tag, 220);
  EXPECT_EQ(results.Tree().Selected(), results.Tree().Items().GetFirstNode());
  EXPECT_EQ(results.TopLevelTotal(), 350);

  // A page of a run never asks: its caption is not a file name.
  TResultsPage& run = Open(DemoResults());
  asked.clear();
  run.MergeFiles({same}, confirm, nullptr);
  EXPECT_TRUE(asked.empty());
  // Nothing is asked, and the file's 150 samples are added to the run's 150.
  EXPECT_EQ(run.Data().TotalProfilingSamples, 300);
}

TEST_F(ResultsPageTest, MergingADamagedFileLeavesTheResultsAsTheyWere) {
  TResultsPage& page = Open(DemoResults());
  const std::string before = page.Data().SaveToString();
  const std::string good = SaveResults(BareResults(), "bare.krs");
  const std::string whole = ReadFile(good);
  const std::string damaged = dir_.Path("damaged.krs");
  // Dropping the last 9 bytes leaves a file that cannot be read.
  WriteFile(damaged, whole.substr(0, whole.size() - 9));
  std::vector<std::string> reported;
  auto onError = [&](const std::string& file, const std::string&) { reported.push_back(file); };
  page.MergeFiles({damaged}, nullptr, onError);
  EXPECT_EQ(reported, std::vector<std::string>{damaged});
  EXPECT_EQ(page.Data().SaveToString(), before);
  // The damaged merge leaves the page with its first node selected.
  EXPECT_EQ(page.Results().Tree().Selected(), page.Results().Tree().Items().GetFirstNode());

  reported.clear();
  page.MergeFiles({damaged, good}, nullptr, onError);  // the readable file is still merged
  EXPECT_EQ(reported, std::vector<std::string>{damaged});
  // The page's 150 plus Bare's 50.
  EXPECT_EQ(page.Data().TotalProfilingSamples, 200);
}

// --- column widths and copying ---

TEST_F(ResultsPageTest, ResizingColumnsKeepsTheTreeAndTheCallersInStep) {
  TResultsPage& page = Open(DemoResults());
  TITreeView& tree = page.Results().Tree();
  TIVirtualGrid& grid = page.Results().Callers();
  // Tree and grid share TInteractiveTreeView, so one helper reads either's column widths.
  auto width = [](TInteractiveTreeView& v, int c) { return v.Column(c).Width(); };
  const int unit = width(grid, 0);
  // The tree's Entity column spans the grid's Unit and Procedure columns together.
  ASSERT_GT(width(tree, 0), unit);

  // Entity made narrower than Unit: Unit narrows to Entity, Procedure takes nothing.
  DragColumnEdge(tree, 0, unit / 2 - width(tree, 0));
  const int entity = width(tree, 0);
  ASSERT_LT(entity, unit);
  EXPECT_EQ(width(grid, 0), entity);
  EXPECT_EQ(width(grid, 1), 0);

  // Entity widened: Procedure takes the rest after Unit.
  DragColumnEdge(tree, 0, ScalePx(300));
  EXPECT_EQ(width(grid, 0) + width(grid, 1), width(tree, 0));

  // Numbers line up both ways.
  DragColumnEdge(tree, 2, ScalePx(25));
  EXPECT_EQ(width(grid, 3), width(tree, 2));
  DragColumnEdge(grid, 4, -ScalePx(20));
  EXPECT_EQ(width(tree, 3), width(grid, 4));
  DragColumnEdge(grid, 0, ScalePx(40));
  EXPECT_EQ(width(tree, 0), width(grid, 0) + width(grid, 1));

  // Widths set by program are not followed.
  const int before = width(grid, 2);
  // A width set in code is not passed on; only the user's drags are.
  tree.Column(1).SetWidth(before + 33);
  EXPECT_EQ(width(grid, 2), before);
}

// Marks Control as held in the thread's key state so the window sees Ctrl+C when it handles the
// posted keys, then clears it so later input does not see Control held; the key-up lParam flags a
// release of a key that was down.
void PressCtrlC(HWND hwnd) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  PostMessageW(hwnd, WM_KEYDOWN, 'C', 1);
  PostMessageW(hwnd, WM_KEYUP, 'C', 0xC0000001);
  Pump();
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
}

TEST_F(ResultsPageTest, CtrlCCopiesTheSelectedRowWithItsCaptions) {
  TResultsPage& page = Open(DemoResults());
  TProfilingResults& results = page.Results();
  PressCtrlC(results.Tree().Handle());
  // A header row of column captions and the selected row, each tab-separated and ending in CRLF.
  EXPECT_EQ(ClipboardText(), "Entity\tSamples\tLocal Ratio\tGlobal Ratio\r\nDemo.exe\t110\t73.33 %\t73.33 %\r\n");

  TITreeNode* exe = results.Tree().Items().GetFirstNode();
  exe->SetExpanded(true);
  results.Tree().Select(Child(exe, results.Tree(), "Util"));
  PressCtrlC(results.Tree().Handle());
  // Util's 20 samples: 20 of 110 is 18.18 % and 20 of 150 is 13.33 %.
  EXPECT_EQ(ClipboardText(), "Entity\tSamples\tLocal Ratio\tGlobal Ratio\r\nUtil\t20\t18.18 %\t13.33 %\r\n");

  TIVirtualGrid& grid = results.Callers();
  // Selecting Util filled the grid with its one caller, Click.
  ASSERT_EQ(grid.Lines().Count(), 1);
  grid.Select(grid.Lines().Item(0));
  PressCtrlC(grid.Handle());
  EXPECT_EQ(ClipboardText(),
            "Unit\tProcedure\tSamples\tLocal Ratio\tGlobal Ratio\r\nMain\tTMainForm.Click\t20\t100.00 %\t13.33 %\r\n");
}

// --- the flame graph ---

// The page's bar switches to the call tree or the flame graph of all threads or one; results
// without call stacks show their two levels, each caller under its procedure's samples.
TEST_F(ResultsPageTest, TheCallTreeAndFlameGraphViewsShowTheStacksOfAllThreadsOrOne) {
  TResultsPage& plain = Open(DemoResults());
  // DemoResults has no call stacks, so the thread list is disabled.
  EXPECT_FALSE(IsWindowEnabled(plain.ThreadList().Handle())) << "no threads told apart";
  plain.SetView(TResultsView::FlameGraph);
  EXPECT_FALSE(IsWindowVisible(plain.Results().Handle()));
  EXPECT_TRUE(IsWindowVisible(plain.FlameGraph().Handle()));
  // Without stacks the flame graph still counts every sample.
  EXPECT_EQ(plain.FlameGraph().Graph().Samples, plain.Data().TotalProfilingSamples);
  plain.SetView(TResultsView::Tree);
  EXPECT_TRUE(IsWindowVisible(plain.Results().Handle()));
  EXPECT_FALSE(IsWindowVisible(plain.FlameGraph().Handle()));

  auto stacked = DemoResults();
  TCallStacks& s = stacked->CallStacks;
  // Two threads; the stacks below give 6 samples to Main thread (index 0) and 4 to Worker (index
  // 1).
  s.Threads = {{10, "Main thread", 0}, {11, "Worker", 0}};
  // The stack lists the innermost frame first: Compute, called by Run.
  s.Tree.Add(std::vector<uint64_t>{0x401010, 0x401000}, 0, 6);
  s.Tree.Add(std::vector<uint64_t>{0x402000}, 1, 4);
  s.Locations = {{0x401000, {"Demo.exe", "Main", "TMainForm.Run", "Main.pas", 12}},
                 {0x401010, {"Demo.exe", "Main", "TMainForm.Compute", "Main.pas", 20}},
                 {0x402000, {"Demo.exe", "Util", "Helper", "Util.pas", 7}}};
  s.CountThreadSamples();
  TResultsPage& page = Open(std::move(stacked), "Stacks.exe - 14:05:00");
  TControl& threads = page.ThreadList();
  // The all-threads item and the two threads.
  ASSERT_EQ(threads.ItemCount(), 3);
  EXPECT_EQ(threads.ItemText(0), kAllThreadsCaption);
  EXPECT_EQ(threads.ItemText(2), "Worker");
  // The call tree: its top rows, then the hottest path opened by the * key down to a leaf.
  page.SetView(TResultsView::CallTree);
  TCallTreeView& calls = page.CallTree();
  EXPECT_TRUE(IsWindowVisible(calls.Handle()));
  EXPECT_FALSE(IsWindowVisible(page.Results().Handle()));
  ASSERT_EQ(TopCaptions(calls), (std::vector<std::string>{"Main.TMainForm.Run", "Util.Helper"}));
  TITreeNode* run = calls.Items().GetFirstNode();
  // 6 samples through Run and none of its own: 6 of 10 is 60.00 %.
  EXPECT_EQ(run->SubItems(), (std::vector<std::string>{"6", "0", "60.00 %", "0.00 %"}));
  SetFocus(calls.Handle());
  SendMessageW(calls.Handle(), WM_CHAR, '*', 0);
  ASSERT_NE(calls.SelectedItem(), nullptr);
  const auto& hottest = static_cast<const TITreeNode&>(*calls.SelectedItem());
  EXPECT_EQ(hottest.Caption(), "Main.TMainForm.Compute");
  EXPECT_EQ(hottest.SubItems().at(1), "6") << "its own samples";
  EXPECT_TRUE(run->Expanded());
  // Enter opens the procedure in the tree, its callers and source with it; back to the call tree.
  SendMessageW(calls.Handle(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(page.View(), TResultsView::Tree);
  // Enter switched to the tree and filtered it to Compute's unit.
  EXPECT_EQ(host_.FilterShown, "Main");
  ASSERT_NE(page.Results().Tree().Selected(), nullptr);
  EXPECT_EQ(page.Results().Tree().Selected()->Caption(), "TMainForm.Compute");
  page.SetView(TResultsView::CallTree);

  // A procedure between who called it and what it called, counting only the samples through it.
  page.SetView(TResultsView::Butterfly);
  TButterflyView& butterfly = page.Butterfly();
  EXPECT_EQ(TopCaptions(butterfly.Procedures()),
            (std::vector<std::string>{"Main.TMainForm.Compute", "Main.TMainForm.Run", "Util.Helper"}));
  EXPECT_EQ(butterfly.Procedure(), "Main.TMainForm.Compute") << "the most costly, chosen first";
  ASSERT_TRUE(butterfly.SelectProcedure("Main.TMainForm.Run"));
  EXPECT_EQ(TopCaptions(butterfly.Callers()), std::vector<std::string>{"Main.TMainForm.Run"});
  TITreeNode* callee = butterfly.Callees().Items().GetFirstNode()->GetFirstChild();
  ASSERT_NE(callee, nullptr);
  EXPECT_EQ(callee->Caption(), "Main.TMainForm.Compute");
  EXPECT_EQ(callee->SubItems().at(0), "6");
  EXPECT_FALSE(butterfly.SelectProcedure("Nowhere.Proc"));

  page.SetView(TResultsView::FlameGraph);
  TFlameGraphView& flame = page.FlameGraph();
  EXPECT_FALSE(IsWindowVisible(calls.Handle()));
  EXPECT_FALSE(IsWindowVisible(butterfly.Handle()));
  EXPECT_EQ(flame.Graph().Samples, 10);
  // Enter on a zoomed procedure opens it in the tree, as in the call tree; one without samples of
  // its own is in no tree row, and the graph stays.
  const uint32_t runNode = flame.Tree().Nodes[0].Children.front();
  flame.ZoomTo(runNode);
  SendMessageW(flame.Handle(), WM_KEYDOWN, VK_RETURN, 0);
  // With no samples of its own Run has no tree row, so the view stays on the graph.
  EXPECT_EQ(page.View(), TResultsView::FlameGraph) << "TMainForm.Run has no samples of its own";
  flame.ZoomTo(flame.Tree().Nodes[runNode].Children.front());
  SendMessageW(flame.Handle(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(page.View(), TResultsView::Tree);
  ASSERT_NE(page.Results().Tree().Selected(), nullptr);
  EXPECT_EQ(page.Results().Tree().Selected()->Caption(), "TMainForm.Compute");
  page.SetView(TResultsView::FlameGraph);
  flame.ZoomTo(0);
  EXPECT_EQ(flame.Graph().Rows, 3u);
  // Item 2 is Worker, whose 4 samples are all in Helper.
  threads.SetItemIndex(2);
  threads.OnChange(threads);
  EXPECT_EQ(flame.Graph().Samples, 4);
  page.SearchEdit().SetText("compute");
  threads.SetItemIndex(0);
  threads.OnChange(threads);
  // "compute" matches Compute's 6 samples, so the match does not depend on case.
  EXPECT_EQ(flame.Graph().Matched, 6) << "the search kept for the other thread";
  threads.SetItemIndex(2);
  threads.OnChange(threads);
  page.SetView(TResultsView::CallTree);
  // With Worker chosen only Helper's stack remains.
  EXPECT_EQ(TopCaptions(calls), std::vector<std::string>{"Util.Helper"}) << "the thread chosen for the call tree too";

  // "My code": each sample in the user's own code only, the rest as not the user's; Util is not.
  host_.MyCodeUnits = "-Util";
  threads.SetItemIndex(0);
  threads.OnChange(threads);
  TControl& mine = page.MyCodeSwitch();
  EXPECT_TRUE(IsWindowVisible(mine.Handle()));
  mine.SetChecked(true);
  mine.OnClick(mine);
  // Helper's samples are gathered under kNotMyCodeName.
  EXPECT_EQ(TopCaptions(calls), (std::vector<std::string>{"Main.TMainForm.Run", kNotMyCodeName}));
  page.SetView(TResultsView::Butterfly);
  EXPECT_EQ(TopCaptions(page.Butterfly().Procedures()),
            (std::vector<std::string>{"Main.TMainForm.Compute", "Main.TMainForm.Run", kNotMyCodeName}));
  // Run, chosen earlier, stays the butterfly's procedure.
  EXPECT_EQ(page.Butterfly().Procedure(), "Main.TMainForm.Run") << "the choice kept across the scope";
  mine.SetChecked(false);
  mine.OnClick(mine);
  page.SetView(TResultsView::CallTree);
  EXPECT_EQ(TopCaptions(calls), (std::vector<std::string>{"Main.TMainForm.Run", "Util.Helper"}));
}

// --- screenshots for a person to look at ---

TEST_F(ResultsPageTest, ScreenshotsAtEachDepth) {
  // The output folder comes from the environment, or "screenshots" when it is unset.
  const char* env = std::getenv("QUARVEL_SCREENSHOT_DIR");
  std::string folder = env ? env : "screenshots";
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;  // a host path under Wine
  std::filesystem::create_directories(std::filesystem::u8path(folder));
  // Scale 7 gives 1050 samples with the same ratios.
  TResultsPage& page = Open(DemoResults(7), "Demo.exe - 14:02:37");
  TProfilingResults& results = page.Results();
  auto shoot = [&](const char* name) {
    SetFocus(results.Tree().Handle());
    // Repaints the window, its frame and all its children at once before the capture.
    RedrawWindow(form_->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    Pump();
    EXPECT_TRUE(SaveWindowScreenshot(form_->Handle(), folder + "/results_" + name + ".png")) << name;
  };
  TITreeNode* exe = results.Tree().Items().GetFirstNode();
  exe->SetExpanded(true);
  TITreeNode* main = Child(exe, results.Tree(), "Main");
  main->SetExpanded(true);
  TITreeNode* compute = Child(main, results.Tree(), "TMainForm.Compute");
  compute->SetExpanded(true);
  results.Tree().Select(compute);
  shoot("modules");
  page.SetDepthAndFilter(TResultsDepth::Units, "Demo.exe");
  page.SelectFirstNode();
  shoot("units");
  page.SetDepthAndFilter(TResultsDepth::Procedures, "All");
  page.SelectFirstNode();
  shoot("procedures");
  page.SetView(TResultsView::CallTree);
  page.CallTree().ExpandHottestPath();
  SetFocus(page.CallTree().Handle());
  shoot("call_tree");
  page.SetView(TResultsView::Butterfly);
  page.Butterfly().SelectProcedure("Main.TMainForm.Compute");
  shoot("butterfly");
  page.SetView(TResultsView::FlameGraph);
  page.SearchEdit().SetText("Compute");
  shoot("flame_graph");
  page.SetView(TResultsView::Tree);
  page.SetDepthAndFilter(TResultsDepth::Lines, "All");
  page.SelectFirstNode();
  shoot("lines");
}

}  // namespace
}  // namespace quarvel::ui
