// Drives quarvel.exe's main window as a user would: clicks on its radio buttons, the menus and the
// Pause hot key during a real profiling run of a test target, the pages' commands, and the program
// itself in silent mode from a command line.
#include <gtest/gtest.h>
#include <windows.h>
// The system's headers that need <windows.h> first.
#include <commctrl.h>
#include <dlgs.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "engine/profiler.h"
#include "engine/profiling_data.h"
#include "screenshot.h"
#include "ui/controls/butterfly_view.h"
#include "ui/controls/call_tree_view.h"
#include "ui/controls/flame_graph_view.h"
#include "ui/controls/message_dialogs.h"
#include "ui/controls/tree_view.h"
#include "ui/dialogs/attach_dialog.h"
#include "ui/diff_page.h"
#include "ui/main_form.h"

namespace quarvel::ui {
namespace {

namespace fs = std::filesystem;

const std::string kTargets = QUARVEL_TARGETS_DIR;
const std::string kQuarvelExe = QUARVEL_EXE;

void Pump() { PumpPendingMessages(); }

void Press(HWND button) {
  SendMessageW(button, BM_CLICK, 0, 0);
  Pump();
}

std::string ScreenshotDir() {
  const char* dir = std::getenv("QUARVEL_SCREENSHOT_DIR");
  if (!dir) return {};
  fs::create_directories(dir);
  return dir;
}

void Screenshot(HWND window, const std::string& name) {
  const std::string dir = ScreenshotDir();
  if (dir.empty()) return;
  Pump();
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // Wine hands a window's drawing to the display a moment later: the capture reads the display.
  Sleep(200);
  Pump();
  EXPECT_TRUE(SaveWindowScreenshot(window, dir + "/" + name + ".png"));
}

// Runs `act` on the visible dialog titled `title` of this thread once it shows, from a timer
// that the dialog's modal loop serves.
struct TDialogWatch {
  std::wstring Title;
  std::function<void(HWND)> Act;
  bool Seen = false;
};
TDialogWatch* g_watch = nullptr;

BOOL CALLBACK MatchDialog(HWND h, LPARAM lp) {
  wchar_t title[128];
  GetWindowTextW(h, title, 128);
  if (IsWindowVisible(h) && g_watch && g_watch->Title == title) {
    *reinterpret_cast<HWND*>(lp) = h;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK DialogTimer(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchDialog, reinterpret_cast<LPARAM>(&dialog));
  if (!dialog || !g_watch || g_watch->Seen) return;
  KillTimer(nullptr, id);
  g_watch->Seen = true;
  g_watch->Act(dialog);
}

void WhenDialogShows(TDialogWatch& watch) {
  g_watch = &watch;
  SetTimer(nullptr, 0, 20, DialogTimer);
}

std::string DialogText(HWND dialog) {
  std::string text;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[32];
    GetClassNameW(c, cls, 32);
    wchar_t buffer[1024];
    GetWindowTextW(c, buffer, 1024);
    if (lstrcmpiW(cls, L"Static") == 0 && buffer[0]) text += Narrow(buffer);
  }
  return text;
}

void CloseDialog(HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDOK, 0); }

// A menu item of the main menu: the submenu at `menu`, the item at `item`.
UINT MenuCommand(TMainForm& form, int menu, int item) {
  return GetMenuItemID(GetSubMenu(GetMenu(form.Handle()), menu), item);
}

// Each test starts from a registry without preferences or recent projects.
void ClearPreferences() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ostrabel\\Quarvel"); }

std::string RegistryText(const std::wstring& key, const std::wstring& name) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return "<missing>";
  return Narrow(buffer);
}

std::vector<std::string> MenuCaptions(HMENU menu) {
  std::vector<std::string> captions;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[512] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 512, MF_BYPOSITION);
    captions.push_back(Narrow(text));
  }
  return captions;
}

fs::path TempFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

class MainWindow : public testing::Test {
 protected:
  void SetUp() override {
    ClearPreferences();
    form_ = std::make_unique<TMainForm>();
    form_->QuitOnDestroy = false;
    form_->ShowFirst();
    Pump();
  }
  void TearDown() override {
    form_.reset();
    Pump();
  }
  // A run of busy_target with its MAP beside it, for `ms` milliseconds; `during` runs once from a
  // timer while the run pumps the window's messages.
  void RunBusyTarget(int ms, std::function<void()> during = {}) {
    form_->Control("FEProcess").SetText(kTargets + "\\busy_target.exe");
    form_->Control("EDCmdLineParameters").SetText(std::to_string(ms));
    during_ = std::move(during);
    if (during_) SetTimer(form_->Handle(), 0x7717, 600, DuringRun);
    Press(form_->Control("RBSampleImmediate").Handle());
    PostMessageW(form_->Handle(), WM_KEYDOWN, VK_F9, 1);
    PostMessageW(form_->Handle(), WM_KEYUP, VK_F9, 0xC0000001);
    Pump();
  }
  // Waits (the timer comes back every 100 ms) until the run is sampling and has samples, so that a
  // slow start-up of the target does not change what the test sees.
  static void CALLBACK DuringRun(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    TProfiler* running = current_->form_->RunningProfiler();
    const bool sampling = running && running->IsSampling() && running->TotalProfilingSamples > 0 &&
                          current_->form_->StatusText(1) == "Sampling...";
    if (running && !sampling && ++current_->waits_ < 300) {
      SetTimer(hwnd, id, 100, DuringRun);
      return;
    }
    KillTimer(hwnd, id);
    if (current_->during_) {
      auto during = std::move(current_->during_);
      current_->during_ = nullptr;
      during();
    }
  }
  std::unique_ptr<TMainForm> form_;
  std::function<void()> during_;
  int waits_ = 0;
  static MainWindow* current_;

 public:
  MainWindow() { current_ = this; }
};
MainWindow* MainWindow::current_ = nullptr;

TEST_F(MainWindow, StartAndStopGroupsEnableTheirFields) {
  TMainForm& f = *form_;
  EXPECT_TRUE(f.Control("RBSampleImmediate").Checked());
  EXPECT_TRUE(f.Control("RBSampleTillEnd").Checked());
  EXPECT_FALSE(f.Spin("SESamplingDelay").Enabled());
  EXPECT_FALSE(f.Spin("SECollectLength").Enabled());
  EXPECT_FALSE(f.Control("CBAutoTerminate").Enabled());

  Press(f.Control("RBSampleDelayed").Handle());
  EXPECT_TRUE(f.Spin("SESamplingDelay").Enabled());
  Press(f.Control("RBStartSamplingonCommand").Handle());
  EXPECT_FALSE(f.Spin("SESamplingDelay").Enabled());
  Press(f.Control("RBSampleLimited").Handle());
  EXPECT_TRUE(f.Spin("SECollectLength").Enabled());
  EXPECT_TRUE(f.Control("CBAutoTerminate").Enabled());
  Press(f.Control("RBSampleTillEnd").Handle());
  EXPECT_FALSE(f.Spin("SECollectLength").Enabled());
  EXPECT_FALSE(f.Control("CBAutoTerminate").Enabled());

  // The settings of the page: on-command starts paused at "started", the duration only when limited.
  Press(f.Control("RBStartSamplingonCommand").Handle());
  Press(f.Control("RBSampleLimited").Handle());
  f.Spin("SECollectLength").SetValue(7);
  f.Spin("SESamplingFrequency").SetValue(5000);  // bounded to 1000
  TSessionSettings s = f.SessionSettings();
  EXPECT_EQ(s.StartDelay, 0);
  EXPECT_TRUE(s.StartPaused);
  EXPECT_EQ(s.SampleDuration, 7);
  EXPECT_EQ(s.Frequency, 1000);
  Press(f.Control("RBSampleDelayed").Handle());
  f.Spin("SESamplingDelay").SetValue(12);
  s = f.SessionSettings();
  EXPECT_EQ(s.StartDelay, 12);
  EXPECT_FALSE(s.StartPaused);
  Screenshot(f.Handle(), "main_project_page");
}

TEST_F(MainWindow, AffinityControlsFollowTheProcessorsAndBuildTheMasks) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  if (system == 1) system = 0;
  for (int i = 0; i < 4; ++i) {
    const bool present = (system >> i) & 1;
    SCOPED_TRACE(i);
    EXPECT_EQ(form_->Control("LACPU" + std::to_string(i)).Enabled(), present);
    EXPECT_EQ(form_->Control("CBAffSP" + std::to_string(i)).Enabled(), present);
    EXPECT_EQ(form_->Control("CBAffApp" + std::to_string(i)).Enabled(), present);
  }
  // All boxes checked: both masks are 15, whatever the machine; unchecking one clears its bit.
  EXPECT_EQ(form_->SessionSettings().ProfilerAffinity, 15u);
  form_->Control("CBAffApp2").SetChecked(false);
  EXPECT_EQ(form_->SessionSettings().TargetAffinity, 11u);
}

TEST_F(MainWindow, StartChecksTheApplicationFirst) {
  TDialogWatch watch{Widen(kErrorTitle), [](HWND d) {
                       EXPECT_EQ(DialogText(d), kForgotApplicationMessage);
                       CloseDialog(d);
                     }};
  WhenDialogShows(watch);
  form_->Action("ACStart").Execute();
  EXPECT_TRUE(watch.Seen);
  form_->Control("FEProcess").SetText(kTargets + "\\no_such_program.exe");
  TDialogWatch missing{Widen(kErrorTitle), [](HWND d) {
                         EXPECT_EQ(DialogText(d), kApplicationMissingMessage);
                         CloseDialog(d);
                       }};
  WhenDialogShows(missing);
  form_->Action("ACStart").Execute();
  EXPECT_TRUE(missing.Seen);
  EXPECT_EQ(form_->Pages().PageCount(), 1);
  EXPECT_TRUE(form_->Action("ACStart").Enabled());
}

TEST_F(MainWindow, F9RunsTheTargetPauseAndStopWorkThenAPageOpens) {
  TMainForm& f = *form_;
  bool sawRun = false;
  RunBusyTarget(20000, [&] {
    // During the run: the run state, the state texts, the tray, the hot key, the menu.
    sawRun = true;
    ASSERT_NE(f.RunningProfiler(), nullptr);
    EXPECT_FALSE(f.Action("ACStart").Enabled());
    EXPECT_TRUE(f.Action("ACStop").Enabled());
    EXPECT_TRUE(f.Action("ACPause").Enabled());
    EXPECT_FALSE(f.Action("ACShowBars").Enabled());
    EXPECT_TRUE(f.Action("ACCompileEmbedMapAsZJDBG").Enabled());
    EXPECT_FALSE(f.Action("ACCompileMapToJDBG").Enabled());
    EXPECT_TRUE(f.TrayIconShown());
    EXPECT_EQ(f.TrayTip(), "Profiling busy_target.exe");
    EXPECT_EQ(f.StatusText(1), "Sampling...");
    EXPECT_EQ(f.StatusText(3), "Profiling...");
    EXPECT_TRUE(std::regex_match(f.StatusText(2), std::regex(R"(\d+ samples|\d+[.,]\dk samples)"))) << f.StatusText(2);
    Screenshot(f.Handle(), "main_run_in_progress");

    // The Pause hot key's message pauses, the menu's Pause resumes.
    SendMessageW(f.Handle(), WM_HOTKEY, kPauseHotKeyId, MAKELPARAM(0, VK_PAUSE));
    EXPECT_TRUE(f.RunningProfiler()->Paused());
    EXPECT_TRUE(f.Action("ACPause").Checked());
    SendMessageW(f.Handle(), WM_COMMAND, MenuCommand(f, 1, 1), 0);
    EXPECT_FALSE(f.RunningProfiler()->Paused());
    EXPECT_FALSE(f.Action("ACPause").Checked());
    // Stop from the menu ends the run long before the target would.
    SendMessageW(f.Handle(), WM_COMMAND, MenuCommand(f, 1, 2), 0);
  });
  EXPECT_TRUE(sawRun);
  EXPECT_EQ(f.RunningProfiler(), nullptr);
  EXPECT_TRUE(f.Action("ACStart").Enabled());
  EXPECT_FALSE(f.Action("ACStop").Enabled());
  EXPECT_FALSE(f.TrayIconShown());
  EXPECT_EQ(f.StatusText(1), "Design & Analysis");
  EXPECT_EQ(f.StatusText(3), kProductBanner);
  ASSERT_EQ(f.Pages().PageCount(), 2);
  TResultsPage* page = dynamic_cast<TResultsPage*>(f.ActiveContent());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->Page().Caption().starts_with("busy_target.exe - ")) << page->Page().Caption();
  EXPECT_GT(page->Data().TotalProfilingSamples, 0);
  EXPECT_TRUE(
      std::regex_search(f.StatusHint(), std::regex(R"(^\d+  samples collected\r\n\d+ ms CPU time used by profiler$)")))
      << f.StatusHint();
  // The pause hot key outside a run does nothing.
  SendMessageW(f.Handle(), WM_HOTKEY, kPauseHotKeyId, 0);
  EXPECT_FALSE(f.Action("ACPause").Checked());
  Screenshot(f.Handle(), "main_after_run");
}

TEST_F(MainWindow, ClosingDuringARunAsksStopsTheRunThenCloses) {
  TMainForm& f = *form_;
  bool asked = false;
  RunBusyTarget(20000, [&] {
    // "Non" keeps the run going; "Oui" stops it, and the window goes once the run has ended.
    TDialogWatch no{Widen(kConfirmationTitle), [](HWND d) { PostMessageW(d, WM_COMMAND, IDNO, 0); }};
    WhenDialogShows(no);
    SendMessageW(f.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(no.Seen);
    EXPECT_NE(f.RunningProfiler(), nullptr);
    TDialogWatch yes{Widen(kConfirmationTitle), [&](HWND d) {
                       asked = DialogText(d) == kStopRunToCloseQuestion;
                       PostMessageW(d, WM_COMMAND, IDYES, 0);
                     }};
    WhenDialogShows(yes);
    SendMessageW(f.Handle(), WM_CLOSE, 0, 0);
  });
  EXPECT_TRUE(asked);
  EXPECT_EQ(f.RunningProfiler(), nullptr);
  EXPECT_FALSE(IsWindow(f.Handle()));
}

TEST_F(MainWindow, PagesCommandsCaptionsAndTheTabMenu) {
  TMainForm& f = *form_;
  // Only the Project page.
  EXPECT_EQ(f.Action("ACCloseResultsTab").Caption(), "Close Results Page");
  EXPECT_FALSE(f.Action("ACCloseResultsTab").Enabled());
  EXPECT_FALSE(f.Action("ACCloseAllResults").Enabled());
  EXPECT_FALSE(f.Action("ACSaveResults").Enabled());
  EXPECT_FALSE(f.Action("ACMergeResults").Enabled());
  EXPECT_FALSE(IsWindowVisible(f.DepthList().Handle()));

  f.AddResultsPage(std::make_unique<TProfilingData>(), "first.krs");
  f.AddResultsPage(std::make_unique<TProfilingData>(), "second.krs");
  EXPECT_EQ(f.Action("ACCloseResultsTab").Caption(), "Close second.krs");
  EXPECT_TRUE(f.Action("ACCloseAllResults").Enabled());
  EXPECT_TRUE(f.Action("ACSaveResults").Enabled());
  EXPECT_TRUE(IsWindowVisible(f.DepthList().Handle()));
  EXPECT_TRUE(IsWindowVisible(f.FilterList().Handle()));

  // The tab menu's "Profiling Results" lists every page, the Project page first.
  if (f.TabMenu().OnPopup) f.TabMenu().OnPopup(f.TabMenu());
  HMENU results = GetSubMenu(f.TabMenu().Handle(), 2);
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(GetMenuItemCount(results), 3);
  wchar_t text[128];
  GetMenuStringW(results, 0, text, 128, MF_BYPOSITION);
  EXPECT_EQ(Narrow(text), "Project");
  GetMenuStringW(results, 2, text, 128, MF_BYPOSITION);
  EXPECT_EQ(Narrow(text), "second.krs");

  // Ctrl+F4 closes the active page; the one before it becomes active.
  f.Action("ACCloseResultsTab").Execute();
  EXPECT_EQ(f.Pages().PageCount(), 2);
  EXPECT_EQ(f.Action("ACCloseResultsTab").Caption(), "Close first.krs");
  f.AddResultsPage(std::make_unique<TProfilingData>(), "third.krs");
  f.Action("ACCloseAllResults").Execute();
  EXPECT_EQ(f.Pages().PageCount(), 1);
  EXPECT_EQ(f.Action("ACCloseResultsTab").Caption(), "Close Results Page");
  EXPECT_FALSE(IsWindowVisible(f.DepthList().Handle()));
}

// A whole run in the window: a program whose named worker thread runs a known call chain while its
// main thread waits in the system. The page tells the threads apart, the call tree's hottest path
// of the worker runs down the chain, the callers and callees and the flame graph show the same
// procedure, and "My code" folds the system's frames of the main thread into the program's.
TEST_F(MainWindow, AWholeRunShowsItsThreadsCallTreeCallersAndFlameGraph) {
  TMainForm& f = *form_;
  SetWindowPos(f.Handle(), nullptr, 0, 0, 860, 620, SWP_NOMOVE | SWP_NOZORDER);
  f.Control("FEProcess").SetText(kTargets + "\\stacks_target.exe");
  f.Control("EDCmdLineParameters").SetText("thread 2500");
  f.Control("CBThreading").SetItemIndex(1);  // Monte-Carlo: every thread of the program
  Press(f.Control("RBSampleImmediate").Handle());
  f.ExecuteStart();
  Pump();
  TResultsPage* page = dynamic_cast<TResultsPage*>(f.ActiveContent());
  ASSERT_NE(page, nullptr);
  TControl& threads = page->ThreadList();
  int worker = -1;
  for (int i = 0; i < threads.ItemCount(); ++i)
    if (threads.ItemText(i) == "Worker") worker = i;
  ASSERT_GT(worker, 0) << "the worker thread by its name";
  threads.SetItemIndex(worker);
  threads.OnChange(threads);

  EXPECT_TRUE(IsWindowVisible(f.DepthList().Handle()));
  page->SetView(TResultsView::CallTree);
  EXPECT_FALSE(IsWindowVisible(f.DepthList().Handle())) << "the depth and filter are the Tree view's";
  EXPECT_FALSE(IsWindowVisible(f.FilterList().Handle()));
  TCallTreeView& calls = page->CallTree();
  SetFocus(calls.Handle());
  calls.ExpandHottestPath();
  Pump();
  std::string shown;
  for (TITreeNode* node = calls.Selected(); node; node = node->Parent())
    shown = std::string(node->Caption()) + (shown.empty() ? "" : " > ") + shown;
  // Down to the hot leaf, where the time is spent, and not on into the few samples of its callees.
  EXPECT_TRUE(shown.ends_with("ChainOuter > stacks_target.ChainMiddle > stacks_target.ChainLeaf")) << shown;
  Screenshot(f.Handle(), "help_call_tree");

  page->SetView(TResultsView::Butterfly);
  ASSERT_TRUE(page->Butterfly().SelectProcedure("stacks_target.ChainMiddle"));
  Pump();
  EXPECT_EQ(page->Butterfly().Callers().Items().GetFirstNode()->Caption(), "stacks_target.ChainMiddle");
  Screenshot(f.Handle(), "help_callers_callees");

  page->SetView(TResultsView::FlameGraph);
  page->SearchEdit().SetText("Chain");
  Pump();
  EXPECT_NE(page->FlameGraph().HeaderText().find("\"Chain\""), std::string::npos) << page->FlameGraph().HeaderText();
  Screenshot(f.Handle(), "help_flame_graph");

  // All threads, the user's code only: the system's frames are folded into the program's, so no
  // row is a system DLL's.
  threads.SetItemIndex(0);
  threads.OnChange(threads);
  TControl& mine = page->MyCodeSwitch();
  mine.SetChecked(true);
  mine.OnClick(mine);
  page->SetView(TResultsView::CallTree);
  for (TITreeNode* node = calls.Items().GetFirstNode(); node; node = node->GetNextSibling())
    EXPECT_EQ(std::string(node->Caption()).find(".dll!"), std::string::npos) << node->Caption();
  Screenshot(f.Handle(), "help_my_code");
  page->SetView(TResultsView::Tree);
  EXPECT_TRUE(IsWindowVisible(f.DepthList().Handle()));
}

// File > Export writes the active page's results for each profile viewer, as quarvel-cli export.
TEST_F(MainWindow, ExportWritesTheActivePageForEachViewer) {
  TMainForm& f = *form_;
  EXPECT_FALSE(f.Action("ACExportResults").Enabled());
  auto results = std::make_unique<TProfilingData>();
  TCallStacks& s = results->CallStacks;
  s.Threads = {{10, "Main thread", 0}, {11, "Worker", 0}};
  s.Tree.Add(std::vector<uint64_t>{0x401010, 0x401000}, 0, 6);
  s.Tree.Add(std::vector<uint64_t>{0x405000, 0x402000}, 1, 3);
  s.Locations = {{0x401000, {"Demo.exe", "Main", "TMainForm.Run", "Main.pas", 12}},
                 {0x401010, {"Demo.exe", "Main", "TMainForm.Compute", "Main.pas", 20}},
                 {0x402000, {"Demo.exe", "Work", "Loop", "Work.pas", 40}},
                 {0x405000, {"Demo.exe", "Classes", "TList.Sort", "Classes.pas", 900}}};
  s.CountThreadSamples();
  results->TotalProfilingSamples = 9;
  TResultsPage& page = f.AddResultsPage(std::move(results), "run.krs");
  EXPECT_TRUE(f.Action("ACExportResults").Enabled());

  // The command's dialog offers the four formats, the first proposed; cancelled, it writes nothing.
  int formats = -1;
  std::string proposed;
  TDialogWatch watch{Widen(kExportDialogTitle), [&](HWND d) {
                       formats = static_cast<int>(SendDlgItemMessageW(d, cmb1, CB_GETCOUNT, 0, 0));
                       wchar_t name[MAX_PATH] = {};
                       GetDlgItemTextW(d, cmb13, name, MAX_PATH);
                       proposed = Narrow(name);
                       Screenshot(d, "export_dialog");
                       PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
                     }};
  WhenDialogShows(watch);
  f.Action("ACExportResults").Execute();
  Pump();
  EXPECT_TRUE(watch.Seen);
  EXPECT_EQ(formats, 4);
  EXPECT_EQ(proposed, "callgrind.out.run");

  const fs::path dir = fs::temp_directory_path() / "quarvel_export";
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct TCase {
    TExportFormat Format;
    const char* File;
    std::string Holds;
  } cases[] = {
      {TExportFormat::Callgrind, "callgrind.out.run", "fn="},
      {TExportFormat::Pprof, "run.pb.gz", "\x1F\x8B"},
      {TExportFormat::Speedscope, "run.speedscope.json", "speedscope"},
      {TExportFormat::Collapsed, "run.folded", "Main.TMainForm.Run;Main.TMainForm.Compute 6"},
  };
  for (const TCase& c : cases) {
    const std::string file = Narrow((dir / c.File).wstring());
    ASSERT_TRUE(f.ExportActiveResults(file, c.Format)) << c.File;
    const std::string bytes = ReadFileBytes(file);
    EXPECT_NE(bytes.find(c.Holds), std::string::npos) << c.File;
    // The very bytes of quarvel-cli's export, which the exports' tests give to each viewer.
    TExportOptions options;
    options.Format = c.Format;
    options.Title = "run.krs";
    EXPECT_EQ(bytes, ExportProfile(page.Data(), options)) << c.File;
    if (c.Format != TExportFormat::Pprof) {
      EXPECT_NE(bytes.find("Compute"), std::string::npos) << c.File;
    }
  }
  // What the page shows is what it exports: one thread chosen, then only the user's code of it.
  const std::string folded = Narrow((dir / "worker.folded").wstring());
  const auto exported = [&] {
    EXPECT_TRUE(f.ExportActiveResults(folded, TExportFormat::Collapsed));
    return ReadFileBytes(folded);
  };
  EXPECT_NE(exported().find("Work.Loop;Classes.TList.Sort 3"), std::string::npos);
  TControl& threads = page.ThreadList();
  threads.SetItemIndex(2);  // Worker
  threads.OnChange(threads);
  std::string bytes = exported();
  EXPECT_NE(bytes.find("Work.Loop;Classes.TList.Sort 3"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("Compute"), std::string::npos) << bytes;
  TControl& mine = page.MyCodeSwitch();
  mine.SetChecked(true);
  mine.OnClick(mine);
  bytes = exported();
  EXPECT_NE(bytes.find("Work.Loop 3"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("TList.Sort"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("Compute"), std::string::npos) << bytes;
  fs::remove_all(dir);
}

// File > Compare with... opens a page comparing a results file (the earlier run) with the active
// results page, largest increase of a procedure's share first.
TEST_F(MainWindow, CompareOpensAPageOfTheChangesAgainstAnEarlierRun) {
  const auto results = [](int32_t compute, int32_t helper) {
    auto r = std::make_unique<TProfiler>();
    for (auto [proc, hits] : {std::pair{"TMainForm.Compute", compute}, std::pair{"Helper", helper}}) {
      auto info = std::make_unique<TProfilingInfo>();
      info->HitCount = hits;
      info->Location = {"Demo.exe", "Main", proc, "Main.pas", 10};
      r->TotalProfilingSamples += hits;
      r->ProfilingInfo.Add(info.release());
    }
    return r;
  };
  const fs::path dir = fs::temp_directory_path() / "quarvel_compare";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string before = Narrow((dir / "before.krs").wstring());
  results(50, 50)->SaveToFile(before);

  TMainForm& f = *form_;
  EXPECT_FALSE(f.Action("ACCompareResults").Enabled());
  f.AddResultsPage(results(80, 20), "after.krs");
  ASSERT_TRUE(f.Action("ACCompareResults").Enabled());
  ASSERT_TRUE(f.CompareActiveWith(before));
  TDiffPage* diff = dynamic_cast<TDiffPage*>(f.ActiveContent());
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(diff->Page().Caption(), "before.krs -> after.krs");
  ASSERT_EQ(diff->Diff().Rows.size(), 2u);
  EXPECT_EQ(diff->Diff().Rows[0].Procedure, "TMainForm.Compute");
  EXPECT_DOUBLE_EQ(diff->Diff().Rows[0].Change, 30.0);
  // A comparison is no results page: closed like one, but not saved, exported or compared again.
  EXPECT_TRUE(f.Action("ACCloseResultsTab").Enabled());
  EXPECT_FALSE(f.Action("ACSaveResults").Enabled());
  EXPECT_FALSE(f.Action("ACCompareResults").Enabled());
  Screenshot(f.Handle(), "main_compare");
  // Its depth is its own, shown and chosen in the depth list; it has no filter.
  TControl& depth = f.DepthList();
  EXPECT_TRUE(IsWindowVisible(depth.Handle()));
  EXPECT_FALSE(IsWindowVisible(f.FilterList().Handle()));
  EXPECT_EQ(depth.ItemIndex(), static_cast<int>(TResultsDepth::Procedures));
  depth.SetItemIndex(static_cast<int>(TResultsDepth::Units));
  depth.OnChange(depth);
  ASSERT_EQ(diff->Diff().Rows.size(), 1u);
  EXPECT_EQ(diff->Diff().Rows[0].Unit, "Main");
  EXPECT_EQ(diff->Rows().Items().Count(), 1);
  EXPECT_FALSE(diff->Rows().Column(2).Visible()) << "no procedure column at the units depth";
  // Each page keeps its depth: the results page's shows when it is active again, and back.
  f.Pages().SetActivePage(&f.Pages().Page(1));
  EXPECT_EQ(depth.ItemIndex(), static_cast<int>(TResultsDepth::Modules));
  EXPECT_TRUE(IsWindowVisible(f.FilterList().Handle()));
  EXPECT_TRUE(f.Action("ACCompareResults").Enabled());
  f.Pages().SetActivePage(&diff->Page());
  EXPECT_EQ(depth.ItemIndex(), static_cast<int>(TResultsDepth::Units));
  fs::remove_all(dir);
}

// Profiler > Attach to Process: the process chosen in the dialog is sampled with the Project page's
// options (here a duration of one second), a results page opens, and the process runs on.
TEST_F(MainWindow, AttachSamplesARunningProgramForTheDurationAndLetsItRunOn) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring line = Widen("\"" + kTargets + "\\busy_target.exe\" 60000");
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  Sleep(300);  // past its start

  TMainForm& f = *form_;
  EXPECT_TRUE(f.Action("ACAttach").Enabled());
  f.Control("FEProcess").SetText("");  // attaching needs no program named
  f.Control("RBSampleLimited").SetChecked(true);
  f.Spin("SECollectLength").SetValue(1);
  // Chosen in the command's dialog: narrowed to the test target by name, its row by its id.
  bool chosen = false;
  const std::wstring id = std::to_wstring(info.dwProcessId);
  TDialogWatch watch{Widen(kAttachDialogTitle), [&](HWND d) {
                       SetDlgItemTextW(d, kAttachFilterId, L"busy_target");
                       HWND list = GetDlgItem(d, kAttachListId);
                       for (int i = 0; i < ListView_GetItemCount(list); ++i) {
                         wchar_t text[32] = {};
                         ListView_GetItemText(list, i, 1, text, 32);
                         if (id != text) continue;
                         ListView_SetItemState(list, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                         chosen = true;
                       }
                       PostMessageW(d, WM_COMMAND, MAKEWPARAM(chosen ? IDOK : IDCANCEL, BN_CLICKED), 0);
                     }};
  WhenDialogShows(watch);
  f.Action("ACAttach").Execute();
  ASSERT_TRUE(chosen) << "the running target is listed";
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program runs on";
  TResultsPage* page = dynamic_cast<TResultsPage*>(f.ActiveContent());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Page().Caption().rfind("busy_target.exe - ", 0), 0u) << page->Page().Caption();
  EXPECT_GT(page->Data().TotalProfilingSamples, 100);
  TerminateProcess(info.hProcess, 0);
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

// What the attach dialog's test saw of the dialog, from its timer.
struct TAttachSeen {
  int All = -1, Filtered = -1, SixtyFour = -1;
  bool SixtyFourSelected = false;  // the 64-bit process, alone in the list, was selected
  std::string SixtyFourKind;       // its bitness column
};
TAttachSeen* attachSeen = nullptr;

BOOL CALLBACK MatchAttachDialog(HWND w, LPARAM lp) {
  wchar_t title[64];
  GetWindowTextW(w, title, 64);
  if (Narrow(title) != kAttachDialogTitle) return TRUE;
  *reinterpret_cast<HWND*>(lp) = w;
  return FALSE;
}

void CALLBACK DriveAttachDialog(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchAttachDialog, reinterpret_cast<LPARAM>(&dialog));
  if (!dialog) return;
  KillTimer(nullptr, id);
  TAttachSeen& seen = *attachSeen;
  HWND list = GetDlgItem(dialog, kAttachListId), filter = GetDlgItem(dialog, kAttachFilterId);
  seen.All = ListView_GetItemCount(list);
  SetWindowTextW(filter, L"explorer");
  seen.SixtyFour = ListView_GetItemCount(list);
  seen.SixtyFourSelected = ListView_GetNextItem(list, -1, LVNI_SELECTED) != -1;
  wchar_t kind[128] = {};
  ListView_GetItemText(list, 0, 3, kind, 128);
  seen.SixtyFourKind = Narrow(kind);
  // The 32-bit build refuses it.
  if (!seen.SixtyFourSelected) SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  SetWindowTextW(filter, L"MAIN WINDOW");
  seen.Filtered = ListView_GetItemCount(list);
  SetWindowTextW(filter, L"");
  Screenshot(dialog, "attach_dialog");
  SetWindowTextW(filter, L"demo");
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// The attach dialog lists the processes given and narrows them by its filter. The 64-bit build
// lets a 64-bit process be chosen; the 32-bit build greys it, says why, and does not let it be
// chosen.
TEST(AttachDialog, TheFilterNarrowsTheListAndOnlyWhatThisBuildProfilesCanBeChosen) {
  const std::vector<TProcessRow> processes = {
      {101, "Demo.exe", "Demo - Main window", false}, {102, "explorer.exe", "", true}, {103, "Other.exe", "", false}};
  TAttachSeen seen;
  attachSeen = &seen;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, DriveAttachDialog);
  const std::optional<uint32_t> chosen = ChooseProcess(nullptr, processes);
  KillTimer(nullptr, timer);
  EXPECT_EQ(seen.All, 3);
  EXPECT_EQ(seen.SixtyFour, 1);
  constexpr bool kBuild64 = sizeof(void*) == 8;
  EXPECT_EQ(seen.SixtyFourSelected, kBuild64);
  EXPECT_EQ(seen.SixtyFourKind, kBuild64 ? "64-bit" : k64BitProcessReason);
  EXPECT_EQ(seen.Filtered, 1) << "by window title, letter case ignored";
  EXPECT_EQ(chosen, std::optional<uint32_t>(101u)) << "the process chosen last";
  EXPECT_EQ(FilterProcesses(processes, "103").size(), 1u) << "by id";
}

TEST_F(MainWindow, HelpWithoutItsFileSaysSoAndIsDisabled) {
  form_->SetHelpFileName(kTargets + "\\no_help_here.chm");
  TDialogWatch watch{Widen(kErrorTitle), [](HWND d) {
                       EXPECT_EQ(DialogText(d), kHelpMissingMessage);
                       CloseDialog(d);
                     }};
  WhenDialogShows(watch);
  PostMessageW(form_->Handle(), WM_KEYDOWN, VK_F1, 1);
  Pump();
  PumpMessagesUntil([&] { return watch.Seen; }, 5000);
  EXPECT_TRUE(watch.Seen);
  EXPECT_FALSE(form_->Action("ACHelp").Enabled());
}

TEST_F(MainWindow, AboutShowsTheVersion) {
  // This test program carries quarvel.exe's version resource.
  EXPECT_TRUE(std::regex_match(form_->AboutText(),
                               std::regex("Quarvel " QUARVEL_VERSION_TEXT "\r\n\r\nVERY Experimental Software, use at "
                                          "your own risks!\r\nSee Help for complete credits")))
      << form_->AboutText();
  TDialogWatch watch{Widen(kInformationTitle), [](HWND d) {
                       Screenshot(d, "main_about");
                       CloseDialog(d);
                     }};
  WhenDialogShows(watch);
  form_->Action("ACAbout").Execute();
  EXPECT_TRUE(watch.Seen);
}

TEST_F(MainWindow, TrayTipIsCutTo62Characters) {
  // A copy of the target under a long name.
  const std::string longName = (fs::temp_directory_path() / (std::string(70, 'L') + ".exe")).string();
  fs::remove(Widen(longName));
  fs::copy_file(Widen(kTargets + "\\busy_target.exe"), Widen(longName));
  form_->Control("FEProcess").SetText(longName);
  form_->Control("EDCmdLineParameters").SetText("300");
  std::string tip;
  during_ = [&] { tip = form_->TrayTip(); };
  SetTimer(form_->Handle(), 0x7717, 100, DuringRun);
  // The copy has no MAP file beside it: the run ends with the notice that nothing resolved.
  TDialogWatch notice{Widen(kInformationTitle), [](HWND d) {
                        EXPECT_EQ(DialogText(d), kNoDebugInfoMessage);
                        CloseDialog(d);
                      }};
  WhenDialogShows(notice);
  form_->ExecuteStart();
  EXPECT_TRUE(notice.Seen);
  fs::remove(Widen(longName));
  EXPECT_EQ(tip, ("Profiling " + std::string(70, 'L')).substr(0, 62));
}

TEST_F(MainWindow, ProjectsSaveAndLoadEveryControlAndJoinTheRecentList) {
  TMainForm& f = *form_;
  const fs::path dir = TempFolder("quarvel_projects");
  f.Control("FEProcess").SetText(kTargets + "\\busy_target.exe");
  f.Control("EDCmdLineParameters").SetText("\"quoted text\"");
  Press(f.Control("RBSampleDelayed").Handle());
  f.Spin("SESamplingDelay").SetValue(7);
  Press(f.Control("RBSampleLimited").Handle());
  f.Control("CBAutoTerminate").SetChecked(true);
  f.Control("CBThreading").SetItemIndex(1);
  f.Control("CBUsePaths").SetItemIndex(2);
  f.Control("CBAffSP1").SetChecked(false);
  const TProjectValues saved = f.ProjectValues();
  const std::string project = (dir / "demo.kpj").string();
  ASSERT_TRUE(f.SaveProject(project));
  EXPECT_EQ(f.Text(), "Quarvel - demo.kpj");

  // Another page state, then the project back: every control as it was, enabling rules applied.
  Press(f.Control("RBSampleImmediate").Handle());
  Press(f.Control("RBSampleTillEnd").Handle());
  f.Control("EDCmdLineParameters").SetText("other");
  f.Control("CBAffSP1").SetChecked(true);
  ASSERT_TRUE(f.LoadProject(project));
  TProjectValues loaded = f.ProjectValues();
  EXPECT_EQ(loaded, saved);
  EXPECT_TRUE(f.Spin("SESamplingDelay").Enabled());
  EXPECT_TRUE(f.Spin("SECollectLength").Enabled());
  EXPECT_EQ(f.SessionSettings().StartDelay, 7);
  EXPECT_EQ(f.SessionSettings().ProfilerAffinity, 13u);

  // The recent list: in the File menu's submenu and the load button's drop-down menu.
  ASSERT_NE(f.RecentSubMenu(), nullptr);
  const std::vector<std::string> items = MenuCaptions(f.RecentSubMenu()->Handle());
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].starts_with("!&1 ") && items[0].ends_with("demo.kpj")) << items[0];
  EXPECT_EQ(items[2], "&Clear MRU List");
  EXPECT_EQ(items[3], "&Remove Obsolete");
  EXPECT_EQ(MenuCaptions(f.RecentDropDown().Handle()).size(), 1u);
  HMENU file = GetSubMenu(GetMenu(f.Handle()), 0);
  EXPECT_EQ(MenuCaptions(file)[3], "Recent Projects");

  // A project that is not there: the message, and nothing changes.
  TDialogWatch watch{Widen(kErrorTitle), [](HWND d) {
                       EXPECT_EQ(DialogText(d), kCouldNotLoadMessage);
                       CloseDialog(d);
                     }};
  WhenDialogShows(watch);
  EXPECT_FALSE(f.LoadProject((dir / "missing.kpj").string()));
  EXPECT_TRUE(watch.Seen);
  EXPECT_EQ(f.ProjectFileName(), project);
  fs::remove_all(dir);
}

TEST_F(MainWindow, RecentProjectsKeepTenAndComeBackFromTheRegistry) {
  const fs::path dir = TempFolder("quarvel_recent");
  for (int i = 0; i < 11; ++i) {
    const std::string name = (dir / ("p" + std::to_string(i) + ".kpj")).string();
    ASSERT_TRUE(form_->SaveProject(name));
  }
  ASSERT_EQ(form_->RecentProjects().Items().size(), 10u);
  EXPECT_TRUE(form_->RecentProjects().Items().front().ends_with("p10.kpj"));
  EXPECT_TRUE(form_->RecentProjects().Items().back().ends_with("p1.kpj"));
  // Reopening one moves it to the top (letter case ignored).
  std::string p5 = (dir / "P5.KPJ").string();
  ASSERT_TRUE(form_->LoadProject(p5));
  EXPECT_TRUE(SameFileName(form_->RecentProjects().Items().front(), p5));
  EXPECT_EQ(form_->RecentProjects().Items().size(), 10u);

  // Written at the end, read by the next window.
  form_.reset();
  EXPECT_NE(RegistryText(L"Software\\Ostrabel\\Quarvel\\MRU Items", L"F9"), "<missing>");
  form_ = std::make_unique<TMainForm>();
  form_->QuitOnDestroy = false;
  ASSERT_EQ(form_->RecentProjects().Items().size(), 10u);
  EXPECT_TRUE(SameFileName(form_->RecentProjects().Items().front(), p5));

  // "Remove Obsolete" and "Clear MRU List" from the submenu.
  // Ten entries, a separator, "&Clear MRU List" (10 + 1) and "&Remove Obsolete" (10 + 2).
  fs::remove(dir / "p10.kpj");
  HMENU sub = form_->RecentSubMenu()->Handle();
  ASSERT_EQ(MenuCaptions(sub)[12], "&Remove Obsolete");
  SendMessageW(form_->Handle(), WM_COMMAND, GetMenuItemID(sub, 12), 0);
  EXPECT_EQ(form_->RecentProjects().Items().size(), 9u);
  sub = form_->RecentSubMenu()->Handle();
  ASSERT_EQ(MenuCaptions(sub)[10], "&Clear MRU List");
  SendMessageW(form_->Handle(), WM_COMMAND, GetMenuItemID(sub, 10), 0);
  EXPECT_TRUE(form_->RecentProjects().Empty());
  EXPECT_EQ(form_->RecentSubMenu(), nullptr);
  fs::remove_all(dir);
}

TEST_F(MainWindow, ACommandLineExecutableOpensTheProjectBesideIt) {
  const fs::path dir = TempFolder("quarvel_opener");
  fs::copy_file(Widen(kTargets + "\\busy_target.exe"), dir / "Busy_Target.exe");
  // Without a project: the executable's name as stored on disk.
  ASSERT_TRUE(form_->OpenCommandLineFile((dir / "busy_target.EXE").string()));
  EXPECT_TRUE(form_->Control("FEProcess").Text().ends_with("Busy_Target.exe")) << form_->Control("FEProcess").Text();
  // With one beside it: the project.
  form_->Control("EDCmdLineParameters").SetText("from the project");
  ASSERT_TRUE(form_->SaveProject((dir / "Busy_Target.kpj").string()));
  form_->Control("EDCmdLineParameters").SetText("");
  ASSERT_TRUE(form_->OpenCommandLineFile((dir / "Busy_Target.exe").string()));
  EXPECT_EQ(form_->Control("EDCmdLineParameters").Text(), "from the project");
  EXPECT_EQ(form_->Text(), "Quarvel - Busy_Target.kpj");
  fs::remove_all(dir);
}

TEST_F(MainWindow, PreferencesAreSavedOnCloseAndRestoredOnShow) {
  // Another window size and position, options changed, then closed by the user.
  SetWindowPos(form_->Handle(), nullptr, 40, 30, 700, 660, SWP_NOZORDER);
  form_->Action("ACShowCallers").Execute();
  form_->Action("ACKeepOnlyOneResult").Execute();
  form_->SetGlobalPaths("C:\\Sources");
  form_->Control("EDCustomPaths").SetText("C:\\Custom");
  SendMessageW(form_->Handle(), WM_CLOSE, 0, 0);
  const std::wstring key = L"Software\\Ostrabel\\Quarvel";
  EXPECT_EQ(RegistryText(key, L"ACShowCallers_Checked"), "True");
  EXPECT_EQ(RegistryText(key, L"ACShowSource_Checked"), "True");
  EXPECT_EQ(RegistryText(key, L"EDGlobalPaths_Text"), "C:\\Sources");
  const std::string normal = RegistryText(key, L"NormPos");
  EXPECT_EQ(RegistryText(key, L"NormPos" + Widen(Format("(%dx%d)", GetSystemMetrics(SM_CXSCREEN),
                                                        GetSystemMetrics(SM_CYSCREEN)))),
            normal);
  EXPECT_TRUE(normal.starts_with("40,30,")) << normal;

  // The next window comes back as it was left.
  form_ = std::make_unique<TMainForm>();
  form_->QuitOnDestroy = false;
  form_->ShowFirst();
  EXPECT_TRUE(form_->Action("ACShowCallers").Checked());
  EXPECT_TRUE(form_->Action("ACKeepOnlyOneResult").Checked());
  EXPECT_EQ(form_->GlobalPaths(), "C:\\Sources");
  EXPECT_EQ(form_->Control("EDCustomPaths").Text(), "C:\\Custom");
  RECT r;
  GetWindowRect(form_->Handle(), &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.right - r.left, 700);

  // A position saved at another resolution is not applied.
  form_.reset();
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), 0);
  const std::wstring dpi = std::to_wstring(SystemDpi() + 48);
  RegSetValueExW(k, L"PixelsPerInch", 0, REG_SZ, reinterpret_cast<const BYTE*>(dpi.c_str()),
                 static_cast<DWORD>((dpi.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  form_ = std::make_unique<TMainForm>();
  form_->QuitOnDestroy = false;
  form_->ShowFirst();
  GetWindowRect(form_->Handle(), &r);
  EXPECT_NE(r.left, 40);
  ClearPreferences();
}

// --- quarvel.exe from a command line ---

struct TProcessResult {
  DWORD ExitCode = 0;
  std::string StdErr;
  bool Finished = false;
};

TProcessResult RunQuarvel(const std::string& arguments, DWORD timeoutMs) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  const std::string errName = (fs::temp_directory_path() / "quarvel_silent_stderr.txt").string();
  HANDLE err = CreateFileW(Widen(errName).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = err;
  si.hStdOutput = err;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi = {};
  std::wstring line = Widen("\"" + kQuarvelExe + "\" " + arguments);
  TProcessResult result;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(err);
    ADD_FAILURE() << "quarvel.exe could not be started: " << GetLastError();
    return result;
  }
  CloseHandle(err);
  result.Finished = WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0;
  if (!result.Finished) TerminateProcess(pi.hProcess, 99);
  GetExitCodeProcess(pi.hProcess, &result.ExitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  result.StdErr = FileExists(errName) ? ReadFileBytes(errName) : std::string();
  return result;
}

std::vector<fs::path> ResultsBeside(const fs::path& target) {
  std::vector<fs::path> found;
  const std::string prefix = target.filename().string() + "_";
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".krs")) found.push_back(entry.path());
  }
  return found;
}

TEST(SilentMode, RunsOnceSavesBesideTheTargetAndExitsWithZero) {
  // A folder of its own, so that only this run's results are there.
  const fs::path dir = fs::temp_directory_path() / "quarvel_silent";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path target = dir / "busy_target.exe";
  fs::copy_file(Widen(kTargets + "\\busy_target.exe"), target);
  fs::copy_file(Widen(kTargets + "\\busy_target.map"), dir / "busy_target.map");

  const TProcessResult run = RunQuarvel("-SILENT \"" + target.string() + "\" 800", 120000);
  ASSERT_TRUE(run.Finished) << "quarvel.exe did not end";
  EXPECT_EQ(run.ExitCode, 0u) << run.StdErr;
  const std::vector<fs::path> results = ResultsBeside(target);
  ASSERT_EQ(results.size(), 1u) << run.StdErr;
  EXPECT_TRUE(std::regex_match(results[0].filename().string(),
                               std::regex(R"(busy_target\.exe_\d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d\.krs)")))
      << results[0];
  EXPECT_GT(fs::file_size(results[0]), 100u);
  fs::remove_all(dir);
}

// Debug information that cannot be read is said, as quarvel-cli says it, and the run is kept.
TEST(SilentMode, DebugInformationThatCannotBeReadIsReportedAndTheRunKept) {
  const fs::path dir = fs::temp_directory_path() / "quarvel_silent_damaged";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path target = dir / "busy_target.exe";
  fs::copy_file(Widen(kTargets + "\\busy_target.exe"), target);
  std::ofstream(dir / "busy_target.zjdbg", std::ios::binary) << "not compressed debug information at all";

  const TProcessResult run = RunQuarvel("-silent \"" + target.string() + "\" 300", 120000);
  ASSERT_TRUE(run.Finished) << "a silent run waited for a person";
  EXPECT_EQ(run.ExitCode, 0u) << run.StdErr;
  const size_t said = run.StdErr.find(kInfoFailureMessage);
  ASSERT_NE(said, std::string::npos) << run.StdErr;
  EXPECT_NE(run.StdErr.find("busy_target.exe: DeCompressString", said), std::string::npos) << run.StdErr;
  EXPECT_EQ(ResultsBeside(target).size(), 1u) << run.StdErr;
  fs::remove_all(dir);
}

TEST(SilentMode, AMissingTargetExitsNonZeroWithItsMessageAndNoWindow) {
  const TProcessResult run = RunQuarvel("-silent C:\\no\\such\\program.exe", 60000);
  ASSERT_TRUE(run.Finished) << "a silent run waited for a person";
  EXPECT_NE(run.ExitCode, 0u);
  EXPECT_NE(run.StdErr.find(kApplicationMissingMessage), std::string::npos) << run.StdErr;
  // A project argument that is neither an executable nor a results file.
  const TProcessResult unknown = RunQuarvel("-silent C:\\nothing.txt", 60000);
  ASSERT_TRUE(unknown.Finished);
  EXPECT_EQ(unknown.ExitCode, 2u);
  EXPECT_NE(unknown.StdErr.find(kCouldNotLoadMessage), std::string::npos) << unknown.StdErr;
}

// A program the system cannot start (its DLL is missing) profiled nothing: silent mode fails with
// the reason and saves no results.
TEST(SilentMode, ATargetThatNeverRanExitsWithOneAndTheReason) {
  const fs::path target = Widen(kTargets + "\\missing_dll_target.exe");
  const TProcessResult run = RunQuarvel("-silent \"" + target.string() + "\"", 120000);
  ASSERT_TRUE(run.Finished) << "a silent run waited for a person";
  EXPECT_EQ(run.ExitCode, 1u) << run.StdErr;
  EXPECT_NE(run.StdErr.find("The application could not be started: a DLL it needs was not found (status C0000135)"),
            std::string::npos)
      << run.StdErr;
  EXPECT_TRUE(ResultsBeside(target).empty());
}

// A bad "ErrorLogPath" stops nobody in silent mode: its message goes to standard error, the run
// goes on, and the program's start and end are logged to the default file.
TEST(SilentMode, ABadLogFolderSettingGoesToStandardErrorAndTheRunGoesOn) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ostrabel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const std::wstring value = L"c:\\no\\such\\folder";
  RegSetValueExW(key, L"ErrorLogPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  const TProcessResult run = RunQuarvel("-silent C:\\nothing.txt", 60000);
  RegDeleteValueW(key, L"ErrorLogPath");
  RegCloseKey(key);
  ASSERT_TRUE(run.Finished) << "a silent run waited for a person";
  EXPECT_EQ(run.ExitCode, 2u) << run.StdErr;
  EXPECT_NE(run.StdErr.find("valeur chaine ErrorLogPath : c:\\no\\such\\folder\\"), std::string::npos) << run.StdErr;
  EXPECT_NE(run.StdErr.find(kCouldNotLoadMessage), std::string::npos) << run.StdErr;
  const std::string log = FileExists("c:\\error.log") ? ReadFileBytes("c:\\error.log") : std::string();
  const size_t start = log.rfind("quarvel.exe - APP - Application Startup - ");
  ASSERT_NE(start, std::string::npos) << log;
  EXPECT_NE(log.find("quarvel.exe - APP - Application Shutdown - ", start), std::string::npos) << log;
}

}  // namespace
}  // namespace quarvel::ui
