/*
 * Runs the main window of the profiler. It builds actions from the command table, then the menus,
 * the tool bar (with the depth and filter lists), the status bar and the Project page. It loads
 * and saves projects, results and preferences, and keeps the recent project list in its menus. A
 * run is synchronous: RunSession blocks in the run controller while messages still pass through
 * FilterMessage, then turns the outcome into a results page. Shared state drives the commands:
 * commandState_ feeds ApplyCommandState, which enables each action by its rule; running_ is
 * non-null only during a run; locator_ is rebuilt lazily from the search paths. The constructor's
 * order matters, because menus and tool bar look actions up by name and Action throws on a missing
 * one.
 */
#include "ui/main_form.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "base/exceptions.h"
#include "base/files.h"
#include "base/locale.h"
#include "base/program_file.h"
#include "base/strings.h"
#include "debuginfo/compile_map.h"
#include "debuginfo/debug_info.h"
#include "engine/process_list.h"
#include "engine/results_file.h"
#include "engine/session_host_win.h"
#include "engine/session_texts.h"
#include "services/crash_handler_win.h"
#include "ui/controls/message_dialogs.h"
#include "ui/dialogs/attach_dialog.h"
#include "ui/dialogs/calculator_dialog.h"
#include "ui/dialogs/paths_dialog.h"
#include "ui/model/command_table.h"
#include "ui/preferences_win.h"
#include "ui/registry_win.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/image_list.h"

namespace quarvel::ui {

namespace {

// The callback message of the tray icon, handled in WndProc by TrayNotify.
constexpr UINT kTrayMessage = WM_APP + 1;
// Milliseconds the profiler waits for events and between pumps of messages while a run is on.
constexpr uint32_t kRunEventWaitMs = 10;
constexpr UINT_PTR kClockTimer = 1;  // TITime
constexpr UINT kTrayIconId = 1;

// Design sizes at 96 DPI.
constexpr int kClientWidth = 587;
constexpr int kClientHeight = 642;  // room for the "my code" patterns below the groups
constexpr int kMargin = 8;
constexpr int kBrowseWidth = 24;

// The local time in the user's long time format.
std::string LongTimeText() {
  // A 128-character buffer; if formatting fails, the text is empty and a results page caption ends
  // in " - ".
  wchar_t text[128] = {};
  if (!GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, text, 128)) return {};
  return Narrow(text);
}

// "hh:nn:ss - dd/mm/yyyy" with the user's separators.
std::string ClockText() {
  // Hour, minute, second, day and month are zero-padded to two digits and the year to four:
  // 9:05:03 gives "09:05:03".
  SYSTEMTIME t;
  GetLocalTime(&t);
  const TLocaleSeparators s = UserLocaleSeparators();
  return Format("%02d%s%02d%s%02d - %02d%s%02d%s%04d", t.wHour, s.Time.c_str(), t.wMinute, s.Time.c_str(), t.wSecond,
                t.wDay, s.Date.c_str(), t.wMonth, s.Date.c_str(), t.wYear);
}

// Tools commands report through the window's dialogs and refresh the debug information hint.
class TWindowCompileMessages : public TCompileMapMessages {
 public:
  // Adapts three callbacks to the compile-messages interface, so that CompileMap can route the
  // compiler's errors, information and hint refreshes to the window.
  TWindowCompileMessages(std::function<void(const std::string&)> error, std::function<void(const std::string&)> info,
                         std::function<void()> refresh)
      : error_(std::move(error)), info_(std::move(info)), refresh_(std::move(refresh)) {}
  void Error(const std::string& text) override { error_(text); }
  void Information(const std::string& text) override { info_(text); }
  void RefreshHint() override { refresh_(); }

 private:
  std::function<void(const std::string&)> error_, info_;
  std::function<void()> refresh_;
};

}  // namespace

// --- creation ---

TMainForm::TMainForm() : TWindow("MainForm") {
  // The fonts and the brush live as long as the window; the destructor deletes them after the
  // window is destroyed.
  font_ = CreatePointFont(L"Arial", 8);
  boldFont_ = CreatePointFont(L"Arial", 8, true);
  infoBrush_ = CreateSolidBrush(GetSysColor(COLOR_INFOBK));

  // The help file is the program's own name with ".chm".
  helpFile_ = ChangeFileExt(ProgramPath(), ".chm");

  // The client size is scaled from its 96-DPI design size, then grown to the full window size with
  // AdjustWindowRectEx (TRUE because the window has a menu). The window is centred on the screen.
  RECT r = {0, 0, ScalePx(kClientWidth), ScalePx(kClientHeight)};
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  AdjustWindowRectEx(&r, style, TRUE, 0);
  TCreateArgs args;
  args.Caption = "Quarvel";
  args.Style = style;
  args.Width = r.right - r.left;
  args.Height = r.bottom - r.top;
  args.X = (GetSystemMetrics(SM_CXSCREEN) - args.Width) / 2;
  args.Y = (GetSystemMetrics(SM_CYSCREEN) - args.Height) / 2;
  Create(args);
  // The same icon serves both sizes. If it cannot be loaded, ShowTray falls back to the system's
  // application icon.
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  if (icon) {
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  DragAcceptFiles(Handle(), TRUE);
  // Every message goes through PreTranslate first, for shortcuts and for keyboard navigation on
  // the Project page.
  SetMessageFilter([this](MSG& msg) { return PreTranslate(msg); });

  // One shared tool tip window, handed to the Project page when it is created.
  toolTips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0,
                              0, Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, ScalePx(480));

  // Actions come first because the menus and the tool bar find them by name. The menus come before
  // the tool bar, whose drop-down is the recent menu, and before the pages, whose tab menu they
  // create.
  CreateActions();
  CreateMenus();
  CreateToolBar();
  CreateStatusBar();

  pages_ = std::make_unique<TXPageGroup>("PageControl");
  pages_->Images = &ProgramImages();
  pages_->Create(Handle(), 0, 0, 100, 100);
  pages_->TabPopupMenu = tabMenu_.get();
  // The page colours: the button face, lightened at the top.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  pages_->SetPageColors(ChangeLightness(face, 0.1), face);
  // The Project page is page 0. Closing a tab and CloseAllResults both leave it open.
  projectPage_ = &pages_->AddPage("Project", "TSProject");
  projectPage_->FillStyle = TXPageFillStyle::pfsNone;
  pages_->OnChange = [this](TXPageGroup&) { PageChanged(); };
  pages_->OnResize = [this](TWindow&) { LayoutProjectPage(); };
  CreateProjectPage();

  // Minimum sizes: the page down to the affinity panel, the window around it.
  const int pageMinWidth = ScalePx(579 + kMargin);
  const int pageMinHeight = ScalePx(531 + 16);
  minTrackWidth_ = pageMinWidth + ScalePx(17);
  // The minimum height adds five tool bar heights to the page's minimum, room for the bars above
  // and below it.
  minTrackHeight_ = pageMinHeight + 5 * toolBar_->Height();

  // The status panels: 0 the clock, 1 the state, 2 the samples, 3 the banner or the run's
  // progress.
  SetStatus(3, kProductBanner);
  SetStatus(1, "Design");
  SetStatus(2, "---");
  // PageChanged needs pages_ and toolBar_, which both exist from here on.
  pages_->SetActivePageIndex(0);
  PageChanged();
  ProcessChanged();
  RefreshClock();
  // Each second WM_TIMER refreshes the clock panel.
  SetTimer(Handle(), kClockTimer, 1000, nullptr);

  // Affinity: the processors of the machine; one processor counts as none.
  DWORD_PTR processMask = 0, systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) systemMask = 0;
  // A system mask of 1 means a single processor. A failed query also leaves 0, so the project sees
  // no choice of affinity; a mask such as 0xF for four processors is passed on unchanged.
  if (systemMask == 1) systemMask = 0;
  project_.SetMachine(systemMask, CpuUsageGatesAvailable());
  Layout();
}

// The message filter goes first, so that no message reaches PreTranslate while the window is taken
// apart. closing_ tells WritePreferences the program is ending. A second SavePreferences after
// WM_CLOSE writes nothing, because the first one cleared preferencesRestored_.
TMainForm::~TMainForm() {
  SetMessageFilter(nullptr);
  closing_ = true;
  if (Handle()) SavePreferences();
  SaveRecent();
  if (Handle()) {
    KillTimer(Handle(), kClockTimer);
    ShowTray(false);
    SetMenu(Handle(), nullptr);
  }
  // Pages (and the results they own) go before the actions their menus point at.
  pages_.reset();
  // The window is destroyed before the GDI objects its controls may still have selected.
  Destroy();
  if (font_) DeleteObject(font_);
  if (boldFont_) DeleteObject(boldFont_);
  if (infoBrush_) DeleteObject(infoBrush_);
}

void TMainForm::CreateActions() {
  actions_.Images = &ProgramImages();
  auto add = [this](std::string_view name, std::string_view category, std::string_view caption, TShortCut key,
                    int image, std::function<void()> run) -> TAction& {
    TAction& a = actions_.Add(std::string(name), std::string(category), std::string(caption), key, image);
    // An exception must not travel through the system's frames of the message dispatch. A failure
    // the user can act on (a damaged file, a file the system refused) is reported and the program
    // goes on; anything else is a bug, which ends in the crash report and the end of the program.
    // Without the crash report (inside the development environment, or a window made by the tests)
    // the command reports a bug too and the program goes on.
    a.OnExecute = [this, run = std::move(run)](TAction&) {
      try {
        run();
      } catch (const Exception& e) {
        if (!IsUserFailure(e) && ApplicationServicesStarted()) HandleUnhandledException(std::current_exception());
        ShowError(e.Message());
      } catch (const std::exception& e) {
        if (ApplicationServicesStarted()) HandleUnhandledException(std::current_exception());
        ShowError(e.what());
      } catch (...) {
        // An exception of unknown type has no text to show: after the crash report, when that
        // service runs, it is rethrown.
        if (ApplicationServicesStarted()) HandleUnhandledException(std::current_exception());
        throw;
      }
    };
    return a;
  };
  // Each toggle flips its own action's check mark; name is a string literal from the table below,
  // so capturing the pointer is enough.
  auto toggle = [this](const char* name) { return [this, name] { Action(name).SetChecked(!Action(name).Checked()); }; };
  // Edit commands send their message to the edit whose context menu opened last (set by
  // StandardPopup), and do nothing when that edit's window is gone.
  auto onEdit = [this](UINT message) {
    return [this, message] {
      if (popupEdit_ && popupEdit_->Handle()) SendMessageW(popupEdit_->Handle(), message, 0, 0);
    };
  };
  // Handlers by command name. Every row of the command table needs one, or the constructor throws;
  // a handler without a row is never bound to an action.
  const std::unordered_map<std::string_view, std::function<void()>> handlers = {
      {"ACLoadProject", [this] { LoadProjectCommand(); }},
      {"ACSaveProject", [this] { SaveProjectCommand(); }},
      {"ACLoadResults", [this] { LoadResults(); }},
      {"ACSaveResults", [this] { SaveResults(); }},
      {"ACExportResults", [this] { ExportResults(); }},
      {"ACCompareResults", [this] { CompareResults(); }},
      {"ACExit", [this] { PostMessageW(Handle(), WM_CLOSE, 0, 0); }},
      {"ACAbout", [this] { MessageInformation(AboutText()); }},
      {"ACHelp", [this] { OpenHelp(); }},
      {"ACStart", [this] { ExecuteStart(); }},
      {"ACAttach", [this] { AttachCommand(); }},
      {"ACPause",
       [this] {
         // Pause works only during a run, and the check mark mirrors the profiler's paused state
         // after the toggle.
         if (!running_) return;
         running_->SetPaused(!running_->Paused());
         Action("ACPause").SetChecked(running_->Paused());
       }},
      {"ACStop",
       [this] {
         if (running_) running_->Stop();
       }},
      {"ACCloseResultsTab",
       [this] {
         // A missing active page or the Project page is never closed.
         TXPage* page = pages_->ActivePage();
         if (page && page != projectPage_) pages_->DeletePage(*page);
       }},
      {"ACCloseAllResults", [this] { CloseAllResults(); }},
      {"ACMergeResults", [this] { MergeResults(); }},
      {"ACShowBars",
       [this] {
         // The three display toggles flip their check mark, then let the active page redraw; pages
         // read the marks through ShowBars, ShowSource and ShowCallers.
         Action("ACShowBars").SetChecked(!Action("ACShowBars").Checked());
         if (TPageContent* page = ActiveContent()) page->DisplayChanged();
       }},
      {"ACShowSource",
       [this] {
         Action("ACShowSource").SetChecked(!Action("ACShowSource").Checked());
         if (TPageContent* page = ActiveContent()) page->DisplayChanged();
       }},
      {"ACShowCallers",
       [this] {
         Action("ACShowCallers").SetChecked(!Action("ACShowCallers").Checked());
         if (TPageContent* page = ActiveContent()) page->DisplayChanged();
       }},
      {"ACGlobalCustomPaths", [this] { EditPaths(true); }},
      {"ACAutominimizeWhenProfiling", toggle("ACAutominimizeWhenProfiling")},
      {"ACKeepOnlyOneResult", toggle("ACKeepOnlyOneResult")},
      {"ACCompileMapToZJDBG", [this] { CompileMap(true, false); }},
      {"ACCompileEmbedMapAsZJDBG", [this] { CompileMap(true, true); }},
      {"ACCompileMapToJDBG", [this] { CompileMap(false, false); }},
      {"ACCompileEmbedMapAsJDBG", [this] { CompileMap(false, true); }},
      {"ACCalculator", [this] { ShowCalculator(Handle()); }},
      {"ACStdUndo", onEdit(WM_UNDO)},
      {"ACStdCut", onEdit(WM_CUT)},
      {"ACStdCopy", onEdit(WM_COPY)},
      {"ACStdPaste", onEdit(WM_PASTE)},
  };
  // One action per table row, in table order, with its initial check mark from the table.
  for (const TCommandRow& row : CommandTable()) {
    const auto handler = handlers.find(row.Name);
    if (handler == handlers.end()) throw EAssertionFailed("no handler of command " + std::string(row.Name));
    TAction& action = add(row.Name, row.Category, row.Caption, {row.Key.Key, row.Key.Ctrl, row.Key.Shift, row.Key.Alt},
                          row.Image, handler->second);
    action.SetChecked(row.Checked);
  }
  // Enabling happens once every action exists, because ApplyCommandState looks up each row's
  // action.
  ApplyCommandState();
  // Tool tips of the tool bar: the caption with the shortcut.
  for (const auto& a : actions_.Actions()) {
    std::string hint = a->Caption();
    // A caption such as "Load Project..." loses its dots and gains its shortcut's text in
    // brackets. A caption of exactly "..." is kept as it is, since only longer captions are cut.
    if (hint.size() > 3 && hint.ends_with("...")) hint.resize(hint.size() - 3);
    if (a->ShortCut().Key) hint += " (" + ShortCutToText(a->ShortCut()) + ")";
    a->SetHint(hint);
  }
}

void TMainForm::CreateMenus() {
  mainMenu_ = std::make_unique<TMenu>(false, "MainMenu");
  // The File menu starts empty; RecentChanged fills it now and whenever the recent list changes.
  fileMenu_ = &mainMenu_->AddSubMenu("&File", "MIFile");  // filled by RecentChanged
  AddCommands(mainMenu_->AddSubMenu("&Profiler", "MIProfiler"), TCommandMenu::Profiler);
  AddCommands(mainMenu_->AddSubMenu("&Options", "MIOptions"), TCommandMenu::Options);
  AddCommands(mainMenu_->AddSubMenu("&Tools", "MITools"), TCommandMenu::Tools);
  AddCommands(mainMenu_->AddSubMenu("&?", "MIHelp"), TCommandMenu::Help);
  SetMenu(Handle(), mainMenu_->Handle());

  tabMenu_ = std::make_unique<TMenu>(true, "PMTabs");
  // The callback runs after group 0's commands and before the next separator, so the Profiling
  // Results submenu sits at the end of the first group; PageChanged enables it.
  AddCommands(*tabMenu_, TCommandMenu::Tabs, [this](int group) {
    if (group == 0) profilingResultsMenu_ = &tabMenu_->AddSubMenu("Profiling Results", "MIProfilingResults");
  });
  tabMenu_->OnPopup = [this](TMenu& menu) { TabPopup(menu); };

  trayMenu_ = std::make_unique<TMenu>(true, "PMTray");
  AddCommands(*trayMenu_, TCommandMenu::Tray);

  standardMenu_ = std::make_unique<TMenu>(true, "PMStandard");
  AddCommands(*standardMenu_, TCommandMenu::Edit);

  // The recent projects' drop-down menu of the load button.
  recentMenu_ = std::make_unique<TMenu>(true, "PMRecent");
  // The recent projects, kept in the registry.
  recent_.Assign(ReadRecentProjects());
  RecentChanged();
}

// The File menu and the tool bar's drop-down are rebuilt from scratch. recentSubMenu_ is cleared
// first because Clear removes the submenu it pointed to, and AddRecentProjects makes a new one.
void TMainForm::RecentChanged() {
  fileMenu_->Clear();
  recentSubMenu_ = nullptr;
  recentMenu_->Clear();
  AddCommands(*fileMenu_, TCommandMenu::File, [this](int group) {
    if (group == 0) AddRecentProjects();
  });
  if (Handle()) DrawMenuBar(Handle());
}

// Each recent project appears twice, in the File submenu and in the load button's drop-down, with
// the same caption and command. Opening one is ignored while a run is on. An empty list adds
// nothing, not even the separator.
void TMainForm::AddRecentProjects() {
  if (!recent_.Empty()) {
    fileMenu_->AddSeparator();
    // Captions in the menu font, the folders shortened to fit.
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    HFONT menuFont = CreateFontIndirectW(&metrics.lfMenuFont);
    // A screen DC with the menu font selected, so that RecentProjectCaption measures widths as the
    // menu draws them. The old font is restored and the DC and font are released once the captions
    // are made.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, menuFont);
    auto width = [dc](std::string_view text) {
      const std::wstring wide = Widen(text);
      SIZE size = {};
      GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
      return static_cast<int>(size.cx);
    };
    recentSubMenu_ = &fileMenu_->AddSubMenu("Recent Projects", "MIRecentProjects");
    const std::vector<std::string> items = recent_.Items();
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string caption = RecentProjectCaption(i, items[i], width);
      // The file name is captured by value, so each menu item keeps opening its own file even
      // after the list changes.
      auto open = [this, file = items[i]] {
        if (!running_) LoadProject(file);
      };
      recentSubMenu_->AddItem(caption, open);
      recentMenu_->AddItem(caption, open);
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(menuFont);
    recentSubMenu_->AddSeparator();
    // Both list commands rebuild the menus at once, so their changes show immediately.
    recentSubMenu_->AddItem("&Clear MRU List", [this] {
      recent_.Clear();
      RecentChanged();
    });
    recentSubMenu_->AddItem("&Remove Obsolete", [this] {
      recent_.RemoveObsolete([](const std::string& f) { return FileExists(f); });
      RecentChanged();
    });
  }
}

// Collects the table's commands placed in menu `which`, grouped by group number in ascending order
// (the map sorts them), keeping table order inside a group. Between two groups, afterGroup gets
// the previous group's number, then a separator follows. For groups 0 and 2 this gives group 0's
// items, afterGroup(0), a separator, then group 2's items. afterGroup is never called after the
// last group.
void TMainForm::AddCommands(TMenu& menu, TCommandMenu which, const std::function<void(int group)>& afterGroup) {
  std::map<int, std::vector<TAction*>> groups;
  for (const TCommandRow& row : CommandTable())
    for (const TMenuPlace& place : row.Places)
      if (place.Menu == which) groups[place.Group].push_back(&Action(row.Name));
  for (auto group = groups.begin(); group != groups.end(); ++group) {
    if (group != groups.begin()) {
      if (afterGroup) afterGroup(std::prev(group)->first);
      menu.AddSeparator();
    }
    for (TAction* action : group->second) menu.AddAction(*action);
  }
}

// Call this after every change to commandState_: each action's enabled state is its rule evaluated
// against that state.
void TMainForm::ApplyCommandState() {
  for (const TCommandRow& row : CommandTable()) Action(row.Name).SetEnabled(CommandEnabled(row.Rule, commandState_));
}

void TMainForm::SaveRecent() { WriteRecentProjects(recent_.Items()); }

void TMainForm::CreateToolBar() {
  toolBar_ = std::make_unique<TToolBar>("ToolBar");
  toolBar_->Create(Handle(), &ProgramImages());
  toolBar_->DropDownMenu = recentMenu_.get();
  // Table rows with a tool bar group of 0 or more become buttons in table order. Groups must never
  // decrease, or Check fails, and a separator goes between groups: groups 0, 0, 1 give two
  // buttons, a separator, then one button.
  int lastGroup = -1;
  for (const TCommandRow& row : CommandTable()) {
    if (row.ToolBarGroup < 0) continue;
    Check(row.ToolBarGroup >= lastGroup, "tool bar groups out of order");
    if (lastGroup >= 0 && row.ToolBarGroup != lastGroup) toolBar_->AddSeparator();
    lastGroup = row.ToolBarGroup;
    toolBar_->AddAction(Action(row.Name), row.DropDown);
  }
  // A trailing separator; Layout places the two lists after it.
  toolBar_->AddSeparator();

  depthList_ = std::make_unique<TControl>("CBResultsDepth");
  depthList_->CreateControl(toolBar_->Handle(), WC_COMBOBOXW, "", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 0, 97,
                            200);
  // The items' order must match TResultsDepth's values: DepthChanged casts the index to a depth,
  // and ShowDepthAndFilterOf casts a depth back to an index.
  depthList_->SetItems({"Modules", "Units", "Procedures", "Lines"});
  depthList_->SetItemIndex(0);
  depthList_->OnChange = [this](TControl&) { DepthChanged(); };
  depthList_->SetOwner(this);
  filterList_ = std::make_unique<TControl>("CBResultsFilter");
  filterList_->CreateControl(toolBar_->Handle(), WC_COMBOBOXW, "", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 0,
                             144, 300);
  filterList_->OnChange = [this](TControl&) { FilterChanged(); };
  filterList_->SetOwner(this);
}

void TMainForm::CreateStatusBar() {
  statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0,
                               Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  // The status bar's hint: the samples and the profiler's CPU time.
  statusTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
                               0, 0, Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(statusTip_, TTM_SETMAXTIPWIDTH, 0, ScalePx(400));
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  // The tip is tied to the status bar window, and the tool tip subclasses it to see the mouse. Its
  // text stays empty until RefreshSamplesDisplay sets it.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = Handle();
  tool.uId = reinterpret_cast<UINT_PTR>(statusBar_);
  tool.lpszText = const_cast<wchar_t*>(L"");
  SendMessageW(statusTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TMainForm::CreateProjectPage() {
  // The callbacks are wired before Create, so the panel has them from the start.
  project_.OnProcessChanged = [this] { ProcessChanged(); };
  project_.OnBrowseProcess = [this] { BrowseProcess(); };
  project_.OnEditCustomPaths = [this] { EditPaths(false); };
  project_.OnEditPopup = [this](TControl& edit) { StandardPopup(edit); };
  project_.Create(*this, projectPage_->Handle(), {font_, boldFont_, infoBrush_, toolTips_, standardMenu_.get()});
}

// --- layout ---

void TMainForm::Layout() {
  // Layout does nothing until the window and the tool bar exist.
  if (!Handle() || !toolBar_) return;
  RECT client = ClientRect();
  // The bars size themselves first, so their heights can be read after.
  SendMessageW(toolBar_->Handle(), TB_AUTOSIZE, 0, 0);
  SendMessageW(statusBar_, WM_SIZE, 0, 0);
  const int toolHeight = toolBar_->Height();
  RECT status = {};
  GetWindowRect(statusBar_, &status);
  const int statusHeight = status.bottom - status.top;
  const int width = client.right;
  // Right edges of the panels: 120, 240 and 340 pixels scaled, with the last one reaching the
  // window's edge.
  int parts[4] = {ScalePx(120), ScalePx(240), ScalePx(340), -1};
  SendMessageW(statusBar_, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(parts));
  // Clearing statusShown_ makes SetStatus send every panel's text again after the parts were
  // reset, even when the text is unchanged.
  statusShown_ = {};
  for (int i = 0; i < 4; ++i) SetStatus(i, statusTexts_[static_cast<size_t>(i)]);

  // The depth and filter lists follow the last button; the filter stretches to the bar's end.
  const int count = static_cast<int>(SendMessageW(toolBar_->Handle(), TB_BUTTONCOUNT, 0, 0));
  RECT last = {};
  // The last item is the separator added at the end of CreateToolBar; the depth list starts 2
  // pixels after it.
  SendMessageW(toolBar_->Handle(), TB_GETITEMRECT, static_cast<WPARAM>(count - 1), reinterpret_cast<LPARAM>(&last));
  RECT combo = {};
  GetWindowRect(depthList_->Handle(), &combo);
  const int comboHeight = combo.bottom - combo.top;
  const int top = std::max(0, (toolHeight - comboHeight) / 2);
  const int depthLeft = last.right + ScalePx(2);
  // The heights 200 and 300 include the drop-down part of each combo box.
  SetWindowPos(depthList_->Handle(), nullptr, depthLeft, top, ScalePx(97), ScalePx(200), SWP_NOZORDER | SWP_NOACTIVATE);
  const int filterLeft = depthLeft + ScalePx(97) + ScalePx(4);  // TBSmallSpacer
  // The filter takes the rest of the bar but never less than 144 pixels: at scale 1, a width of
  // 800 with the filter at 500 gives 296.
  SetWindowPos(filterList_->Handle(), nullptr, filterLeft, top, std::max(ScalePx(144), width - filterLeft - ScalePx(4)),
               ScalePx(300), SWP_NOZORDER | SWP_NOACTIVATE);

  // The pages fill the space between the tool bar and the status bar, and the height is never
  // negative.
  pages_->SetBounds(0, toolHeight, width, std::max<int>(0, client.bottom - toolHeight - statusHeight));
  LayoutProjectPage();
}

void TMainForm::LayoutProjectPage() {
  if (!projectPage_) return;
  const RECT page = projectPage_->ClientRect();
  project_.Layout(page.right, page.bottom);
  // Shown lets the active results page fit itself to the new size.
  if (TPageContent* page = ActiveContent()) page->Shown();
}

// --- lookups ---

TAction& TMainForm::Action(std::string_view name) const {
  // The three lookups throw EAssertionFailed for an unknown name; inside a command that counts as
  // a bug, not as a user failure.
  TAction* action = actions_.Find(name);
  if (!action) throw EAssertionFailed("no action " + std::string(name));
  return *action;
}

TControl& TMainForm::Control(std::string_view name) const {
  TControl* control = dynamic_cast<TControl*>(FindComponent(name));
  if (!control) throw EAssertionFailed("no control " + std::string(name));
  return *control;
}

TSpinEdit& TMainForm::Spin(std::string_view name) const {
  TSpinEdit* spin = dynamic_cast<TSpinEdit*>(FindComponent(name));
  if (!spin) throw EAssertionFailed("no spin edit " + std::string(name));
  return *spin;
}

// panel must be 0 to 3.
std::string TMainForm::StatusText(int panel) const { return statusTexts_[static_cast<size_t>(panel)]; }

TPageContent* TMainForm::ActiveContent() const { return ContentOf(pages_->ActivePage()); }

bool TMainForm::ShowBars() const { return Action("ACShowBars").Checked(); }
bool TMainForm::ShowSource() const { return Action("ACShowSource").Checked(); }
bool TMainForm::ShowCallers() const { return Action("ACShowCallers").Checked(); }
TImageList* TMainForm::Images() const { return &ProgramImages(); }

TUserCode TMainForm::UserCode(const TProfilingData& results) const {
  TUserCode code;
  code.AddPatterns(project_.EDMyCodeUnits->Text());
  // The units whose source files are found in the search paths are the user's.
  if (!locator_) const_cast<TMainForm*>(this)->RebuildSearchPaths(false);
  code.SetUnitsWithSource(
      UnitsWithSource(results, [this](const std::string& source) { return !locator_->FindSource(source).empty(); }));
  return code;
}

std::string TMainForm::FindSourceFile(const std::string& sourceName) const {
  // The unknown-name marker is never searched for.
  if (sourceName == kUnknownName) return {};
  if (!locator_) const_cast<TMainForm*>(this)->RebuildSearchPaths(false);
  return locator_->FindSource(sourceName);
}

// --- messages ---

void TMainForm::ShowError(const std::string& text) {
  // In silent mode messages go only to SilentReport when it is set, and are dropped otherwise.
  // Confirm always answers no in silent mode, so a merge of files with the same name is declined.
  if (silent_) {
    if (SilentReport) SilentReport(text);
    return;
  }
  MessageError(text);
}

void TMainForm::ShowInformation(const std::string& text) {
  if (silent_) {
    if (SilentReport) SilentReport(text);
    return;
  }
  MessageInformation(text);
}

bool TMainForm::Confirm(const std::string& text) { return !silent_ && MessageConfirm(text); }

// --- the Project page ---

TSessionSettings TMainForm::SessionSettings() const {
  return ProjectSessionSettings(ProjectValues(), project_.CBProcessCPUUsage->Enabled());
}

TProjectValues TMainForm::ProjectValues() const {
  TProjectValues values = project_.Values();
  // The version is not shown in the panel: it is kept from the loaded project and written back
  // with the values.
  values.Version = projectVersion_;
  return values;
}

void TMainForm::SetProjectValues(const TProjectValues& values) { project_.SetValues(values); }

// A missing file gets the generic could-not-load message. A user failure is reported with the
// file's name, and any other exception propagates. On success the file becomes current, the
// locator is dropped so the next lookup uses the new paths, and the Project page is shown.
bool TMainForm::LoadProject(const std::string& fileName) {
  if (!FileExists(fileName)) {
    ShowError(kCouldNotLoadMessage);
    return false;
  }
  TProjectValues values;
  try {
    values = LoadProjectFile(fileName, ProjectValues());
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    ShowError(ExtractFileName(fileName) + ":\r\n" + e.Message());
    return false;
  }
  BecomeCurrentProject(fileName);
  SetProjectValues(values);
  projectVersion_ = values.Version;
  locator_.reset();
  pages_->SetActivePage(projectPage_);
  PageChanged();
  return true;
}

bool TMainForm::SaveProject(const std::string& fileName) {
  try {
    SaveProjectFile(fileName, ProjectValues());
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    ShowError(ExtractFileName(fileName) + ":\r\n" + e.Message());
    return false;
  }
  BecomeCurrentProject(fileName);
  return true;
}

// The caption and the recent list follow the file, and the menus are rebuilt with it first.
void TMainForm::BecomeCurrentProject(const std::string& fileName) {
  projectFile_ = fileName;
  SetText("Quarvel - " + ExtractFileName(fileName));
  recent_.Add(fileName);
  RecentChanged();
}

namespace {
constexpr char kProjectFilter[] = "Quarvel Project (*.kpj)|*.kpj|All Files (*.*)|*.*";
}  // namespace

void TMainForm::LoadProjectCommand() {
  const std::vector<std::string> files = OpenFileDialog(Handle(), kProjectFilter, projectFile_, "", false);
  if (!files.empty()) LoadProject(files.front());
}

void TMainForm::SaveProjectCommand() {
  // The proposed name comes from the current project file or from the process's name.
  const std::string name = SaveFileDialog(Handle(), kProjectFilter, "kpj",
                                          ProposedProjectFileName(projectFile_, project_.FEProcess->Text()));
  if (!name.empty()) SaveProject(name);
}

// Search paths come from the Project page's controls and the global paths, reading the registry
// under the current user and the local machine. The locator is rebuilt over the new folders.
void TMainForm::RebuildSearchPaths(bool leaveOutApplicationTree) {
  TSearchPathSettings settings;
  settings.ApplicationFileName = project_.FEProcess->Text();
  settings.IncludeAppPath = project_.CBIncludeAppPath->Checked();
  settings.UsePathsIndex = project_.CBUsePaths->ItemIndex();
  settings.CustomPaths = project_.EDCustomPaths->Text();
  settings.GlobalPaths = globalPaths_;
  const TWinRegistryReader registry(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE);
  searchPaths_ =
      quarvel::RebuildSearchPaths(settings, leaveOutApplicationTree, registry, ProcessEnvironment(), RealFileSystem());
  locator_ = std::make_unique<TSourceLocator>(searchPaths_.Folders, RealFileSystem());
}

void TMainForm::EditPaths(bool global) {
  // The macros the dialog checks folders with; the application's tree is not needed for that.
  RebuildSearchPaths(true);
  // The locator was built without the application's tree, so it is dropped; the next lookup
  // rebuilds it with the full paths.
  locator_.reset();
  if (global) {
    std::string text = globalPaths_;
    if (EditSearchPaths(Handle(), kPathsDialogTitle, text, searchPaths_.Macros)) globalPaths_ = text;
  } else {
    std::string text = project_.EDCustomPaths->Text();
    if (EditSearchPaths(Handle(), kPathsDialogTitle, text, searchPaths_.Macros)) project_.EDCustomPaths->SetText(text);
  }
}

// The hint shows the executable's debug information status or, for a user failure, its reason;
// other exceptions propagate.
void TMainForm::ProcessChanged() {
  std::string status;
  try {
    status = DebugInfoStatus(project_.FEProcess->Text());
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    status = e.Message();  // an image that cannot be read: its reason in the hint
  }
  project_.SetHint(" " + status);
  project_.SetProgramKind(ProgramKindText(project_.FEProcess->Text()));
}

void TMainForm::BrowseProcess() {
  const std::vector<std::string> files =
      OpenFileDialog(Handle(), "Executables (*.exe)|*.exe", project_.FEProcess->Text(), "", false);
  if (!files.empty()) project_.FEProcess->SetText(files.front());
}

void TMainForm::StandardPopup(TControl& edit) {
  // The edit is remembered for the edit commands. Their state comes from the edit's selection, the
  // clipboard's text and the edit's undo buffer.
  popupEdit_ = &edit;
  DWORD start = 0, end = 0;
  SendMessageW(edit.Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // EM_GETSEL gives the start and end of the selection; a non-empty selection has end after start.
  commandState_.EditSelection = end > start;
  commandState_.EditPaste = IsClipboardFormatAvailable(CF_UNICODETEXT) != 0;
  commandState_.EditUndo = SendMessageW(edit.Handle(), EM_CANUNDO, 0, 0) != 0;
  ApplyCommandState();
}

// --- status bar ---

void TMainForm::SetStatus(int panel, const std::string& text) {
  // The progress handler runs on every tick of a run: an unchanged panel is not painted again.
  const bool centred = panel <= 2 || running_ || (panel == 3 && Action("ACStop").Enabled());
  if (statusTexts_[static_cast<size_t>(panel)] == text && statusCentred_[static_cast<size_t>(panel)] == centred &&
      statusShown_[static_cast<size_t>(panel)])
    return;
  statusTexts_[static_cast<size_t>(panel)] = text;
  statusCentred_[static_cast<size_t>(panel)] = centred;
  // A text set before the status bar exists is kept and shown by Layout.
  statusShown_[static_cast<size_t>(panel)] = statusBar_ != nullptr;
  if (!statusBar_) return;
  // A leading tab centres the text, two right-justify it.
  std::string shown = text;
  if (centred)
    shown = "\t" + text;
  else if (panel == 3)
    shown = "\t\t" + text;
  // The temporary wide string lives until the end of this statement, so its pointer is valid for
  // the whole SendMessageW call.
  SendMessageW(statusBar_, SB_SETTEXTW, static_cast<WPARAM>(panel), reinterpret_cast<LPARAM>(Widen(shown).c_str()));
}

void TMainForm::RefreshClock() { SetStatus(0, ClockText()); }

// Thread times count in 100-nanosecond units: a kernel plus user total of 25,000,000 gives 2500
// ms. A failed query gives 0.
int TMainForm::ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto value = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<int>((value(kernel) + value(user)) / 10000);
}

void TMainForm::RefreshSamplesDisplay() {
  // During a run the count is live; afterwards, the count saved when the run ended.
  const int32_t n = running_ ? running_->TotalProfilingSamples : lastSamples_;
  SetStatus(2, SamplesDisplayText(n, UserLocaleSeparators().Decimal));
  // While sampling, profilerCpuMs_ holds the start value set by OnSamplingStarted, so the CPU time
  // is the difference. Otherwise it already holds the difference computed by OnSamplingStopped.
  const int cpu = running_ && running_->TimerId > 0 ? ThreadCpuMs() - profilerCpuMs_ : profilerCpuMs_;
  statusHint_ = Format("%d  samples collected\r\n%d ms CPU time used by profiler", n, cpu);
  if (statusTip_) {
    std::wstring wide = Widen(statusHint_);
    TOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.hwnd = Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(statusBar_);
    tool.lpszText = wide.data();
    SendMessageW(statusTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// --- the run ---

void TMainForm::SetRunning(bool running) {
  // The Project panel is disabled during a run, and the tray tip is cut to kTrayTipLength
  // characters. The window hides in silent mode, or during a run when autominimize is checked.
  commandState_.Running = running;
  ApplyCommandState();
  Action("ACPause").SetChecked(running_ && running_->Paused());
  EnableWindow(project_.Panel().Handle(), running ? FALSE : TRUE);
  trayTip_ = "Profiling " + ExtractFileName(project_.FEProcess->Text());
  if (trayTip_.size() > kTrayTipLength) trayTip_.resize(kTrayTipLength);
  ShowTray(running);
  HideToTray(silent_ || (running && Action("ACAutominimizeWhenProfiling").Checked()));
  // The same text is set again so SetStatus re-evaluates panel 3's alignment for the new running
  // state.
  SetStatus(3, statusTexts_[3]);
}

void TMainForm::ShowTray(bool show) {
  if (!Handle()) return;
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof(data);
  data.hWnd = Handle();
  data.uID = kTrayIconId;
  // The icon is deleted only if it was added; the first show adds it and later shows modify it.
  if (!show) {
    if (trayShown_) Shell_NotifyIconW(NIM_DELETE, &data);
    trayShown_ = false;
    return;
  }
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = reinterpret_cast<HICON>(SendMessageW(Handle(), WM_GETICON, ICON_SMALL, 0));
  if (!data.hIcon) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  const std::wstring tip = Widen(trayTip_);
  // lstrcpynW truncates the tip to the structure's buffer, ending in a terminator.
  lstrcpynW(data.szTip, tip.c_str(), static_cast<int>(std::size(data.szTip)));
  Shell_NotifyIconW(trayShown_ ? NIM_MODIFY : NIM_ADD, &data);
  trayShown_ = true;
}

void TMainForm::HideToTray(bool hide) {
  hiddenToTray_ = hide;
  if (hide) {
    ShowWindow(Handle(), SW_HIDE);
  } else if (!silent_ && shownOnce_) {
    ShowWindow(Handle(), IsIconic(Handle()) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(Handle());
  }
}

void TMainForm::TrayNotify(LPARAM event) {
  if (event == WM_LBUTTONUP) {
    // A left click toggles between hidden and shown.
    HideToTray(!hiddenToTray_);
  } else if (event == WM_RBUTTONUP) {
    POINT at;
    GetCursorPos(&at);
    // The window is brought to the foreground before the menu pops up, so the menu closes when the
    // user clicks elsewhere.
    SetForegroundWindow(Handle());
    trayMenu_->Popup(Handle(), at.x, at.y);
  }
}

void TMainForm::ExecuteStart() {
  const std::string target = project_.FEProcess->Text();
  // Start checks that an application is named and exists before any run state changes.
  if (target.empty()) {
    ShowError(kForgotApplicationMessage);
    return;
  }
  if (!FileExists(target)) {
    ShowError(kApplicationMissingMessage);
    return;
  }
  RunSession(std::nullopt);
}

void TMainForm::ExecuteAttach(uint32_t processId) { RunSession(processId); }

void TMainForm::AttachCommand() {
  if (const std::optional<uint32_t> processId = ChooseProcess(Handle(), ListProcesses())) ExecuteAttach(*processId);
}

// Blocks until the run ends. Messages that arrive meanwhile go through FilterMessage, as in
// RunMessageLoop, so the window keeps answering. The search paths are rebuilt with the
// application's tree before the run.
void TMainForm::RunSession(std::optional<uint32_t> processId) {
  std::string target = project_.FEProcess->Text();
  RebuildSearchPaths(false);
  if (Action("ACKeepOnlyOneResult").Checked()) CloseAllResults();

  TWinSessionHost host;
  host.PreTranslate = [](MSG& msg) { return FilterMessage(msg); };
  TSessionSettings settings = SessionSettings();
  if (processId) {
    settings.AttachProcessId = *processId;
    // The existing comment's reason, kept: AutoTerminate is off so that a process attached to
    // keeps running afterwards.
    settings.AutoTerminate = false;  // a process attached to runs on after the run
  }
  TRunController run(host, settings);
  TProfiler* profiler = &run.Profiler();
  // Answer the user within a few milliseconds during the run.
  profiler->EventWaitMs = kRunEventWaitMs;
  profiler->PumpIntervalMs = kRunEventWaitMs;
  const bool tillEnd = project_.RBSampleTillEnd->Checked();
  // Progress sets the state panel and the progress panel; the samples panel is throttled to 100
  // ms. With the last refresh at 1000, ticks at 1040 and 1120 refresh only at 1120. Unsigned
  // subtraction keeps this right when the tick count wraps.
  profiler->OnProgress = [this, tillEnd](TProfiler& p, std::string_view state, float progress) {
    SetStatus(1, std::string(state));
    SetStatus(3, ProgressDisplayText(tillEnd, progress));
    Action("ACPause").SetChecked(p.Paused());
    // The count changes with every tick; ten times a second is what a person can read.
    const DWORD now = GetTickCount();
    if (now - lastSamplesShown_ >= 100) {
      lastSamplesShown_ = now;
      RefreshSamplesDisplay();
    }
  };
  // The CPU time is taken at the start of sampling, and at the end the start value is replaced by
  // the difference.
  profiler->OnSamplingStarted = [this](TProfiler&) { profilerCpuMs_ = ThreadCpuMs(); };
  profiler->OnSamplingStopped = [this](TProfiler&) { profilerCpuMs_ = ThreadCpuMs() - profilerCpuMs_; };
  PageChanged();
  // running_ is set before SetRunning, which reads it for the pause mark and the status alignment.
  running_ = profiler;
  SetRunning(true);
  RegisterHotKey(Handle(), kPauseHotKeyId, 0, VK_PAUSE);
  // The guard restores the design state even when Run throws: it keeps the sample count, clears
  // running_, releases the Pause hot key and calls SetRunning(false).
  struct TRunGuard {
    TMainForm& form;
    ~TRunGuard() {
      form.lastSamples_ = form.running_ ? form.running_->TotalProfilingSamples : form.lastSamples_;
      form.running_ = nullptr;
      UnregisterHotKey(form.Handle(), kPauseHotKeyId);
      form.SetRunning(false);
    }
  };
  {
    TRunGuard guard{*this};
    run.Run();
  }
  SetStatus(1, "Design & Analysis");
  SetStatus(3, kProductBanner);
  RefreshSamplesDisplay();
  EnableWindow(project_.Panel().Handle(), TRUE);

  // A close accepted by CloseQuery during the run ends here: the window is destroyed and no
  // results page is made.
  if (closeAfterRun_) {
    DestroyWindow(Handle());
    return;
  }
  // A failure to start or attach ends the run without results. For an attach the message is shown
  // as it is; for a start it gets a prefix.
  if (!run.Outcome().CreateError.empty()) {
    ShowError(processId ? run.Outcome().CreateError
                        : "The application could not be started: " + run.Outcome().CreateError);
    return;
  }
  if (processId)
    target = run.Outcome().FileName.empty() ? "process " + std::to_string(*processId) : run.Outcome().FileName;
  // The caption is the file name and the long time, such as "Demo.exe - 14:02:37".
  AddResultsPage(run.TakeResults(), ExtractFileName(target) + " - " + LongTimeText());
  for (const std::string& note : run.Notes()) ShowInformation(note);
}

TResultsPage& TMainForm::AddResultsPage(std::unique_ptr<TProfilingData> results, std::string caption) {
  TResultsPage& page = TResultsPage::Add(*pages_, *this, std::move(results), std::move(caption));
  PresentResultsPage(page);
  return page;
}

void TMainForm::PresentResultsPage(TResultsPage& page) {
  // Each new page is activated and filled, then reset to the first depth (modules) through
  // DepthChanged, with its first node selected.
  pages_->SetActivePage(&page.Page());
  PageChanged();
  page.FillPage();
  depthList_->SetItemIndex(0);
  DepthChanged();
  page.SelectFirstNode();
}

bool TMainForm::PreTranslate(MSG& msg) {
  // Only the keys of this window and its controls: dialogs over it have their own.
  if (!msg.hwnd || (msg.hwnd != Handle() && GetAncestor(msg.hwnd, GA_ROOT) != Handle())) return false;
  if (actions_.DispatchShortCut(msg)) return true;
  // Tab and arrow navigation between the controls of the Project page.
  if (project_.FEProcess && IsChild(project_.Panel().Handle(), msg.hwnd) &&
      IsDialogMessageW(project_.Panel().Handle(), &msg))
    return true;
  return false;
}

int TMainForm::RunMessageLoop() {
  MSG msg;
  // The loop ends on WM_QUIT (GetMessageW gives 0) or on an error (-1); the quit message's wParam
  // is the exit code.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (FilterMessage(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void TMainForm::RestorePreferences() {
  const TPreferences preferences = ReadPreferences();
  preferencesRestored_ = true;
  // Options are restored by name, and an unknown name makes Action throw.
  for (const auto& [name, checked] : preferences.Options) Action(name).SetChecked(checked);
  if (preferences.GlobalPaths) globalPaths_ = *preferences.GlobalPaths;
  if (preferences.UsePathsText) {
    TControl& list = *project_.CBUsePaths;
    int found = -1;
    // The last matching item wins; with no match the index is -1 and nothing is selected.
    for (int i = 0; i < list.ItemCount(); ++i)
      if (list.ItemText(i) == *preferences.UsePathsText) found = i;
    list.SetItemIndex(found);
  }
  if (preferences.CustomPaths) project_.EDCustomPaths->SetText(*preferences.CustomPaths);
  if (preferences.IncludeAppPath) project_.CBIncludeAppPath->SetChecked(*preferences.IncludeAppPath);
  if (!preferences.Place) return;
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  GetWindowPlacement(Handle(), &placement);
  placement.rcNormalPosition = preferences.Place->Normal;
  if (const std::optional<RECT>& minMax = preferences.Place->MinMax) {
    placement.ptMinPosition = {minMax->left, minMax->top};
    placement.ptMaxPosition = {minMax->right, minMax->bottom};
  }
  placement.flags = preferences.Place->Flags;
  // Anything other than maximized becomes hidden, so the window stays unseen until ShowFirst shows
  // it.
  placement.showCmd = preferences.Place->ShowCmd == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_HIDE;
  SetWindowPlacement(Handle(), &placement);
}

void TMainForm::SavePreferences() {
  // Preferences are written only after they were restored and never in silent mode. They are
  // written once: the flag is cleared, so the save on WM_CLOSE and the one in the destructor do
  // not both write.
  if (!preferencesRestored_ || silent_) return;
  TPreferences preferences;
  for (const char* name : kStoredOptions) preferences.Options.emplace_back(name, Action(name).Checked());
  preferences.GlobalPaths = globalPaths_;
  const TControl& usePaths = *project_.CBUsePaths;
  // An empty text is stored when no item is selected.
  preferences.UsePathsText = usePaths.ItemIndex() >= 0 ? usePaths.ItemText(usePaths.ItemIndex()) : "";
  preferences.CustomPaths = project_.EDCustomPaths->Text();
  preferences.IncludeAppPath = project_.CBIncludeAppPath->Checked();
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  const bool placed = GetWindowPlacement(Handle(), &placement);
  WritePreferences(preferences, placed ? &placement : nullptr, closing_);
  preferencesRestored_ = false;  // saved once
}

void TMainForm::ShowFirst() {
  if (!silent_) RestorePreferences();
  shownOnce_ = true;
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  GetWindowPlacement(Handle(), &placement);
  // The restored placement decides whether the window opens maximized.
  ShowWindow(Handle(), placement.showCmd == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOW);
  UpdateWindow(Handle());
  TControl& process = *project_.FEProcess;
  // The process field gets the focus only when it is enabled.
  if (IsWindowEnabled(process.Handle())) SetFocus(process.Handle());
}

// --- pages ---

void TMainForm::PageChanged() {
  // Nothing happens while the constructor has not yet made the pages and the tool bar.
  if (!pages_ || !toolBar_) return;
  TXPage* active = pages_->ActivePage();
  const bool project = active == nullptr || active == projectPage_;
  TPageContent* page = ActiveContent();
  ShowWindow(depthList_->Handle(), page && page->HasDepth() ? SW_SHOW : SW_HIDE);
  ShowWindow(filterList_->Handle(), page && page->HasFilter() ? SW_SHOW : SW_HIDE);
  TAction& close = Action("ACCloseResultsTab");
  // For example "Close Demo.exe - 14:02:37"; on the Project page the generic caption is used.
  close.SetCaption(project ? std::string("Close Results Page") : "Close " + active->Caption());
  const bool several = pages_->PageCount() > 1;
  commandState_.Page = page ? page->Commands() : TPageCommands{};
  commandState_.PageOpen = !project;
  commandState_.SeveralPages = several;
  ApplyCommandState();
  // The Profiling Results submenu is useful only with more than one page.
  profilingResultsMenu_->SetEnabled(several);
  if (page) {
    page->Shown();
    ShowDepthAndFilterOf(*page);
  }
}

void TMainForm::ShowDepthAndFilterOf(const TPageContent& page) {
  if (page.HasDepth()) depthList_->SetItemIndex(static_cast<int>(page.Depth()));
  // The filter list holds the items of the page's own depth; index 0 is selected first, then the
  // item equal to the page's filter text (the last match wins).
  filterList_->SetItems(page.HasFilter() ? page.FilterItems(page.Depth()) : std::vector<std::string>{});
  filterList_->SetItemIndex(0);
  for (int i = 0; i < filterList_->ItemCount(); ++i)
    if (filterList_->ItemText(i) == page.FilterText()) filterList_->SetItemIndex(i);
}

void TMainForm::TabPopup(TMenu&) {
  profilingResultsMenu_->Clear();
  // The submenu is left empty with the Project page alone.
  if (pages_->PageCount() <= 1) return;
  for (int i = 0; i < pages_->PageCount(); ++i) {
    TXPage* page = &pages_->Page(i);
    profilingResultsMenu_->AddItem(page->Caption(), [this, page] {
      // The page may have been closed since the menu was built, so the pointer is activated only
      // if it still names a page of the group.
      for (int j = 0; j < pages_->PageCount(); ++j)
        if (&pages_->Page(j) == page) pages_->SetActivePage(page);
    });
  }
}

void TMainForm::CloseAllResults() {
  // Pages are deleted from the last down to index 1, so the remaining indexes stay valid and the
  // Project page at 0 is kept.
  for (int i = pages_->PageCount() - 1; i >= 1; --i) pages_->DeletePage(pages_->Page(i));
  PageChanged();
}

void TMainForm::DepthChanged() {
  TPageContent* page = ActiveContent();
  if (!page || !page->HasDepth()) return;
  // The index is clamped to the four depths; with nothing selected (-1) it becomes 0, the modules.
  // The filter list is refilled for the new depth with its first item, and the page gets an empty
  // filter text when there are no items.
  const auto depth = static_cast<TResultsDepth>(std::clamp(depthList_->ItemIndex(), 0, 3));
  filterList_->SetItems(page->HasFilter() ? page->FilterItems(depth) : std::vector<std::string>{});
  filterList_->SetItemIndex(0);
  page->SetDepthAndFilter(depth, filterList_->ItemIndex() >= 0 ? filterList_->ItemText(filterList_->ItemIndex()) : "");
}

void TMainForm::DepthAndFilterShown(TResultsDepth, const std::string&) {
  // The page reports its depth and filter; the arguments are not used, because the lists are read
  // back from the page.
  if (TPageContent* page = ActiveContent()) ShowDepthAndFilterOf(*page);
}

void TMainForm::FilterChanged() {
  TPageContent* page = ActiveContent();
  if (page && page->HasFilter()) page->SetFilter(filterList_->ItemText(filterList_->ItemIndex()));
}

// --- results commands ---

namespace {
constexpr char kResultsOpenFilter[] = "Quarvel Results (*.krs)|*.krs|All Files (*.*)|*.*";
constexpr char kResultsSaveFilter[] =
    "Quarvel Results (*.krs)|*.krs|XML Results Export (*.xml)|*.xml|All Files (*.*)|*.*";
}  // namespace

// False when no page is active, the page cannot save, or the save failed with a user failure;
// other exceptions propagate.
bool TMainForm::SaveActiveResults(const std::string& fileName) {
  TPageContent* page = ActiveContent();
  if (!page || !page->Commands().Save) return false;
  try {
    page->SaveTo(fileName);
    return true;
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    ShowError(fileName + ":\r\n" + e.Message());
    return false;
  }
}

namespace {
// The formats in the order of TExportFormat.
constexpr char kExportFilter[] =
    "Callgrind for KCachegrind (callgrind.out.*)|callgrind.out.*|pprof profile (*.pb.gz)|*.pb.gz|"
    "speedscope (*.speedscope.json)|*.speedscope.json|Collapsed stacks for flame graphs (*.folded)|*.folded";
// One extension per export format. Callgrind has none: its name already starts with
// "callgrind.out.".
constexpr const char* kExportExtensions[] = {"", "pb.gz", "speedscope.json", "folded"};
}  // namespace

bool TMainForm::ExportActiveResults(const std::string& fileName, TExportFormat format) {
  TPageContent* page = ActiveContent();
  if (!page || !page->Commands().Export) return false;
  try {
    page->ExportTo(fileName, format);
    return true;
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    ShowError(fileName + ":\r\n" + e.Message());
    return false;
  }
}

void TMainForm::ExportResults() {
  TPageContent* page = ActiveContent();
  if (!page || !page->Commands().Export) return;
  int format = 0;
  // The page's caption ("Demo.exe - 14:02:37", or a results file's name without its ".krs") as a
  // file name: the characters no file name may hold replaced.
  std::string caption = page->Page().Caption();
  // The ".krs" is matched in any letter case. A caption "Demo.exe - 14:02:37" is proposed as
  // "callgrind.out.Demo.exe - 14_02_37".
  if (AsciiLower(caption).ends_with(".krs")) caption.resize(caption.size() - 4);
  std::string proposed = "callgrind.out." + caption;
  std::replace_if(
      proposed.begin(), proposed.end(),
      [](char c) { return std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos; }, '_');
  const std::string name = SaveFileDialog(Handle(), kExportFilter, "", proposed, &format, kExportDialogTitle);
  if (name.empty()) return;
  // The dialog's format index is clamped to the four formats.
  format = std::clamp(format, 0, 3);
  // The dialog adds no extension of its own: the format's, when the name lacks it.
  std::string file = name;
  const std::string extension = kExportExtensions[format];
  // The extension is added only when missing: "profile" in pprof format becomes "profile.pb.gz",
  // while "a.PB.GZ" is kept as it is.
  if (!extension.empty() && !AsciiLower(file).ends_with("." + extension)) file += "." + extension;
  ExportActiveResults(file, static_cast<TExportFormat>(format));
}

bool TMainForm::CompareActiveWith(const std::string& fileName) {
  TPageContent* page = ActiveContent();
  if (!page || !page->Commands().Compare) return false;
  std::unique_ptr<TProfiler> base;
  try {
    base = LoadResultsFile(fileName);
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    ShowError(fileName + ":\r\n" + e.Message());
    return false;
  }
  // The active page is the newer run and the loaded file is the base; the comparison page that the
  // page creates is activated.
  TPageContent& diff = page->CompareWith(*base, ExtractFileName(fileName));
  pages_->SetActivePage(&diff.Page());
  PageChanged();
  return true;
}

void TMainForm::CompareResults() {
  TPageContent* page = ActiveContent();
  if (!page || !page->Commands().Compare) return;
  const std::vector<std::string> files = OpenFileDialog(Handle(), kResultsOpenFilter, "", "", false);
  if (!files.empty()) CompareActiveWith(files.front());
}

void TMainForm::SaveResults() {
  TPageContent* page = ActiveContent();
  if (!page || !page->Commands().Save) return;
  const std::string name = SaveFileDialog(Handle(), kResultsSaveFilter, "krs");
  if (!name.empty()) SaveActiveResults(name);
}

void TMainForm::LoadResults() {
  // Several files may be chosen. Each file that fails is reported by name and the others still
  // load. Each loaded page is presented in turn, so the last one ends up active.
  const std::vector<std::string> files = OpenFileDialog(Handle(), kResultsOpenFilter, "", "", true);
  if (files.empty()) return;
  RebuildSearchPaths(true);
  std::vector<TResultsPage*> pages =
      LoadResultsPages(*pages_, *this, files, [this](const std::string& file, const std::string& message) {
        ShowError(ExtractFileName(file) + ":\r\n" + message);
      });
  for (TResultsPage* page : pages) PresentResultsPage(*page);
  PageChanged();
}

void TMainForm::MergeResults() {
  TPageContent* page = ActiveContent();
  if (!page || !page->Commands().Merge) return;
  const std::vector<std::string> files = OpenFileDialog(Handle(), kResultsOpenFilter, "", "", true);
  if (files.empty()) return;
  // A file with the same name is merged only when the user confirms it. Afterwards the lists are
  // synced again, as the merge can change the filter items.
  page->MergeFiles(
      files, [this](const std::string&) { return Confirm("File to merge has the same name, merge anyway?"); },
      [this](const std::string& file, const std::string& message) {
        ShowError(ExtractFileName(file) + ":\r\n" + message);
      });
  ShowDepthAndFilterOf(*page);
}

// --- command-line files ---

bool TMainForm::OpenCommandLineFile(const std::string& path) {
  // An existing ".krs" file loads as results; this succeeds only when no error was reported and at
  // least one page was made.
  if (CompareTextAscii(ExtractFileExt(path), ".krs") == 0 && FileExists(path)) {
    bool failed = false;
    std::vector<TResultsPage*> pages =
        LoadResultsPages(*pages_, *this, {path}, [this, &failed](const std::string& file, const std::string& message) {
          failed = true;
          ShowError(ExtractFileName(file) + ":\r\n" + message);
        });
    for (TResultsPage* page : pages) PresentResultsPage(*page);
    return !failed && !pages.empty();
  }
  // Any other path is classified by CommandLineFile as a project, an executable or nothing.
  const TCommandLineFile open = CommandLineFile(path, [](const std::string& f) { return FileExists(f); });
  switch (open.Open) {
    case TCommandLineOpen::Project:
      return LoadProject(open.FileName);
    case TCommandLineOpen::Executable: {
      // The name as stored on disk: its long form and its letter case.
      std::wstring name = Widen(open.FileName);
      // The first call returns the size needed, terminator included. After the second call,
      // assigning through c_str() drops the terminator.
      if (DWORD n = GetLongPathNameW(name.c_str(), nullptr, 0)) {
        std::wstring longName(n, L'\0');
        if (GetLongPathNameW(name.c_str(), longName.data(), n)) name = longName.c_str();
      }
      WIN32_FIND_DATAW found = {};
      // The search finds the file's on-disk letter case for the last component; the folder part is
      // kept from the long name.
      HANDLE search = FindFirstFileW(name.c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        const size_t slash = name.find_last_of(L"\\/");
        name = (slash == std::wstring::npos ? std::wstring() : name.substr(0, slash + 1)) + found.cFileName;
      }
      project_.FEProcess->SetText(Narrow(name));
      return true;
    }
    case TCommandLineOpen::Nothing:
      break;
  }
  // A missing file or another kind: nothing is opened (silent mode says why).
  if (silent_)
    ShowError(CompareTextAscii(ExtractFileExt(path), ".exe") == 0 ? kApplicationMissingMessage : kCouldNotLoadMessage);
  return false;
}

// --- tools, help, about ---

void TMainForm::CompileMap(bool zjdbg, bool embed) {
  // The MAP file next to the executable is proposed when it exists.
  std::string map = ChangeFileExt(project_.FEProcess->Text(), ".map");
  if (!FileExists(map)) map.clear();
  const std::vector<std::string> files = OpenFileDialog(Handle(), "MAP files (*.map)|*.map|All files (*.*)|*.*", map,
                                                        "Select MAP file to convert to Z/JDBG", false);
  if (files.empty()) return;
  TWindowCompileMessages messages([this](const std::string& t) { ShowError(t); },
                                  [this](const std::string& t) { ShowInformation(t); }, [this] { ProcessChanged(); });
  try {
    CompileMapCommand(files.front(), zjdbg, embed, messages);
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    ShowError(e.Message());
    // After a user failure the hint is refreshed as well.
    ProcessChanged();
  }
}

void TMainForm::OpenHelp() {
  if (!FileExists(helpFile_)) {
    ShowError(kHelpMissingMessage);
    // A missing help file is reported and recorded in the command state, which the command rules
    // then see.
    commandState_.HelpMissing = true;
    ApplyCommandState();
    return;
  }
  // The HTML help viewer, loaded when first needed.
  using THtmlHelp = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);
  // The viewer's entry point is resolved once per process and the library is never freed; it is
  // null when the library or the function cannot be loaded.
  static THtmlHelp htmlHelp = [] {
    HMODULE module = LoadLibraryW(L"hhctrl.ocx");
    return module ? reinterpret_cast<THtmlHelp>(reinterpret_cast<void*>(GetProcAddress(module, "HtmlHelpW"))) : nullptr;
  }();
  constexpr UINT kDisplayTopic = 0;  // HH_DISPLAY_TOPIC
  // If HtmlHelpW is missing or returns no window, the file is opened through the shell instead.
  if (!htmlHelp || !htmlHelp(GetDesktopWindow(), Widen(helpFile_).c_str(), kDisplayTopic, 0)) {
    // Without the viewer, the system's handler of ".chm" files.
    ShellExecuteW(Handle(), L"open", Widen(helpFile_).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

std::string TMainForm::AboutText() const {
  // The version text is read from the program file on first use and cached in aboutVersion_.
  if (aboutVersion_.empty()) aboutVersion_ = FileVersionText(FileVersionOf(ProgramPath()));
  return "Quarvel " + aboutVersion_ + "\r\n\r\n" + "VERY Experimental Software, use at your own risks!\r\n" +
         "See Help for complete credits";
}

// --- the window's messages ---

bool TMainForm::CloseQuery() {
  // During a run the window never closes here. If the user agrees to stop, closeAfterRun_ makes
  // RunSession destroy the window once Run returns.
  if (!running_) return true;
  if (!Confirm(kStopRunToCloseQuestion)) return false;
  closeAfterRun_ = true;
  running_->Stop();
  return false;  // the window closes when the run has ended
}

LRESULT TMainForm::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      Layout();
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // The minimum window size computed in the constructor.
      info->ptMinTrackSize.x = minTrackWidth_;
      info->ptMinTrackSize.y = minTrackHeight_;
      return 0;
    }
    case WM_TIMER:
      if (wp == kClockTimer) {
        RefreshClock();
        return 0;
      }
      break;
    case WM_HOTKEY:
      // The Pause hot key is registered only during a run; it runs the Pause command.
      if (wp == kPauseHotKeyId) Action("ACPause").Execute();
      return 0;
    case kTrayMessage:
      TrayNotify(lp);
      return 0;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wp);
      // 0xFFFFFFFF asks for the number of dropped files.
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      std::vector<std::string> files;
      for (UINT i = 0; i < count; ++i) {
        wchar_t name[MAX_PATH * 2] = {};
        if (DragQueryFileW(drop, i, name, MAX_PATH * 2)) files.push_back(Narrow(name));
      }
      DragFinish(drop);
      // Files dropped during a run are ignored; otherwise each one opens like a command-line file.
      if (!running_)
        for (const std::string& file : files) OpenCommandLineFile(file);
      return 0;
    }
    case WM_CLOSE:
      if (!CloseQuery()) return 0;
      // Preferences are saved before the window is destroyed, while its placement can still be
      // read.
      SavePreferences();
      DestroyWindow(Handle());
      return 0;
    case WM_DESTROY:
      ShowTray(false);
      // The program quits on destroy only when QuitOnDestroy is set.
      if (QuitOnDestroy) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return TWindow::WndProc(msg, wp, lp);
}

}  // namespace quarvel::ui
