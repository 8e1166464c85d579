/*
 * Runs a modal calculator dialog around a TCalculator. Every key, whether from a button or the
 * keyboard, goes through Press, which hands it to the calculator and copies the calculator's
 * display into a subclassed static. That static paints the pending operation and the number
 * itself. Button ids are kFirstKeyId plus the key's position in kKeys, so CalculatorKeyId and
 * OnCommand share one mapping: '5' gives 305 and '\b' gives 317.
 */
#include "ui/dialogs/calculator_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ui/model/calculator.h"
#include "ui/toolkit/clipboard.h"
#include "ui/toolkit/modal_dialog.h"

namespace quarvel::ui {

namespace {

// The keys with a button, in the order of their ids.
constexpr std::string_view kKeys = "0123456789.+-*/=C\b";
// Eighteen key ids follow, 300 to 317, one for each character of kKeys.
constexpr WORD kFirstKeyId = 300;
constexpr char kCopyCaption[] = "Copy";
constexpr char kCloseCaption[] = "Close";

// The keypad: caption, key, column, row and span in cells of the grid.
struct TKeyButton {
  const char* Caption;
  char Key;
  int Column, Row, Columns, Rows;
};
// Each entry places one button on a grid of 4 columns and 5 rows; '=' spans two rows and '0' spans
// two columns.
constexpr TKeyButton kKeypad[] = {
    {"C", 'C', 0, 0, 1, 1}, {"\u2190", '\b', 1, 0, 1, 1}, {"\u00F7", '/', 2, 0, 1, 1}, {"\u00D7", '*', 3, 0, 1, 1},
    {"7", '7', 0, 1, 1, 1}, {"8", '8', 1, 1, 1, 1},       {"9", '9', 2, 1, 1, 1},      {"\u2212", '-', 3, 1, 1, 1},
    {"4", '4', 0, 2, 1, 1}, {"5", '5', 1, 2, 1, 1},       {"6", '6', 2, 2, 1, 1},      {"+", '+', 3, 2, 1, 1},
    {"1", '1', 0, 3, 1, 1}, {"2", '2', 1, 3, 1, 1},       {"3", '3', 2, 3, 1, 1},      {"=", '=', 3, 3, 1, 2},
    {"0", '0', 0, 4, 2, 1}, {".", '.', 2, 4, 1, 1},
};

// The message font, `percent` per cent of its size; the caller owns it.
HFONT ScaledMessageFont(int percent, bool bold = false) {
  LOGFONTW lf = {};
  GetObjectW(MessageFont(), sizeof lf, &lf);
  // The height is scaled with rounding: -12 at 130 per cent gives -16.
  lf.lfHeight = MulDiv(lf.lfHeight, percent, 100);
  if (bold) lf.lfWeight = FW_SEMIBOLD;
  return CreateFontIndirectW(&lf);
}

class TCalculatorDialog : public TModalDialog {
 public:
  ~TCalculatorDialog() override {
    if (keyFont_) DeleteObject(keyFont_);
  }

 protected:
  void OnInitDialog() override {
    const int margin = ScalePx(10), gap = ScalePx(5), cellW = ScalePx(50), cellH = ScalePx(36);
    // At unit scale this is four 50-pixel cells and three 5-pixel gaps, 215 pixels in all.
    const int gridW = 4 * cellW + 3 * gap;
    const int displayH = ScalePx(62);
    display_ =
        AddControl(L"STATIC", calc_.Display(), SS_NOPREFIX, margin, margin, gridW, displayH, kCalculatorDisplayId);
    // The dialog pointer is passed as reference data and read back in DisplayProc, which takes
    // over the painting.
    SetWindowSubclass(display_, DisplayProc, 1, reinterpret_cast<DWORD_PTR>(this));

    keyFont_ = ScaledMessageFont(130);
    const int gridTop = margin + displayH + ScalePx(10);
    HWND equals = nullptr;
    for (const TKeyButton& k : kKeypad) {
      DWORD style = WS_TABSTOP | (k.Key == '=' ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      HWND button = AddControl(L"BUTTON", k.Caption, style, margin + k.Column * (cellW + gap),
                               gridTop + k.Row * (cellH + gap), k.Columns * cellW + (k.Columns - 1) * gap,
                               k.Rows * cellH + (k.Rows - 1) * gap, CalculatorKeyId(k.Key));
      // One font is shared by all key buttons and is freed only in the destructor.
      SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(keyFont_), FALSE);
      if (k.Key == '=') equals = button;
    }

    const int buttonW = ScalePx(75), buttonH = ScalePx(23);
    // Five rows of cells and four gaps below gridTop, then a 14-pixel space before Copy and Close.
    const int buttonsTop = gridTop + 5 * cellH + 4 * gap + ScalePx(14);
    const int right = margin + gridW;
    AddControl(L"BUTTON", kCopyCaption, WS_TABSTOP | BS_PUSHBUTTON, right - 2 * buttonW - ScalePx(6), buttonsTop,
               buttonW, buttonH, kCalculatorCopyId);
    AddControl(L"BUTTON", kCloseCaption, WS_TABSTOP | BS_PUSHBUTTON, right - buttonW, buttonsTop, buttonW, buttonH,
               IDCANCEL);
    SetClientSize(right + margin, buttonsTop + buttonH + margin);
    SetFocus(equals);
  }

  void OnCommand(WORD id, WORD code) override {
    // An id in the key range maps back to its character by position in kKeys.
    if (id >= kFirstKeyId && id < kFirstKeyId + kKeys.size()) {
      Press(kKeys[id - kFirstKeyId]);
    } else if (id == kCalculatorCopyId) {
      CopyTextToClipboard(Handle(), calc_.Display());
    } else {
      TModalDialog::OnCommand(id, code);
    }
  }

  bool OnKeyMessage(const MSG& msg) override {
    if (msg.message == WM_KEYDOWN) {
      // A negative GetKeyState value means Control is held down.
      bool ctrl = GetKeyState(VK_CONTROL) < 0;
      switch (msg.wParam) {
        case VK_RETURN:
          Press('=');
          return true;
        case VK_BACK:
          Press('\b');
          return true;
        case VK_DELETE:
          Press('C');
          return true;
        case VK_ESCAPE:
          EndModal(IDCANCEL);
          return true;
        case 'C':
        case VK_INSERT:
          // A plain 'C' is left to WM_CHAR, where it becomes the clear key.
          if (!ctrl) return false;
          CopyTextToClipboard(Handle(), calc_.Display());
          return true;
        default:
          return false;
      }
    }
    if (msg.message == WM_CHAR) {
      char key = static_cast<char>(msg.wParam);
      // Non-ASCII characters are dropped before the narrowing cast could turn them into a key.
      if (msg.wParam > 0x7F) return false;
      if (key == ',') key = '.';
      if (key == 'c') key = 'C';
      // Backspace is excluded because its WM_KEYDOWN already pressed it; letting the character
      // through would delete twice.
      if (key == '\b' || kKeys.find(key) == std::string_view::npos) return false;
      Press(key);
      return true;
    }
    return false;
  }

 private:
  void Press(char key) {
    calc_.Press(key);
    // The window text follows the calculator's display. The invalidate also repaints the pending
    // line, which is not part of that text.
    SetWindowTextW(display_, Widen(calc_.Display()).c_str());
    InvalidateRect(display_, nullptr, TRUE);
  }

  // The display: the pending operation in small grey text above the number, right-aligned, the
  // number as large as fits.
  void PaintDisplay(HWND hwnd, HDC dc) {
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
    InflateRect(&r, -ScalePx(8), -ScalePx(4));
    SetBkMode(dc, TRANSPARENT);

    std::wstring pending = Widen(calc_.Pending());
    if (!pending.empty()) {
      wchar_t& op = pending.back();
      // The pending operator is shown with the same character as its keypad caption.
      if (op == L'*') op = L'\u00D7';
      if (op == L'/') op = L'\u00F7';
      if (op == L'-') op = L'\u2212';
    }
    HGDIOBJ old = SelectObject(dc, MessageFont());
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    RECT top = r;
    DrawTextW(dc, pending.c_str(), -1, &top, DT_RIGHT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);

    std::wstring text = Widen(calc_.Display());
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    // Sizes are tried from the largest down, and the first whose width fits is drawn; 100 per cent
    // is drawn even when it is too wide. The number is semi-bold unless the calculator reports an
    // error.
    for (int percent : {240, 200, 170, 140, 120, 100}) {
      HFONT font = ScaledMessageFont(percent, !calc_.HasError());
      SelectObject(dc, font);
      SIZE extent;
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
      if (extent.cx <= r.right - r.left || percent == 100) {
        DrawTextW(dc, text.c_str(), -1, &r, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
        DeleteObject(font);
        return;
      }
      // Each rejected size has its font deselected and deleted before the next is created.
      SelectObject(dc, old);
      DeleteObject(font);
    }
  }

  static LRESULT CALLBACK DisplayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<TCalculatorDialog*>(data);
    switch (msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        self->PaintDisplay(hwnd, dc);
        EndPaint(hwnd, &ps);
        return 0;
      }
      // Nothing is erased here because PaintDisplay fills the whole client area.
      case WM_ERASEBKGND:
        return 1;
      case WM_NCDESTROY:
        // The subclass is removed as the display is destroyed.
        RemoveWindowSubclass(hwnd, DisplayProc, 1);
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
  }

  TCalculator calc_;
  HWND display_ = nullptr;
  HFONT keyFont_ = nullptr;
};

}  // namespace

WORD CalculatorKeyId(char key) {
  size_t index = kKeys.find(key);
  // A character not in kKeys gives 0.
  return index == std::string_view::npos ? 0 : static_cast<WORD>(kFirstKeyId + index);
}

void ShowCalculator(HWND owner) {
  TCalculatorDialog dialog;
  dialog.ShowModal(owner, kCalculatorTitle);
}

}  // namespace quarvel::ui
