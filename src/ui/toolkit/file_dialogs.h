// The system's open and save dialogs, as the window's file commands use them.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarvel::ui {

// filter: "Name|*.ext|Name|*.ext". initial: a file name, whose folder the dialog opens in.

// The files chosen in the open dialog (existing files only), each with its full name; empty when
// cancelled. With multiple, several may be chosen.
std::vector<std::string> OpenFileDialog(HWND owner, std::string_view filter, const std::string& initial,
                                        const std::string& title, bool multiple);
// The files of the open dialog's answer: one file's full name, or the folder and then each chosen
// name, NUL separated, ending in two NULs.
std::vector<std::string> ChosenFiles(const wchar_t* buffer);
// The file named in the save dialog (an existing one only after the user agreed to replace it),
// with defaultExt added when the name has none; empty when cancelled. filterIndex, when given,
// receives the chosen filter's position (0 for the first). title: the dialog's caption (the
// system's "Save As" when empty).
std::string SaveFileDialog(HWND owner, std::string_view filter, const std::string& defaultExt,
                           const std::string& initial = {}, int* filterIndex = nullptr, const std::string& title = {});

}  // namespace quarvel::ui
