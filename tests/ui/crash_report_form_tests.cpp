// The crash dialog driven through its window: its layout and texts, the message area's two forms,
// the details button that leaves it open, and the settings the mail is composed from.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "base/strings.h"
#include "screenshot.h"
#include "services/mail_texts.h"
#include "ui/dialogs/crash_report_form.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {
namespace {

// Steps run one per 20 ms timer tick while the crash form is up, so each step sees the messages
// the step before it posted already handled.
std::deque<std::function<void(HWND)>> g_crashSteps;
// Set by the timer when it had to close a form that was still open after its steps ran out;
// RunCrashForm then returns false.
bool g_crashLeftOpen = false;

// EnumThreadWindows callback: it keeps going past hidden windows and other titles, and returns
// FALSE at the first visible match to stop the search after writing its handle through lp.
BOOL CALLBACK MatchCrashForm(HWND hwnd, LPARAM lp) {
  wchar_t title[64];
  GetWindowTextW(hwnd, title, 64);
  if (!IsWindowVisible(hwnd) || Narrow(title) != kCrashReportTitle) return TRUE;
  *reinterpret_cast<HWND*>(lp) = hwnd;
  return FALSE;
}

// Does nothing until the form exists, so ticks before ShowCrashReport has created it are harmless.
// idleTicks is static and outlives each run; it is reset on every step and on the forced close, so
// each run starts from zero. 25 idle ticks of 20 ms give a form about half a second before it is
// closed.
void CALLBACK CrashStepTimer(HWND, UINT, UINT_PTR, DWORD) {
  static int idleTicks = 0;
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchCrashForm, reinterpret_cast<LPARAM>(&dialog));
  if (!dialog) return;
  if (!g_crashSteps.empty()) {
    idleTicks = 0;
    // The step is taken off the queue before it runs, so a step that pumps messages and re-enters
    // this timer never runs twice.
    auto step = std::move(g_crashSteps.front());
    g_crashSteps.pop_front();
    step(dialog);
  } else if (++idleTicks == 25) {
    idleTicks = 0;
    g_crashLeftOpen = true;
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  }
}

// Shows the dialog and runs the steps in it; false when it had to be closed for them.
bool RunCrashForm(const std::string& message, const std::string& className,
                  std::deque<std::function<void(HWND)>> steps) {
  g_crashSteps = std::move(steps);
  g_crashLeftOpen = false;
  // A thread timer with no window: its ticks are dispatched by the message loop inside
  // ShowCrashReport, so it must exist before the call and be killed after it.
  UINT_PTR timer = SetTimer(nullptr, 0, 20, CrashStepTimer);
  ShowCrashReport(nullptr, message, className, "C:\\nowhere\\report.xml");
  KillTimer(nullptr, timer);
  // Steps still queued mean the form closed before they could run.
  const bool allRan = g_crashSteps.empty();
  // Leftover steps are dropped so the next run starts empty.
  g_crashSteps.clear();
  return allRan && !g_crashLeftOpen;
}

std::string TextOf(HWND hwnd) {
  // 2048 characters hold the long case: about 1,200 characters after tab expansion, plus the class
  // suffix.
  wchar_t text[2048];
  GetWindowTextW(hwnd, text, 2048);
  return Narrow(text);
}

std::string ClassOf(HWND hwnd) {
  wchar_t name[64];
  GetClassNameW(hwnd, name, 64);
  return Narrow(name);
}

std::string ScreenshotFolder() {
  const char* dir = std::getenv("QUARVEL_SCREENSHOT_DIR");
  std::string folder = dir ? dir : "screenshots";
  // For example, "/tmp/shots" becomes "Z:/tmp/shots".
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;  // a host path under Wine
  // Without an error_code argument, create_directories throws on failure.
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(CrashReportForm, LayoutTextsAndTheTwoFormsOfTheMessage) {
  struct Case {
    std::string Message, ClassName, AreaClass, Screenshot;
  };
  std::string longMessage;
  for (int i = 0; i < 12; ++i)
    longMessage += "line " + std::to_string(i) +
                   "\tof a message far too wide for the area of the dialog, "
                   "with <markup> & more text than fits\r\n";
  // The short message is expected in a Static control and the twelve-line one in a read-only,
  // scrolling Edit.
  const Case cases[] = {
      {"Access violation at address 0040A1B2. Read of address 00000000", "EAccessViolation", "Static",
       "crash_report_short.png"},
      {longMessage, "EInOutError", "Edit", "crash_report_long.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.AreaClass);
    bool saved = false;
    const bool ok =
        RunCrashForm(c.Message, c.ClassName,
                     {[&](HWND d) {
                        RECT client;
                        GetClientRect(d, &client);
                        EXPECT_EQ(client.right, ScalePx(466));
                        EXPECT_EQ(client.bottom, ScalePx(257));
                        HWND area = GetDlgItem(d, kCrashMessageAreaId);
                        ASSERT_NE(area, nullptr);
                        EXPECT_EQ(ClassOf(area), c.AreaClass);
                        // The area shows the message, a line break and the class in parentheses,
                        // with each tab as three spaces: "a\tb" becomes "a   b". The search
                        // resumes at the replaced position, which now holds a space, so it cannot
                        // loop.
                        std::string expected = c.Message + "\r\n(" + c.ClassName + ")";
                        for (size_t at = expected.find('\t'); at != std::string::npos; at = expected.find('\t', at))
                          expected.replace(at, 1, "   ");
                        EXPECT_EQ(TextOf(area), expected);
                        const LONG style = GetWindowLongW(area, GWL_STYLE);
                        if (c.AreaClass == "Edit") {
                          EXPECT_TRUE(style & WS_HSCROLL);
                          EXPECT_TRUE(style & ES_READONLY);
                          EXPECT_EQ(SendMessageW(area, EM_GETFIRSTVISIBLELINE, 0, 0), 0);  // shown from the top
                        }
                        EXPECT_EQ(TextOf(GetDlgItem(d, kCrashDetailsId)), "Consulter les détails...");
                        EXPECT_EQ(TextOf(GetDlgItem(d, IDOK)), "Envoyer le rapport...");
                        EXPECT_EQ(TextOf(GetDlgItem(d, IDCANCEL)), "Quitter");
                        EXPECT_EQ(GetWindowLongW(GetDlgItem(d, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
                        EXPECT_EQ(GetFocus(), GetDlgItem(d, IDOK));  // Enter sends the report
                        // The synchronous repaint of all children makes the screenshot show drawn
                        // controls.
                        RedrawWindow(d, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                        saved = SaveWindowScreenshot(d, ScreenshotFolder() + "/" + c.Screenshot);
                      },
                      [](HWND d) {
                        // The details button leaves the dialog open.
                        SendMessageW(GetDlgItem(d, kCrashDetailsId), BM_CLICK, 0, 0);
                      },
                      [](HWND d) {
                        EXPECT_TRUE(IsWindowVisible(d));
                        SendMessageW(GetDlgItem(d, IDCANCEL), BM_CLICK, 0, 0);
                      }});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(saved);
  }
}

// Sets a registry value for a test and puts it back when destroyed: the old value is restored, or
// deleted if there was none. A null or empty name means the key's default value.
class TRegistryValue {
 public:
  TRegistryValue(HKEY root, const wchar_t* path, const wchar_t* name) : name_(name ? name : L"") {
    RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    // The size is in bytes: 2048 bytes for the 1024-character buffer.
    DWORD size = sizeof(wchar_t) * 1024;
    wchar_t old[1024] = {};
    had_ = key_ && RegQueryValueExW(key_, Name(), nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == 0;
    if (had_) old_ = old;
  }
  ~TRegistryValue() {
    if (!key_) return;
    if (had_) {
      Set(old_);
    } else {
      RegDeleteValueW(key_, Name());
    }
    RegCloseKey(key_);
  }
  bool Usable() const { return key_ != nullptr; }
  void Set(const std::wstring& value) {
    // The size counts the terminating NUL: "abc" is written as 8 bytes.
    RegSetValueExW(key_, Name(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void Delete() { RegDeleteValueW(key_, Name()); }

 private:
  const wchar_t* Name() const { return name_.empty() ? nullptr : name_.c_str(); }
  HKEY key_ = nullptr;
  std::wstring name_, old_;
  bool had_ = false;
};

TEST(CrashReportForm, MailSettings) {
  TRegistryValue support(HKEY_CURRENT_USER, L"Software\\Ostrabel\\Quarvel", L"SupportAddress");
  ASSERT_TRUE(support.Usable());
  // With the value gone, the default address is expected.
  support.Delete();
  EXPECT_EQ(SupportMailAddress(), kDefaultSupportAddress);
  support.Set(L"help@example.org");
  EXPECT_EQ(SupportMailAddress(), "help@example.org");

  // Writing under HKEY_CLASSES_ROOT can fail without the needed rights; the assertion then stops
  // the test before any Set.
  TRegistryValue mailto(HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr);
  ASSERT_TRUE(mailto.Usable());
  struct Case {
    std::wstring Command;
    std::string Program;
  };
  // Each case expects only the program without its arguments. A quoted path ends at its closing
  // quote. Most expected paths are lowercased, but the one with an environment variable keeps its
  // case.
  const Case cases[] = {
      {L"\"C:\\Program Files\\Mozilla Thunderbird\\THUNDERBIRD.EXE\" -compose \"%1\"",
       "c:\\program files\\mozilla thunderbird\\thunderbird.exe"},
      {L"C:\\Mail\\Mail.exe /m %1", "c:\\mail\\mail.exe"},
      {L"rundll32.exe %SystemRoot%\\x.dll,Run %1", "rundll32.exe"},
      {L"%ProgramFiles%\\Mail.exe %1", "%ProgramFiles%\\Mail.exe"},
  };
  for (const Case& c : cases) {
    mailto.Set(c.Command);
    EXPECT_EQ(RegisteredMailProgram(), c.Program) << Narrow(c.Command);
  }
}

}  // namespace
}  // namespace quarvel::ui
