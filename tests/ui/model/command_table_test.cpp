#include "ui/model/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quarvel::ui {
namespace {

// The commands a state enables, by name.
std::set<std::string> Enabled(const TCommandState& state) {
  std::set<std::string> names;
  for (const TCommandRow& row : CommandTable())
    if (CommandEnabled(row.Rule, state)) names.emplace(row.Name);
  return names;
}

bool Has(const std::set<std::string>& names, const char* name) { return names.count(name) != 0; }

TEST(CommandTable, TheRulesFollowTheRunThePagesTheHelpFileAndTheEdit) {
  const std::set<std::string> design = Enabled({});
  for (const char* name : {"ACStart", "ACLoadProject", "ACSaveProject", "ACShowBars", "ACCompileMapToJDBG", "ACHelp",
                           "ACLoadResults", "ACCalculator", "ACExit"})
    EXPECT_TRUE(Has(design, name)) << name;
  for (const char* name : {"ACPause", "ACStop", "ACSaveResults", "ACMergeResults", "ACCloseResultsTab",
                           "ACCloseAllResults", "ACStdCut", "ACStdPaste", "ACStdUndo"})
    EXPECT_FALSE(Has(design, name)) << name;

  // During a run: stop and pause, but nothing that changes the project or the display options.
  constexpr TPageCommands kResults{.Save = true, .Export = true, .Compare = true, .Merge = true};
  const std::set<std::string> running = Enabled({.Running = true, .Page = kResults});
  for (const char* name : {"ACPause", "ACStop", "ACSaveResults", "ACMergeResults", "ACCompileEmbedMapAsZJDBG"})
    EXPECT_TRUE(Has(running, name)) << name;
  for (const char* name : {"ACStart", "ACLoadProject", "ACSaveProject", "ACShowBars", "ACShowSource", "ACShowCallers",
                           "ACCompileMapToJDBG", "ACCompileMapToZJDBG"})
    EXPECT_FALSE(Has(running, name)) << name;

  EXPECT_TRUE(Has(Enabled({.SeveralPages = true}), "ACCloseAllResults"));
  // A comparison page is open but answers for no page command: it closes, it is not saved or
  // compared. Each page command follows what the page answers for, one by one.
  const std::set<std::string> comparison = Enabled({.PageOpen = true});
  EXPECT_TRUE(Has(comparison, "ACCloseResultsTab"));
  for (const char* name : {"ACSaveResults", "ACExportResults", "ACCompareResults", "ACMergeResults"})
    EXPECT_FALSE(Has(comparison, name)) << name;
  const struct {
    TPageCommands Page;
    const char* Name;
  } each[] = {{{.Save = true}, "ACSaveResults"},
              {{.Export = true}, "ACExportResults"},
              {{.Compare = true}, "ACCompareResults"},
              {{.Merge = true}, "ACMergeResults"}};
  for (const auto& c : each) {
    const std::set<std::string> one = Enabled({.Page = c.Page, .PageOpen = true});
    for (const auto& other : each) EXPECT_EQ(Has(one, other.Name), other.Name == c.Name) << c.Name << " " << other.Name;
  }
  EXPECT_FALSE(Has(Enabled({.HelpMissing = true}), "ACHelp"));
  const std::set<std::string> edit = Enabled({.EditSelection = true, .EditPaste = true, .EditUndo = true});
  for (const char* name : {"ACStdUndo", "ACStdCut", "ACStdCopy", "ACStdPaste"}) EXPECT_TRUE(Has(edit, name)) << name;
}

// Every command once, reachable from a menu or the tool bar, and the tool bar's groups in order,
// as the window builds them from the table.
TEST(CommandTable, CommandsAreUniqueReachableAndTheToolBarInOrder) {
  std::set<std::string> names;
  int lastGroup = -1;
  std::vector<std::string> toolBar;
  for (const TCommandRow& row : CommandTable()) {
    EXPECT_TRUE(names.emplace(row.Name).second) << row.Name;
    EXPECT_TRUE(!row.Places.empty() || row.ToolBarGroup >= 0) << row.Name;
    if (row.ToolBarGroup < 0) continue;
    EXPECT_GE(row.ToolBarGroup, lastGroup) << row.Name;
    lastGroup = row.ToolBarGroup;
    toolBar.emplace_back(row.Name);
  }
  EXPECT_EQ(toolBar, (std::vector<std::string>{"ACLoadProject", "ACSaveProject", "ACStart", "ACPause", "ACStop",
                                               "ACShowBars", "ACShowSource", "ACShowCallers",
                                               "ACCompileEmbedMapAsZJDBG", "ACCalculator", "ACHelp"}));
}

}  // namespace
}  // namespace quarvel::ui
