// The calculator dialog driven as a user would: its buttons clicked, keys typed into it, its text
// copied, and closed with Esc.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "screenshot.h"
#include "ui/dialogs/calculator_dialog.h"
#include "ui/model/calculator.h"
#include "clipboard_text.h"

namespace quarvel::ui {
namespace {

// The steps run one per timer tick while the calculator is up, each after the messages the steps
// before it posted; once they are done, a dialog still open is closed and reported.
std::deque<std::function<void(HWND)>> g_steps;
bool g_leftOpen = false;

BOOL CALLBACK MatchCalculator(HWND hwnd, LPARAM lp) {
  wchar_t title[64];
  GetWindowTextW(hwnd, title, 64);
  if (!IsWindowVisible(hwnd) || Narrow(title) != kCalculatorTitle) return TRUE;
  *reinterpret_cast<HWND*>(lp) = hwnd;
  return FALSE;
}

HWND FindCalculator() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchCalculator, reinterpret_cast<LPARAM>(&found));
  return found;
}

void CALLBACK StepTimer(HWND, UINT, UINT_PTR, DWORD) {
  static int idleTicks = 0;
  HWND dialog = FindCalculator();
  if (!dialog) return;
  if (!g_steps.empty()) {
    idleTicks = 0;
    auto step = std::move(g_steps.front());
    g_steps.pop_front();
    step(dialog);
  } else if (++idleTicks == 25) {
    idleTicks = 0;
    g_leftOpen = true;
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  }
}

// Shows the calculator and runs the steps in it; false when it had to be closed for them.
bool RunCalculator(std::deque<std::function<void(HWND)>> steps) {
  g_steps = std::move(steps);
  g_leftOpen = false;
  UINT_PTR timer = SetTimer(nullptr, 0, 20, StepTimer);
  ShowCalculator(nullptr);
  KillTimer(nullptr, timer);
  bool allRan = g_steps.empty();
  g_steps.clear();
  return allRan && !g_leftOpen;
}

std::string DisplayOf(HWND dialog) {
  wchar_t text[128];
  GetDlgItemTextW(dialog, kCalculatorDisplayId, text, 128);
  return Narrow(text);
}

// Clicks the buttons of the keys, in order (BM_CLICK: press and release over the button).
void ClickKeys(HWND dialog, std::string_view keys) {
  for (char key : keys) {
    HWND button = GetDlgItem(dialog, CalculatorKeyId(key));
    ASSERT_NE(button, nullptr) << "no button for " << key;
    SendMessageW(button, BM_CLICK, 0, 0);
  }
}

void PostKey(WPARAM key) {
  PostMessageW(GetFocus(), WM_KEYDOWN, key, 1);
  PostMessageW(GetFocus(), WM_KEYUP, key, 0xC0000001);
}

void PostChar(char c) { PostMessageW(GetFocus(), WM_CHAR, static_cast<unsigned char>(c), 1); }

void SetCtrl(bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

TEST(CalculatorDialog, ButtonsComputeAndShowOnTheDisplay) {
  struct Case {
    const char* keys;
    const char* display;
  } cases[] = {
      {"12+3=", "15"},
      {"*2==", "60"},
      {"C", "0"},
      {"1.50\b", "1.5"},
      {"+0.25-", "1.75"},
      {"1=", "0.75"},
      {"7/0=", kCalcDivideByZeroText},
      {"9", "9"},
      {"\b\b", "0"},
  };
  std::vector<std::string> shown;
  bool ok = RunCalculator({[&](HWND d) {
                             for (const Case& c : cases) {
                               ClickKeys(d, c.keys);
                               shown.push_back(DisplayOf(d));
                             }
                           },
                           [](HWND) { PostKey(VK_ESCAPE); }});
  EXPECT_TRUE(ok) << "Esc did not close the calculator";
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], cases[i].display) << "after " << cases[i].keys;
}

// Typing, one key a step as a person types: digits as key presses (the dialog gets their
// characters through its message loop), the other characters as the keyboard layout gives them,
// and '\r', '\b' and '\x7f' as Enter, Backspace and Delete.
void Type(std::deque<std::function<void(HWND)>>& steps, std::string_view keys) {
  for (char c : keys) {
    steps.push_back([c](HWND) {
      if (c >= '0' && c <= '9')
        PostKey(static_cast<WPARAM>(c));
      else if (c == '\r')
        PostKey(VK_RETURN);
      else if (c == '\b')
        PostKey(VK_BACK);
      else if (c == '\x7f')
        PostKey(VK_DELETE);
      else
        PostChar(c);
    });
  }
}

TEST(CalculatorDialog, KeyboardTypesOperatorsEnterBackspaceAndDelete) {
  struct Case {
    const char* keys;
    const char* display;
  } cases[] = {
      {"42*3,5", "3.5"}, {"\r", "147"}, {"78\b", "7"}, {"+2=", "9"}, {"\x7f", "0"}, {"9/4\r", "2.25"},
  };
  std::vector<std::string> shown;
  std::deque<std::function<void(HWND)>> steps;
  for (const Case& c : cases) {
    Type(steps, c.keys);
    steps.push_back([&](HWND d) { shown.push_back(DisplayOf(d)); });
  }
  steps.push_back([](HWND) { PostKey(VK_ESCAPE); });
  EXPECT_TRUE(RunCalculator(std::move(steps))) << "Esc did not close the calculator";
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], cases[i].display) << "after " << cases[i].keys;
}

TEST(CalculatorDialog, CopyButtonAndCtrlCCopyTheDisplay) {
  std::string fromButton, fromKeys, afterPlainC;
  bool ok = RunCalculator({
      [&](HWND d) {
        ClickKeys(d, "1/8=");
        SendMessageW(GetDlgItem(d, kCalculatorCopyId), BM_CLICK, 0, 0);
        fromButton = ClipboardText();
        ClickKeys(d, "2-5=");
        SetCtrl(true);
        PostKey('C');
      },
      [&](HWND) {
        SetCtrl(false);
        fromKeys = ClipboardText();
        PostKey('C');  // without Ctrl: clears
      },
      [&](HWND d) {
        afterPlainC = DisplayOf(d);
        PostMessageW(d, WM_CLOSE, 0, 0);
      },
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(fromButton, "0.125");
  EXPECT_EQ(fromKeys, "-3");
  EXPECT_EQ(afterPlainC, "0");
}

// Every control lies inside the dialog and none overlaps another.
TEST(CalculatorDialog, ControlsDoNotOverlap) {
  std::vector<RECT> rects;
  RECT client = {};
  bool ok = RunCalculator({[&](HWND d) {
    GetClientRect(d, &client);
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r;
      GetWindowRect(c, &r);
      MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&r), 2);
      rects.push_back(r);
    }
    PostKey(VK_ESCAPE);
  }});
  EXPECT_TRUE(ok);
  ASSERT_EQ(rects.size(), 21u);  // display, 18 keys, Copy, Close
  for (size_t i = 0; i < rects.size(); ++i) {
    RECT inside;
    IntersectRect(&inside, &rects[i], &client);
    EXPECT_TRUE(EqualRect(&inside, &rects[i])) << "control " << i << " leaves the dialog";
    for (size_t j = i + 1; j < rects.size(); ++j) {
      RECT both;
      EXPECT_FALSE(IntersectRect(&both, &rects[i], &rects[j])) << "controls " << i << " and " << j << " overlap";
    }
  }
}

TEST(Screenshots, Calculator) {
  const char* dir = std::getenv("QUARVEL_SCREENSHOT_DIR");
  std::string folder = dir ? dir : "screenshots";
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;  // a host path under Wine
  std::filesystem::create_directories(folder);
  bool saved = false;
  bool ok =
      RunCalculator({[](HWND d) { ClickKeys(d, "1234.5*12"); },
                     [&](HWND d) {
                       RedrawWindow(d, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
                       saved = SaveWindowScreenshot(d, folder + "/calculator.png");
                       PostKey(VK_ESCAPE);
                     }});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace quarvel::ui
