/*
 * Maps each enabling rule to the field of TCommandState that it reads, and holds the window's
 * commands as one table built on first use. Each row fills TCommandRow's fields in declaration
 * order. Fields that a row leaves out keep their defaults: image -1, tool bar group -1, rule
 * Always, not checked and no drop-down.
 */
#include "ui/model/command_table.h"

namespace quarvel::ui {

// Every enumerator has its own case, so the final return is reached only for a value outside the
// enumerators.
bool CommandEnabled(TCommandRule rule, const TCommandState& state) {
  switch (rule) {
    case TCommandRule::Always:
      return true;
    case TCommandRule::Idle:
      return !state.Running;
    case TCommandRule::Running:
      return state.Running;
    case TCommandRule::PageSave:
      return state.Page.Save;
    case TCommandRule::PageExport:
      return state.Page.Export;
    case TCommandRule::PageCompare:
      return state.Page.Compare;
    case TCommandRule::PageMerge:
      return state.Page.Merge;
    case TCommandRule::PageOpen:
      return state.PageOpen;
    case TCommandRule::SeveralPages:
      return state.SeveralPages;
    case TCommandRule::HelpFile:
      // The rule reads the negation, so a default state (HelpMissing false) enables Help.
      return !state.HelpMissing;
    case TCommandRule::EditSelection:
      return state.EditSelection;
    case TCommandRule::EditPaste:
      return state.EditPaste;
    case TCommandRule::EditUndo:
      return state.EditUndo;
  }
  return false;
}

const std::vector<TCommandRow>& CommandTable() {
  using enum TCommandMenu;
  using enum TCommandRule;
  // A function-local static is built once, on the first call, and C++ makes that initialization
  // thread-safe. In a key, {kKeyF11, true} is Ctrl+F11, {kKeyF4, false, false, true} is Alt+F4 and
  // {kKeyF4, true, true} is Ctrl+Shift+F4. A row with {{File, 1}, {Tabs, 1}} appears in group 1 of
  // both the File menu and the tabs' menu. A trailing "false, true" sets DropDown alone, and a
  // trailing "true" sets Checked.
  static const std::vector<TCommandRow> table = {
      {"ACLoadProject", "File", "Load Profiling Project...", {kKeyF11, true}, 0, {{File, 0}}, 0, Idle, false, true},
      {"ACSaveProject", "File", "Save Profiling Project...", {'S', true}, 1, {{File, 0}}, 0, Idle},
      {"ACLoadResults", "File", "Load Profiling Results...", {}, 2, {{File, 1}, {Tabs, 1}}},
      {"ACSaveResults", "File", "Save Profiling Results...", {}, 3, {{File, 1}, {Tabs, 1}}, -1, PageSave},
      {"ACExportResults", "File", "Export...", {}, -1, {{File, 1}, {Tabs, 1}}, -1, PageExport},
      {"ACCompareResults", "File", "Compare with...", {}, -1, {{File, 1}, {Tabs, 1}}, -1, PageCompare},
      {"ACExit", "File", "Exit", {kKeyF4, false, false, true}, -1, {{File, 2}}},
      {"ACStart", "Profiling", "Start Profiling", {kKeyF9}, 4, {{Profiler, 0}, {Tray, 0}}, 1, Idle},
      {"ACPause", "Profiling", "Pause Profiling", {kKeyNumLock}, 6, {{Profiler, 0}, {Tray, 0}}, 1, Running},
      {"ACStop", "Profiling", "Stop Profiling", {kKeyF2, true}, 5, {{Profiler, 0}, {Tray, 0}}, 1, Running},
      {"ACAttach", "Profiling", "Attach to Process...", {}, -1, {{Profiler, 0}}, -1, Idle},
      {"ACCloseResultsTab", "Results", "Close Results", {kKeyF4, true}, 13, {{Profiler, 1}, {Tabs, 0}}, -1, PageOpen},
      {"ACCloseAllResults",
       "Results",
       "Close All Results",
       {kKeyF4, true, true},
       -1,
       {{Profiler, 1}, {Tabs, 0}},
       -1,
       SeveralPages},
      {"ACMergeResults", "Results", "Merge Results...", {}, 14, {{Profiler, 2}, {Tabs, 2}}, -1, PageMerge},
      {"ACShowBars", "Options", "Show Ratio Bars", {}, 7, {{Options, 0}}, 2, Idle, true},
      {"ACShowSource", "Options", "Show Source Location", {}, 9, {{Options, 0}}, 2, Idle, true},
      {"ACShowCallers", "Options", "Show Callers", {}, 8, {{Options, 0}}, 2, Idle},
      {"ACGlobalCustomPaths", "Options", "Global Source Files Search Paths...", {}, -1, {{Options, 1}}},
      {"ACAutominimizeWhenProfiling", "Options", "Auto-minimize to tray when profiling", {}, -1, {{Options, 2}}},
      {"ACKeepOnlyOneResult", "Options", "Keep only one Results page", {}, -1, {{Options, 2}}},
      {"ACCompileMapToZJDBG", "Tools", "Compile MAP file to ZJDBG...", {}, -1, {{Tools, 0}}, -1, Idle},
      {"ACCompileEmbedMapAsZJDBG",
       "Tools",
       "Compile and embed MAP file as ZJDBG...",
       {kKeyF9, true},
       12,
       {{Tools, 0}},
       3},
      {"ACCompileMapToJDBG", "Tools", "Compile MAP file to JDBG...", {}, -1, {{Tools, 1}}, -1, Idle},
      {"ACCompileEmbedMapAsJDBG", "Tools", "Compile and embed MAP file as JDBG...", {}, -1, {{Tools, 1}}},
      {"ACCalculator", "Tools", "Calculator...", {'C', false, false, true}, 10, {{Tools, 2}}, 3},
      {"ACHelp", "File", "Help", {kKeyF1}, 11, {{Help, 0}}, 4, HelpFile},
      {"ACAbout", "File", "About...", {}, -1, {{Help, 1}}},
      {"ACStdUndo", "Standard", "Undo", {}, 18, {{Edit, 0}}, -1, EditUndo},
      {"ACStdCut", "Standard", "Cut", {}, 15, {{Edit, 1}}, -1, EditSelection},
      {"ACStdCopy", "Standard", "Copy", {}, 16, {{Edit, 1}}, -1, EditSelection},
      {"ACStdPaste", "Standard", "Paste", {}, 17, {{Edit, 1}}, -1, EditPaste},
  };
  // Callers keep a reference to the static table, and the rows' string_views point into string
  // literals, which last as long as the program.
  return table;
}

}  // namespace quarvel::ui
