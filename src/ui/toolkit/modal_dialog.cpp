/*
 * Runs dialogs built from an empty in-memory template. ShowModal creates the window modelessly
 * with the object's address as the init parameter, and DialogProc stores that pointer and routes
 * messages to the object's virtual hooks. A private message loop stands in for the system's modal
 * loop and ends once EndModal sets done_, whether from a button, WM_CLOSE or a hook.
 * TInputQueryDialog adds a prompt, an edit box and OK/Cancel, and InputQuery wraps it.
 */
#include "ui/toolkit/modal_dialog.h"

#include <commctrl.h>

#include <vector>

namespace quarvel::ui {

namespace {

// An item-less DLGTEMPLATE with the caption: the controls are made in code.
std::vector<WORD> EmptyTemplate(const std::wstring& caption) {
  // A fixed DLGTEMPLATE followed by WORD arrays for menu, class and caption; building it as WORDs
  // keeps the parts WORD aligned as the template format requires.
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* t = reinterpret_cast<DLGTEMPLATE*>(words.data());
  t->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND;
  t->dwExtendedStyle = WS_EX_DLGMODALFRAME;
  t->cdit = 0;
  t->cx = 100;
  t->cy = 50;
  words.push_back(0);  // no menu
  words.push_back(0);  // default class
  // The caption is stored inline as wide characters with a terminating 0.
  for (wchar_t c : caption) words.push_back(static_cast<WORD>(c));
  words.push_back(0);
  return words;
}

}  // namespace

INT_PTR TModalDialog::ShowModal(HWND owner, const std::string& caption) {
  std::vector<WORD> tmpl = EmptyTemplate(Widen(caption));
  // Reset before creation, because WM_INITDIALOG arrives inside CreateDialogIndirectParamW, and
  // its hooks may already call EndModal or centre over owner_.
  owner_ = owner;
  done_ = false;
  result_ = IDCANCEL;
  HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(tmpl.data()),
                                           owner, DialogProc, reinterpret_cast<LPARAM>(this));
  if (!dialog) return IDCANCEL;
  // The owner is disabled only if it was enabled and re-enabled only then, so an owner already
  // disabled by an outer dialog stays disabled.
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  ShowWindow(dialog, SW_SHOW);
  SetForegroundWindow(dialog);
  MSG msg;
  bool quit = false;
  int quitCode = 0;
  while (!done_) {
    // OnIdle runs each time the queue is seen empty before blocking in GetMessageW; done_ is
    // checked again because OnIdle may end the dialog.
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      OnIdle();
      if (done_) break;
    }
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 is WM_QUIT, which the loop consumes. The quit is posted again after cleanup so the
    // program's outer loop still receives it.
    if (got <= 0) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    // Key messages of the dialog or its controls reach OnKeyMessage before IsDialogMessageW can
    // use them for Tab, Enter or Escape.
    bool ours = msg.hwnd == dialog || IsChild(dialog, msg.hwnd);
    bool key = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN || msg.message == WM_CHAR;
    if (ours && key && OnKeyMessage(msg)) continue;
    // IsDialogMessageW handles dialog navigation and dispatches what it takes; other messages are
    // translated and dispatched normally.
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The owner is re-enabled before the dialog is destroyed, so activation can return to the owner.
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  DestroyWindow(dialog);
  // Cleared so that Handle gives null once the dialog is gone.
  hwnd_ = nullptr;
  if (owner) SetActiveWindow(owner);
  if (quit) PostQuitMessage(quitCode);
  return result_;
}

void TModalDialog::EndModal(INT_PTR result) {
  // Only flags the loop; the window stays until ShowModal's loop sees done_ and destroys it.
  result_ = result;
  done_ = true;
}

// Escape reaches this as IDCANCEL through the dialog manager, so it ends the dialog too.
void TModalDialog::OnCommand(WORD id, WORD) {
  if (id == IDOK || id == IDCANCEL) EndModal(id);
}

HWND TModalDialog::AddControl(const wchar_t* className, const std::string& text, DWORD style, int x, int y, int w,
                              int h, WORD id) {
  HWND control = CreateWindowExW(0, className, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), GetModuleHandleW(nullptr),
                                 nullptr);
  // Each control gets the message font explicitly; it is not taken from the dialog.
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(MessageFont()), FALSE);
  return control;
}

// Turns a client size into a window size for the dialog's styles, then centres it over a visible
// owner or else the work area.
void TModalDialog::SetClientSize(int width, int height) {
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)));
  int w = r.right - r.left, h = r.bottom - r.top;
  RECT area;
  if (owner_ && IsWindowVisible(owner_)) {
    GetWindowRect(owner_, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  // An owner spanning x 100 to 900 and a 300-wide window give x = 100 + (800 - 300) / 2 = 350.
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - h) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK TModalDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG stores the object, so messages before then are answered with FALSE.
  auto* self = reinterpret_cast<TModalDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<TModalDialog*>(lp);
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      self->hwnd_ = hwnd;
      SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(MessageFont()), FALSE);
      self->OnInitDialog();
      return TRUE;
    case WM_COMMAND:
      if (self) self->OnCommand(LOWORD(wp), HIWORD(wp));
      return TRUE;
    // Closing ends with IDCANCEL instead of destroying the window, so ShowModal's cleanup stays
    // the only teardown.
    case WM_CLOSE:
      if (self) self->EndModal(IDCANCEL);
      return TRUE;
    default: {
      // FALSE lets the dialog manager do its default processing.
      INT_PTR result = FALSE;
      if (self && self->OnMessage(msg, wp, lp, result)) return result;
      return FALSE;
    }
  }
}

// --- InputQuery ---

namespace {

class TInputQueryDialog : public TModalDialog {
 public:
  TInputQueryDialog(std::string prompt, std::string value) : prompt_(std::move(prompt)), value_(std::move(value)) {}
  std::string Value() const { return value_; }

 protected:
  void OnInitDialog() override {
    // Layout is in pixels through ScalePx; width is the client width shared by the controls and
    // SetClientSize.
    const int margin = ScalePx(10), width = ScalePx(260), buttonW = ScalePx(75), buttonH = ScalePx(23);
    // 0xFFFF is the id commonly used for a static that sends no commands.
    AddControl(L"STATIC", prompt_, SS_LEFT, margin, margin, width - 2 * margin, ScalePx(16), 0xFFFF);
    edit_ = AddControl(L"EDIT", value_, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, margin, margin + ScalePx(20),
                       width - 2 * margin, ScalePx(21), 100);
    int y = margin + ScalePx(52);
    // OK sits left of Cancel with a gap, both right-aligned inside the margin.
    AddControl(L"BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, width - margin - 2 * buttonW - ScalePx(6), y, buttonW,
               buttonH, IDOK);
    AddControl(L"BUTTON", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, width - margin - buttonW, y, buttonW, buttonH,
               IDCANCEL);
    SetClientSize(width, y + buttonH + margin);
    SetFocus(edit_);
    // Selects all of the text so that typing replaces the initial value.
    SendMessageW(edit_, EM_SETSEL, 0, -1);
  }
  void OnCommand(WORD id, WORD code) override {
    if (id == IDOK) {
      // The text is read before the base class ends the dialog; after that the edit is destroyed
      // with the window.
      int n = GetWindowTextLengthW(edit_);
      std::wstring w(static_cast<size_t>(n) + 1, L'\0');
      GetWindowTextW(edit_, w.data(), n + 1);
      w.resize(static_cast<size_t>(n));
      value_ = Narrow(w);
    }
    TModalDialog::OnCommand(id, code);
  }

 private:
  std::string prompt_, value_;
  HWND edit_ = nullptr;
};

}  // namespace

bool InputQuery(HWND owner, const std::string& caption, const std::string& prompt, std::string& value) {
  TInputQueryDialog dialog(prompt, value);
  // Any result but IDOK, including failed creation, leaves value untouched.
  if (dialog.ShowModal(owner, caption) != IDOK) return false;
  value = dialog.Value();
  return true;
}

}  // namespace quarvel::ui
