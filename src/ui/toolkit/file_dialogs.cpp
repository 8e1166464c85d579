/*
 * Wraps the system open and save dialogs: each call widens its arguments, points an OPENFILENAMEW
 * at wide strings it owns locally plus a zeroed result buffer, runs the dialog and narrows the
 * answer. The open path hands its buffer to ChosenFiles, which splits the NUL-separated answer
 * into full names. The save path reads the single name and, when asked, the chosen filter's
 * position. Every string the struct points to stays alive until the dialog returns.
 */
#include "ui/toolkit/file_dialogs.h"

#include <commdlg.h>

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/strings.h"

namespace quarvel::ui {

namespace {

std::wstring FilterText(std::string_view filter) {
  // "Name|*.ext|Name|*.ext" as the common dialogs want it: NUL separated, two NULs at the end.
  std::wstring text = Widen(filter);
  // "Text|*.txt" becomes "Text\0*.txt\0"; the pushed NUL and the string's own terminator give the
  // two NULs at the end.
  std::replace(text.begin(), text.end(), L'|', L'\0');
  text.push_back(L'\0');
  return text;
}

}  // namespace

std::vector<std::string> OpenFileDialog(HWND owner, std::string_view filter, const std::string& initial,
                                        const std::string& title, bool multiple) {
  std::wstring filterText = FilterText(filter);
  // 64K characters leave room for a folder followed by many names when several files are chosen.
  std::wstring buffer(64 * 1024, L'\0');
  const std::wstring start = Widen(initial);
  // The initial name is the dialog's prefilled file name, cut so that at least one trailing NUL
  // stays in the buffer.
  std::copy(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(std::min(start.size(), buffer.size() - 1)),
            buffer.begin());
  const std::wstring titleText = Widen(title);
  const std::wstring folder = Widen(ExtractFileDir(initial));
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filterText.c_str();
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = title.empty() ? nullptr : titleText.c_str();
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.Flags =
      OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | (multiple ? OFN_ALLOWMULTISELECT : 0);
  if (!GetOpenFileNameW(&ofn)) return {};
  return ChosenFiles(buffer.c_str());
}

std::vector<std::string> ChosenFiles(const wchar_t* buffer) {
  std::vector<std::string> parts;
  // Takes each NUL-terminated piece until the empty one that marks the end, so
  // "C:\a\0x.txt\0y.txt\0\0" gives three parts.
  for (const wchar_t* p = buffer; *p; p += wcslen(p) + 1) parts.push_back(Narrow(p));
  // Zero parts, or one part that is already a full file name, go back as they are.
  if (parts.size() <= 1) return parts;
  std::vector<std::string> files;
  // Part 0 is the folder and each later part is joined to it, so the example above gives
  // C:\a\x.txt and C:\a\y.txt.
  for (size_t i = 1; i < parts.size(); ++i)
    files.push_back(Narrow((std::filesystem::path(Widen(parts[0])) / Widen(parts[i])).wstring()));
  return files;
}

std::string SaveFileDialog(HWND owner, std::string_view filter, const std::string& defaultExt,
                           const std::string& initial, int* filterIndex, const std::string& title) {
  std::wstring filterText = FilterText(filter);
  std::wstring buffer(MAX_PATH * 4, L'\0');
  const std::wstring start = Widen(ExtractFileName(initial));
  std::copy(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(std::min(start.size(), buffer.size() - 1)),
            buffer.begin());
  const std::wstring folder = Widen(ExtractFileDir(initial));
  const std::wstring ext = Widen(defaultExt);
  const std::wstring titleText = Widen(title);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filterText.c_str();
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = title.empty() ? nullptr : titleText.c_str();
  ofn.lpstrDefExt = ext.c_str();
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_OVERWRITEPROMPT;
  if (!GetSaveFileNameW(&ofn)) return {};
  // nFilterIndex counts from 1, so the second filter gives 1 here, and 0 falls back to the first
  // filter.
  if (filterIndex) *filterIndex = ofn.nFilterIndex > 0 ? static_cast<int>(ofn.nFilterIndex) - 1 : 0;
  return Narrow(buffer.c_str());
}

}  // namespace quarvel::ui
