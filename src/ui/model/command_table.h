// The main window's commands, one row each: name, category, caption, shortcut, image, where the
// command stands in the menus and on the tool bar, and the rule that enables it. The window makes
// its actions, menus and tool bar from the rows, and enables every command from one state.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarvel::ui {

// Keys of the shortcuts: Windows virtual-key codes (letters and digits are their characters).
inline constexpr uint16_t kKeyF1 = 0x70;
inline constexpr uint16_t kKeyF2 = 0x71;
inline constexpr uint16_t kKeyF4 = 0x73;
inline constexpr uint16_t kKeyF9 = 0x78;
inline constexpr uint16_t kKeyF11 = 0x7A;
inline constexpr uint16_t kKeyNumLock = 0x90;

struct TCommandKey {
  uint16_t Key = 0;  // 0: no shortcut
  bool Ctrl = false;
  bool Shift = false;
  bool Alt = false;
};

// The commands of the active page that the page answers for itself: a results page all of them,
// a comparison none.
struct TPageCommands {
  bool Save = false;     // save as a results file or XML
  bool Export = false;   // export for a profile viewer
  bool Compare = false;  // compare with an earlier run's results file
  bool Merge = false;    // merge results files into the page's
};

// What enables a command.
enum class TCommandRule {
  Always,
  Idle,      // no run under way
  Running,   // a run under way
  PageSave,  // the active page answers for the command (TPageCommands)
  PageExport,
  PageCompare,
  PageMerge,
  PageOpen,       // a page other than the Project page is the active page
  SeveralPages,   // results pages are open besides the Project page
  HelpFile,       // the help file was not found missing
  EditSelection,  // the edit whose menu opens has a selection
  EditPaste,      // the clipboard holds text
  EditUndo,       // the edit can undo
};

// The window's state as the rules read it.
struct TCommandState {
  bool Running = false;
  TPageCommands Page{};  // what the active page answers for
  bool PageOpen = false;
  bool SeveralPages = false;
  bool HelpMissing = false;
  bool EditSelection = false;
  bool EditPaste = false;
  bool EditUndo = false;
};

bool CommandEnabled(TCommandRule rule, const TCommandState& state);

enum class TCommandMenu {
  File,      // the main menu's File; the recent projects follow its group 0
  Profiler,  // the main menu's Profiler
  Options,
  Tools,
  Help,  // the main menu's "?"
  Tabs,  // the page tabs' pop-up menu; the pages' list follows its group 0
  Tray,  // the tray icon's pop-up menu
  Edit,  // the pop-up menu of the Project page's edits
};

// A place of a command in a menu: commands of one menu stand in the table's order, with a
// separator between groups.
struct TMenuPlace {
  TCommandMenu Menu;
  int Group = 0;
};

struct TCommandRow {
  std::string_view Name;  // the action's component name ("ACStart")
  std::string_view Category;
  std::string_view Caption;
  TCommandKey Key;
  int Image = -1;  // in the program's image list; -1 none
  std::vector<TMenuPlace> Places;
  int ToolBarGroup = -1;  // -1: not on the tool bar; buttons in the table's order, a separator between groups
  TCommandRule Rule = TCommandRule::Always;
  bool Checked = false;   // a toggle's first state
  bool DropDown = false;  // its tool button opens the recent projects
};

// Every command of the window, in the order of the menus and the tool bar.
const std::vector<TCommandRow>& CommandTable();

}  // namespace quarvel::ui
