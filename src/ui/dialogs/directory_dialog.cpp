#include "ui/dialogs/directory_dialog.h"

#include <objbase.h>
#include <shlobj.h>

#include "base/strings.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

namespace {

// The dialog's client area at 96 DPI.
constexpr int kClientWidth = 369, kClientHeight = 364;

struct TBrowseState {
  std::wstring Title;
  std::wstring InitialFolder;  // empty when the text named no existing directory
  HWND Owner;
};

// Sizes the dialog to its client area and centres it over the owner (or the work area).
void PlaceDialog(HWND dialog, HWND owner) {
  RECT r{0, 0, ScalePx(kClientWidth), ScalePx(kClientHeight)};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
  const int w = r.right - r.left, h = r.bottom - r.top;
  RECT area;
  if (owner && IsWindowVisible(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - w) / 2,
               area.top + (area.bottom - area.top - h) / 2, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

constexpr wchar_t kInitialFolderProp[] = L"QuarvelInitialFolder";
constexpr UINT_PTR kReselectTimer = 0x5150;

void CALLBACK Reselect(HWND dialog, UINT, UINT_PTR, DWORD) {
  KillTimer(dialog, kReselectTimer);
  if (auto* folder = static_cast<const wchar_t*>(RemovePropW(dialog, kInitialFolderProp)))
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(folder));
}

int CALLBACK BrowseCallback(HWND dialog, UINT msg, LPARAM, LPARAM data) {
  if (msg != BFFM_INITIALIZED) return 0;
  const auto* state = reinterpret_cast<const TBrowseState*>(data);
  SetWindowTextW(dialog, state->Title.c_str());
  PlaceDialog(dialog, state->Owner);
  if (!state->InitialFolder.empty()) {
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(state->InitialFolder.c_str()));
    // Wine's browser now and then drops a selection made while it starts up (the tree stays on the
    // desktop): it is made once more when the dialog's first messages are handled.
    SetPropW(dialog, kInitialFolderProp, const_cast<wchar_t*>(state->InitialFolder.c_str()));
    SetTimer(dialog, kReselectTimer, 0, Reselect);
  }
  return 0;
}

// COM for the dialog's thread, as the folder browser needs it (single-threaded apartment).
class TComScope {
 public:
  TComScope() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~TComScope() {
    if (initialized_) CoUninitialize();
  }
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;

 private:
  bool initialized_;
};

}  // namespace

bool TDirectoryDialog::Execute(HWND owner) {
  TComScope com;
  TBrowseState state{Widen(Title), {}, owner};
  const std::wstring initial = Widen(Folder);
  const DWORD attributes = initial.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(initial.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) state.InitialFolder = initial;

  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.pidlRoot = nullptr;  // the desktop
  info.pszDisplayName = displayName;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(&state);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (!chosen) return false;
  wchar_t path[MAX_PATH] = {};
  const bool hasPath = SHGetPathFromIDListW(chosen, path) && path[0] != L'\0';
  CoTaskMemFree(chosen);
  if (!hasPath) return false;
  Folder = Narrow(path);
  return true;
}

bool ChooseDirectory(HWND owner, const std::string& title, std::string& folder) {
  TDirectoryDialog dialog;
  dialog.Title = title;
  dialog.Folder = folder;
  if (!dialog.Execute(owner)) return false;
  folder = dialog.Folder;
  return true;
}

}  // namespace quarvel::ui
