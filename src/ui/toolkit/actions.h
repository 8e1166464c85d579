// Actions: every user command is an action, and menus, tool bars and pop-up menus only point at
// actions. A change of an action's caption, shortcut, image, enabled state, check mark or hint
// updates every menu item and tool button that shows it.
#pragma once

#include "ui/toolkit/window.h"

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarvel::ui {

class TAction;
class TImageList;

// A key with its modifiers; Key 0 means no shortcut.
struct TShortCut {
  WORD Key = 0;
  bool Ctrl = false;
  bool Shift = false;
  bool Alt = false;
  bool operator==(const TShortCut&) const = default;
};
// "Ctrl+Shift+F4", as menus show shortcuts.
std::string ShortCutToText(const TShortCut& shortCut);

// Something that shows an action and follows its changes.
class TActionClient {
 public:
  virtual ~TActionClient() = default;
  virtual void ActionChanged(TAction& action) = 0;
};

class TAction : public TComponent {
 public:
  explicit TAction(std::string name) : TComponent(std::move(name)) {}
  ~TAction() override;

  const std::string& Caption() const { return caption_; }
  const std::string& Category() const { return category_; }
  const TShortCut& ShortCut() const { return shortCut_; }
  int ImageIndex() const { return imageIndex_; }
  bool Enabled() const { return enabled_; }
  bool Checked() const { return checked_; }
  const std::string& Hint() const { return hint_; }

  void SetCaption(std::string caption);
  void SetCategory(std::string category) { category_ = std::move(category); }
  void SetShortCut(TShortCut shortCut);
  void SetImageIndex(int index);
  void SetEnabled(bool enabled);
  void SetChecked(bool checked);
  void SetHint(std::string hint);

  // Runs OnExecute when the action is enabled and the event is bound; true when it ran.
  bool Execute();
  std::function<void(TAction&)> OnExecute;

  void AddClient(TActionClient* client) { clients_.push_back(client); }
  void RemoveClient(TActionClient* client) { std::erase(clients_, client); }

 private:
  void Changed();
  std::string caption_, category_, hint_;
  TShortCut shortCut_;
  int imageIndex_ = -1;
  bool enabled_ = true;
  bool checked_ = false;
  std::vector<TActionClient*> clients_;
};

// Owns a window's actions and answers their shortcut keys.
class TActionList : public TComponent {
 public:
  explicit TActionList(std::string name = "ActionList") : TComponent(std::move(name)) {}
  TAction& Add(std::string name, std::string category, std::string caption, TShortCut shortCut = {},
               int imageIndex = -1);
  TAction* Find(std::string_view name) const;
  const std::vector<std::unique_ptr<TAction>>& Actions() const { return actions_; }
  // Executes the enabled action whose shortcut the key message is; true when one ran.
  bool DispatchShortCut(const MSG& msg);
  TImageList* Images = nullptr;

 private:
  std::vector<std::unique_ptr<TAction>> actions_;
};

// A menu (menu bar, drop-down or pop-up) whose items point at actions. Command identifiers are
// unique in the process, so any window can route WM_COMMAND of a menu item with DispatchMenuCommand.
class TMenu : public TComponent, public TActionClient {
 public:
  explicit TMenu(bool popup, std::string name = {});
  ~TMenu() override;
  HMENU Handle() const { return menu_; }

  void AddAction(TAction& action);
  void AddSeparator();
  // A submenu captioned `caption`; owned by this menu.
  TMenu& AddSubMenu(std::string caption, std::string name = {});
  // A plain item that runs `onClick`, for items that are not commands (a tree header's column list).
  UINT AddItem(std::string caption, std::function<void()> onClick, bool enabled = true, bool checked = false);
  void Clear();
  void SetEnabled(bool enabled);  // of this submenu's item in its parent

  // Opens the menu at screen coordinates and runs the chosen item; OnPopup runs first.
  void Popup(HWND owner, int x, int y);
  std::function<void(TMenu&)> OnPopup;

  void ActionChanged(TAction& action) override;

 private:
  struct TItem {
    UINT Id;
    TAction* Action;
    std::function<void()> OnClick;
  };
  void UpdateItem(const TItem& item);
  HMENU menu_;
  std::vector<TItem> items_;
  std::vector<std::unique_ptr<TMenu>> subMenus_;
  TMenu* parent_ = nullptr;
  std::wstring caption_;
  friend bool DispatchMenuCommand(UINT id);
};

// Runs the menu item or action with this command identifier; true when it belonged to a TMenu.
bool DispatchMenuCommand(UINT id);

// A tool bar of action buttons, with tool tips from the actions' hints.
class TToolBar : public TWindow, public TActionClient {
 public:
  explicit TToolBar(std::string name = {}) : TWindow(std::move(name)) {}
  ~TToolBar() override;
  void Create(HWND parent, TImageList* images);
  void AddAction(TAction& action, bool dropDown = false);
  void AddSeparator();
  int Height() const;
  void ActionChanged(TAction& action) override;
  // The menu shown by a drop-down button's arrow.
  TMenu* DropDownMenu = nullptr;

 protected:
  bool OnNotifyReflect(NMHDR& header, LRESULT& result) override;
  bool OnCommandReflect(WPARAM wp, LRESULT& result) override;

 private:
  std::vector<TAction*> buttons_;
  std::wstring tipBuffer_;
};

}  // namespace quarvel::ui
