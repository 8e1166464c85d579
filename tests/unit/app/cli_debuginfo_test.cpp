/*
 * Runs the debug-information commands on a MAP file built with TMapTextBuilder: map2jdbg and
 * map2zjdbg convert it, resolve maps code offsets to unit, procedure, source file and line, and
 * dump describes a file. The ZJDBG made from the MAP must resolve the same offsets to the same
 * text as the MAP itself, and the last cases check exit codes and messages for wrong uses.
 */
#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/cli_run.h"
#include "base/files.h"
#include "codec/string_codec.h"
#include "debuginfo/map_text_builder.h"
#include "test_support.h"

namespace quarvel {
namespace {

// A detailed MAP file of a small Delphi program with absolute segment starts: two code units, one
// data row that must not shadow them, and line numbers for Unit1.
const std::string kMap = fixtures::TMapTextBuilder()
                             .Segment(1, 0x401000, 0x2000, ".text", "CODE")
                             .Segment(2, 0x403000, 0x200, ".data", "DATA")
                             .Unit(1, 0, 0x1000, "System")
                             .Unit(1, 0x1000, 0x1000, "Unit1")
                             .Unit(2, 0, 0x200, "Unit1")
                             .Public(1, 0x100, "System.Move")
                             .Public(1, 0x1000, "Unit1.TForm1.FormCreate")
                             .Public(1, 0x1100, "Unit1.TForm1.Button1Click")
                             .Public(2, 0x4, "Unit1.Form1")
                             .Lines("Unit1", "Unit1.pas", {{30, 0x1000}, {31, 0x1010}, {40, 0x1100}, {41, 0x1120}})
                             .Text();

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
  // Decompressing with kZJDBGScrambleByte must give text that begins with the JDBG signature.
  EXPECT_EQ(DeCompressString(zjdbg, kZJDBGScrambleByte).substr(0, 4), "JDBG");

  // MAP and the ZJDBG made from it answer alike: unit, procedure without the unit, source, line.
  const std::string resolved =
      "00001118\tUnit1\tTForm1.Button1Click\tUnit1.pas\t40\n"
      "00001004\tUnit1\tTForm1.FormCreate\tUnit1.pas\t30\n"
      "00000180\tSystem\tMove\t\t0\n";
  r = RunCli({"resolve", map, "1118", "0x1004", "180h"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, resolved);
  r = RunCli({"resolve", dir.Path("Project1.zjdbg"), "1118", "1004", "180"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, resolved);

  // dump reports the module name and lists each unit with its start offset.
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
  // dump on a MAP file exits with 0 and prints valid: no on stdout, so each message is searched
  // for in stdout and stderr together.
  for (const auto& c : cases) {
    r = RunCli(c.args);
    EXPECT_EQ(r.Code, c.code) << c.args[0];
    EXPECT_NE((r.Err + r.Out).find(c.message), std::string::npos) << r.Err << r.Out;
  }
  // A file without a known compression marker fails to resolve with exit code 1 and the
  // decompressor's message.
  WriteFile(dir.Path("bad.zjdbg"), "XYZ not compressed");
  r = RunCli({"resolve", dir.Path("bad.zjdbg"), "0"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("DeCompressString : unknown compression."), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace quarvel
