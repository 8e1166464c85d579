// Drives the real controls of the gallery as a user would: clicks on headers, tabs and buttons,
// keys, and the modal dialogs answered through their own buttons and keys.
#include <gtest/gtest.h>

#include "gallery.h"

#include <commctrl.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/exceptions.h"
#include "clipboard_text.h"
#include "header_input.h"
#include "screenshot.h"
#include "ui/controls/message_dialogs.h"

namespace quarvel::ui {
namespace {

// Posted messages only take effect once this dispatches them, so every helper below ends with it.
void Pump() { PumpPendingMessages(); }

// A click in a window's client coordinates, delivered as the mouse messages a click produces.
void Click(HWND hwnd, int x, int y, bool doubleClick = false) {
  LPARAM at = MAKELPARAM(x, y);
  // All messages are posted rather than sent, so they queue in click order and run together at the
  // final Pump.
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
  // Follows the order Windows produces for a second click: down, up, double-click, up.
  if (doubleClick) {
    PostMessageW(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
  }
  Pump();
}

void Key(HWND hwnd, WPARAM key) {
  PostMessageW(hwnd, WM_KEYDOWN, key, 1);
  // The key-up lParam carries the previous-state and transition bits with a repeat count of 1, as
  // a real release would.
  PostMessageW(hwnd, WM_KEYUP, key, 0xC0000001);
  Pump();
}

void ClickHeader(TInteractiveTreeView& view, int column) {
  RECT r = HeaderItemRect(view, column);
  // Clicks the middle of the header item whose rectangle HeaderItemRect reports for that column.
  Click(view.HeaderHandle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void ClickRow(TInteractiveTreeView& view, TITVItem* item) {
  RECT r = view.ItemRect(item);
  // A fatal assertion here returns only from ClickRow, not from the calling test, which then goes
  // on without the click.
  ASSERT_FALSE(IsRectEmpty(&r));
  // The x position is half the row's right edge in client coordinates, inside the row whatever the
  // columns are.
  Click(view.Handle(), r.right / 2, (r.top + r.bottom) / 2);
}

std::vector<int32_t> TopLevelTags(TITreeView& tree) {
  std::vector<int32_t> tags;
  // Only top-level nodes in their current sibling order; children are not visited.
  for (TITreeNode* n = tree.Items().GetFirstNode(); n; n = n->GetNextSibling()) tags.push_back(n->Tag);
  return tags;
}

std::vector<std::string> TopLevelCaptions(TITreeView& tree) {
  std::vector<std::string> captions;
  for (TITreeNode* n = tree.Items().GetFirstNode(); n; n = n->GetNextSibling()) captions.push_back(n->Caption());
  return captions;
}

// Returns the first top-level node with an exact caption match, or nullptr when none matches.
TITreeNode* FindTopLevel(TITreeView& tree, const std::string& caption) {
  for (TITreeNode* n = tree.Items().GetFirstNode(); n; n = n->GetNextSibling()) {
    if (n->Caption() == caption) return n;
  }
  return nullptr;
}

class GalleryTest : public ::testing::Test {
 protected:
  // Each test gets a fresh gallery, with its creation messages drained before the test begins.
  void SetUp() override {
    gallery_ = std::make_unique<TGallery>();
    Pump();
  }
  void TearDown() override {
    // Destroying before pumping lets the destruction messages run now rather than during the next
    // test.
    gallery_.reset();
    Pump();
  }
  TITreeView& Tree() { return gallery_->Tree(); }
  std::unique_ptr<TGallery> gallery_;
};

TEST_F(GalleryTest, HeaderClicksSortByColumnAndReverseTheSortColumn) {
  TITreeView& tree = Tree();
  ASSERT_EQ(tree.SortColumn(), 1);
  ASSERT_EQ(tree.SortDirection(), TITVSortDirection::sdDescending);
  std::vector<int32_t> tags = TopLevelTags(tree);
  // Checking the reversed range for ascending order proves the tags are non-increasing, which is
  // the descending start.
  EXPECT_TRUE(std::is_sorted(tags.rbegin(), tags.rend()));

  ClickHeader(tree, 1);  // already the sort column: reversed
  EXPECT_EQ(tree.SortDirection(), TITVSortDirection::sdAscending);
  tags = TopLevelTags(tree);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));

  ClickHeader(tree, 0);  // a new sort column: its default direction
  EXPECT_EQ(tree.SortColumn(), 0);
  EXPECT_EQ(tree.SortDirection(), TITVSortDirection::sdAscending);
  // Primes.exe sits between ntdll.dll and user32.dll, so captions compare without regard to case.
  EXPECT_EQ(TopLevelCaptions(tree), (std::vector<std::string>{"kernel32.dll", "ntdll.dll", "Primes.exe", "user32.dll"}));

  ClickHeader(tree, 2);  // a ratio column defaults to descending and sorts by tag
  EXPECT_EQ(tree.SortColumn(), 2);
  EXPECT_EQ(tree.SortDirection(), TITVSortDirection::sdDescending);
  EXPECT_EQ(TopLevelCaptions(tree).front(), "Primes.exe");

  // The grid sorts the same way, through its own header.
  TIVirtualGrid& grid = gallery_->Callers();
  // At least two lines are needed for the pairwise order check below to test anything.
  ASSERT_GT(grid.Lines().Count(), 1);
  ClickHeader(grid, 2);
  EXPECT_EQ(grid.SortDirection(), TITVSortDirection::sdAscending);
  for (int i = 1; i < grid.Lines().Count(); ++i) EXPECT_LE(grid.Lines().Item(i - 1)->Tag, grid.Lines().Item(i)->Tag);
}

TEST_F(GalleryTest, SortingATwoLevelTreeByTagKeepsChildrenUnderTheirParents) {
  TITreeView& tree = Tree();
  tree.BeginUpdate();
  tree.Items().Clear();
  // Children tags interleave with the other parents' so a flat sort would mix them.
  const int32_t parentTags[] = {50, 10, 30};
  for (int32_t p : parentTags) {
    TITreeNode* parent = tree.Items().Add("P" + std::to_string(p));
    parent->Tag = p;
    for (int32_t c : {p - 7, p + 21, p - 2}) {
      TITreeNode* child = tree.Items().AddChild(parent, "C" + std::to_string(c));
      child->Tag = c;
    }
    parent->SetExpanded(true);
  }
  tree.EndUpdate();
  // Moves the sort to column 0 first, so the header click below chooses a new column and gets its
  // default direction.
  tree.Sort(0, TITVSortDirection::sdAscending);
  ClickHeader(tree, 1);  // Samples sorts by tag, descending by default
  ASSERT_EQ(tree.SortColumn(), 1);
  EXPECT_EQ(TopLevelTags(tree), (std::vector<int32_t>{50, 30, 10}));
  for (TITreeNode* parent = tree.Items().GetFirstNode(); parent; parent = parent->GetNextSibling()) {
    ASSERT_EQ(parent->Count(), 3);
    std::vector<int32_t> tags;
    for (TITreeNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) {
      EXPECT_EQ(c->Parent(), parent);
      tags.push_back(c->Tag);
    }
    // Descending by tag within each parent: for 50 that is 71, 48, 43, that is p+21, p-2, p-7.
    EXPECT_EQ(tags, (std::vector<int32_t>{parent->Tag + 21, parent->Tag - 2, parent->Tag - 7}));
  }
  // The painted rows follow the sorted shape: each parent directly followed by its children.
  RECT first = tree.ItemRect(tree.Items().GetFirstNode());
  RECT child = tree.ItemRect(tree.Items().GetFirstNode()->GetFirstChild());
  // A zero gap shows the child is painted on the row right after its parent.
  EXPECT_EQ(child.top, first.bottom);
}

TEST_F(GalleryTest, PlaceholderChildGivesAnExpandButtonAndIsReplacedOnExpansion) {
  TITreeView& tree = Tree();
  int expanding = 0;
  // Chains to the gallery's own handler so its lazy filling still runs while expansions are
  // counted.
  auto previous = tree.OnExpanding;
  tree.OnExpanding = [&](TITreeView& t, TITreeNode& node, bool& allow) {
    ++expanding;
    previous(t, node, allow);
  };
  TITreeNode* exe = FindTopLevel(tree, "Primes.exe");
  TITreeNode* dll = FindTopLevel(tree, "ntdll.dll");
  ASSERT_TRUE(exe && dll);
  ASSERT_EQ(exe->Count(), 1);
  // A single child with an empty caption is the placeholder that makes the node expandable.
  EXPECT_EQ(exe->GetFirstChild()->Caption(), "");
  RECT button = tree.ExpandButtonRect(exe);
  ASSERT_FALSE(IsRectEmpty(&button));
  RECT none = tree.ExpandButtonRect(dll);
  // A node with no children gets no expand button, so its rectangle is empty.
  EXPECT_TRUE(IsRectEmpty(&none));

  Click(tree.Handle(), (button.left + button.right) / 2, (button.top + button.bottom) / 2);
  EXPECT_EQ(expanding, 1);
  EXPECT_TRUE(exe->Expanded());
  // The placeholder is replaced by the filled children, four in all.
  ASSERT_EQ(exe->Count(), 4);
  for (TITreeNode* unit = exe->GetFirstChild(); unit; unit = unit->GetNextSibling()) {
    EXPECT_FALSE(unit->Caption().empty());
    RECT r = tree.ItemRect(unit);
    EXPECT_FALSE(IsRectEmpty(&r)) << unit->Caption();
  }
  // The freed placeholder went through OnFreeNode.
  EXPECT_EQ(gallery_->FreedEntities(), 1);

  // Collapsing and expanding again keeps the filled children.
  Click(tree.Handle(), (button.left + button.right) / 2, (button.top + button.bottom) / 2);
  EXPECT_FALSE(exe->Expanded());
  // Expanding again with the keypad plus must not refill, so the count stays at four.
  Key(tree.Handle(), VK_ADD);
  EXPECT_EQ(exe->Count(), 4);
}

TEST_F(GalleryTest, SelectingInsideACollapsedBranchExpandsIt) {
  TITreeView& tree = Tree();
  TITreeNode* exe = FindTopLevel(tree, "Primes.exe");
  exe->SetExpanded(true);
  // The first child is read only after expanding, when the placeholder has been replaced by real
  // units.
  TITreeNode* unit = FindTopLevel(tree, "Primes.exe")->GetFirstChild();
  unit->SetExpanded(true);
  TITreeNode* proc = unit->GetFirstChild();
  ASSERT_FALSE(proc->Caption().empty());
  exe->SetExpanded(false);
  unit->SetExpanded(false);
  RECT hidden = tree.ItemRect(proc);
  // With both ancestors collapsed the procedure has no painted row.
  ASSERT_TRUE(IsRectEmpty(&hidden));

  // Selecting a hidden node must expand every collapsed ancestor so that the selection is visible.
  tree.Select(proc);
  EXPECT_TRUE(exe->Expanded());
  EXPECT_TRUE(unit->Expanded());
  EXPECT_EQ(tree.Selected(), proc);
  RECT shown = tree.ItemRect(proc);
  EXPECT_FALSE(IsRectEmpty(&shown));
}

TEST_F(GalleryTest, KeysMoveExpandAndCollapse) {
  TITreeView& tree = Tree();
  TITreeNode* exe = FindTopLevel(tree, "Primes.exe");
  tree.Select(exe);
  HWND h = tree.Handle();
  // The first Right expands the node and the second moves to its first child. Left mirrors this:
  // to the parent, then collapse.
  Key(h, VK_RIGHT);
  EXPECT_TRUE(exe->Expanded());
  Key(h, VK_RIGHT);
  EXPECT_EQ(tree.Selected(), exe->GetFirstChild());
  Key(h, VK_LEFT);
  EXPECT_EQ(tree.Selected(), exe);
  Key(h, VK_LEFT);
  EXPECT_FALSE(exe->Expanded());
  Key(h, VK_MULTIPLY);  // the whole branch, lazily filled on the way
  TITreeNode* unit = exe->GetFirstChild();
  EXPECT_TRUE(exe->Expanded());
  EXPECT_TRUE(unit->Expanded());
  EXPECT_FALSE(unit->GetFirstChild()->Caption().empty());
  Key(h, VK_DIVIDE);
  EXPECT_FALSE(exe->Expanded());
  EXPECT_FALSE(unit->Expanded());
  // With Primes.exe collapsed again only the four top-level rows show, so the last visible row is
  // 3.
  Key(h, VK_END);
  EXPECT_EQ(tree.Selected(), tree.ItemAtRow(3));
  Key(h, VK_HOME);
  EXPECT_EQ(tree.Selected(), tree.ItemAtRow(0));
  Key(h, VK_DOWN);
  EXPECT_EQ(tree.Selected(), tree.ItemAtRow(1));
}

TEST_F(GalleryTest, SelectionChangesRaiseTheEventOnceAndNeverNest) {
  TITreeView& tree = Tree();
  TITreeNode* first = tree.Items().GetFirstNode();
  TITreeNode* second = first->GetNextSibling();
  TITreeNode* third = second->GetNextSibling();
  ASSERT_EQ(tree.Selected(), first);
  int raised = 0, depth = 0, deepest = 0;
  bool redirect = false;
  tree.OnSelectionChanged = [&](TInteractiveTreeView&) {
    ++raised;
    deepest = std::max(deepest, ++depth);
    if (redirect) {
      // Cleared before calling Select, so the redirect happens only once and cannot loop.
      redirect = false;
      tree.Select(third);  // posted, applied after this handler
      EXPECT_EQ(tree.Selected(), second);
    }
    --depth;
  };
  ClickRow(tree, first);
  // Clicking or selecting the row that is already selected raises nothing.
  EXPECT_EQ(raised, 0);
  tree.Select(first);
  EXPECT_EQ(raised, 0);

  ClickRow(tree, second);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(tree.Selected(), second);

  tree.Select(first);
  Pump();
  redirect = true;
  tree.Select(second);  // from first to second, whose handler redirects to third
  Pump();
  EXPECT_EQ(tree.Selected(), third);
  // A depth of 1 shows the posted redirect ran after the handler returned, not inside it.
  EXPECT_EQ(deepest, 1);
}

TEST_F(GalleryTest, OnlyUserResizesRaiseOnColumnResize) {
  TITreeView& tree = Tree();
  std::vector<int> resized;
  tree.OnColumnResize = [&](TITVColumn& c) { resized.push_back(c.Index()); };
  TITVColumn& samples = tree.Column(1);
  samples.SetWidth(120);
  // Widths set in code raise no event, and a negative width is held at zero.
  samples.SetWidth(-5);
  EXPECT_TRUE(resized.empty());
  EXPECT_EQ(samples.Width(), 0);
  samples.SetWidth(100);
  samples.SetMinWidth(60);

  DragColumnEdge(tree, 1, 30);
  ASSERT_FALSE(resized.empty());
  EXPECT_EQ(resized.back(), 1);
  // The drag adds 30 to the width of 100 that was set just before.
  EXPECT_EQ(samples.Width(), 130);

  resized.clear();
  // 130 minus 120 would be 10, so the result of 60 shows the minimum applies to user drags.
  DragColumnEdge(tree, 1, -120);  // below the minimum: held at MinWidth
  EXPECT_EQ(samples.Width(), 60);
  EXPECT_FALSE(resized.empty());

  resized.clear();
  tree.Column(0).SetWidth(200);
  EXPECT_TRUE(resized.empty());
}

TEST_F(GalleryTest, UnbalancedEndUpdateIsReported) {
  TITreeView& tree = Tree();
  tree.BeginUpdate();
  tree.EndUpdate();
  try {
    // This call has no matching BeginUpdate, so it must throw rather than return.
    tree.EndUpdate();
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Unbalanced EndUpdate");
  }
}

TEST_F(GalleryTest, PagesActivateAndCloseAsTheUserExpects) {
  TXPageGroup& pages = gallery_->Pages();
  ASSERT_EQ(pages.PageCount(), 3);
  int changes = 0;
  pages.OnChange = [&](TXPageGroup&) { ++changes; };

  // Clicking a tab activates it; only the active page is shown.
  RECT tab = pages.TabRect(2);
  // Clicks 5 pixels inside the tab's left edge, clear of any close button at its right.
  Click(pages.Handle(), tab.left + 5, (tab.top + tab.bottom) / 2);
  EXPECT_EQ(pages.ActivePageIndex(), 2);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(IsWindowVisible(pages.Page(2).Handle()));
  EXPECT_FALSE(IsWindowVisible(pages.Page(1).Handle()));

  // Tab keys.
  Key(pages.Handle(), VK_HOME);
  EXPECT_EQ(pages.ActivePageIndex(), 0);
  Key(pages.Handle(), VK_RIGHT);
  EXPECT_EQ(pages.ActivePageIndex(), 1);
  Key(pages.Handle(), VK_END);
  EXPECT_EQ(pages.ActivePageIndex(), 2);
  Key(pages.Handle(), VK_LEFT);
  EXPECT_EQ(pages.ActivePageIndex(), 1);

  // The close button asks OnCloseQuery; a refusal keeps the page.
  int asked = 0;
  bool allow = false;
  TXPage& results = pages.Page(1);
  results.OnCloseQuery = [&](TXPage&, bool& a) {
    ++asked;
    a = allow;
  };
  RECT close = pages.CloseButtonRect(1);
  ASSERT_FALSE(IsRectEmpty(&close));
  // The refusal leaves all three pages in place, but the query still counts as asked.
  Click(pages.Handle(), (close.left + close.right) / 2, (close.top + close.bottom) / 2);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pages.PageCount(), 3);

  // Removing the active page activates the one before it.
  allow = true;
  pages.SetActivePageIndex(1);
  close = pages.CloseButtonRect(1);
  Click(pages.Handle(), (close.left + close.right) / 2, (close.top + close.bottom) / 2);
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(pages.PageCount(), 2);
  // Closing active page 1 leaves page 0, the Project page, active.
  EXPECT_EQ(pages.ActivePageIndex(), 0);
  EXPECT_EQ(pages.ActivePage()->Caption(), "Project");

  // The last page removed while active leaves the one before it active; Ctrl+F4 closes only
  // tabs that have a close button.
  pages.SetActivePageIndex(1);
  BYTE keys[256];
  // Posted key messages do not update the thread's keyboard state, so Ctrl is set there directly
  // and cleared afterwards.
  GetKeyboardState(keys);
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  Key(pages.Handle(), VK_F4);
  EXPECT_EQ(pages.PageCount(), 1);
  EXPECT_EQ(pages.ActivePageIndex(), 0);
  // The remaining page has no close button, so this Ctrl+F4 changes nothing.
  Key(pages.Handle(), VK_F4);
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  EXPECT_EQ(pages.PageCount(), 1);

  // The only page removed: no active page is left.
  pages.Page(0).Free();
  EXPECT_EQ(pages.PageCount(), 0);
  EXPECT_EQ(pages.ActivePage(), nullptr);
}

TEST_F(GalleryTest, ActionsUpdateTheirMenuItemsAndToolButtons) {
  TAction& pause = *gallery_->Actions().Find("ACPause");
  TAction& start = *gallery_->Actions().Find("ACStart");
  HWND bar = gallery_->ToolBar().Handle();
  auto buttonState = [&](TAction& a) {
    // Buttons are matched to actions through dwData, which holds the action's address.
    int n = static_cast<int>(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      TBBUTTON b = {};
      SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
      if (b.dwData == reinterpret_cast<DWORD_PTR>(&a)) return static_cast<int>(b.fsState);
    }
    return -1;
  };
  EXPECT_FALSE(buttonState(pause) & TBSTATE_ENABLED);
  // Clicking the Start button runs the action, which enables Pause everywhere.
  int n = static_cast<int>(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
  // Clicks every toolbar button bound to Start.
  for (int i = 0; i < n; ++i) {
    TBBUTTON b = {};
    SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
    if (b.dwData != reinterpret_cast<DWORD_PTR>(&start)) continue;
    RECT r;
    SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    Click(bar, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  EXPECT_FALSE(start.Enabled());
  EXPECT_TRUE(buttonState(pause) & TBSTATE_ENABLED);
  pause.SetChecked(true);
  EXPECT_TRUE(buttonState(pause) & TBSTATE_CHECKED);
  HMENU profiler = GetSubMenu(GetMenu(gallery_->Form().Handle()), 1);
  wchar_t text[128];
  // Position 1 of the second top-level menu is the Pause item, position 0 the Start item.
  GetMenuStringW(profiler, 1, text, 128, MF_BYPOSITION);
  EXPECT_EQ(Narrow(text), "Pause Profiling\tNum Lock");
  EXPECT_FALSE(GetMenuState(profiler, 1, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(profiler, 1, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(profiler, 0, MF_BYPOSITION) & MF_GRAYED);
  // Named components are found from the form.
  EXPECT_EQ(gallery_->Form().FindComponent("VSTResults"), &gallery_->Tree());
  EXPECT_EQ(gallery_->Form().FindComponent("vgcallers"), &gallery_->Callers());
}

// --- message dialogs ---

// Runs `act` on the dialog titled `title` once it is shown, from a timer of the modal loop.
std::function<void(HWND)> g_dialogAction;
// Shared between WhenDialogShows and DialogTimer, because a timer callback receives no user data.
std::wstring g_dialogTitle;

BOOL CALLBACK MatchDialog(HWND h, LPARAM lp) {
  wchar_t title[64];
  GetWindowTextW(h, title, 64);
  // Hidden windows are skipped. Titles longer than the 64-character buffer are truncated and so
  // never match.
  if (IsWindowVisible(h) && g_dialogTitle == title) {
    *reinterpret_cast<HWND*>(lp) = h;
    // Returning FALSE stops the enumeration at the first match.
    return FALSE;
  }
  return TRUE;
}

HWND FindDialog() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

// A thread timer, so the modal loop of the dialog dispatches it every 20 ms until a matching
// window appears.
void CALLBACK DialogTimer(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = FindDialog();
  if (!dialog || !g_dialogAction) return;
  KillTimer(nullptr, id);
  // The action is moved out before it runs, so it can install the next action with WhenDialogShows
  // without replacing itself mid-call.
  auto act = std::move(g_dialogAction);
  g_dialogAction = nullptr;
  act(dialog);
}

void WhenDialogShows(const char* title, std::function<void(HWND)> act) {
  g_dialogTitle = Widen(title);
  g_dialogAction = std::move(act);
  // Must be called before the modal call, which blocks until the action answers the dialog.
  SetTimer(nullptr, 0, 20, DialogTimer);
}

HWND ButtonCaptioned(HWND dialog, const char* caption) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t text[32];
    GetWindowTextW(c, text, 32);
    wchar_t cls[32];
    GetClassNameW(c, cls, 32);
    // Only direct children of the dialog are checked; captions are compared exactly and the class
    // without regard to case.
    if (Narrow(text) == caption && lstrcmpiW(cls, L"Button") == 0) return c;
  }
  return nullptr;
}

bool HasIcon(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    // Finds any static control that has the icon style.
    if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return true;
  }
  return false;
}

void Press(HWND control) {
  // No Pump here: the dialog's own modal loop dispatches these messages.
  PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

void SetCtrl(bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

TEST(MessageDialogs, ConfirmationAnswersTrueOnlyForOui) {
  bool icon = false, hasYes = false, hasNo = false;
  WhenDialogShows(kConfirmationTitle, [&](HWND d) {
    icon = HasIcon(d);
    hasYes = ButtonCaptioned(d, "Oui") != nullptr;
    hasNo = ButtonCaptioned(d, "Non") != nullptr;
    Press(ButtonCaptioned(d, "Oui"));
  });
  EXPECT_TRUE(MessageConfirm("File to merge has the same name, merge anyway?"));
  EXPECT_TRUE(icon && hasYes && hasNo);

  WhenDialogShows(kConfirmationTitle, [](HWND d) { Press(ButtonCaptioned(d, "Non")); });
  EXPECT_FALSE(MessageConfirm("Merge anyway?"));

  WhenDialogShows(kConfirmationTitle, [](HWND d) {
    // Escape closes the dialog as a No, whichever control has focus.
    PostMessageW(GetFocus() ? GetFocus() : d, WM_KEYDOWN, VK_ESCAPE, 1);
  });
  EXPECT_FALSE(MessageConfirm("Merge anyway?"));
}

TEST(MessageDialogs, ErrorAndInformationShowOneOkButtonAndCopyTheirText) {
  const std::string error = "Help File not found.";
  bool errorIcon = false;
  WhenDialogShows(kErrorTitle, [&](HWND d) {
    errorIcon = HasIcon(d);
    SetCtrl(true);
    // Ctrl+C while the error dialog shows must put its text on the clipboard.
    PostMessageW(GetFocus(), WM_KEYDOWN, 'C', 1);
    PostMessageW(GetFocus(), WM_KEYUP, 'C', 0xC0000001);
    // Installs a second action for the same dialog, which runs on a later timer tick after the
    // copy is handled.
    WhenDialogShows(kErrorTitle, [](HWND d2) {
      SetCtrl(false);
      Press(ButtonCaptioned(d2, "Ok"));
    });
  });
  MessageError(error);
  EXPECT_TRUE(errorIcon);
  EXPECT_EQ(ClipboardText(), error);

  const std::string info = "Quarvel 1.0.0.0\r\n\r\nSee Help for complete credits";
  bool infoIcon = true, okOnly = false;
  WhenDialogShows(kInformationTitle, [&](HWND d) {
    infoIcon = HasIcon(d);
    okOnly = ButtonCaptioned(d, "Ok") && !ButtonCaptioned(d, "Non");
    SetCtrl(true);
    // The information dialog copies with Ctrl+Insert as well.
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_INSERT, 1);
    WhenDialogShows(kInformationTitle, [](HWND d2) {
      SetCtrl(false);
      PostMessageW(GetFocus() ? GetFocus() : d2, WM_KEYDOWN, VK_RETURN, 1);
    });
  });
  MessageInformation(info);
  // Unlike the error dialog, the information dialog shows no icon.
  EXPECT_FALSE(infoIcon);
  EXPECT_TRUE(okOnly);
  EXPECT_EQ(ClipboardText(), info);
}

// Kept last: screenshots of the gallery for a person to look at.
TEST(Screenshots, Gallery) {
  const char* dir = std::getenv("QUARVEL_SCREENSHOT_DIR");
  std::string folder = dir ? dir : "screenshots";
  // On Wine, the Z: drive maps the host root, so a host path starting with / is reached through
  // it.
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;  // a host path under Wine
  std::filesystem::create_directories(folder);
  TGallery gallery;
  TITreeView& tree = gallery.Tree();
  TITreeNode* exe = FindTopLevel(tree, "Primes.exe");
  exe->SetExpanded(true);
  TITreeNode* unit = exe->GetFirstChild();
  unit->SetExpanded(true);
  tree.Select(unit->GetFirstChild());
  gallery.Actions().Find("ACShowCallers")->SetChecked(true);
  SetFocus(tree.Handle());
  // Forces painting now, because the screenshot copies pixels from the screen, not from the
  // windows.
  RedrawWindow(gallery.Form().Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  Pump();
  EXPECT_TRUE(SaveWindowScreenshot(gallery.Form().Handle(), folder + "/gallery_results.png"));
  // Index 2 is the page holding the grid.
  gallery.Pages().SetActivePageIndex(2);
  RedrawWindow(gallery.Form().Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
  EXPECT_TRUE(SaveWindowScreenshot(gallery.Form().Handle(), folder + "/gallery_grid_page.png"));
  WhenDialogShows(kConfirmationTitle, [&](HWND d) {
    RedrawWindow(d, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    Pump();
    // The result is not checked: this runs inside the modal loop, and the dialog still has to be
    // answered.
    SaveWindowScreenshot(d, folder + "/dialog_confirmation.png");
    Press(ButtonCaptioned(d, "Non"));
  });
  MessageConfirm("File to merge has the same name, merge anyway?");
}

}  // namespace
}  // namespace quarvel::ui
