// The folder picker: a modal tree of the shell namespace, rooted at the desktop, showing folders
// only, with "Ok" and "Cancel". It is the system's folder browser (which keeps the shell's icons,
// the selection visible when the tree loses the focus, and right-click selection), titled
// "Select directory" and opened on the folder it is given.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace quarvel::ui {

inline constexpr char kDirectoryDialogTitle[] = "Select directory";

class TDirectoryDialog {
 public:
  std::string Title = kDirectoryDialogTitle;
  // On entry the folder to select when it names an existing directory; on "Ok" the chosen folder's
  // file-system path.
  std::string Folder;

  // Shows the dialog over `owner`; true when the user chose a folder with a file-system path.
  bool Execute(HWND owner);
};

// Shows the folder picker titled `title` on `folder`; true and `folder` replaced when the user
// confirms, false and `folder` unchanged otherwise.
bool ChooseDirectory(HWND owner, const std::string& title, std::string& folder);

}  // namespace quarvel::ui
