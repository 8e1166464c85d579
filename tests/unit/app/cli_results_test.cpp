#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/cli_run.h"
#include "base/files.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "test_support.h"

namespace quarvel {
namespace {

// Results with three procedures of unit Main in demo.exe, one system DLL record and known callers.
class CliResults : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Path("run.krs");
    TProfiler p;
    Add(p, "demo.exe", "Main", "Run", 12, 6, {{0x402000, 4}, {0, 2}});
    Add(p, "demo.exe", "Main", "Run", 30, 2, {{0x402010, 1}});  // one sample without caller statistics
    Add(p, "demo.exe", "Main", "Idle", 50, 1, {{0x402000, 1}});
    Add(p, "kernel32.dll", "???", "???", 0, 1, {{0, 1}});
    p.TotalProfilingSamples = 10;
    p.CallersLocationInfo.Add("00000000", std::make_unique<TAddrLocationInfo>(
                                              TAddrLocationInfo{"demo.exe", "???", "???", "???", 0}));
    p.CallersLocationInfo.Add("00402000", std::make_unique<TAddrLocationInfo>(
                                              TAddrLocationInfo{"demo.exe", "Main", "Start", "Main.pas", 5}));
    p.CallersLocationInfo.Add("00402010", std::make_unique<TAddrLocationInfo>(
                                              TAddrLocationInfo{"demo.exe", "Main", "Start", "Main.pas", 7}));
    p.SaveToFile(path);
  }
  static void Add(TProfiler& p, std::string module, std::string unit, std::string proc, int line, int hits,
                  TSamplingStats callers) {
    auto r = std::make_unique<TProfilingInfo>();
    r->Location = {std::move(module), std::move(unit), std::move(proc), "Main.pas", line};
    r->HitCount = hits;
    r->Callers = std::move(callers);
    p.ProfilingInfo.Add(r.release());
  }
  TempDir dir;
  std::string path;
};

TEST_F(CliResults, ReportAtEachDepthSortedBySamplesWithRatios) {
  TCliRun r = RunCli({"report", path});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Procedure  Unit    Line     Samples      Local     Global\n"
            "Run        Main      12           8    88.89 %    80.00 %\n"
            "Idle       Main      50           1    11.11 %    10.00 %\n");
  r = RunCli({"report", path, "--depth", "modules", "--format", "csv"});
  EXPECT_EQ(r.Out, "module,samples,local,global\ndemo.exe,9,90.00,90.00\nkernel32.dll,1,10.00,10.00\n");
  r = RunCli({"report", path, "--depth=lines", "--filter", "Main.Run", "--top", "1", "--format", "json"});
  EXPECT_EQ(r.Out, "[\n {\"line\": \"Run (Line 12)\", \"unit\": \"Main\", \"line\": 12, \"samples\": 6, "
                   "\"local\": 75.00, \"global\": 60.00}\n]\n");
  r = RunCli({"report", path, "--depth", "units", "--filter", "kernel32.dll"});
  EXPECT_EQ(r.Out, "Unit     Samples      Local     Global\n???            1   100.00 %    10.00 %\n");
}

TEST_F(CliResults, CallersWithTheUnknownRemainder) {
  TCliRun r = RunCli({"callers", path, "--unit", "Main", "--proc", "Run", "--format", "csv"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  // Run has 8 samples: 4 + 1 from two call sites of Start fold into one line (smallest line); 2 were
  // taken where no caller was found (address 0); 1 has no caller statistics at all: the remainder.
  EXPECT_EQ(r.Out,
            "procedure,unit,line,samples,local,global\nStart,Main,5,5,62.50,50.00\n???,???,0,2,25.00,20.00\n"
            "???,???,,1,12.50,10.00\n");
  r = RunCli({"callers", path, "--unit", "Main", "--proc", "Nope"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("No procedure \"Nope\" of unit \"Main\""), std::string::npos);
}

TEST_F(CliResults, MergeAndExportThenWrongUses) {
  const std::string merged = dir.Path("merged.krs");
  TCliRun r = RunCli({"merge", merged, path, path});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(LoadResultsFile(merged)->TotalProfilingSamples, 20);
  r = RunCli({"report", merged, "--depth", "modules", "--format", "csv"});
  EXPECT_EQ(r.Out, "module,samples,local,global\ndemo.exe,18,90.00,90.00\nkernel32.dll,2,10.00,10.00\n");

  const std::string xml = dir.Path("run.xml");
  EXPECT_EQ(RunCli({"export-xml", path, xml}).Code, 0);
  EXPECT_EQ(ReadFile(xml).rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<root>", 0), 0u);

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"report", dir.Path("missing.krs")}, 1, "not found"},
      {{"report", path, "--depth", "files"}, 2, "--depth takes"},
      {{"report", path, "--top", "x"}, 2, "--top must be a whole number"},
      {{"report", path, "--verbose"}, 2, "unknown option --verbose"},
      {{"callers", path}, 2, "--unit expected"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const auto& c : cases) {
    r = RunCli(c.args);
    EXPECT_EQ(r.Code, c.code) << c.args[0];
    EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
  }
  WriteFile(dir.Path("bad.krs"), "not a results file at all, just text");
  r = RunCli({"report", dir.Path("bad.krs")});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("Invalid File IDHeader"), std::string::npos);
}

}  // namespace
}  // namespace quarvel
