// The gallery program: shows the in-house controls with results-like data.
#include "gallery.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  quarvel::ui::TGallery gallery;
  HWND form = gallery.Form().Handle();
  MSG msg;
  while (IsWindow(form) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (gallery.Actions().DispatchShortCut(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
