// The system's standard controls (edits, buttons, check boxes, radio buttons, drop-down lists,
// static texts, spin edits) as named components with typed events. Each wraps the native control,
// whose notifications reach it through the reflection of TWindow.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/window.h"

namespace quarvel::ui {

class TMenu;

// A native control. OnClick follows BN_CLICKED, OnChange EN_CHANGE and CBN_SELCHANGE.
class TControl : public TWindow {
 public:
  explicit TControl(std::string name = {}) : TWindow(std::move(name)) {}
  // Creates the control of the system class `className` as a child of `parent`, in pixels at 96 DPI.
  void CreateControl(HWND parent, const wchar_t* className, std::string_view text, DWORD style, int x, int y, int w,
                     int h, DWORD exStyle = 0);

  bool Enabled() const { return Handle() && IsWindowEnabled(Handle()); }
  virtual void SetEnabled(bool enabled);
  // Check boxes and radio buttons.
  bool Checked() const;
  void SetChecked(bool checked);
  // Drop-down lists.
  void SetItems(const std::vector<std::string>& items);
  int ItemIndex() const;
  void SetItemIndex(int index);
  int ItemCount() const;
  std::string ItemText(int index) const;

  std::function<void(TControl&)> OnClick;
  std::function<void(TControl&)> OnChange;
  // The pop-up menu shown on the control's context-menu request, instead of the system's own.
  TMenu* PopupMenu = nullptr;
  std::function<void(TControl&)> OnPopupMenu;  // runs before PopupMenu opens

 protected:
  bool OnCommandReflect(WPARAM wp, LRESULT& result) override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

// An integer edit with up-down arrows, bounded to [Min, Max]; the arrows move by Step.
class TSpinEdit : public TControl {
 public:
  explicit TSpinEdit(std::string name = {}) : TControl(std::move(name)) {}
  void CreateSpin(HWND parent, int x, int y, int w, int h, int min, int max, int step, int value);
  // The typed value, clamped to the bounds; a text that is not a number reads as the minimum.
  int Value() const;
  void SetValue(int value);
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetEnabled(bool enabled) override;
  HWND UpDown() const { return upDown_; }

 private:
  HWND upDown_ = nullptr;
  int min_ = 0, max_ = 0;
};

}  // namespace quarvel::ui
