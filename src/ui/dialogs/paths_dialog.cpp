/*
 * Implements the paths dialog around paths_, the only record of the folders: every edit changes
 * paths_ first, then Refill rebuilds the owner-drawn list box from it, so the list box only
 * mirrors it for drawing and selection. The seven actions made in the constructor do the editing.
 * Buttons, the Ctrl shortcuts, Enter in the edit line and the pop-up menu all run them.
 * UpdateActions recomputes their enabled states from the selection and the edit text after each
 * command, key, pop-up and idle pass. Controls exist only after OnInitDialog, so EditText,
 * Selected and Refill give empty, -1 or nothing before then.
 */
#include "ui/dialogs/paths_dialog.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "base/strings.h"
#include "ui/dialogs/directory_dialog.h"
#include "ui/toolkit/image_list.h"

namespace quarvel::ui {

// A piece whose macros expand to two folders, only one of which exists, is not missing; a piece
// that expands to no folder at all counts as missing.
bool IsMissingPath(const std::string& piece, const TMacroContext& macros, const TFileSystem& fileSystem) {
  for (const std::string& folder : ExpandPathPiece(piece, macros)) {
    if (fileSystem.DirectoryExists(folder)) return false;
  }
  return true;
}

COLORREF PathItemTextColor(bool missing, bool selected) {
  // Red wins over the selection colours, so a missing folder stays red on the highlight background
  // too.
  if (missing) return RGB(255, 0, 0);
  return GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
}

namespace {

// The layout at 96 DPI: the client area, and the controls' places in it.
constexpr int kClientWidth = 458, kClientHeight = 313;
constexpr int kMargin = 8;
// At 96 DPI the list spans 8..422 across and 8..234 down; the edit line and "..." below it end at
// the same right edge, 422.
constexpr int kListRight = 422, kListBottom = 234;
constexpr int kArrowX = 426, kArrowW = 24, kArrowH = 26;
constexpr int kEditY = 242, kEditH = 23, kPickW = 24;
constexpr int kButtonsY = 280, kButtonH = 25, kActionButtonW = 84, kDialogButtonW = 75, kGap = 6;

// Text comparison as the list's sorting and duplicate test see it: the user's locale, letter case
// ignored (as Windows compares folder names).
int CompareIgnoringCase(const std::string& a, const std::string& b) {
  const std::wstring wa = Widen(a), wb = Widen(b);
  // CompareStringW returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, so subtracting
  // CSTR_EQUAL maps them to -1, 0 and 1 like strcmp.
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                        static_cast<int>(wb.size())) -
         CSTR_EQUAL;
}

}  // namespace

// A push button that runs an action and is enabled with it.
class TPathsDialog::TActionButton : public TActionClient {
 public:
  TActionButton(HWND button, TAction& action) : button_(button), action_(action) {
    action_.AddClient(this);
    // Copies the action's current state at once, so the button starts enabled or disabled like its
    // action rather than waiting for the next change.
    ActionChanged(action_);
  }
  ~TActionButton() override { action_.RemoveClient(this); }
  TActionButton(const TActionButton&) = delete;
  TActionButton& operator=(const TActionButton&) = delete;

  HWND Button() const { return button_; }
  TAction& Action() const { return action_; }
  void ActionChanged(TAction& action) override {
    // EnableWindow runs only when the state actually differs, so the frequent refreshes from
    // UpdateActions don't repaint unchanged buttons.
    if (!!IsWindowEnabled(button_) != action.Enabled()) EnableWindow(button_, action.Enabled() ? TRUE : FALSE);
  }

 private:
  HWND button_;
  TAction& action_;
};

TPathsDialog::TPathsDialog(std::vector<std::string> paths, TMacroContext macros)
    : paths_(std::move(paths)), macros_(std::move(macros)) {
  CreateActions();
}

TPathsDialog::~TPathsDialog() {
  // Each TActionButton unregisters from its action on destruction, so they go while actions_ still
  // exists. The icons are then freed, because ImageList_GetIcon hands its caller a new icon to
  // destroy.
  buttons_.clear();
  for (HICON icon : icons_) DestroyIcon(icon);
}

void TPathsDialog::CreateActions() {
  const auto image = [](std::string_view name) { return TImageList::IndexOf(name); };
  replace_ = &actions_.Add("ACReplace", "", "Replace", {}, image("SB_STD_MODIFY"));
  add_ = &actions_.Add("ACAdd", "", "Add", {}, image("SB_STD_ADD"));
  remove_ = &actions_.Add("ACRemove", "", "Remove", {}, image("SB_STD_REMOVE"));
  // The {'U', true} and {'D', true} shortcuts are the Ctrl+U and Ctrl+D of the table in the
  // header.
  up_ = &actions_.Add("ACUp", "", "Move Up", {'U', true}, image("SB_ARROW_UP"));
  down_ = &actions_.Add("ACDown", "", "Move Down", {'D', true}, image("SB_ARROW_DOWN"));
  TAction& sortAsc = actions_.Add("ACSortAsc", "", "Sort Ascending", {}, image("SB_SORT_ASC"));
  TAction& sortDesc = actions_.Add("ACSortDesc", "", "Sort Descending", {}, image("SB_SORT_DESC"));

  replace_->OnExecute = [this](TAction&) {
    const int selected = Selected();
    if (selected < 0) return;
    paths_[static_cast<size_t>(selected)] = EditText();
    // Refilling with the same index keeps the replaced item selected.
    Refill(selected);
  };
  add_->OnExecute = [this](TAction&) {
    paths_.push_back(EditText());
    Refill(static_cast<int>(paths_.size()) - 1);
  };
  remove_->OnExecute = [this](TAction&) {
    const int selected = Selected();
    if (selected < 0) return;
    paths_.erase(paths_.begin() + selected);
    // Removing index 2 of three items leaves two, and min(2, 1) selects the new last one; removing
    // the only item gives min(0, -1) = -1, so nothing is selected.
    Refill(std::min(selected, static_cast<int>(paths_.size()) - 1));
  };
  up_->OnExecute = [this](TAction&) { MoveSelected(-1); };
  down_->OnExecute = [this](TAction&) { MoveSelected(1); };
  sortAsc.OnExecute = [this](TAction&) { Sort(false); };
  sortDesc.OnExecute = [this](TAction&) { Sort(true); };

  popup_ = std::make_unique<TMenu>(true, "PMPaths");
  popup_->AddAction(*up_);
  popup_->AddAction(*down_);
  TMenu& sort = popup_->AddSubMenu("Sort");
  sort.AddAction(sortAsc);
  sort.AddAction(sortDesc);
  popup_->AddSeparator();
  popup_->AddAction(*remove_);
  // The menu's items are brought up to date just before it is shown, since the selection may have
  // changed since the last idle pass.
  popup_->OnPopup = [this](TMenu&) { UpdateActions(); };
}

void TPathsDialog::OnInitDialog() {
  const int listBottom = ScalePx(kListBottom);
  list_ = AddControl(
      L"LISTBOX", "",
      WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT,
      ScalePx(kMargin), ScalePx(kMargin), ScalePx(kListRight - kMargin), listBottom - ScalePx(kMargin), kPathsListId);

  // The arrows beside the middle of the list.
  const int middle = (ScalePx(kMargin) + listBottom) / 2;
  HWND upButton = AddControl(L"BUTTON", "", WS_TABSTOP | BS_PUSHBUTTON | BS_ICON, ScalePx(kArrowX),
                             middle - ScalePx(kArrowH + 2), ScalePx(kArrowW), ScalePx(kArrowH), kPathUpId);
  HWND downButton = AddControl(L"BUTTON", "", WS_TABSTOP | BS_PUSHBUTTON | BS_ICON, ScalePx(kArrowX),
                               middle + ScalePx(2), ScalePx(kArrowW), ScalePx(kArrowH), kPathDownId);

  const int editY = ScalePx(kEditY);
  const int pickX = ScalePx(kListRight - kPickW);
  // At 96 DPI the edit runs from 8 to 392, then a 6-pixel gap, then "..." from 398 to 422.
  edit_ = AddControl(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, ScalePx(kMargin), editY,
                     pickX - ScalePx(kGap) - ScalePx(kMargin), ScalePx(kEditH), kPathEditId);
  SetWindowLongW(edit_, GWL_EXSTYLE, GetWindowLongW(edit_, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
  // A style changed after creation is not applied to the frame until SWP_FRAMECHANGED makes the
  // window recompute it; without this the sunken edge would not appear.
  SetWindowPos(edit_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  HWND pickButton = AddControl(L"BUTTON", "...", WS_TABSTOP | BS_PUSHBUTTON, pickX, editY, ScalePx(kPickW),
                               ScalePx(kEditH), kPickPathId);

  const int buttonsY = ScalePx(kButtonsY), buttonH = ScalePx(kButtonH);
  struct TPlaced {
    TAction* Action;
    WORD Id;
  };
  const TPlaced actionButtons[] = {{replace_, kPathReplaceId}, {add_, kPathAddId}, {remove_, kPathRemoveId}};
  int x = ScalePx(kMargin);
  for (const TPlaced& placed : actionButtons) {
    HWND button = AddControl(L"BUTTON", placed.Action->Caption(), WS_TABSTOP | BS_PUSHBUTTON, x, buttonsY,
                             ScalePx(kActionButtonW), buttonH, placed.Id);
    buttons_.push_back(std::make_unique<TActionButton>(button, *placed.Action));
    // At 96 DPI the three action buttons start at x = 8, 98 and 188.
    x += ScalePx(kActionButtonW + kGap);
  }
  buttons_.push_back(std::make_unique<TActionButton>(upButton, *up_));
  buttons_.push_back(std::make_unique<TActionButton>(downButton, *down_));
  const int right = ScalePx(kClientWidth - kMargin);
  // With right = 450 at 96 DPI, "Ok" spans 294..369 and "Cancel" 375..450, 6 pixels apart.
  AddControl(L"BUTTON", "Ok", WS_TABSTOP | BS_PUSHBUTTON, right - 2 * ScalePx(kDialogButtonW) - ScalePx(kGap), buttonsY,
             ScalePx(kDialogButtonW), buttonH, IDOK);
  AddControl(L"BUTTON", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, right - ScalePx(kDialogButtonW), buttonsY,
             ScalePx(kDialogButtonW), buttonH, IDCANCEL);

  // The actions' glyphs on their buttons.
  for (const auto& button : buttons_) {
    HICON icon = ImageList_GetIcon(ProgramImages().Handle(), button->Action().ImageIndex(), ILD_TRANSPARENT);
    // An action whose glyph can't be taken from the image list leaves its button without an image,
    // and nothing is recorded to free.
    if (!icon) continue;
    icons_.push_back(icon);
    SendMessageW(button->Button(), BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
  }

  tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  const std::pair<HWND, std::string> tips[] = {
      {pickButton, "Select Directory"}, {upButton, up_->Caption()}, {downButton, down_->Caption()}};
  for (const auto& [control, text] : tips) {
    std::wstring wide = Widen(text);
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    // With TTF_IDISHWND, uId holds the control's handle rather than a numeric id. TTF_SUBCLASS
    // lets the tooltip watch that control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = wide.data();
    SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }

  // -1 fills the list with nothing selected, so UpdateActions then leaves Replace, Remove and both
  // arrows disabled.
  Refill(-1);
  UpdateActions();
  SetClientSize(ScalePx(kClientWidth), ScalePx(kClientHeight));
  SetFocus(edit_);
}

void TPathsDialog::OnCommand(WORD id, WORD code) {
  HandleCommand(id, code);
  // The commands follow what the user just did at once, not only when the queue runs empty.
  if (Handle()) UpdateActions();
}

void TPathsDialog::HandleCommand(WORD id, WORD code) {
  switch (id) {
    case kPathsListId:
      // Selected() is checked because a selection change can leave no valid item selected.
      if (code == LBN_SELCHANGE && Selected() >= 0) SetEditText(paths_[static_cast<size_t>(Selected())]);
      return;
    case kPickPathId:
      if (code == BN_CLICKED) {
        std::string folder = EditText();
        if (ChooseDirectory(Handle(), kDirectoryDialogTitle, folder)) {
          SetEditText(folder);
          SetFocus(edit_);
        }
      }
      return;
    case kPathReplaceId:
    case kPathAddId:
    case kPathRemoveId:
    case kPathUpId:
    case kPathDownId:
      if (code == BN_CLICKED) {
        // The enabled states are refreshed first so they match the current selection and edit text
        // before the matching button's action runs; the loop finds that button by its control id.
        UpdateActions();
        for (const auto& button : buttons_) {
          if (GetDlgCtrlID(button->Button()) == id) button->Action().Execute();
        }
      }
      return;
    default:
      TModalDialog::OnCommand(id, code);
  }
}

bool TPathsDialog::OnKeyMessage(const MSG& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  // Refreshed before the shortcut is looked up, so Ctrl+U and Ctrl+D see the current selection's
  // states.
  UpdateActions();
  if (actions_.DispatchShortCut(msg)) {
    UpdateActions();
    // Returning true consumes the key, so the dialog's own key handling never sees it.
    return true;
  }
  if (msg.wParam != VK_RETURN) return false;
  if (msg.hwnd == edit_) {
    if (add_->Enabled()) {
      // Add is preferred when it is enabled, that is when the text is new; otherwise Enter
      // overwrites the selected item.
      add_->Execute();
    } else if (replace_->Enabled()) {
      replace_->Execute();
    }
    UpdateActions();
    return true;
  }
  // Enter closes the dialog only from a focused button (which it clicks), not from the list.
  return msg.hwnd == list_;
}

void TPathsDialog::OnIdle() { UpdateActions(); }

bool TPathsDialog::OnMessage(UINT msg, WPARAM wp, LPARAM lp, INT_PTR& result) {
  switch (msg) {
    case WM_MEASUREITEM: {
      auto& measure = *reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (measure.CtlID != kPathsListId) return false;
      HDC dc = GetDC(Handle());
      HGDIOBJ old = SelectObject(dc, MessageFont());
      TEXTMETRICW metrics;
      GetTextMetricsW(dc, &metrics);
      SelectObject(dc, old);
      ReleaseDC(Handle(), dc);
      // Three scaled pixels of spacing on top of the font's height: a 16-pixel font at 96 DPI
      // gives 19-pixel rows.
      measure.itemHeight = static_cast<UINT>(metrics.tmHeight + ScalePx(3));
      result = TRUE;
      return true;
    }
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (item.CtlID != kPathsListId) return false;
      DrawItem(item);
      result = TRUE;
      return true;
    }
    case WM_CONTEXTMENU: {
      if (reinterpret_cast<HWND>(wp) != list_) return false;
      POINT at = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // The keyboard form of WM_CONTEXTMENU carries -1, -1. With no selection r stays zero, so the
      // menu opens at the list's top-left corner.
      if (at.x == -1 && at.y == -1) {  // from the keyboard: under the selected item, or the list's corner
        RECT r = {};
        if (Selected() >= 0)
          SendMessageW(list_, LB_GETITEMRECT, static_cast<WPARAM>(Selected()), reinterpret_cast<LPARAM>(&r));
        at = {r.left, r.bottom};
        ClientToScreen(list_, &at);
      }
      popup_->Popup(Handle(), at.x, at.y);
      UpdateActions();
      result = TRUE;
      return true;
    }
    default:
      return false;
  }
}

void TPathsDialog::DrawItem(const DRAWITEMSTRUCT& item) const {
  HDC dc = item.hDC;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // An empty list with the focus is drawn with itemID -1, which as a UINT exceeds any size, so
  // only the background and focus rectangle are drawn.
  if (item.itemID < paths_.size()) {
    const std::string& path = paths_[item.itemID];
    const std::wstring text = Widen(path);
    HGDIOBJ old = SelectObject(dc, MessageFont());
    SetBkMode(dc, TRANSPARENT);
    // The folder's existence is tested on every paint of the item, so a folder created or deleted
    // outside the dialog changes colour on the next repaint.
    SetTextColor(dc, PathItemTextColor(IsMissingPath(path, macros_), selected));
    RECT r = item.rcItem;
    r.left += 1;
    // DT_END_ELLIPSIS shortens a path wider than the row with "..." instead of clipping it.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
  }
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
}

void TPathsDialog::UpdateActions() {
  const int selected = Selected();
  const int count = static_cast<int>(paths_.size());
  const std::string text = EditText();
  // The duplicate test uses the same case-insensitive comparison as sorting, so "C:\Src" counts as
  // already listed when "c:\src" is there.
  const bool listed = std::any_of(paths_.begin(), paths_.end(),
                                  [&](const std::string& path) { return CompareIgnoringCase(path, text) == 0; });
  replace_->SetEnabled(selected >= 0 && !text.empty());
  add_->SetEnabled(!text.empty() && !listed);
  remove_->SetEnabled(selected >= 0);
  up_->SetEnabled(selected > 0);
  // With count 3, Move Down is enabled for indices 0 and 1 only.
  down_->SetEnabled(selected >= 0 && selected < count - 1);
}

std::string TPathsDialog::EditText() const {
  if (!edit_) return {};
  const int n = GetWindowTextLengthW(edit_);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  // The buffer holds n + 1 characters because GetWindowTextW counts the terminating null in its
  // size; the resize then drops it.
  GetWindowTextW(edit_, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return Narrow(text);
}

void TPathsDialog::SetEditText(const std::string& text) { SetWindowTextW(edit_, Widen(text).c_str()); }

int TPathsDialog::Selected() const {
  if (!list_) return -1;
  const int selected = static_cast<int>(SendMessageW(list_, LB_GETCURSEL, 0, 0));
  // Any index outside paths_, including LB_ERR when nothing is selected, is reported as -1.
  return selected >= 0 && selected < static_cast<int>(paths_.size()) ? selected : -1;
}

void TPathsDialog::Refill(int selected) {
  if (!list_) return;
  const LRESULT top = SendMessageW(list_, LB_GETTOPINDEX, 0, 0);
  // Redraw is suspended while the items are reset and re-added, then the whole list is
  // invalidated, because turning redraw back on doesn't itself repaint.
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list_, LB_RESETCONTENT, 0, 0);
  for (const std::string& path : paths_)
    SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(path).c_str()));
  // Restoring the old top index keeps the scroll position; LB_SETCURSEL with -1 clears the
  // selection.
  SendMessageW(list_, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
  SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list_, nullptr, TRUE);
}

void TPathsDialog::MoveSelected(int step) {
  const int from = Selected();
  const int to = from + step;
  // Moving the first item up gives to = -1 and moving the last down gives to = size; both are
  // ignored.
  if (from < 0 || to < 0 || to >= static_cast<int>(paths_.size())) return;
  std::swap(paths_[static_cast<size_t>(from)], paths_[static_cast<size_t>(to)]);
  Refill(to);
  SetEditText(paths_[static_cast<size_t>(to)]);
}

void TPathsDialog::Sort(bool descending) {
  // The selected item stays selected wherever it goes.
  std::vector<size_t> order(paths_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return CompareIgnoringCase(paths_[a], paths_[b]) < 0; });
  // Reversing the stable ascending order puts equal items in reverse of their old order. {"b",
  // "A", "a"} sorts to "A", "a", "b" ascending and to "b", "a", "A" descending.
  if (descending) std::reverse(order.begin(), order.end());
  const int selected = Selected();
  std::vector<std::string> sorted;
  int newSelected = -1;
  for (size_t i = 0; i < order.size(); ++i) {
    // The selected item is followed by its old index: if "a" at index 2 was selected in the
    // example, ascending order selects index 1.
    if (static_cast<int>(order[i]) == selected) newSelected = static_cast<int>(i);
    sorted.push_back(std::move(paths_[order[i]]));
  }
  paths_ = std::move(sorted);
  Refill(newSelected);
}

bool EditSearchPaths(HWND owner, const std::string& caption, std::string& pathsText, const TMacroContext& macros) {
  TPathsDialog dialog(SplitPathList(pathsText), macros);
  // Only "Ok" copies the list back; any other result leaves pathsText untouched.
  if (dialog.ShowModal(owner, caption) != IDOK) return false;
  pathsText = JoinPathList(dialog.Paths());
  return true;
}

}  // namespace quarvel::ui
