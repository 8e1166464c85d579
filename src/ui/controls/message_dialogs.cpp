/*
 * Builds and runs a modal message box from plain dialog controls: an optional system icon, the
 * message text measured and wrapped, and one "Ok" button or a "Oui"/"Non" pair. OnInitDialog sizes
 * every control from the measured text and then fits the client area around them. Show runs the
 * dialog over the calling thread's active window and returns the id passed to EndModal. The three
 * public functions pick the kind and title, and MessageConfirm turns that id into a yes/no answer.
 */
#include "ui/controls/message_dialogs.h"

#include <algorithm>

#include "ui/toolkit/clipboard.h"
#include "ui/toolkit/modal_dialog.h"

namespace quarvel::ui {

namespace {

enum class TMessageKind { Error, Confirmation, Information };

constexpr WORD kYesId = IDYES;
constexpr WORD kNoId = IDNO;

class TMessageDialog : public TModalDialog {
 public:
  TMessageDialog(TMessageKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

 protected:
  void OnInitDialog() override {
    // All sizes are given at 96 DPI and scaled, so the layout grows with the screen DPI.
    const int margin = ScalePx(12), gap = ScalePx(10), buttonW = ScalePx(75), buttonH = ScalePx(23);
    HICON icon = nullptr;
    if (kind_ == TMessageKind::Error) icon = LoadIcon(nullptr, IDI_ERROR);
    if (kind_ == TMessageKind::Confirmation) icon = LoadIcon(nullptr, IDI_QUESTION);
    int iconSize = GetSystemMetrics(SM_CXICON);
    // The text starts after the icon and a gap; an Information dialog has no icon, so its text
    // starts at the margin.
    int textLeft = margin + (icon ? iconSize + gap : 0);

    // The text wraps at a third of the screen, as system message boxes do.
    std::wstring w = Widen(text_);
    HDC dc = GetDC(Handle());
    HGDIOBJ old = SelectObject(dc, MessageFont());
    // With DT_CALCRECT the right edge is the wrap limit and DrawTextW writes back the wrapped
    // size; on a 1920-pixel-wide screen the limit is 640, never less than 200 scaled pixels.
    RECT measure{0, 0, std::max(ScalePx(200), GetSystemMetrics(SM_CXSCREEN) / 3), 0};
    DrawTextW(dc, w.c_str(), -1, &measure, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(Handle(), dc);
    // The text row is at least as tall as the icon, so the buttons always sit below the icon.
    int textW = measure.right, textH = std::max<int>(measure.bottom, icon ? iconSize : 0);

    int buttons = kind_ == TMessageKind::Confirmation ? 2 : 1;
    // Two buttons at 96 DPI take 2 × 75 + 6 = 156 pixels; one button takes 75.
    int buttonsW = buttons * buttonW + (buttons - 1) * ScalePx(6);
    // The client is as wide as the wider of the text row and the button row, each with its
    // margins.
    int clientW = std::max(textLeft + textW + margin, buttonsW + 2 * margin);
    int buttonY = margin + textH + gap + ScalePx(4);
    int clientH = buttonY + buttonH + margin;

    if (icon) {
      HWND iconCtl = AddControl(L"STATIC", "", SS_ICON, margin, margin, iconSize, iconSize, 0xFFFF);
      SendMessageW(iconCtl, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }
    // Centres the text against the icon: with a 32-pixel icon and 16 pixels of text, the text sits
    // 8 pixels below the top margin.
    int textTop = margin + (textH - measure.bottom) / 2;
    AddControl(L"STATIC", text_, SS_LEFT | SS_NOPREFIX, textLeft, textTop, textW + 1, measure.bottom, 0xFFFF);
    // The button row is centred horizontally in the client area.
    int x = (clientW - buttonsW) / 2;
    HWND first;
    if (kind_ == TMessageKind::Confirmation) {
      first = AddControl(L"BUTTON", kYesButton, WS_TABSTOP | BS_DEFPUSHBUTTON, x, buttonY, buttonW, buttonH, kYesId);
      AddControl(L"BUTTON", kNoButton, WS_TABSTOP | BS_PUSHBUTTON, x + buttonW + ScalePx(6), buttonY, buttonW, buttonH,
                 kNoId);
    } else {
      first = AddControl(L"BUTTON", kOkButton, WS_TABSTOP | BS_DEFPUSHBUTTON, x, buttonY, buttonW, buttonH, IDOK);
    }
    SetClientSize(clientW, clientH);
    // Focus starts on the default button, which is "Oui" for a question and "Ok" otherwise.
    SetFocus(first);
    if (kind_ == TMessageKind::Error) MessageBeep(MB_ICONHAND);
  }

  void OnCommand(WORD id, WORD) override {
    // IDCANCEL also ends the dialog; it is not kYesId, so MessageConfirm reads it as false.
    if (id == kYesId || id == kNoId || id == IDOK || id == IDCANCEL) EndModal(id);
  }

  bool OnKeyMessage(const MSG& msg) override {
    // GetKeyState sets the high bit while a key is down, which makes the value negative.
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    if (msg.message == WM_KEYDOWN && ctrl && (msg.wParam == 'C' || msg.wParam == VK_INSERT)) {
      CopyTextToClipboard(Handle(), text_);
      // Returning true consumes the key, so the copy shortcut gets no other handling.
      return true;
    }
    return false;
  }

 private:
  TMessageKind kind_;
  std::string text_;
};

INT_PTR Show(TMessageKind kind, const std::string& text, const char* title) {
  TMessageDialog dialog(kind, text);
  // The owner is the active window of the calling thread, which can be null when none is active.
  HWND owner = GetActiveWindow();
  return dialog.ShowModal(owner, title);
}

}  // namespace

void MessageError(const std::string& text) { Show(TMessageKind::Error, text, kErrorTitle); }

bool MessageConfirm(const std::string& text) {
  // Only the "Oui" button's id counts as true; "Non" and a cancel both give false.
  return Show(TMessageKind::Confirmation, text, kConfirmationTitle) == kYesId;
}

void MessageInformation(const std::string& text) { Show(TMessageKind::Information, text, kInformationTitle); }

}  // namespace quarvel::ui
