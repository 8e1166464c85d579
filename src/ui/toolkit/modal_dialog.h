// Modal dialogs built in code: an empty dialog template whose controls are created and laid out
// in pixels by the dialog itself, run by the program's own modal loop so that a dialog can look at
// every key message first (the message dialogs copy their text on Ctrl+C).
#pragma once

#include "ui/toolkit/window.h"

#include <functional>
#include <string>

namespace quarvel::ui {

class TModalDialog {
 public:
  virtual ~TModalDialog() = default;
  // Shows the dialog over `owner` (disabled meanwhile) and returns the result passed to EndModal;
  // IDCANCEL when the dialog is closed otherwise.
  INT_PTR ShowModal(HWND owner, const std::string& caption);
  void EndModal(INT_PTR result);
  HWND Handle() const { return hwnd_; }

 protected:
  // Creates and places the controls; the dialog's client size is set by the implementation.
  virtual void OnInitDialog() = 0;
  // A command of a button; the default ends the dialog with IDOK or IDCANCEL.
  virtual void OnCommand(WORD id, WORD code);
  // Sees every key-down and character message of the dialog before the dialog manager; true when
  // consumed (a consumed key-down gives no character message).
  virtual bool OnKeyMessage(const MSG&) { return false; }
  // Runs whenever the dialog's message queue has run empty (enabled states are recomputed here).
  virtual void OnIdle() {}
  // Any other message of the dialog window (owner-drawn items, context menus); true when handled,
  // with the dialog procedure's answer in `result`.
  virtual bool OnMessage(UINT /*msg*/, WPARAM /*wp*/, LPARAM /*lp*/, INT_PTR& /*result*/) { return false; }

  HWND AddControl(const wchar_t* className, const std::string& text, DWORD style, int x, int y, int w, int h,
                  WORD id);
  // Sets the client area size and centres the dialog over its owner.
  void SetClientSize(int width, int height);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  bool done_ = false;
  INT_PTR result_ = IDCANCEL;
};

// Asks for a line of text; true and `value` changed when the user confirms.
bool InputQuery(HWND owner, const std::string& caption, const std::string& prompt, std::string& value);

}  // namespace quarvel::ui
