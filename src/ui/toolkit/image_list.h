// The program's image list: 16x16 glyphs (scaled to the system DPI) for actions, tool buttons,
// tabs and tree rows, under fixed names in a fixed order.
#pragma once

#include "ui/toolkit/window.h"

#include <commctrl.h>

#include <array>
#include <string_view>

namespace quarvel::ui {

// The image names by index. Images are referred to by index (an action's ImageIndex, and
// wherever such an index is stored), so the order never changes.
inline constexpr std::array<std::string_view, 26> kImageNames = {
    "SB_STD_OPEN",     "SB_STD_SAVE",    "SB_STD_OPEN_BLUE",  "SB_STD_SAVE_BLUE", "SB_PLAY_PLAY",
    "SB_PLAY_STOP",    "SB_PLAY_PAUSE",  "SB_STD_BARCHART",   "SB_STD_TREE",      "SB_LINE_HIGHLIGHT",
    "SB_STD_CALCULATOR", "SB_HELP_HINT", "SB_COMPILE2",       "SB_STD_CANCEL",    "sb_compile1",
    "Sb_Std_Cut",      "Sb_Std_Copy",    "Sb_Std_Paste",      "Sb_Std_Undo",
    // The paths dialog's commands.
    "SB_STD_MODIFY",   "SB_STD_ADD",     "SB_STD_REMOVE",     "SB_ARROW_UP",      "SB_ARROW_DOWN",
    "SB_SORT_ASC",     "SB_SORT_DESC"};

class TImageList : public TComponent {
 public:
  TImageList();
  ~TImageList() override;
  HIMAGELIST Handle() const { return list_; }
  int Size() const { return size_; }
  int Count() const;
  // The index of an image name (compared without regard to case, as the names are written in
  // several cases); -1 when unknown.
  static int IndexOf(std::string_view name);
  void Draw(HDC dc, int index, int x, int y, bool enabled = true) const;

 private:
  HIMAGELIST list_;
  int size_;
};

// The program's shared image list, created on first use.
TImageList& ProgramImages();

}  // namespace quarvel::ui
