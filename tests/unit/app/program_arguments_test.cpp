/*
 * Checks ParseProgramArguments against a table of cases. Each case's arguments get a program path
 * put in front, and the test compares the parsed project, silent flag and target arguments with
 * the case. The cases show that switches count only before the project, that "-silent" matches in
 * any letter case but not as a prefix, that unknown switches are dropped, and that everything
 * after the project goes to the target unchanged.
 */
#include "app/program_arguments.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

struct TCase {
  std::vector<std::string> Arguments;  // without the program path
  std::optional<std::string> Project;
  bool Silent;
  std::vector<std::string> Target;
};

TEST(ProgramArguments, SwitchesProjectAndTargetParameters) {
  const TCase cases[] = {
      {{}, std::nullopt, false, {}},
      {{"-x", "-silent"}, std::nullopt, false, {}},  // only switches: nothing to open
      {{"-silent", "project.kpj", "a", "b"}, "project.kpj", true, {"a", "b"}},
      {{"project.kpj", "-silent"}, "project.kpj", false, {"-silent"}},  // after the project: the target's
      {{"-SILENT", "Project.KPJ"}, "Project.KPJ", true, {}},
      {{"-x", "project.kpj"}, "project.kpj", false, {}},
      {{"-silentx", "p.kpj"}, "p.kpj", false, {}},
      // The target's parameters keep their letter case and content.
      {{"-Silent", "C:\\Apps\\Demo.exe", "/Password=AbC", "Two Words", "quote\"d"},
       "C:\\Apps\\Demo.exe",
       true,
       {"/Password=AbC", "Two Words", "quote\"d"}},
  };
  for (const TCase& c : cases) {
    // The parser takes the full list with the program path first, so that path is added here
    // instead of in every case.
    std::vector<std::string> arguments = {"C:\\Quarvel\\quarvel.exe"};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const TProgramArguments parsed = ParseProgramArguments(arguments);
    SCOPED_TRACE(testing::PrintToString(c.Arguments));
    EXPECT_EQ(parsed.Project, c.Project);
    EXPECT_EQ(parsed.Silent, c.Silent);
    EXPECT_EQ(parsed.TargetArguments, c.Target);
  }
}

}  // namespace
}  // namespace quarvel
