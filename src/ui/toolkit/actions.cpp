/*
 * Implements actions and the menus and tool bars that show them, on Win32. A TAction holds a
 * command's caption, shortcut, image, enabled state and check mark, and tells each registered
 * TActionClient when one of them changes. TMenu and TToolBar register as clients when an action is
 * added and redraw their item or button from it; menus unregister in Clear and on destruction,
 * tool bars on destruction. One process-wide counter hands out the command identifiers of menu
 * items and tool buttons. A process-wide map from identifier to owning menu lets
 * DispatchMenuCommand route a WM_COMMAND, or a pop-up's chosen item, to its action or click
 * handler, while tool buttons carry their action pointer in the button data.
 */
#include "ui/toolkit/actions.h"

#include <map>

#include "base/strings.h"
#include "ui/toolkit/image_list.h"

namespace quarvel::ui {

namespace {

// Command identifiers of menu items and tool buttons; below 0x8000 keeps them clear of the
// system commands, above 0x1000 clear of the dialog button identifiers.
UINT NextCommandId() {
  // Identifiers are handed out once and never reused, not even after Clear or a menu's destruction
  // frees them; menus and tool bars share this counter.
  static UINT next = 0x1000;
  return next++;
}

// Function-local static, so the map exists on first use; ~TMenu and Clear erase their items'
// entries.
std::map<UINT, TMenu*>& MenuOfCommand() {
  static std::map<UINT, TMenu*> map;
  return map;
}

// F-keys count from VK_F1 (VK_F5 gives "F5"). Digit and letter key codes equal their ASCII
// characters, and other keys fall back to "#" and the decimal code (VK_TAB, 9, gives "#9").
std::string KeyName(WORD key) {
  if (key >= VK_F1 && key <= VK_F24) return Format("F%d", key - VK_F1 + 1);
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::string(1, static_cast<char>(key));
  switch (key) {
    case VK_NUMLOCK: return "Num Lock";
    case VK_INSERT: return "Ins";
    case VK_DELETE: return "Del";
    case VK_RETURN: return "Enter";
    case VK_ESCAPE: return "Esc";
    case VK_SPACE: return "Space";
    default: return Format("#%u", key);
  }
}

}  // namespace

std::string ShortCutToText(const TShortCut& s) {
  // Key 0 gives empty text, so UpdateItem adds no tab and no shortcut column. Modifiers follow in
  // a fixed order: Ctrl, Shift and 'S' give "Ctrl+Shift+S".
  if (!s.Key) return {};
  std::string text;
  if (s.Ctrl) text += "Ctrl+";
  if (s.Shift) text += "Shift+";
  if (s.Alt) text += "Alt+";
  return text + KeyName(s.Key);
}

// --- TAction ---

TAction::~TAction() = default;

void TAction::Changed() {
  // Iterates a copy, so a client that adds or removes itself inside ActionChanged does not disturb
  // the loop.
  std::vector<TActionClient*> clients = clients_;
  for (TActionClient* c : clients) c->ActionChanged(*this);
}

void TAction::SetCaption(std::string caption) {
  // Each setter returns early on an unchanged value, so clients redraw only on a real change.
  if (caption_ == caption) return;
  caption_ = std::move(caption);
  Changed();
}
void TAction::SetShortCut(TShortCut shortCut) {
  if (shortCut_ == shortCut) return;
  shortCut_ = shortCut;
  Changed();
}
void TAction::SetImageIndex(int index) {
  if (imageIndex_ == index) return;
  imageIndex_ = index;
  Changed();
}
void TAction::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Changed();
}
void TAction::SetChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  Changed();
}
void TAction::SetHint(std::string hint) {
  if (hint_ == hint) return;
  hint_ = std::move(hint);
  Changed();
}

bool TAction::Execute() {
  // False when disabled or unbound; DispatchMenuCommand and the tool bar call this and let it
  // decide.
  if (!enabled_ || !OnExecute) return false;
  OnExecute(*this);
  return true;
}

// --- TActionList ---

TAction& TActionList::Add(std::string name, std::string category, std::string caption, TShortCut shortCut,
                          int imageIndex) {
  // The setters run before any client registers, so their Changed calls notify nobody.
  auto action = std::make_unique<TAction>(std::move(name));
  action->SetCategory(std::move(category));
  action->SetCaption(std::move(caption));
  action->SetShortCut(shortCut);
  action->SetImageIndex(imageIndex);
  action->SetOwner(this);
  actions_.push_back(std::move(action));
  return *actions_.back();
}

TAction* TActionList::Find(std::string_view name) const {
  for (const auto& a : actions_) {
    // Case-insensitive; with duplicate names the first added wins.
    if (SameTextAscii(a->Name, name)) return a.get();
  }
  return nullptr;
}

bool TActionList::DispatchShortCut(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  // Modifier state comes from GetKeyState at dispatch time (negative means down); WM_SYSKEYDOWN
  // covers Alt combinations.
  TShortCut pressed{static_cast<WORD>(msg.wParam), GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0,
                    GetKeyState(VK_MENU) < 0};
  for (const auto& a : actions_) {
    // The first matching enabled, bound action in list order runs and consumes the key. A disabled
    // match is passed over, so the key goes on to the window.
    if (a->ShortCut().Key && a->ShortCut() == pressed && a->Enabled() && a->OnExecute) {
      a->Execute();
      return true;
    }
  }
  return false;
}

// --- TMenu ---

TMenu::TMenu(bool popup, std::string name)
    : TComponent(std::move(name)), menu_(popup ? CreatePopupMenu() : CreateMenu()) {}

// Unregisters items before freeing handles. Submenus are freed first, and since their parent_ is
// set they skip DestroyMenu; the top menu's DestroyMenu then frees the whole handle tree.
TMenu::~TMenu() {
  for (const TItem& item : items_) {
    MenuOfCommand().erase(item.Id);
    if (item.Action) item.Action->RemoveClient(this);
  }
  subMenus_.clear();
  // A submenu's handle is destroyed with its parent's.
  if (!parent_) DestroyMenu(menu_);
}

// Sets text and state by command identifier (FALSE); the tab makes Windows right-align the
// shortcut.
void TMenu::UpdateItem(const TItem& item) {
  TAction& a = *item.Action;
  std::wstring text = Widen(a.Caption());
  std::string shortCut = ShortCutToText(a.ShortCut());
  if (!shortCut.empty()) text += L"\t" + Widen(shortCut);
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING | MIIM_STATE;
  info.dwTypeData = text.data();
  info.fState = (a.Enabled() ? MFS_ENABLED : MFS_DISABLED) | (a.Checked() ? MFS_CHECKED : MFS_UNCHECKED);
  SetMenuItemInfoW(menu_, item.Id, FALSE, &info);
}

void TMenu::AddAction(TAction& action) {
  TItem item{NextCommandId(), &action, {}};
  // Appended with empty text; UpdateItem fills it from the action, the same path later changes
  // take.
  AppendMenuW(menu_, MF_STRING, item.Id, L"");
  items_.push_back(item);
  MenuOfCommand()[item.Id] = this;
  action.AddClient(this);
  UpdateItem(item);
}

void TMenu::AddSeparator() { AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr); }

TMenu& TMenu::AddSubMenu(std::string caption, std::string name) {
  auto sub = std::make_unique<TMenu>(true, std::move(name));
  sub->parent_ = this;
  sub->caption_ = Widen(caption);
  sub->SetOwner(this);
  // A popup item is identified by the submenu's handle and has no command identifier. parent_
  // keeps the destructor from freeing the handle and lets SetEnabled find the item.
  AppendMenuW(menu_, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub->menu_), sub->caption_.c_str());
  subMenus_.push_back(std::move(sub));
  return *subMenus_.back();
}

// Plain items have no action, so their enabled and checked state is set once here and never
// follows changes.
UINT TMenu::AddItem(std::string caption, std::function<void()> onClick, bool enabled, bool checked) {
  TItem item{NextCommandId(), nullptr, std::move(onClick)};
  AppendMenuW(menu_, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED) | (checked ? MF_CHECKED : MF_UNCHECKED), item.Id,
              Widen(caption).c_str());
  items_.push_back(std::move(item));
  MenuOfCommand()[items_.back().Id] = this;
  return items_.back().Id;
}

// RemoveMenu detaches submenus without destroying them, hence the explicit DestroyMenu before the
// objects are freed.
void TMenu::Clear() {
  for (const TItem& item : items_) {
    MenuOfCommand().erase(item.Id);
    if (item.Action) item.Action->RemoveClient(this);
  }
  items_.clear();
  while (GetMenuItemCount(menu_) > 0) RemoveMenu(menu_, 0, MF_BYPOSITION);
  // Removed from this menu, a submenu's handle is no longer destroyed with it.
  for (const auto& sub : subMenus_) DestroyMenu(sub->menu_);
  subMenus_.clear();
}

void TMenu::SetEnabled(bool enabled) {
  // A top-level menu has no item to gray. The parent is searched by position, matching submenu
  // handles, because popup items have no command identifier.
  if (!parent_) return;
  int n = GetMenuItemCount(parent_->menu_);
  for (int i = 0; i < n; ++i) {
    if (GetSubMenu(parent_->menu_, i) == menu_) {
      EnableMenuItem(parent_->menu_, static_cast<UINT>(i), MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED));
    }
  }
}

void TMenu::Popup(HWND owner, int x, int y) {
  // OnPopup runs before tracking so it can rebuild the items. TPM_RETURNCMD returns the chosen
  // identifier instead of posting WM_COMMAND (0 when cancelled), and it is dispatched here.
  if (OnPopup) OnPopup(*this);
  SetForegroundWindow(owner);
  UINT id = static_cast<UINT>(TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr));
  if (id) DispatchMenuCommand(id);
}

void TMenu::ActionChanged(TAction& action) {
  for (const TItem& item : items_) {
    if (item.Action == &action) UpdateItem(item);
  }
}

bool DispatchMenuCommand(UINT id) {
  auto it = MenuOfCommand().find(id);
  if (it == MenuOfCommand().end()) return false;
  // Answers true once the item is found, even when its action is disabled and nothing runs.
  for (const TMenu::TItem& item : it->second->items_) {
    if (item.Id != id) continue;
    if (item.Action) {
      item.Action->Execute();
    } else if (item.OnClick) {
      std::function<void()> onClick = item.OnClick;  // the handler may rebuild the menu
      onClick();
    }
    return true;
  }
  return false;
}

// --- TToolBar ---

TToolBar::~TToolBar() {
  for (TAction* a : buttons_) {
    // Separators are stored as null.
    if (a) a->RemoveClient(this);
  }
}

void TToolBar::Create(HWND parent, TImageList* images) {
  TCreateArgs args;
  args.Parent = parent;
  args.ClassName = TOOLBARCLASSNAMEW;
  args.Style = WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_TOP | CCS_NODIVIDER;
  args.X = args.Y = 0;
  args.Width = args.Height = 0;
  TWindow::Create(args);
  // The structure size must be set before any button is added. TBSTYLE_EX_DRAWDDARROWS gives
  // drop-down buttons a separate arrow that sends TBN_DROPDOWN.
  SendMessageW(Handle(), TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(Handle(), TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
  if (images) SendMessageW(Handle(), TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images->Handle()));
}

void TToolBar::AddAction(TAction& action, bool dropDown) {
  TBBUTTON button = {};
  button.iBitmap = action.ImageIndex() >= 0 ? action.ImageIndex() : I_IMAGENONE;
  button.idCommand = static_cast<int>(NextCommandId());
  button.fsState = static_cast<BYTE>((action.Enabled() ? TBSTATE_ENABLED : 0) | (action.Checked() ? TBSTATE_CHECKED : 0));
  button.fsStyle = static_cast<BYTE>(dropDown ? BTNS_DROPDOWN : BTNS_BUTTON);
  // The button data carries the action; ActionChanged and both reflected handlers rely on it.
  button.dwData = reinterpret_cast<DWORD_PTR>(&action);
  SendMessageW(Handle(), TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
  buttons_.push_back(&action);
  action.AddClient(this);
  SendMessageW(Handle(), TB_AUTOSIZE, 0, 0);
}

void TToolBar::AddSeparator() {
  TBBUTTON button = {};
  button.fsStyle = BTNS_SEP;
  SendMessageW(Handle(), TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
  // The null placeholder keeps buttons_ in step with the button positions.
  buttons_.push_back(nullptr);
}

int TToolBar::Height() const {
  RECT r;
  GetWindowRect(Handle(), &r);
  return r.bottom - r.top;
}

void TToolBar::ActionChanged(TAction& action) {
  // Scans every button, since one action may sit on several. Hints are read when a tip is asked
  // for, so they need no update here.
  int n = static_cast<int>(SendMessageW(Handle(), TB_BUTTONCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    TBBUTTON button = {};
    SendMessageW(Handle(), TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
    if (button.dwData != reinterpret_cast<DWORD_PTR>(&action)) continue;
    SendMessageW(Handle(), TB_ENABLEBUTTON, static_cast<WPARAM>(button.idCommand), MAKELONG(action.Enabled(), 0));
    SendMessageW(Handle(), TB_CHECKBUTTON, static_cast<WPARAM>(button.idCommand), MAKELONG(action.Checked(), 0));
    SendMessageW(Handle(), TB_CHANGEBITMAP, static_cast<WPARAM>(button.idCommand),
                 action.ImageIndex() >= 0 ? action.ImageIndex() : I_IMAGENONE);
  }
}

bool TToolBar::OnCommandReflect(WPARAM wp, LRESULT& result) {
  TBBUTTONINFOW bi = {};
  bi.cbSize = sizeof(bi);
  bi.dwMask = TBIF_LPARAM;
  // The query answers -1 for an unknown command identifier, and the message is then left
  // unhandled; a separator's data is null, so nothing runs.
  if (SendMessageW(Handle(), TB_GETBUTTONINFOW, LOWORD(wp), reinterpret_cast<LPARAM>(&bi)) < 0) return false;
  if (auto* action = reinterpret_cast<TAction*>(bi.lParam)) action->Execute();
  result = 0;
  return true;
}

bool TToolBar::OnNotifyReflect(NMHDR& header, LRESULT& result) {
  if (header.code == TTN_GETDISPINFOW) {
    auto& info = reinterpret_cast<NMTTDISPINFOW&>(header);
    TBBUTTONINFOW bi = {};
    bi.cbSize = sizeof(bi);
    bi.dwMask = TBIF_LPARAM;
    SendMessageW(Handle(), TB_GETBUTTONINFOW, info.hdr.idFrom, reinterpret_cast<LPARAM>(&bi));
    if (auto* action = reinterpret_cast<TAction*>(bi.lParam)) {
      // The text lives in tipBuffer_ because lpszText must stay valid after the handler returns.
      // The hint falls back to the caption.
      tipBuffer_ = Widen(action->Hint().empty() ? action->Caption() : action->Hint());
      info.lpszText = tipBuffer_.data();
    }
    return true;
  }
  if (header.code == TBN_DROPDOWN) {
    auto& drop = reinterpret_cast<NMTOOLBARW&>(header);
    if (DropDownMenu) {
      RECT r;
      // The button rectangle is mapped to screen coordinates so the menu opens under the button's
      // left edge.
      SendMessageW(Handle(), TB_GETRECT, static_cast<WPARAM>(drop.iItem), reinterpret_cast<LPARAM>(&r));
      MapWindowPoints(Handle(), nullptr, reinterpret_cast<POINT*>(&r), 2);
      DropDownMenu->Popup(GetParent(Handle()), r.left, r.bottom);
    }
    result = TBDDRET_DEFAULT;
    return true;
  }
  return false;
}

}  // namespace quarvel::ui
