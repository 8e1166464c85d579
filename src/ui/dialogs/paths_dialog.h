// The paths dialog: edits a list of source search folders (the custom paths of a project, the
// global paths of the user) one folder a line.
//
// The list shows each folder as it is written, macros and all; a folder for which none of the
// folders its macros stand for exists is drawn in red. Clicking an item copies it into the edit
// line under the list. The commands, enabled as the table says (recomputed whenever the dialog's
// message queue runs empty):
//   "Replace"          an item is selected, the edit is not empty   the item becomes the edit's text
//   "Add"              the edit is not empty and its text is not in the list (letter case ignored)
//                                                                   appended and selected
//   "Remove"           an item is selected                          deleted; the item now at its
//                                                                   place (or the last) is selected
//   "Move Up" Ctrl+U   the selected item is not the first           moved; selection and edit follow
//   "Move Down" Ctrl+D an item is selected and is not the last      moved; selection and edit follow
//   "Sort Ascending", "Sort Descending"  always                     text order, letter case ignored
// (The states are also brought up to date right after each command, click or edit.)
// Enter in the edit runs "Add" when it is enabled, otherwise "Replace" when that is; Enter never
// closes the dialog. "..." opens the folder picker on the edit's text. "Ok" gives the list, "Cancel"
// or Esc leaves it. The list's pop-up menu holds "Move Up", "Move Down", "Sort" (ascending and
// descending), a separator and "Remove".
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/model/source_paths.h"
#include "ui/toolkit/actions.h"
#include "ui/toolkit/modal_dialog.h"

namespace quarvel::ui {

inline constexpr char kPathsDialogTitle[] = "Paths Dialog";

// Control ids, for the tests.
inline constexpr WORD kPathsListId = 100;  // LBPaths
inline constexpr WORD kPathEditId = 101;   // EDPath
inline constexpr WORD kPickPathId = 102;   // BBPickPath, "..."
inline constexpr WORD kPathUpId = 103;     // BBUp
inline constexpr WORD kPathDownId = 104;   // BBDown
inline constexpr WORD kPathReplaceId = 105;
inline constexpr WORD kPathAddId = 106;
inline constexpr WORD kPathRemoveId = 107;

// True when no folder a piece of a path list stands for (ExpandPathPiece) exists.
bool IsMissingPath(const std::string& piece, const TMacroContext& macros,
                   const TFileSystem& fileSystem = RealFileSystem());
// The colour of an item's text: red for a missing folder, otherwise the system's highlight-text
// colour when selected and window-text colour when not.
COLORREF PathItemTextColor(bool missing, bool selected);

class TPathsDialog : public TModalDialog {
 public:
  TPathsDialog(std::vector<std::string> paths, TMacroContext macros);
  ~TPathsDialog() override;

  // The list as it stands (after "Ok": as confirmed).
  const std::vector<std::string>& Paths() const { return paths_; }
  // ACReplace, ACAdd, ACRemove, ACUp, ACDown, ACSortAsc, ACSortDesc.
  TActionList& Actions() { return actions_; }
  // The list's pop-up menu.
  TMenu& PopupMenu() { return *popup_; }

 protected:
  void OnInitDialog() override;
  void OnCommand(WORD id, WORD code) override;
  bool OnKeyMessage(const MSG& msg) override;
  void OnIdle() override;
  bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, INT_PTR& result) override;

 private:
  class TActionButton;

  void CreateActions();
  void HandleCommand(WORD id, WORD code);
  void UpdateActions();
  std::string EditText() const;
  void SetEditText(const std::string& text);
  int Selected() const;
  // Shows paths_ in the list with `selected` selected (-1 for none), keeping the scroll position.
  void Refill(int selected);
  void MoveSelected(int step);
  void Sort(bool descending);
  void DrawItem(const DRAWITEMSTRUCT& item) const;

  std::vector<std::string> paths_;
  TMacroContext macros_;
  TActionList actions_{"ActionList"};
  std::unique_ptr<TMenu> popup_;
  std::vector<std::unique_ptr<TActionButton>> buttons_;
  std::vector<HICON> icons_;
  HWND list_ = nullptr, edit_ = nullptr, tips_ = nullptr;
  TAction *replace_ = nullptr, *add_ = nullptr, *remove_ = nullptr, *up_ = nullptr, *down_ = nullptr;
};

// Shows the paths dialog titled `caption` on the ';'-separated `pathsText` (its empty pieces left
// out), checking folders with `macros`. On "Ok", true and `pathsText` replaced by the list joined
// with ';'; otherwise false and `pathsText` unchanged.
bool EditSearchPaths(HWND owner, const std::string& caption, std::string& pathsText, const TMacroContext& macros);

}  // namespace quarvel::ui
