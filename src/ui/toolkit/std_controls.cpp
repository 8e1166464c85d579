/*
 * Implements the wrapped native controls. Creation scales coordinates designed at 96 DPI to the
 * system DPI. The check and list helpers send button and combo-box messages to the handle, and
 * reflected WM_COMMAND codes become OnClick and OnChange. TSpinEdit pairs an EDIT with an up-down
 * control made as a sibling under the same parent. The edit holds the text, the up-down control
 * holds the range and step, and SetValue sets both.
 */
#include "ui/toolkit/std_controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "base/strings.h"
#include "ui/toolkit/actions.h"

namespace quarvel::ui {

void TControl::CreateControl(HWND parent, const wchar_t* className, std::string_view text, DWORD style, int x, int y,
                             int w, int h, DWORD exStyle) {
  TCreateArgs args;
  args.Parent = parent;
  args.ClassName = className;
  args.Caption = std::string(text);
  // WS_CHILD and WS_VISIBLE are always added, so callers pass only the styles of the class.
  args.Style = WS_CHILD | WS_VISIBLE | style;
  args.ExStyle = exStyle;
  args.X = ScalePx(x);
  args.Y = ScalePx(y);
  args.Width = ScalePx(w);
  args.Height = ScalePx(h);
  Create(args);
}

void TControl::SetEnabled(bool enabled) {
  // Before Create, or after the window is gone, these setters do nothing.
  if (Handle()) EnableWindow(Handle(), enabled ? TRUE : FALSE);
}

bool TControl::Checked() const { return Handle() && Button_GetCheck(Handle()) == BST_CHECKED; }

void TControl::SetChecked(bool checked) {
  if (Handle()) Button_SetCheck(Handle(), checked ? BST_CHECKED : BST_UNCHECKED);
}

void TControl::SetItems(const std::vector<std::string>& items) {
  // The list is cleared first, so a second call replaces the items instead of appending to them;
  // the selection goes with them.
  SendMessageW(Handle(), CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items)
    SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
}

// CB_ERR (-1) when nothing is selected.
int TControl::ItemIndex() const { return static_cast<int>(SendMessageW(Handle(), CB_GETCURSEL, 0, 0)); }

void TControl::SetItemIndex(int index) { SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

int TControl::ItemCount() const { return static_cast<int>(SendMessageW(Handle(), CB_GETCOUNT, 0, 0)); }

std::string TControl::ItemText(int index) const {
  // The length excludes the terminator, so the buffer gets one extra slot and is trimmed back. An
  // index out of range yields CB_ERR and an empty string.
  const LRESULT n = SendMessageW(Handle(), CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n == CB_ERR) return {};
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  SendMessageW(Handle(), CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return Narrow(text);
}

bool TControl::OnCommandReflect(WPARAM wp, LRESULT& result) {
  const WORD code = HIWORD(wp);
  result = 0;
  // A click is consumed only when OnClick is set; otherwise false leaves the command to the
  // parent.
  if (code == BN_CLICKED && OnClick) {
    OnClick(*this);
    return true;
  }
  // EN_CHANGE and CBN_SELCHANGE share no value, so one test serves edits and lists.
  if ((code == EN_CHANGE || code == CBN_SELCHANGE) && OnChange) {
    OnChange(*this);
    return true;
  }
  return false;
}

LRESULT TControl::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CONTEXTMENU && PopupMenu) {
    POINT at = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    // A context menu asked for from the keyboard arrives with -1, -1 as its coordinates.
    if (at.x == -1 && at.y == -1) {  // from the keyboard: under the control's top left corner
      at = {0, 0};
      ClientToScreen(Handle(), &at);
    }
    SetFocus(Handle());
    if (OnPopupMenu) OnPopupMenu(*this);
    PopupMenu->Popup(GetAncestor(Handle(), GA_ROOT), at.x, at.y);
    return 0;
  }
  return TWindow::WndProc(msg, wp, lp);
}

void TSpinEdit::CreateSpin(HWND parent, int x, int y, int w, int h, int min, int max, int step, int value) {
  min_ = min;
  max_ = max;
  // ES_NUMBER limits only the typed characters; the text can still be empty or out of range, which
  // is why Value parses and clamps.
  CreateControl(parent, L"EDIT", std::to_string(value), WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, x, y, w, h,
                WS_EX_CLIENTEDGE);
  // Created with zero size; with UDS_ALIGNRIGHT, setting the buddy places it at the edit's right
  // edge.
  upDown_ = CreateWindowExW(0, UPDOWN_CLASSW, nullptr,
                            WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                            0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // With UDS_SETBUDDYINT the up-down control writes its position into this edit as text whenever
  // an arrow moves it.
  SendMessageW(upDown_, UDM_SETBUDDY, reinterpret_cast<WPARAM>(Handle()), 0);
  SendMessageW(upDown_, UDM_SETRANGE32, static_cast<WPARAM>(min), max);
  // A single acceleration entry that applies from the start (0 seconds), so every press or repeat
  // moves by step.
  UDACCEL accel = {0, static_cast<UINT>(step)};
  SendMessageW(upDown_, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
  SetValue(value);
}

int TSpinEdit::Value() const {
  // With bounds 1…100, "250" reads as 100, and "" or "abc" read as 1. Parsing to 64 bits lets a
  // huge typed number clamp instead of overflowing int.
  const std::optional<int64_t> typed = ParseInteger(Text());
  if (!typed) return min_;
  return static_cast<int>(std::clamp<int64_t>(*typed, min_, max_));
}

void TSpinEdit::SetValue(int value) {
  // Clamped before both the up-down control and the text are set, so the two agree.
  value = std::clamp(value, min_, max_);
  SendMessageW(upDown_, UDM_SETPOS32, 0, value);
  SetText(std::to_string(value));
}

void TSpinEdit::SetEnabled(bool enabled) {
  TControl::SetEnabled(enabled);
  // The up-down control is a separate sibling window, so disabling the edit alone would leave its
  // arrows working.
  if (upDown_) EnableWindow(upDown_, enabled ? TRUE : FALSE);
}

}  // namespace quarvel::ui
