// The registry as the search paths and the preferences read it, and the two path dialogs driven
// as a user would: the paths dialog's list, edit line, buttons, keys and pop-up menu, the folder
// picker opened on a folder and answered through its buttons.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "screenshot.h"
#include "test_support.h"
#include "ui/dialogs/directory_dialog.h"
#include "ui/dialogs/paths_dialog.h"
#include "ui/registry_win.h"

namespace quarvel::ui {
namespace {

namespace fs = std::filesystem;

// --- the registry ---

// A key written in the registry for a test: raw values of any type, as an installer writes them.
void SetRaw(HKEY key, const std::string& name, DWORD type, const void* data, size_t size) {
  // Writes any value type through the Win32 call directly, bypassing TRegistryKey; a failed ASSERT
  // here returns only from this helper.
  ASSERT_EQ(RegSetValueExW(key, Widen(name).c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
            ERROR_SUCCESS)
      << name;
}

// The byte count includes the terminator plus extraNuls more, so "ab" with extraNuls 2 stores a, b
// and three NULs, 10 bytes.
void SetText(HKEY key, const std::string& name, const std::string& text, DWORD type = REG_SZ, int extraNuls = 0) {
  std::wstring w = Widen(text);
  w.append(static_cast<size_t>(extraNuls) + 1, L'\0');
  SetRaw(key, name, type, w.data(), w.size() * sizeof(wchar_t));
}

void SetDword(HKEY key, const std::string& name, DWORD value) { SetRaw(key, name, REG_DWORD, &value, sizeof value); }

// A key counts as existing when it can be opened for reading.
bool KeyExists(const std::string& path) { return TRegistryKey(path).IsOpen(); }

// Removes a key of HKEY_CURRENT_USER with everything below it.
void RemoveKey(const std::string& parent, const std::string& name) { TRegistryKey(parent, true).DeleteSubKey(name); }

class WinRegistry : public ::testing::Test {
 protected:
  // A scratch key of this run beside the program's own key, removed with the company's key when
  // the test made that.
  void SetUp() override {
    // Remembered so TearDown removes the parent key only when the test created it.
    hadCompanyKey_ = KeyExists(kCompanyKey);
    // The process id in the name keeps concurrent test runs from sharing one scratch key.
    scratch_ = std::string(kCompanyKey) + "\\" + ScratchName();
  }
  void TearDown() override {
    // The scratch key goes first; the parent is then removed only if it is empty and did not exist
    // before.
    RemoveKey(kCompanyKey, ScratchName());
    const TRegistryKey company(kCompanyKey);
    if (!hadCompanyKey_ && company.ValueNames().empty() && company.SubKeyNames().empty())
      RemoveKey("Software", "Ostrabel");
  }
  static std::string ScratchName() { return "Quarvel Tests " + std::to_string(GetCurrentProcessId()); }
  static constexpr char kCompanyKey[] = "Software\\Ostrabel";
  std::string scratch_;
  bool hadCompanyKey_ = false;
};

TEST_F(WinRegistry, PreferenceValuesRoundTripInTheirForms) {
  {
    TRegistryKey key(scratch_, true);
    ASSERT_TRUE(key.IsOpen());
    // Non-ASCII text must survive the conversion to and from the wide registry API.
    EXPECT_TRUE(key.WriteString("EDGlobalPaths_Text", "C:\\Lib;D:\\Ünïcødé €\\日本"));
    EXPECT_TRUE(key.WriteInteger("PixelsPerInch", 96));
    EXPECT_TRUE(key.WriteInteger("Negative", -1234));
    EXPECT_TRUE(key.WriteBool("ACShowCallers_Checked", true));
    EXPECT_TRUE(key.WriteBool("ACShowSource_Checked", false));
    EXPECT_TRUE(key.WriteString("Mixed", "tRUE"));
    EXPECT_TRUE(key.WriteString("Word", "Yes"));
    EXPECT_TRUE(key.WriteString("NotANumber", "12abc"));
    // A real DWORD value, written raw, which TRegistryKey's string readers must cope with.
    SetDword(key.Handle(), "Dword", 0xFFFFFFFEu);
    EXPECT_TRUE(key.WriteString("Gone", "x"));
    EXPECT_TRUE(key.DeleteValue("Gone"));
    // Deleting a value that was never there still reports success.
    EXPECT_TRUE(key.DeleteValue("NeverThere"));
  }
  const TRegistryKey key(scratch_);
  ASSERT_TRUE(key.IsOpen());
  EXPECT_EQ(key.ReadString("EDGlobalPaths_Text"), "C:\\Lib;D:\\Ünïcødé €\\日本");
  // Every preference is a string value.
  EXPECT_EQ(key.ReadString("PixelsPerInch"), "96");
  EXPECT_EQ(key.ReadString("ACShowCallers_Checked"), "True");
  EXPECT_EQ(key.ReadString("ACShowSource_Checked"), "False");
  // A DWORD value is not a string, so ReadString gives nothing.
  EXPECT_EQ(key.ReadString("Dword"), std::nullopt);

  struct IntegerCase {
    const char* name;
    std::optional<int> value;
  } integers[] = {{"PixelsPerInch", 96},        {"Negative", -1234},    {"Dword", -2},
                  {"NotANumber", std::nullopt}, {"Gone", std::nullopt}, {"ACShowSource_Checked", std::nullopt}};
  // ReadInteger also accepts a DWORD: 0xFFFFFFFE reads as -2; "12abc" is rejected as a whole, and
  // "False" is no number.
  for (const IntegerCase& c : integers) EXPECT_EQ(key.ReadInteger(c.name), c.value) << c.name;

  struct BoolCase {
    const char* name;
    std::optional<bool> value;
  } bools[] = {{"ACShowCallers_Checked", true}, {"ACShowSource_Checked", false}, {"Mixed", true},
               {"Word", std::nullopt},          {"PixelsPerInch", std::nullopt}, {"Dword", std::nullopt}};
  // ReadBool accepts "True" and "False" in any case ("tRUE" is true) but not "Yes", a number or a
  // DWORD.
  for (const BoolCase& c : bools) EXPECT_EQ(key.ReadBool(c.name), c.value) << c.name;

  // In the registry's order, which under Wine is by name.
  std::vector<std::string> names = key.ValueNames();
  // Sorted because enumeration order is the registry's; "Gone" must be absent after its deletion.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"ACShowCallers_Checked", "ACShowSource_Checked", "Dword", "EDGlobalPaths_Text",
                                      "Mixed", "Negative", "NotANumber", "PixelsPerInch", "Word"}));
}

TEST_F(WinRegistry, SubKeysAreListedAndDeletedWithEverythingBelowThem) {
  {
    TRegistryKey mru(scratch_ + "\\" + kRecentProjectsSubKey, true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mru.WriteString("F" + std::to_string(i), "C:\\P" + std::to_string(i)));
    // A two-level chain below the subkey, so deleting it must remove nested keys too.
    TRegistryKey deeper(scratch_ + "\\" + kRecentProjectsSubKey + "\\Deeper\\Deepest", true);
    ASSERT_TRUE(deeper.WriteString("v", "w"));
    // Opening with create rights leaves an empty key behind when this scope ends.
    TRegistryKey other(scratch_ + "\\Other", true);
  }
  TRegistryKey key(scratch_, true);
  EXPECT_EQ(TRegistryKey(scratch_ + "\\" + kRecentProjectsSubKey).ValueNames(),
            (std::vector<std::string>{"F0", "F1", "F2"}));
  std::vector<std::string> subKeys = key.SubKeyNames();
  std::sort(subKeys.begin(), subKeys.end());
  EXPECT_EQ(subKeys, (std::vector<std::string>{kRecentProjectsSubKey, "Other"}));

  // The subkey with the keys nested below it disappears, while the sibling "Other" stays.
  EXPECT_TRUE(key.DeleteSubKey(kRecentProjectsSubKey));
  EXPECT_FALSE(KeyExists(scratch_ + "\\" + kRecentProjectsSubKey));
  EXPECT_TRUE(KeyExists(scratch_ + "\\Other"));
  // Deleting again reports success rather than failure.
  EXPECT_TRUE(key.DeleteSubKey(kRecentProjectsSubKey)) << "deleting what is gone succeeds";

  // A key that cannot be opened reads nothing and writes nothing; a moved key is closed.
  TRegistryKey missing(scratch_ + "\\Missing");
  // Opening without write rights fails for a missing key, and every call on the closed key then
  // does nothing.
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.ReadString("x"), std::nullopt);
  EXPECT_FALSE(missing.WriteString("x", "y"));
  EXPECT_TRUE(missing.ValueNames().empty());
  // Moving transfers the handle, leaving the source closed.
  TRegistryKey moved = std::move(key);
  EXPECT_FALSE(key.IsOpen());  // NOLINT(bugprone-use-after-move): a moved key is closed
  EXPECT_TRUE(moved.IsOpen());
}

TEST_F(WinRegistry, FallbackRootAnswersWhatTheRootLacks) {
  TRegistryKey user(scratch_ + "\\User\\Software\\Embarcadero\\BDS\\22.0", true);
  TRegistryKey machine(scratch_ + "\\Machine\\Software\\Embarcadero\\BDS\\22.0", true);
  TRegistryKey machineVariables(scratch_ + "\\Machine\\Software\\Embarcadero\\BDS\\22.0\\Environment Variables", true);
  SetText(user.Handle(), "Search Path", "user");
  SetText(machine.Handle(), "Search Path", "machine");
  SetText(machine.Handle(), "RootDir", "C:\\Studio\\");
  SetText(machineVariables.Handle(), "A", "1");
  // Two scratch subkeys act as the user root and the fallback root.
  TRegistryKey userRoot(scratch_ + "\\User"), machineRoot(scratch_ + "\\Machine");
  const std::string key = "Software\\Embarcadero\\BDS\\22.0";

  // With one root, values only under the machine key stay unreadable.
  const TWinRegistryReader alone(userRoot.Handle());
  EXPECT_EQ(alone.ReadString(key, "Search Path"), "user");
  EXPECT_EQ(alone.ReadString(key, "RootDir"), std::nullopt);
  EXPECT_TRUE(alone.ReadStrings(key + "\\Environment Variables").empty());

  // The first root's value wins where both have one; what it lacks, a value or a whole key, comes
  // from the fallback.
  const TWinRegistryReader withFallback(userRoot.Handle(), machineRoot.Handle());
  EXPECT_EQ(withFallback.ReadString(key, "Search Path"), "user");
  EXPECT_EQ(withFallback.ReadString(key, "RootDir"), "C:\\Studio\\");
  EXPECT_EQ(withFallback.ReadStrings(key + "\\Environment Variables"),
            (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
}

// A Delphi 11 installation as its IDE leaves it for the user: the root folder, the library paths of
// the Win32 platform with the IDE's macros, the user's environment-variable overrides, and the
// folders of a fake installation tree with a few units.
TEST(DelphiInstallation, Delphi11LibraryPathsReadThroughTheRegistry) {
  const std::string key = "Software\\Embarcadero\\BDS\\22.0";
  // Skipped rather than overwrite a real installation's settings.
  if (KeyExists(key)) GTEST_SKIP() << "a Delphi 11 installation is registered here; it is left alone";
  const bool hadEmbarcadero = KeyExists("Software\\Embarcadero");
  // The destructor runs on every exit, including failed ASSERTs and later skips, and removes only
  // what this test added.
  struct TCleanup {
    bool hadEmbarcadero;
    ~TCleanup() {
      if (hadEmbarcadero)
        RemoveKey("Software\\Embarcadero\\BDS", "22.0");
      else
        RemoveKey("Software", "Embarcadero");
    }
  } cleanup{hadEmbarcadero};

  TempDir temp;
  // The trailing backslash matches how RootDir is stored, and $(DELPHI) pieces below rely on it.
  const std::string root = temp.Path("Studio\\22.0") + "\\";
  const std::string myLibs = temp.Path("MyLibs");
  for (const char* folder : {"source\\vcl", "source\\rtl\\sys", "source\\rtl\\common", "lib\\win32\\release",
                             "lib\\win32\\debug", "include"})
    fs::create_directories(root + folder);
  fs::create_directories(myLibs + "\\Lib\\Win32\\Debug");
  fs::create_directories(myLibs + "\\Common");
  WriteFile(root + "source\\vcl\\Vcl.Forms.pas", "unit Vcl.Forms;");
  WriteFile(root + "source\\rtl\\sys\\System.SysUtils.pas", "unit System.SysUtils;");
  WriteFile(myLibs + "\\Common\\Graphics.pas", "unit Graphics;");

  {
    TRegistryKey installation(key, true);
    ASSERT_TRUE(installation.IsOpen());
    // Stored with two extra NULs; the read below must return the text without them.
    SetText(installation.Handle(), "RootDir", root, REG_SZ, 2);  // stored with extra NULs
    SetText(installation.Handle(), "App", root + "bin\\bds.exe");
    // ProductVersion and the DWORD Edition are not used by the path code; they make the key look
    // like a real one.
    SetText(installation.Handle(), "ProductVersion", "28.0.44500.8973");
    SetDword(installation.Handle(), "Edition", 3);
    TRegistryKey library(key + "\\Library\\Win32", true);
    SetText(library.Handle(), "Search Path",
            "$(BDSLIB)\\$(Platform)\\release;$(BDSUSERDIR)\\Imports;$(BDS)\\Imports;$(BDSCOMMONDIR)\\Dcp\\$(Platform);"
            "$(BDS)\\include;$(MYLIBS)\\Lib\\$(Platform)\\$(Config)");
    SetText(library.Handle(), "Browsing Path",
            "$(BDS)\\SOURCE\\VCL;$(BDS)\\source\\rtl\\common;$(BDS)\\SOURCE\\RTL\\SYS;$(BDS)\\source\\rtl\\win;"
            "$(bds)\\source\\ToolsAPI");
    SetText(library.Handle(), "Debug DCU Path", "$(BDSLIB)\\$(Platform)\\debug");
    // REG_EXPAND_SZ is not expanded on read, as the check below shows.
    SetText(library.Handle(), "Package DPL Output", "$(BDSCOMMONDIR)\\Bpl", REG_EXPAND_SZ);
    TRegistryKey variables(key + "\\Environment Variables", true);
    SetText(variables.Handle(), "MYLIBS", myLibs);
    // A DWORD among the variables, which ReadStrings must leave out.
    SetDword(variables.Handle(), "Flags", 1);
    // Its %USERPROFILE% is not expanded when read.
    SetText(variables.Handle(), "DOCS", "%USERPROFILE%\\Documents", REG_EXPAND_SZ);
  }

  const TWinRegistryReader registry;
  EXPECT_EQ(registry.ReadString(key, "RootDir"), root);
  EXPECT_EQ(registry.ReadString(key + "\\Library\\Win32", "Package DPL Output"), "$(BDSCOMMONDIR)\\Bpl")
      << "REG_EXPAND_SZ is read as written";
  EXPECT_EQ(registry.ReadString(key, "Edition"), std::nullopt) << "not a string";
  EXPECT_EQ(registry.ReadString(key, "Missing"), std::nullopt);
  EXPECT_EQ(registry.ReadString(key + "\\Missing", "RootDir"), std::nullopt);
  // The strings only, in the registry's order.
  std::vector<std::pair<std::string, std::string>> variables = registry.ReadStrings(key + "\\Environment Variables");
  std::vector<std::string> order;
  // The registry's own value order without the DWORD must be the order ReadStrings gave.
  for (const std::string& name : TRegistryKey(key + "\\Environment Variables").ValueNames()) {
    if (name != "Flags") order.push_back(name);
  }
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(order, (std::vector<std::string>{variables[0].first, variables[1].first}));
  // Sorted only for the content check; the order was checked above.
  std::sort(variables.begin(), variables.end());
  EXPECT_EQ(variables, (std::vector<std::pair<std::string, std::string>>{{"DOCS", "%USERPROFILE%\\Documents"},
                                                                         {"MYLIBS", myLibs}}));
  EXPECT_TRUE(registry.ReadStrings(key + "\\Missing").empty());

  int delphi11 = -1;
  for (size_t i = 0; i < kDelphiInstallations.size(); ++i) {
    if (kDelphiInstallations[i].RegistryKey && key == kDelphiInstallations[i].RegistryKey)
      delphi11 = static_cast<int>(i);
  }
  ASSERT_GE(delphi11, 0);
  TSearchPathSettings settings;
  settings.UsePathsIndex = delphi11;
  // Spaces and the empty trailing piece are trimmed away; $(DELPHI) keeps the root's trailing
  // backslash, giving root + "source\\rtl\\common".
  settings.CustomPaths = " $(DELPHI)source\\rtl\\common ; ";
  settings.GlobalPaths = myLibs + "\\Common";
  // The process environment supplies USERPROFILE and PUBLIC, which the user and common folders are
  // built from.
  const TEnvironment environment = ProcessEnvironment();
  const TSearchPaths paths = RebuildSearchPaths(settings, true, registry, environment, RealFileSystem());

  std::string userProfile, publicFolder;
  for (const auto& [name, value] : environment) {
    if (SameTextAscii(name, "USERPROFILE")) userProfile = value;
    if (SameTextAscii(name, "PUBLIC")) publicFolder = value;
  }
  // What $(BDS) expands to: the root without its trailing backslash.
  const std::string bds = root.substr(0, root.size() - 1);
  // Both the Release and Debug MYLIBS folders are listed though only Debug exists, so expansion
  // does not check the disk; search path, browsing path, custom and global follow in that order.
  std::vector<std::string> expected = {
      bds + "\\lib\\Win32\\release",
      userProfile + "\\Documents\\Embarcadero\\Studio\\22.0\\Imports",
      bds + "\\Imports",
      publicFolder + "\\Documents\\Embarcadero\\Studio\\22.0\\Dcp\\Win32",
      bds + "\\include",
      myLibs + "\\Lib\\Win32\\Release",
      myLibs + "\\Lib\\Win32\\Debug",
      bds + "\\SOURCE\\VCL",
      bds + "\\source\\rtl\\common",
      bds + "\\SOURCE\\RTL\\SYS",
      bds + "\\source\\rtl\\win",
      bds + "\\source\\ToolsAPI",
      root + "source\\rtl\\common",
      myLibs + "\\Common",
  };
  // Checked only after expected is built, because the user and common folders depend on these
  // variables.
  if (userProfile.empty() || publicFolder.empty()) GTEST_SKIP() << "the environment lacks USERPROFILE or PUBLIC";
  EXPECT_EQ(paths.Folders, expected);
  EXPECT_EQ(paths.Macros.DelphiRoot, root);

  // The lookup through that list: namespaced units, and a unit without its prefix.
  TSourceLocator locator(paths.Folders, RealFileSystem());
  struct Case {
    const char* unit;
    std::string file;
  } cases[] = {
      {"Vcl.Forms", bds + "\\SOURCE\\VCL\\Vcl.Forms.pas"},
      {"System.SysUtils", bds + "\\SOURCE\\RTL\\SYS\\System.SysUtils.pas"},
      {"Vcl.Graphics", myLibs + "\\Common\\Graphics.pas"},
      {"Vcl.Controls", ""},
  };
  // Compared ignoring case because the list spells SOURCE\VCL while the folders were made as
  // source\vcl; Vcl.Graphics falls back to Graphics.pas in Common.
  for (const Case& c : cases) EXPECT_TRUE(SameTextAscii(locator.Find(c.unit), c.file)) << c.unit;

  // The paths dialog checks the same pieces with the same macros.
  EXPECT_FALSE(IsMissingPath("$(BDS)\\SOURCE\\VCL", paths.Macros));
  // A $(Config) piece is not missing when any one of its expansions exists.
  EXPECT_FALSE(IsMissingPath("$(MYLIBS)\\Lib\\$(Platform)\\$(Config)", paths.Macros)) << "Debug exists";
  // This folder was never created, so the dialog would mark it as missing.
  EXPECT_TRUE(IsMissingPath("$(BDS)\\source\\rtl\\win", paths.Macros));
}

// --- the dialogs, driven by steps ---

// The steps run one per timer tick while a window with the title is up, each after the messages
// the steps before it posted; a step that returns false is not ready yet and is tried again at the
// next tick. Once they are done, a dialog still open is closed and reported.
struct TStepRun {
  // Title of the dialog whose presence lets steps run.
  std::string title;
  // Pending steps, front first; a step stays until it returns true.
  std::deque<std::function<bool()>> steps;
  // Set when the timer had to close the dialog because steps finished with it still open.
  bool leftOpen = false;
  // Set while a step runs, so timer ticks inside a step's nested message loop do nothing.
  bool busy = false;
  // Ticks since the last step ran with no steps left.
  int idleTicks = 0;
};
// The timer callback gets no context pointer, so the run is reached through this global.
TStepRun* g_run = nullptr;

struct TTitleSearch {
  std::string title;
  HWND found = nullptr;
};

// Returns FALSE at the first visible window with the exact title to stop the enumeration; titles
// are read up to 127 characters.
BOOL CALLBACK MatchTitle(HWND hwnd, LPARAM lp) {
  auto* search = reinterpret_cast<TTitleSearch*>(lp);
  wchar_t text[128];
  GetWindowTextW(hwnd, text, 128);
  if (!IsWindowVisible(hwnd) || Narrow(text) != search->title) return TRUE;
  search->found = hwnd;
  return FALSE;
}

HWND FindWindowTitled(const std::string& title) {
  TTitleSearch search{title};
  // Only this thread's top-level windows are searched, which is where the modal dialogs appear.
  EnumThreadWindows(GetCurrentThreadId(), MatchTitle, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void CALLBACK StepTimer(HWND, UINT, UINT_PTR, DWORD) {
  TStepRun* run = g_run;
  // A step such as opening a pop-up menu blocks in a nested loop that still delivers WM_TIMER;
  // busy stops those ticks from starting the next step.
  if (!run || run->busy) return;
  HWND dialog = FindWindowTitled(run->title);
  // Before the dialog is up, or after it closes, ticks do nothing.
  if (!dialog) return;
  if (!run->steps.empty()) {
    run->idleTicks = 0;
    run->busy = true;
    const bool done = run->steps.front()();
    run->busy = false;
    if (done) run->steps.pop_front();
  } else if (++run->idleTicks == 50) {
    run->leftOpen = true;
    // Closes any open menu and cancels any folder picker first, so their nested loops end and the
    // WM_CLOSE reaches the dialog.
    EndMenu();
    if (HWND picker = FindWindowTitled(kDirectoryDialogTitle)) PostMessageW(picker, WM_COMMAND, IDCANCEL, 0);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  }
}

// Runs `show` (which shows a modal dialog titled by the run) with the steps; false when the
// dialog had to be closed for them or steps were left.
bool RunSteps(TStepRun& run, const std::function<void()>& show) {
  g_run = &run;
  // A thread timer with no window; its WM_TIMER is dispatched by the modal dialog's message loop,
  // which is how the steps run while show() blocks.
  UINT_PTR timer = SetTimer(nullptr, 0, 20, StepTimer);
  show();
  KillTimer(nullptr, timer);
  g_run = nullptr;
  // True only if every step ran and the dialog closed on its own.
  return run.steps.empty() && !run.leftOpen;
}

// Wraps each step so it always counts as done on its first run.
bool RunSteps(const std::string& title, std::deque<std::function<void()>> steps, const std::function<void()>& show) {
  TStepRun run{title, {}};
  for (auto& step : steps) {
    run.steps.push_back([step = std::move(step)] {
      step();
      return true;
    });
  }
  return RunSteps(run, show);
}

HWND PathsDialog() { return FindWindowTitled(kPathsDialogTitle); }
HWND Item(WORD id) { return GetDlgItem(PathsDialog(), id); }

// Reads at most 1023 characters, enough for the paths used here.
std::string TextOf(HWND hwnd) {
  wchar_t text[1024];
  GetWindowTextW(hwnd, text, 1024);
  return Narrow(text);
}

// Each item is copied into a 1024-character buffer, so items must stay shorter than that.
std::vector<std::string> ListItems() {
  std::vector<std::string> items;
  HWND list = Item(kPathsListId);
  const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    wchar_t text[1024];
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    items.push_back(Narrow(text));
  }
  return items;
}

// -1 when nothing is selected.
int ListSelection() { return static_cast<int>(SendMessageW(Item(kPathsListId), LB_GETCURSEL, 0, 0)); }

// The dialog as a user sees it: "items | selected index | edit text | enabled command buttons".
std::string State() {
  std::string state;
  for (const std::string& item : ListItems()) state += (state.empty() ? "" : ";") + item;
  state += " | " + std::to_string(ListSelection()) + " | " + TextOf(Item(kPathEditId)) + " |";
  const std::pair<WORD, const char*> buttons[] = {{kPathReplaceId, "Replace"},
                                                  {kPathAddId, "Add"},
                                                  {kPathRemoveId, "Remove"},
                                                  {kPathUpId, "Up"},
                                                  {kPathDownId, "Down"}};
  for (const auto& [id, name] : buttons) {
    if (IsWindowEnabled(Item(id))) state += std::string(" ") + name;
  }
  return state;
}

// Setting an edit's text makes it notify its parent of the change, which is how the enabled
// buttons follow typing in the tables.
void TypeInEdit(const std::string& text) { SetWindowTextW(Item(kPathEditId), Widen(text).c_str()); }
// Posted, not sent, so the click is handled after the step returns; the state is read at a later
// tick.
void ClickButton(WORD id) { PostMessageW(Item(id), BM_CLICK, 0, 0); }

// Clicks the middle of the item's rectangle, which is in the list's client coordinates as mouse
// messages expect.
void ClickListItem(int index) {
  HWND list = Item(kPathsListId);
  RECT r = {};
  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(list, WM_LBUTTONUP, 0, at);
}

// Posted key messages do not change the key state, so Ctrl is set in this thread's keyboard state,
// where the dialog's key handling can see it.
void SetCtrl(bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

// Repeat count 1; 0xC0000001 sets the previous-state and transition bits that a key-up carries.
void PostKey(HWND hwnd, WPARAM key) {
  PostMessageW(hwnd, WM_KEYDOWN, key, 1);
  PostMessageW(hwnd, WM_KEYUP, key, 0xC0000001);
}

// A step that does something, and the state the dialog shows after it.
struct TStep {
  const char* what;
  std::function<void()> act;
  std::string expected;
};

// Opens the dialog on `paths` and runs the steps, checking the state after each; then "Ok" or
// Cancel. Returns the text EditSearchPaths gave back.
std::string RunTable(const std::string& paths, const std::vector<TStep>& table, bool confirm = true,
                     bool* returned = nullptr) {
  std::deque<std::function<void()>> steps;
  for (const TStep& step : table) {
    steps.push_back(step.act);
    // Captures the table element by reference; the table outlives RunSteps.
    steps.push_back([&step] { EXPECT_EQ(State(), step.expected) << "after: " << step.what; });
  }
  steps.push_back([confirm] { ClickButton(confirm ? IDOK : IDCANCEL); });
  std::string text = paths;
  bool result = false;
  EXPECT_TRUE(RunSteps(kPathsDialogTitle, std::move(steps), [&] {
    // EditSearchPaths writes the edited list back into text and returns whether it was accepted.
    result = EditSearchPaths(nullptr, kPathsDialogTitle, text, TMacroContext{});
  })) << "the dialog did not close";
  if (returned) *returned = result;
  return text;
}

TEST(PathsDialog, AddReplaceRemoveFollowTheirEnabledRules) {
  const std::vector<TStep> table = {
      {"opening", [] {}, "C:\\A;C:\\B | -1 |  |"},
      {"typing a new folder", [] { TypeInEdit("C:\\C"); }, "C:\\A;C:\\B | -1 | C:\\C | Add"},
      {"Add", [] { ClickButton(kPathAddId); }, "C:\\A;C:\\B;C:\\C | 2 | C:\\C | Replace Remove Up"},
      {"typing a listed folder in other letter case", [] { TypeInEdit("c:\\a"); },
       "C:\\A;C:\\B;C:\\C | 2 | c:\\a | Replace Remove Up"},
      {"clicking the first item", [] { ClickListItem(0); }, "C:\\A;C:\\B;C:\\C | 0 | C:\\A | Replace Remove Down"},
      {"typing another folder", [] { TypeInEdit("D:\\New"); },
       "C:\\A;C:\\B;C:\\C | 0 | D:\\New | Replace Add Remove Down"},
      {"Replace", [] { ClickButton(kPathReplaceId); }, "D:\\New;C:\\B;C:\\C | 0 | D:\\New | Replace Remove Down"},
      {"clicking the middle item", [] { ClickListItem(1); },
       "D:\\New;C:\\B;C:\\C | 1 | C:\\B | Replace Remove Up Down"},
      {"Remove", [] { ClickButton(kPathRemoveId); }, "D:\\New;C:\\C | 1 | C:\\B | Replace Add Remove Up"},
      {"Remove of the last item", [] { ClickButton(kPathRemoveId); }, "D:\\New | 0 | C:\\B | Replace Add Remove"},
      {"Remove of the only item", [] { ClickButton(kPathRemoveId); }, " | -1 | C:\\B | Add"},
      {"emptying the edit", [] { TypeInEdit(""); }, " | -1 |  |"},
  };
  bool returned = false;
  // The blank piece and trailing ';' are dropped when the dialog opens, and removing every item
  // gives back an empty text with true.
  EXPECT_EQ(RunTable("C:\\A; ;C:\\B;", table, true, &returned), "");
  EXPECT_TRUE(returned);
}

TEST(PathsDialog, EnterAddsOrElseReplacesAndNeverCloses) {
  const auto enter = [] { PostKey(Item(kPathEditId), VK_RETURN); };
  const std::vector<TStep> table = {
      {"Enter with an empty edit", enter, "C:\\A;C:\\B | -1 |  |"},
      {"typing a new folder", [] { TypeInEdit("C:\\C"); }, "C:\\A;C:\\B | -1 | C:\\C | Add"},
      {"Enter: Add", enter, "C:\\A;C:\\B;C:\\C | 2 | C:\\C | Replace Remove Up"},
      {"typing a listed folder", [] { TypeInEdit("c:\\b"); }, "C:\\A;C:\\B;C:\\C | 2 | c:\\b | Replace Remove Up"},
      {"Enter: Add is disabled, so Replace", enter, "C:\\A;C:\\B;c:\\b | 2 | c:\\b | Replace Remove Up"},
      {"Enter in the list", [] { PostKey(Item(kPathsListId), VK_RETURN); },
       "C:\\A;C:\\B;c:\\b | 2 | c:\\b | Replace Remove Up"},
  };
  // Enter in the list changes nothing and does not close the dialog.
  EXPECT_EQ(RunTable("C:\\A;C:\\B", table), "C:\\A;C:\\B;c:\\b");
}

TEST(PathsDialog, MoveUpAndDownByButtonsAndShortcuts) {
  const auto ctrlKey = [](WPARAM key) {
    return [key] {
      SetFocus(Item(kPathsListId));
      SetCtrl(true);
      PostKey(Item(kPathsListId), key);
    };
  };
  const std::vector<TStep> table = {
      {"clicking the first item", [] { ClickListItem(0); }, "A;B;C;D | 0 | A | Replace Remove Down"},
      {"Down", [] { ClickButton(kPathDownId); }, "B;A;C;D | 1 | A | Replace Remove Up Down"},
      {"Ctrl+D", ctrlKey('D'), "B;C;A;D | 2 | A | Replace Remove Up Down"},
      {"Ctrl+D", ctrlKey('D'), "B;C;D;A | 3 | A | Replace Remove Up"},
      {"Ctrl+D at the end", ctrlKey('D'), "B;C;D;A | 3 | A | Replace Remove Up"},
      {"Ctrl+U", ctrlKey('U'), "B;C;A;D | 2 | A | Replace Remove Up Down"},
      {"clicking the second item",
       [] {
         // Ctrl is released first, so the click is a plain selection.
         SetCtrl(false);
         ClickListItem(1);
       },
       "B;C;A;D | 1 | C | Replace Remove Up Down"},
      {"Up", [] { ClickButton(kPathUpId); }, "C;B;A;D | 0 | C | Replace Remove Down"},
      {"Ctrl+U at the top", ctrlKey('U'), "C;B;A;D | 0 | C | Replace Remove Down"},
      {"plain U",
       [] {
         SetCtrl(false);
         PostKey(Item(kPathsListId), 'U');
       },
       "C;B;A;D | 0 | C | Replace Remove Down"},
  };
  EXPECT_EQ(RunTable("A;B;C;D", table), "C;B;A;D");
  // Releases Ctrl even if a step failed before releasing it.
  SetCtrl(false);
}

// The pop-up menu of the list, walked with the keyboard: Move Up, Move Down, Sort >, -, Remove.
TEST(PathsDialog, PopupMenuSortsAndRemoves) {
  const auto menu = [](std::vector<WPARAM> keys) {
    // The keys are posted before the menu is sent: SendMessage blocks in the menu's own loop,
    // which then reads them; the position is in screen coordinates, as WM_CONTEXTMENU expects.
    return [keys] {
      HWND list = Item(kPathsListId);
      RECT r;
      GetWindowRect(list, &r);
      for (WPARAM key : keys) PostKey(list, key);
      SendMessageW(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(r.left + 20, r.top + 20));
    };
  };
  // Sorting ignores letter case ("b;C;a" becomes "a;b;C") and the selection follows the selected
  // item, C, to its new index.
  const std::vector<TStep> table = {
      {"clicking an item", [] { ClickListItem(1); }, "b;C;a | 1 | C | Replace Remove Up Down"},
      {"Sort > Sort Ascending", menu({VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}),
       "a;b;C | 2 | C | Replace Remove Up"},
      {"Sort > Sort Descending", menu({VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}),
       "C;b;a | 0 | C | Replace Remove Down"},
      {"Remove", menu({VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}), "b;a | 0 | C | Replace Add Remove Down"},
      {"Move Down", menu({VK_DOWN, VK_DOWN, VK_RETURN}), "a;b | 1 | b | Replace Remove Up"},
      {"Escape from the menu", menu({VK_ESCAPE}), "a;b | 1 | b | Replace Remove Up"},
  };
  EXPECT_EQ(RunTable("b;C;a", table), "a;b");
}

TEST(PathsDialog, CancelEscAndCloseLeaveTheText) {
  struct Case {
    const char* how;
    std::function<void()> close;
  } cases[] = {
      {"Cancel", [] { ClickButton(IDCANCEL); }},
      {"Esc", [] { PostKey(Item(kPathsListId), VK_ESCAPE); }},
      {"the close box", [] { PostMessageW(PathsDialog(), WM_CLOSE, 0, 0); }},
  };
  for (const Case& c : cases) {
    std::string text = "C:\\A; C:\\B";
    bool result = true;
    // The added folder is discarded: each way of closing leaves the text as passed in, spacing
    // included, and returns false.
    EXPECT_TRUE(RunSteps(kPathsDialogTitle, {[] { TypeInEdit("C:\\C"); }, [] { ClickButton(kPathAddId); }, c.close},
                         [&] { result = EditSearchPaths(nullptr, kPathsDialogTitle, text, TMacroContext{}); }))
        << c.how;
    EXPECT_FALSE(result) << c.how;
    EXPECT_EQ(text, "C:\\A; C:\\B") << c.how;
  }
}

// The list's pixels: which text colours each item shows (letters have pixels of the full colour
// whatever the font smoothing).
struct TItemInk {
  bool red = false;    // red
  bool plain = false;  // the system's text colour for the item's selection state
};

// Copies the list's window DC into a memory bitmap and reads pixels from the copy, then releases
// the GDI objects in reverse order of creation.
std::vector<TItemInk> ItemInks() {
  HWND list = Item(kPathsListId);
  RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  RECT client;
  GetClientRect(list, &client);
  HDC windowDc = GetDC(list);
  HDC dc = CreateCompatibleDC(windowDc);
  HBITMAP bitmap = CreateCompatibleBitmap(windowDc, client.right, client.bottom);
  HGDIOBJ old = SelectObject(dc, bitmap);
  BitBlt(dc, 0, 0, client.right, client.bottom, windowDc, 0, 0, SRCCOPY);
  std::vector<TItemInk> inks;
  const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    RECT r;
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    const bool selected = SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0;
    const COLORREF plain = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    TItemInk ink;
    // Inside the focus rectangle.
    for (int y = r.top + 2; y < r.bottom - 2; ++y) {
      for (int x = r.left + 2; x < r.right - 2; ++x) {
        const COLORREF c = GetPixel(dc, x, y);
        // Only exact matches count, so anti-aliased edge pixels of either colour are ignored.
        ink.red |= c == RGB(255, 0, 0);
        ink.plain |= c == plain;
      }
    }
    inks.push_back(ink);
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(list, windowDc);
  return inks;
}

TEST(PathsDialog, FoldersThatDoNotExistAreDrawnInRed) {
  TempDir temp;
  fs::create_directories(temp.Path("Delphi\\source\\rtl"));
  fs::create_directories(temp.Path("Lib\\Debug"));
  TMacroContext macros;
  macros.DelphiRoot = temp.Path("Delphi") + "\\";
  macros.Environment = {{"QUARVEL_TEST_LIB", temp.Path("Lib")}};
  // A $(Config) piece counts as present when either configuration exists, so only Debug is needed;
  // an unknown macro gives a folder that cannot exist.
  const std::vector<std::pair<std::string, bool>> pieces = {
      {temp.Path(""), false},
      {temp.Path("Missing"), true},
      {"$(DELPHI)source\\rtl", false},
      {"$(DELPHI)source\\vcl", true},
      {"$(QUARVEL_TEST_LIB)\\$(Config)", false},  // Release is missing, Debug exists
      {"$(QUARVEL_TEST_LIB)\\$(Platform)", true},
      {"$(UNKNOWN)\\Lib", true},
  };
  std::vector<std::string> texts;
  for (const auto& [piece, missing] : pieces) {
    texts.push_back(piece);
    EXPECT_EQ(IsMissingPath(piece, macros), missing) << piece;
  }
  // Arguments are (missing, selected): a missing folder is red whatever the selection, and
  // otherwise the system's normal or highlighted text colour is used.
  EXPECT_EQ(PathItemTextColor(true, false), RGB(255, 0, 0));
  EXPECT_EQ(PathItemTextColor(true, true), RGB(255, 0, 0));
  EXPECT_EQ(PathItemTextColor(false, true), GetSysColor(COLOR_HIGHLIGHTTEXT));
  EXPECT_EQ(PathItemTextColor(false, false), GetSysColor(COLOR_WINDOWTEXT));

  std::string text = JoinPathList(texts);
  std::vector<TItemInk> unselected, selectedFirstTwo;
  const auto select = [](int index) {
    return [index] { SendMessageW(Item(kPathsListId), LB_SETCURSEL, static_cast<WPARAM>(index), 0); };
  };
  EXPECT_TRUE(RunSteps(kPathsDialogTitle,
                       {[&] { unselected = ItemInks(); }, select(0), [&] { selectedFirstTwo.push_back(ItemInks()[0]); },
                        select(1), [&] { selectedFirstTwo.push_back(ItemInks()[1]); }, [] { ClickButton(IDCANCEL); }},
                       [&] { EditSearchPaths(nullptr, kPathsDialogTitle, text, macros); }));
  ASSERT_EQ(unselected.size(), pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(unselected[i].red, pieces[i].second) << pieces[i].first;
    EXPECT_EQ(unselected[i].plain, !pieces[i].second) << pieces[i].first << " in window-text colour";
  }
  ASSERT_EQ(selectedFirstTwo.size(), 2u);
  EXPECT_FALSE(selectedFirstTwo[0].red) << "a selected existing folder is in highlight-text colour";
  EXPECT_TRUE(selectedFirstTwo[0].plain);
  EXPECT_TRUE(selectedFirstTwo[1].red) << "a selected missing folder stays red";
  EXPECT_FALSE(selectedFirstTwo[1].plain);
}

// The tree view of the folder picker and the text of its selected node.
std::string PickerSelection(HWND picker) {
  // The tree view may be a direct child of the picker or one level deeper, so the children are
  // searched as well.
  HWND tree = FindWindowExW(picker, nullptr, WC_TREEVIEWW, nullptr);
  for (HWND child = GetWindow(picker, GW_CHILD); !tree && child; child = GetWindow(child, GW_HWNDNEXT))
    tree = FindWindowExW(child, nullptr, WC_TREEVIEWW, nullptr);
  if (!tree) return "(no tree)";
  // The caret item is the one shown as selected.
  auto selected = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (!selected) return "(no selection)";
  wchar_t text[MAX_PATH] = {};
  TVITEMW item = {};
  item.mask = TVIF_TEXT;
  item.hItem = selected;
  item.pszText = text;
  item.cchTextMax = MAX_PATH;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return Narrow(text);
}

// The picker receives the same command a button click would send.
void PressPickerButton(HWND picker, WORD id) { PostMessageW(picker, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

TEST(DirectoryDialog, OpensOnTheFolderAndAnswersOkAndCancel) {
  TempDir temp;
  const std::string folder = temp.Path("Chosen Folder");
  fs::create_directories(folder);
  struct Case {
    WORD button;
    bool result;
  } cases[] = {{IDCANCEL, false}, {IDOK, true}};
  for (const Case& c : cases) {
    std::string chosen = folder, selection;
    // Starts opposite to the expected answer, so a dialog that never returned is noticed.
    bool result = !c.result;
    int tries = 0;
    TStepRun run{kDirectoryDialogTitle, {}};
    run.steps = {[&] {
                   selection = PickerSelection(FindWindowTitled(kDirectoryDialogTitle));
                   // Up to 25 ticks, about half a second, for the picker to select its folder;
                   // after that the step goes on and the checks below report it.
                   return selection == "Chosen Folder" || ++tries == 25;  // given a moment
                 },
                 [&] {
                   PressPickerButton(FindWindowTitled(kDirectoryDialogTitle), c.button);
                   return true;
                 }};
    EXPECT_TRUE(RunSteps(run, [&] { result = ChooseDirectory(nullptr, kDirectoryDialogTitle, chosen); }));
    EXPECT_EQ(selection, "Chosen Folder");
    EXPECT_EQ(result, c.result);
    // The chosen folder is unchanged by Cancel and is the same folder after OK; compared ignoring
    // case because the picker returns the file system's spelling.
    EXPECT_TRUE(SameTextAscii(chosen, folder)) << chosen;
  }
}

TEST(PathsDialog, PickButtonPutsTheChosenFolderInTheEdit) {
  TempDir temp;
  const std::string start = temp.Path("Start");
  fs::create_directories(start);
  std::string selection;
  int tries = 0;
  bool editFocused = false;
  std::string text;
  TStepRun run{kPathsDialogTitle, {}};
  run.steps = {[&] {
                 TypeInEdit(start);
                 ClickButton(kPickPathId);
                 return true;
               },
               [&] {  // once the picker is up
                 HWND picker = FindWindowTitled(kDirectoryDialogTitle);
                 // The picker is opened by the click, so this step waits for it.
                 if (!picker) return false;
                 selection = PickerSelection(picker);
                 if (selection != "Start" && ++tries < 25) return false;  // given a moment
                 PressPickerButton(picker, IDOK);
                 return true;
               },
               [&] {  // once it is gone
                 // Waits until the picker has closed before reading the edit.
                 if (FindWindowTitled(kDirectoryDialogTitle)) return false;
                 editFocused = GetFocus() == Item(kPathEditId);
                 text = TextOf(Item(kPathEditId));
                 ClickButton(IDCANCEL);
                 return true;
               }};
  EXPECT_TRUE(RunSteps(run, [&] {
    std::string paths;
    EditSearchPaths(nullptr, kPathsDialogTitle, paths, TMacroContext{});
  }));
  EXPECT_EQ(selection, "Start");
  EXPECT_TRUE(SameTextAscii(text, start)) << text;
  EXPECT_TRUE(editFocused);
}

TEST(Screenshots, PathsDialog) {
  const char* dir = std::getenv("QUARVEL_SCREENSHOT_DIR");
  std::string folder = dir ? dir : "screenshots";
  // A path starting with '/' gets a "Z:" drive prefix.
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;  // a host path under Wine
  fs::create_directories(folder);
  TempDir temp;
  fs::create_directories(temp.Path("Source"));
  TMacroContext macros;
  macros.DelphiRoot = temp.Path("") + "\\";
  // Shows a macro folder that exists, a plain missing folder, an existing folder and a macro the
  // context cannot expand.
  std::string text = "$(DELPHI)Source;C:\\Projects\\Missing\\Units;" + temp.Path("") + ";$(BDS)\\source\\vcl";
  bool saved = false;
  EXPECT_TRUE(RunSteps(kPathsDialogTitle,
                       {[] { ClickListItem(2); },
                        [&] {
                          HWND d = PathsDialog();
                          RedrawWindow(d, nullptr, nullptr,
                                       RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME | RDW_ERASE);
                          // The screenshot is taken after a full redraw, with the third item
                          // selected.
                          saved = SaveWindowScreenshot(d, folder + "/paths_dialog.png");
                          ClickButton(IDCANCEL);
                        }},
                       [&] { EditSearchPaths(nullptr, kPathsDialogTitle, text, macros); }));
  EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace quarvel::ui
