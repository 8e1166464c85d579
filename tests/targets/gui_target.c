/* gui_target [--prompt]: a GUI program with one top-level window on the main thread. Between
   PeekMessage calls it spins in GuiSpin, so it gets samples while it waits. On WM_CLOSE it
   destroys the window and exits with 3 (a code the profiler's termination never gives); with --prompt it answers WM_CLOSE with a modal message
   box instead and closes only when the box is answered with Yes, so it never closes by itself. */
#include <string.h>

#include "target_common.h"

static const char kClassName[] = "QuarvelGuiTarget";

volatile unsigned GuiSink;
static int promptOnClose;

__attribute__((noinline)) void GuiSpin(void) {
  SPIN_ROUNDS(GuiSink, 400000);  // far longer than a round of the message queue, even under Wine
}

__attribute__((noinline)) LRESULT CALLBACK GuiWindowProc(HWND window, UINT message, WPARAM wParam,
                                                         LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      if (!promptOnClose ||
          MessageBoxA(window, "Close the window?", "gui_target", MB_YESNO | MB_ICONQUESTION) == IDYES)
        DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(3);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

int main(int argc, char** argv) {
  promptOnClose = argc > 1 && strcmp(argv[1], "--prompt") == 0;

  WNDCLASSA windowClass;
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = GuiWindowProc;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
  windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClassName;
  if (!RegisterClassA(&windowClass)) return 1;
  HWND window = CreateWindowExA(0, kClassName, "Quarvel GUI target", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 320, 200, NULL, NULL, windowClass.hInstance, NULL);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);

  for (;;) {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return (int)message.wParam;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    GuiSpin();
  }
}
