/*
 * Shows the modal crash form and builds the support mail it can send. The form stacks an intro
 * text, a message area, a report text and three buttons. The message area is an owner-drawn static
 * painted by PaintFitting when the text fits, and a read-only scrolling edit otherwise; both get
 * highlight colours. Details opens the report file through the shell, and Send calls
 * ComposeReportMail and ends with IDOK. ComposeReportMail reads the support address and the
 * registered mailto handler, then either starts that program with a compose argument or opens a
 * mailto link.
 */
#include "ui/dialogs/crash_report_form.h"

#include <shellapi.h>

#include <algorithm>
#include <cwctype>

#include "services/crash_report.h"
#include "services/mail_texts.h"
#include "ui/registry_win.h"
#include "ui/toolkit/modal_dialog.h"

namespace quarvel::ui {

namespace {

constexpr char kIntroText[] =
    "Un événement imprévu vient d'avoir lieu, le système d'exploitation et/ou l'application sont potentiellement "
    "devenus instable, afin de préserver l'intégrité des données déjà enregistrées, l'application va être fermée.";
constexpr char kReportText[] =
    "Un rapport contenant des détails sur l'erreur a été généré, vous pouvez le consulter à l'aide des boutons "
    "ci-dessous ou l'envoyer au support technique Ostrabel pour investigations. Dans ce dernier cas, merci de "
    "préciser au mieux le contexte et les actions qui ont conduit à cette erreur.";
constexpr char kDetailsCaption[] = "Consulter les détails...";
constexpr char kSendCaption[] = "Envoyer le rapport...";
constexpr char kQuitCaption[] = "Quitter";

class TCrashReportForm : public TModalDialog {
 public:
  TCrashReportForm(std::string message, std::string className, std::string reportFile)
      : message_(std::move(message)), className_(std::move(className)), reportFile_(std::move(reportFile)) {}
  ~TCrashReportForm() override {
    if (brush_) DeleteObject(brush_);
  }

 protected:
  void OnInitDialog() override {
    const int border = ScalePx(10), width = ScalePx(466), height = ScalePx(257);
    const int inner = width - 2 * border;
    // At unit scale the area starts at 10+56+6 = 72, the report text at 72+70+8 = 150, and the
    // buttons at 257-10-25 = 222.
    const int introH = ScalePx(56), areaTop = border + introH + ScalePx(6), areaH = ScalePx(70);
    const int reportTop = areaTop + areaH + ScalePx(8), reportH = ScalePx(70);
    const int buttonH = ScalePx(25), buttonTop = height - border - buttonH;

    AddControl(L"STATIC", kIntroText, SS_LEFT | SS_NOPREFIX, border, border, inner, introH, 0xFFFF);
    // The brush fills the owner-drawn area and is returned for the edit's colour message; the
    // destructor frees it.
    brush_ = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
    const std::string text = CrashDialogMessageText(message_, className_);
    // Only the edit can scroll, so overflowing text goes into the edit.
    if (Fits(text, inner, areaH)) {
      area_ = AddControl(L"STATIC", text, SS_OWNERDRAW, border, areaTop, inner, areaH, kCrashMessageAreaId);
    } else {
      area_ = AddControl(
          L"EDIT", text,
          ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_HSCROLL | WS_VSCROLL | WS_TABSTOP, border,
          areaTop, inner, areaH, kCrashMessageAreaId);
    }
    AddControl(L"STATIC", kReportText, SS_LEFT | SS_NOPREFIX, border, reportTop, inner, reportH, 0xFFFF);

    const int detailsW = ScalePx(150), sendW = ScalePx(140), quitW = ScalePx(90), gap = ScalePx(8);
    AddControl(L"BUTTON", kDetailsCaption, WS_TABSTOP | BS_PUSHBUTTON, border, buttonTop, detailsW, buttonH,
               kCrashDetailsId);
    // Sits to the left of Quit with an 8-pixel gap: 466-10-90-8-140 = 218 at unit scale.
    HWND send = AddControl(L"BUTTON", kSendCaption, WS_TABSTOP | BS_DEFPUSHBUTTON, width - border - quitW - gap - sendW,
                           buttonTop, sendW, buttonH, IDOK);
    AddControl(L"BUTTON", kQuitCaption, WS_TABSTOP | BS_PUSHBUTTON, width - border - quitW, buttonTop, quitW, buttonH,
               IDCANCEL);
    SetClientSize(width, height);
    // After the dialog manager has focused the first control (and selected the box's text): the
    // focus on the default button, the box shown from its start.
    PostMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(send), TRUE);
    if (ClassIsEdit()) {
      // Clearing the selection and scrolling to the caret at 0 shows the text from its start.
      PostMessageW(area_, EM_SETSEL, 0, 0);
      PostMessageW(area_, EM_SCROLLCARET, 0, 0);
    }
  }

  void OnCommand(WORD id, WORD code) override {
    if (id == kCrashDetailsId) {
      const std::wstring quoted = L"\"" + Widen(reportFile_) + L"\"";
      ShellExecuteW(Handle(), L"open", quoted.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    } else if (id == IDOK) {
      ComposeReportMail(className_, message_, reportFile_);
      EndModal(IDOK);
    } else if (id != kCrashMessageAreaId) {
      TModalDialog::OnCommand(id, code);
    }
  }

  bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, INT_PTR& result) override {
    // A read-only edit also sends WM_CTLCOLORSTATIC, so both kinds of message area get highlight
    // colours.
    if (msg == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lp) == area_) {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
      result = reinterpret_cast<INT_PTR>(brush_);
      return true;
    }
    if (msg == WM_DRAWITEM && wp == kCrashMessageAreaId) {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      PaintFitting(item->hDC, item->rcItem);
      result = TRUE;
      return true;
    }
    return false;
  }

 private:
  bool ClassIsEdit() const {
    wchar_t name[16] = {};
    GetClassNameW(area_, name, 16);
    // The comparison ignores case, so any spelling of the edit class name matches.
    return lstrcmpiW(name, L"Edit") == 0;
  }

  // The text's extent on its own lines in the dialog's font.
  SIZE Extent(const std::wstring& text) const {
    HDC dc = GetDC(Handle());
    HGDIOBJ old = SelectObject(dc, MessageFont());
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(Handle(), dc);
    return {r.right - r.left, r.bottom - r.top};
  }

  bool Fits(const std::string& text, int width, int height) const {
    const SIZE size = Extent(Widen(text));
    // Keeps an 8-pixel horizontal and a 4-pixel vertical margin, and counts any text as at least
    // 32 pixels tall. A 300 by 20 text fits a 446 by 70 area because 300 <= 438 and 32 <= 66.
    return size.cx <= width - ScalePx(8) && std::max<LONG>(size.cy, ScalePx(32)) <= height - ScalePx(4);
  }

  void PaintFitting(HDC dc, RECT r) {
    FillRect(dc, &r, brush_);
    const std::wstring text = Widen(CrashDialogMessageText(message_, className_));
    HGDIOBJ old = SelectObject(dc, MessageFont());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    InflateRect(&r, -ScalePx(4), -ScalePx(2));
    RECT measured = r;
    DrawTextW(dc, text.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    // Centres vertically: in a 70-pixel area inset to 66, a 32-pixel text gets an offset of 17,
    // and a taller text gets 0 and starts at the top.
    const int offset = ((r.bottom - r.top) - (measured.bottom - measured.top)) / 2;
    r.top += std::max(0, offset);
    DrawTextW(dc, text.c_str(), -1, &r, DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    SelectObject(dc, old);
  }

  std::string message_, className_, reportFile_;
  HWND area_ = nullptr;
  HBRUSH brush_ = nullptr;
};

}  // namespace

void ShowCrashReport(HWND owner, const std::string& message, const std::string& className,
                     const std::string& reportFile) {
  TCrashReportForm form(message, className, reportFile);
  form.ShowModal(owner, kCrashReportTitle);
}

std::string SupportMailAddress() {
  const std::string address = TRegistryKey(kPreferencesKey).ReadString("SupportAddress").value_or("");
  // An empty or missing registry value falls back to kDefaultSupportAddress.
  return address.empty() ? std::string(kDefaultSupportAddress) : address;
}

std::string RegisteredMailProgram() {
  const std::string command =
      TRegistryKey(HKEY_CLASSES_ROOT, "mailto\\shell\\open\\command", false).ReadString("").value_or("");
  std::string program = MailProgramFromCommand(command);
  // An empty program, or one containing '%', is returned unchanged.
  if (program.empty() || program.find('%') != std::string::npos) return program;
  std::wstring path = Widen(program);
  std::wstring stored(MAX_PATH * 2, L'\0');
  const DWORD n = GetLongPathNameW(path.c_str(), stored.data(), static_cast<DWORD>(stored.size()));
  // The long path is used only when it fits the buffer; otherwise the path as read is kept.
  if (n > 0 && n < stored.size()) path = stored.substr(0, n);
  std::transform(path.begin(), path.end(), path.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return Narrow(path);
}

void ComposeReportMail(const std::string& className, const std::string& message, const std::string& reportFile) {
  const std::string address = SupportMailAddress();
  const std::string program = RegisteredMailProgram();
  // Only a program classed as Compose gets the command-line argument; every other case goes
  // through the mailto link.
  if (MailProgramKind(program) == TMailProgramKind::Compose) {
    const std::wstring arguments = Widen(ThunderbirdComposeArgument(address, className, message, reportFile));
    ShellExecuteW(nullptr, L"open", Widen(program).c_str(), arguments.c_str(), nullptr, SW_SHOWNORMAL);
    return;
  }
  const std::wstring mailto = Widen(MailtoAddress(address, className, message, reportFile));
  ShellExecuteW(nullptr, L"open", mailto.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace quarvel::ui
