#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/cli_run.h"
#include "base/files.h"
#include "codec/string_codec.h"
#include "test_support.h"

namespace quarvel {
namespace {

// A detailed MAP file of a small Delphi program with absolute segment starts: two code units, one
// data row that must not shadow them, and line numbers for Unit1.
const char* const kMap = R"(
 Start         Length     Name                   Class
 0001:00401000 00002000H .text                   CODE
 0002:00403000 00000200H .data                   DATA

Detailed map of segments

 0001:00000000 00001000 C=CODE     S=.text    G=(none)   M=System   ACBP=A9
 0001:00001000 00001000 C=CODE     S=.text    G=(none)   M=Unit1    ACBP=A9
 0002:00000000 00000200 C=DATA     S=.data    G=(none)   M=Unit1    ACBP=A9

  Address             Publics by Name

 0001:00000100       System.Move
 0001:00001100       Unit1.TForm1.Button1Click

  Address             Publics by Value

 0001:00000100       System.Move
 0001:00001000       Unit1.TForm1.FormCreate
 0001:00001100       Unit1.TForm1.Button1Click
 0002:00000004       Unit1.Form1

Line numbers for Unit1(Unit1.pas) segment .text

    30 0001:00001000    31 0001:00001010    40 0001:00001100    41 0001:00001120
)";

TEST(CliDebugInfo, ConversionsResolveAlikeThroughEveryForm) {
  TempDir dir;
  const std::string map = dir.Path("Project1.map");
  WriteFile(map, kMap);

  TCliRun r = RunCli({"map2jdbg", map});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "JDBG file generated.\n");
  r = RunCli({"map2zjdbg", map});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "ZJDBG file generated.\n");
  EXPECT_FALSE(FileExists(dir.Path("Project1.jdbg")));  // map2zjdbg removes its intermediate .jdbg
  const std::string zjdbg = ReadFile(dir.Path("Project1.zjdbg"));
  EXPECT_EQ(DeCompressString(zjdbg, kZJDBGScrambleByte).substr(0, 4), "JDBG");

  // MAP answers without the unit prefix, JDBG keeps it; both give the same unit, source and line.
  r = RunCli({"resolve", map, "1118", "0x1004", "180h"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "00001118\tUnit1\tTForm1.Button1Click\tUnit1.pas\t40\n"
            "00001004\tUnit1\tTForm1.FormCreate\tUnit1.pas\t30\n"
            "00000180\tSystem\tMove\t\t0\n");
  r = RunCli({"resolve", dir.Path("Project1.zjdbg"), "1118", "1004", "180"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "00001118\tUnit1\tUnit1.TForm1.Button1Click\tUnit1.pas\t40\n"
            "00001004\tUnit1\tUnit1.TForm1.FormCreate\tUnit1.pas\t30\n"
            "00000180\tSystem\tSystem.Move\t\t0\n");

  r = RunCli({"dump", dir.Path("Project1.zjdbg")});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Out.find("valid: yes"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("module: Project1"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("  00001000  Unit1\n"), std::string::npos) << r.Out;

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"resolve", map, "xyz"}, 2, "not a hexadecimal code offset"},
      {{"resolve", map}, 2, "at least one offset"},
      {{"map2jdbg", dir.Path("none.map")}, 1, "not found"},
      {{"dump", map}, 0, "valid: no"},
  };
  for (const auto& c : cases) {
    r = RunCli(c.args);
    EXPECT_EQ(r.Code, c.code) << c.args[0];
    EXPECT_NE((r.Err + r.Out).find(c.message), std::string::npos) << r.Err << r.Out;
  }
  WriteFile(dir.Path("bad.zjdbg"), "XYZ not compressed");
  r = RunCli({"resolve", dir.Path("bad.zjdbg"), "0"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("DeCompressString : unknown compression."), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace quarvel
