/*
 * Exercises the results commands over saved results files: report, callers, merge, export-xml,
 * diff, tree, callees and threads, each run through RunCli with its exit code, stdout and stderr
 * checked. CliResults saves a ten-sample file with caller statistics, CliDiff adds a newer
 * forty-sample run to compare against it, and SaveStacks writes results with call stacks and named
 * threads for the stack-based views. Every expected share is traced from these fixed counts, so
 * changing any Add call or TotalProfilingSamples changes many expected strings. Wrong command
 * lines return 2, and files or names that cannot be found return 1.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/cli.h"
#include "app/cli_run.h"
#include "base/files.h"
#include "base/stream.h"
#include "codec/block_stream.h"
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
    p.CallersLocationInfo.Add(
        "00000000", std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{"demo.exe", "???", "???", "???", 0}));
    p.CallersLocationInfo.Add(
        "00402000", std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{"demo.exe", "Main", "Start", "Main.pas", 5}));
    p.CallersLocationInfo.Add(
        "00402010", std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{"demo.exe", "Main", "Start", "Main.pas", 7}));
    p.SaveToFile(path);
  }
  // Every record names Main.pas as its source whatever the unit; callers holds the sample count
  // for each caller address.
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
  // CSV writes the shares as plain numbers with two decimals and no percent sign.
  r = RunCli({"report", path, "--depth", "modules", "--format", "csv"});
  EXPECT_EQ(r.Out, "module,samples,local,global\ndemo.exe,9,90.00,90.00\nkernel32.dll,1,10.00,10.00\n");
  // The filter and --top 1 keep only the line-12 row: 6 of Run's 8 is 75 % local, and 6 of 10 is
  // 60 % global.
  r = RunCli({"report", path, "--depth=lines", "--filter", "Main.Run", "--top", "1", "--format", "json"});
  EXPECT_EQ(
      r.Out,
      "[\n {\"procedure\":\"Run\",\"unit\":\"Main\",\"line\":12,\"samples\":6,\"local\":75.0,\"global\":60.0}\n]\n");
  // Parsing both sides compares the values regardless of spacing; the shares are rounded to two
  // decimals.
  r = RunCli({"report", path, "--format", "json"});
  EXPECT_EQ(nlohmann::json::parse(r.Out), nlohmann::json::parse(R"([
      {"procedure": "Run", "unit": "Main", "line": 12, "samples": 8, "local": 88.89, "global": 80.0},
      {"procedure": "Idle", "unit": "Main", "line": 50, "samples": 1, "local": 11.11, "global": 10.0}])"));
  r = RunCli({"report", path, "--depth", "units", "--filter", "kernel32.dll"});
  EXPECT_EQ(r.Out, "Unit     Samples      Local     Global\n???            1   100.00 %    10.00 %\n");
}

TEST_F(CliResults, CallersWithTheUnknownRemainder) {
  // Local divides by Run's 8 samples and global by all 10, so Start's 5 samples give 62.50 and
  // 50.00.
  TCliRun r = RunCli({"callers", path, "--unit", "Main", "--proc", "Run", "--format", "csv"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  // Run has 8 samples: 4 + 1 from two call sites of Start fold into one line (smallest line); 2 were
  // taken where no caller was found (address 0); 1 has no caller statistics at all: the remainder.
  EXPECT_EQ(r.Out,
            "procedure,unit,line,samples,local,global\nStart,Main,5,5,62.50,50.00\n???,???,0,2,25.00,20.00\n"
            "???,???,,1,12.50,10.00\n");
  // An unknown procedure of a known unit gives exit code 1, with both names quoted in the message.
  r = RunCli({"callers", path, "--unit", "Main", "--proc", "Nope"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("No procedure \"Nope\" of unit \"Main\""), std::string::npos);
}

// Anonymous method names and a C++ mangled caller name are shown in readable form unless
// --raw-names is given, in the report, at lines depth and in callers. Callers without --proc
// covers every sampled procedure of Unit1: 3 samples under the mangled caller and 1 under the
// anonymous one, which is 75 and 25 % of the unit's 4.
TEST(CliReadableNames, ReportAndCallersShowReadableNamesUnlessRawNamesAreAsked) {
  TempDir dir;
  const std::string path = dir.Path("names.krs");
  const std::string anonymous = "TForm1.Button1Click$0$ActRec.$0$Body";
  const std::string cpp = "@TForm1@Timer1Timer$qqrp14System@TObject";
  {
    TProfiler p;
    auto hit = [&p](const std::string& proc, int line, int32_t hits, TSamplingStats callers) {
      auto r = std::make_unique<TProfilingInfo>();
      r->Location = {"demo.exe", "Unit1", proc, "Unit1.pas", line};
      r->HitCount = hits;
      r->Callers = std::move(callers);
      p.ProfilingInfo.Add(r.release());
    };
    hit(anonymous, 40, 3, {{0x402000, 3}});
    hit("Run", 12, 1, {{0x402010, 1}});
    p.TotalProfilingSamples = 4;
    p.CallersLocationInfo.Add(
        "00402000", std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{"demo.exe", "Unit1", cpp, "Unit1.pas", 30}));
    p.CallersLocationInfo.Add("00402010", std::make_unique<TAddrLocationInfo>(
                                              TAddrLocationInfo{"demo.exe", "Unit1", anonymous, "Unit1.pas", 41}));
    p.SaveToFile(path);
  }
  struct Case {
    std::vector<std::string> Arguments;
    std::string Expected;
  };
  const Case cases[] = {
      {{"report", path, "--format", "csv"},
       "procedure,unit,line,samples,local,global\nTForm1.Button1Click (anonymous 1),Unit1,40,3,75.00,75.00\n"
       "Run,Unit1,12,1,25.00,25.00\n"},
      {{"report", path, "--format", "csv", "--raw-names"},
       "procedure,unit,line,samples,local,global\n" + anonymous +
           ",Unit1,40,3,75.00,75.00\nRun,Unit1,12,1,25.00,25.00\n"},
      {{"report", path, "--depth", "lines", "--filter", "Unit1", "--format", "csv", "--top", "1"},
       "line,unit,line,samples,local,global\nTForm1.Button1Click (anonymous 1) (Line 40),Unit1,40,3,75.00,75.00\n"},
      {{"callers", path, "--unit", "Unit1", "--format", "csv"},
       "procedure,unit,line,samples,local,global\nTForm1::Timer1Timer(System::TObject *),Unit1,30,3,75.00,75.00\n"
       "TForm1.Button1Click (anonymous 1),Unit1,41,1,25.00,25.00\n"},
      {{"callers", path, "--unit", "Unit1", "--format", "csv", "--raw-names"},
       "procedure,unit,line,samples,local,global\n" + cpp + ",Unit1,30,3,75.00,75.00\n" + anonymous +
           ",Unit1,41,1,25.00,25.00\n"},
  };
  // SCOPED_TRACE names a failing case by its last argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments.back());
    const TCliRun r = RunCli(c.Arguments);
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, c.Expected);
  }
}

// Merging the file with itself doubles every count, from 10 to 20 samples and from 9 to 18 for
// demo.exe, while the shares stay at 90 and 10 %.
TEST_F(CliResults, MergeAndExportThenWrongUses) {
  const std::string merged = dir.Path("merged.krs");
  TCliRun r = RunCli({"merge", merged, path, path});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(LoadResultsFile(merged)->TotalProfilingSamples, 20);
  r = RunCli({"report", merged, "--depth", "modules", "--format", "csv"});
  EXPECT_EQ(r.Out, "module,samples,local,global\ndemo.exe,18,90.00,90.00\nkernel32.dll,2,10.00,10.00\n");

  const std::string xml = dir.Path("run.xml");
  EXPECT_EQ(RunCli({"export-xml", path, xml}).Code, 0);
  // rfind with a start of 0 can only match at offset 0, so this checks that the file begins with
  // the declaration and the root element, joined by CRLF.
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
  // Text without the results header is rejected on load with exit code 1.
  WriteFile(dir.Path("bad.krs"), "not a results file at all, just text");
  r = RunCli({"report", dir.Path("bad.krs")});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("Invalid File IDHeader"), std::string::npos);
}

// The newer run of the diff tests, against run.krs (Run 8, Idle 1 and kernel32.dll 1 of 10
// samples): Fresh is new with half the samples, Idle grows from 10 % to 15 % (6 samples), Run
// falls; Blip grows by 10 points on 4 samples and kernel32.dll is gone with 1, both under the
// noise floor.
class CliDiff : public CliResults {
 protected:
  // Runs the base SetUp first so run.krs exists, then saves new.krs without caller statistics: 10
  // + 6 + 20 + 4 = 40 samples, so Run falls from 80 % to 25 %.
  void SetUp() override {
    CliResults::SetUp();
    newer = dir.Path("new.krs");
    TProfiler p;
    Add(p, "demo.exe", "Main", "Run", 12, 10, {});
    Add(p, "demo.exe", "Main", "Idle", 50, 6, {});
    Add(p, "demo.exe", "Main", "Fresh", 60, 20, {});
    // Blip's module is spelled in capitals, and the module view counts it under demo.exe.
    Add(p, "DEMO.EXE", "Main", "Blip", 70, 4, {});
    p.TotalProfilingSamples = 40;
    p.SaveToFile(newer);
  }
  std::string newer;
};

// Change is the new share minus the base share in points, for example Idle 15.00 - 10.00 = +5.00.
// Rows are sorted by change, largest growth first. Rows with fewer than 5 samples in both runs
// move to the noise section, and new or gone marks a zero count in the base or the new run.
TEST_F(CliDiff, TableCsvAndJson) {
  TCliRun r = RunCli({"diff", path, newer});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Base: 10 samples; new: 40 samples. Shares in percent of each run's samples.\n"
            "\n"
            "Procedure  Unit  Module              Base     Base %         New      New %    Change\n"
            "Fresh      Main  demo.exe               0     0.00 %          20    50.00 %    +50.00  new\n"
            "Idle       Main  demo.exe               1    10.00 %           6    15.00 %     +5.00\n"
            "Run        Main  demo.exe               8    80.00 %          10    25.00 %    -55.00\n"
            "Under the noise floor (fewer than 5 samples in each run):\n"
            "Blip       Main  DEMO.EXE               0     0.00 %           4    10.00 %    +10.00  new\n"
            "???        ???   kernel32.dll           1    10.00 %           0     0.00 %    -10.00  gone\n");

  // demo.exe's base 9 is Run's 8 plus Idle's 1; its new 40 includes Blip's 4 under DEMO.EXE, hence
  // 100.00 % and +10.00. Noise is written as 0 or 1 in CSV and as a boolean in JSON.
  r = RunCli({"diff", path, newer, "--depth", "modules", "--format", "csv"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  // demo.exe and DEMO.EXE are one module, spelled as the newer run spells its first record.
  EXPECT_EQ(r.Out,
            "module,base_samples,base_share,new_samples,new_share,change,mark,noise\n"
            "demo.exe,9,90.00,40,100.00,+10.00,,0\n"
            "kernel32.dll,1,10.00,0,0.00,-10.00,gone,1\n");

  r = RunCli({"diff", path, newer, "--depth", "lines", "--filter", "Main.Run", "--format", "json"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(nlohmann::json::parse(r.Out), nlohmann::json::parse(R"([
      {"procedure": "Run", "unit": "Main", "line": 12, "module": "demo.exe", "base_samples": 6, "base_share": 60.0,
       "new_samples": 10, "new_share": 25.0, "change": -35.0, "mark": "", "noise": false},
      {"procedure": "Run", "unit": "Main", "line": 30, "module": "demo.exe", "base_samples": 2, "base_share": 20.0,
       "new_samples": 0, "new_share": 0.0, "change": -20.0, "mark": "gone", "noise": true}])"));
}

// --fail-above exits with 4 when an entity above the noise floor grew by more than the limit in
// points; growth equal to the limit passes, as +50.00 at 50 shows. The table is still printed to
// stdout, and the entities that grew are listed on stderr with the old share, the new share and
// the change. Filters narrow what the gate sees: kernel32.dll only shrank and Other matches
// nothing, so both cases pass at 0.
TEST_F(CliDiff, FailAboveGatesOnGrownSharesAboveTheNoiseFloor) {
  struct Case {
    std::vector<std::string> extra;
    int code;
    std::vector<const char*> listed;  // in the message on standard error
    std::vector<const char*> notListed;
  } cases[] = {
      {{}, 0, {}, {"grew"}},
      {{"--fail-above", "60"}, 0, {}, {"grew"}},
      {{"--fail-above", "50"}, 0, {}, {"grew"}},  // grew by exactly the limit
      {{"--fail-above", "49.5"}, 4, {"1 share grew", "Main.Fresh (demo.exe): 0.00 % -> 50.00 % (+50.00)"}, {"Idle"}},
      // Blip grew by 10 points, but on 4 samples: under the floor it never fails.
      {{"--fail-above", "4"},
       4,
       {"2 shares grew", "Main.Fresh", "Main.Idle (demo.exe): 10.00 % -> 15.00 % (+5.00)"},
       {"Blip"}},
      {{"--fail-above", "6"}, 4, {"Main.Fresh"}, {"Blip", "Idle"}},
      // The gate sees the entities --top leaves out.
      {{"--fail-above", "4", "--top", "0", "--format", "csv"}, 4, {"Main.Fresh", "Main.Idle"}, {}},
      {{"--fail-above", "5", "--depth", "modules"}, 4, {"demo.exe: 90.00 % -> 100.00 % (+10.00)"}, {}},
      {{"--fail-above", "0", "--depth", "units", "--filter", "kernel32.dll"}, 0, {}, {"grew"}},
      {{"--fail-above", "0", "--filter", "Other"}, 0, {}, {"grew"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"diff", path, newer};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const TCliRun r = RunCli(args);
    // The case's extra arguments are printed to name a failing case.
    const std::string label = testing::PrintToString(c.extra);
    EXPECT_EQ(r.Code, c.code) << label << "\n" << r.Err;
    EXPECT_FALSE(r.Out.empty()) << label;
    for (const char* text : c.listed) EXPECT_NE(r.Err.find(text), std::string::npos) << label << ": " << r.Err;
    for (const char* text : c.notListed) EXPECT_EQ(r.Err.find(text), std::string::npos) << label << ": " << r.Err;
  }
}

// --fail-above takes only a plain non-negative decimal: a word, a negative value and exponent
// notation are refused, while 49.5 and 0 in the cases above are accepted.
TEST_F(CliDiff, WrongUses) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"diff", path}, 2, "two results files expected"},
      {{"diff", path, newer, path}, 2, "two results files expected"},
      {{"diff", path, newer, "--fail-above", "ten"}, 2, "--fail-above takes a number"},
      {{"diff", path, newer, "--fail-above", "-1"}, 2, "--fail-above takes a number"},
      {{"diff", path, newer, "--fail-above", "1e3"}, 2, "--fail-above takes a number"},
      {{"diff", path, newer, "--depth", "files"}, 2, "--depth takes"},
      {{"diff", path, newer, "--format", "xml"}, 2, "--format takes"},
      {{"diff", path, dir.Path("missing.krs")}, 1, "not found"},
  };
  for (const auto& c : cases) {
    const TCliRun r = RunCli(c.args);
    EXPECT_EQ(r.Code, c.code) << c.args.back();
    EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
  }
}

// A results file is read back as it was written: a UTF-8 string of the value stream keeps its
// bytes, valid or not, as a damaged or hostile file may hold them. Every JSON output must still be
// valid JSON (nlohmann's parser rejects ill-formed UTF-8), with U+FFFD for the bad bytes.
TEST_F(CliDiff, JsonStaysValidForNamesThatAreNotUtf8) {
  // The placeholder and the bad name have the same length, so swapping one for the other in the
  // saved image changes no byte counts around them.
  const std::string placeholder = "BadXXName", bad = "Bad\xff\xc3Name";
  ASSERT_EQ(placeholder.size(), bad.size());
  TProfiler p;
  Add(p, "demo.exe", "Main", placeholder, 12, 6, {{0x402000, 6}});
  Add(p, "demo.exe", "Main", "Run", 14, 5, {{0x402000, 5}});
  p.TotalProfilingSamples = 11;
  p.CallersLocationInfo.Add("00402000", std::make_unique<TAddrLocationInfo>(
                                            TAddrLocationInfo{"demo.exe", "Main", placeholder, "Main.pas", 5}));
  // SaveToString gives the image before compression; every occurrence of the placeholder, in the
  // procedure name and in the caller's name alike, receives the bad bytes.
  std::string image = p.SaveToString();
  // After a replacement the search resumes at the same index, where the bad text no longer matches
  // the placeholder.
  for (size_t at = image.find(placeholder); at != std::string::npos; at = image.find(placeholder, at))
    image.replace(at, placeholder.size(), bad);
  // The image is compressed and prefixed with kResultsFileHeader to make a file that
  // LoadResultsFile reads back, as the assertion below checks.
  TMemoryStream source(image), compressed;
  CompressStream(&source, &compressed);
  const std::string hostile = dir.Path("hostile.krs");
  WriteFile(hostile,
            std::string(kResultsFileHeader) + std::string(compressed.Bytes().begin(), compressed.Bytes().end()));
  ASSERT_EQ(LoadResultsFile(hostile)->Infos(0).Location.Proc, bad);  // the bytes came through

  // Report at two depths, callers, and diff in both orders, once with --raw-names, must each print
  // JSON that parses.
  const std::vector<std::string> commands[] = {
      {"report", hostile, "--format", "json"},
      {"report", hostile, "--depth", "lines", "--format", "json"},
      {"callers", hostile, "--unit", "Main", "--proc", "Run", "--format", "json"},
      {"diff", path, hostile, "--format", "json", "--raw-names"},
      {"diff", hostile, path, "--format", "json"},
  };
  for (const auto& args : commands) {
    const TCliRun r = RunCli(args);
    ASSERT_EQ(r.Code, 0) << args[0] << ": " << r.Err;
    nlohmann::json rows;
    ASSERT_NO_THROW(rows = nlohmann::json::parse(r.Out)) << r.Out;
    bool found = false;
    // The two bad bytes are expected to appear as two U+FFFD characters, three bytes each.
    for (const auto& row : rows) found = found || row.value("procedure", "") == "Bad\xef\xbf\xbd\xef\xbf\xbdName";
    EXPECT_TRUE(found) << args[0] << ": " << r.Out;
  }
}

// Results with call stacks: the main thread in Main.Run called from Main.Start, a worker in
// Work.Loop calling into ntdll.
std::string SaveStacks(const TempDir& dir, const std::string& target = "") {
  // Each Tree.Add lists frames from the sampled one outward, followed by a thread index into
  // Threads: 6 samples of Run called from Start on Main thread, and 2 of NtDelayExecution called
  // from Loop on Worker. A non-empty target is stored in RunFacts and gives its own file name, so
  // both files can sit in one folder.
  TProfiler p;
  p.RunFacts.Target = target;
  TCallStacks& s = p.CallStacks;
  s.Threads = {{10, "Main thread", 0}, {11, "Worker", 0}};
  s.Tree.Add(std::vector<uint64_t>{0x401010, 0x402000}, 0, 6);
  s.Tree.Add(std::vector<uint64_t>{0x7FF800001000ull, 0x403000}, 1, 2);
  s.Locations = {{0x401010, {"demo.exe", "Main", "Run", "Main.pas", 12}},
                 {0x402000, {"demo.exe", "Main", "Start", "Main.pas", 5}},
                 {0x403000, {"demo.exe", "Work", "Loop", "Work.pas", 40}},
                 {0x7FF800001000ull, {"ntdll.dll", "???", "NtDelayExecution", "???", 0}}};
  s.CountThreadSamples();
  p.TotalProfilingSamples = 8;
  const std::string path = dir.Path(target.empty() ? "stacks.krs" : "stacks_of_target.krs");
  p.SaveToFile(path);
  return path;
}

// Total and self shares are of all 8 samples; Start and Loop have no self samples because every
// sample sits in their callees.
TEST_F(CliResults, TreeAndThreadsShowTheCallStacks) {
  const std::string stacks = SaveStacks(dir);
  TCliRun r = RunCli({"tree", stacks});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, " Call tree (top-down) of " + stacks +
                       ": 8 samples\n"
                       "   total    self  samples  procedure\n"
                       "   75.0%    0.0%        6  Main.Start\n"
                       "   75.0%   75.0%        6    Main.Run\n"
                       "   25.0%    0.0%        2  Work.Loop\n"
                       "   25.0%   25.0%        2    ntdll.dll!NtDelayExecution\n");
  // Bottom-up puts the sampled frame at the root, and --thread Worker makes the thread's 2 samples
  // the 100 %.
  r = RunCli({"tree", stacks, "--bottom-up", "--thread", "Worker"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Out.find("bottom-up"), std::string::npos);
  EXPECT_NE(
      r.Out.find("  100.0%  100.0%        2  ntdll.dll!NtDelayExecution\n  100.0%    0.0%        2    Work.Loop\n"),
      std::string::npos)
      << r.Out;
  // --thread also accepts the numeric id 10, which keeps only Main thread's branch, so Work.Loop
  // of the other thread is absent.
  r = RunCli({"tree", stacks, "--threshold", "30", "--thread", "10"});
  EXPECT_EQ(r.Out.find("Work.Loop"), std::string::npos);
  EXPECT_NE(r.Out.find("Main.Run"), std::string::npos);

  r = RunCli({"report", stacks, "--inclusive", "--format", "csv"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "procedure,unit,self,total,self_share,total_share\n"
            "Run,Main,6,6,75.00,75.00\n"
            "Start,Main,0,6,0.00,75.00\n"
            "ntdll.dll!NtDelayExecution,???,2,2,25.00,25.00\n"
            "Loop,Work,0,2,0.00,25.00\n");
  r = RunCli({"report", stacks, "--inclusive", "--filter", "Work"});
  EXPECT_NE(r.Out.find("Loop"), std::string::npos);
  EXPECT_EQ(r.Out.find("Run"), std::string::npos);
  r = RunCli({"report", stacks, "--inclusive", "--depth", "units", "--format", "csv"});
  EXPECT_EQ(r.Out,
            "unit,self,total,self_share,total_share\n"
            "Main,6,6,75.00,75.00\n"
            "ntdll.dll!???,2,2,25.00,25.00\n"
            "Work,0,2,0.00,25.00\n");

  // One thread, the user's code, and the callers through the stacks.
  r = RunCli({"report", stacks, "--thread", "Worker", "--format", "csv"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  // With one thread selected, both shares divide by that thread's 2 samples.
  EXPECT_EQ(r.Out, "procedure,unit,line,samples,local,global\nntdll.dll!NtDelayExecution,???,0,2,100.00,100.00\n");
  // Without a target, Main and Work count as the user's code and ntdll does not, so its 2 samples
  // are charged to its caller Loop and listed beneath it.
  r = RunCli({"report", stacks, "--scope", "mine", "--inclusive"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Out.find("Run        Main          6          6   75.00%   75.00%\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Loop       Work          2          2   25.00%   25.00%\n"
                       "    of which ntdll.dll!NtDelayExecution 25.00 %\n"),
            std::string::npos)
      << r.Out;
  // --not-mine Work removes Work from the user's code, so Loop's samples join the (not my code)
  // row, whose of_which lists Work.Loop.
  r = RunCli({"report", stacks, "--scope", "mine", "--not-mine", "Work", "--format", "json"});
  EXPECT_NE(r.Out.find("{\"procedure\":\"(not my code)\",\"unit\":\"\",\"samples\":2,\"local\":25.0,"
                       "\"global\":25.0,\"of_which\":[{\"procedure\":\"Work.Loop\",\"samples\":2,\"share\":25.0}]}"),
            std::string::npos)
      << r.Out;
  // The user's code is the units whose sources lie beside the executable, or in the project
  // folder above a Win32\Debug output folder; Work.pas is nowhere, so Work is not the user's.
  std::filesystem::create_directories(dir.Path("proj/Win32/Debug"));
  WriteFile(dir.Path("proj/Main.pas"), "unit Main;");
  const std::string ofTarget = SaveStacks(dir, dir.Path("proj/Win32/Debug/demo.exe"));
  r = RunCli({"report", ofTarget, "--scope", "mine", "--format", "csv"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "procedure,unit,line,samples,local,global,of_which\n"
            "Run,Main,12,6,75.00,75.00,\n"
            "(not my code),,,2,25.00,25.00,Work.Loop 25.00 %\n");
  // --mine takes a wildcard pattern, and Wo* makes Work the user's code again.
  r = RunCli({"report", ofTarget, "--scope", "mine", "--mine", "Wo*", "--format", "csv"});
  EXPECT_NE(r.Out.find("Loop,Work,40,2,25.00,25.00,ntdll.dll!NtDelayExecution 25.00 %\n"), std::string::npos) << r.Out;

  r = RunCli({"callers", stacks, "--unit", "???", "--proc", "NtDelayExecution", "--format", "csv"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "procedure,unit,line,samples,local,global\nLoop,Work,40,2,100.00,25.00\n");
  r = RunCli({"callers", stacks, "--unit", "Main", "--proc", "Start", "--thread", "10", "--format", "csv"});
  EXPECT_EQ(r.Out, "procedure,unit,line,samples,local,global\n???,???,,6,100.00,100.00\n");

  // Run goes from 8 of 10 to 6 of 8, -5 points; Loop is new, and the (not my code) row, which
  // fills all three name columns, exists only in the base run.
  r = RunCli({"diff", path, stacks, "--scope", "mine", "--format", "csv"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Out.find("Run,Main,demo.exe,8,80.00,6,75.00,-5.00,,0\n"
                       "Loop,Work,demo.exe,0,0.00,2,25.00,+25.00,new,1\n"
                       "(not my code),(not my code),(not my code),1,10.00,0,0.00,-10.00,gone,1\n"),
            std::string::npos)
      << r.Out;
  // A run compared with itself changes by +0.00, and its 2 samples on each side keep the row under
  // the noise floor.
  r = RunCli({"diff", stacks, stacks, "--thread", "Worker", "--format", "csv"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "procedure,unit,module,base_samples,base_share,new_samples,new_share,change,mark,noise\n"
            "NtDelayExecution,???,ntdll.dll,2,100.00,2,100.00,+0.00,,1\n");

  // ntdll's frame is folded into Loop, which now has 25 % self.
  r = RunCli({"tree", stacks, "--scope", "mine"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Out.find(", my code\n"
                       "   total    self  samples  procedure\n"
                       "   75.0%    0.0%        6  Main.Start\n"
                       "   75.0%   75.0%        6    Main.Run\n"
                       "   25.0%   25.0%        2  Work.Loop\n"),
            std::string::npos)
      << r.Out;
  r = RunCli({"callees", stacks, "Loop", "--scope", "mine", "--thread", "Worker"});
  EXPECT_NE(r.Out.find("        2  100.0%  100.0%  (self)\n"), std::string::npos) << r.Out;

  // Shares are of the procedure's own 6 samples and of all 8. A procedure with samples of its own
  // lists them as (self), and the name may be qualified with its unit.
  r = RunCli({"callees", stacks, "Start"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            " Calls from Main.Start: 6 samples, 75.0% of all\n"
            "  samples   share  global  procedure\n"
            "        6  100.0%   75.0%  Main.Run\n");
  r = RunCli({"callees", stacks, "Main.Run"});
  EXPECT_NE(r.Out.find("        6  100.0%   75.0%  (self)\n"), std::string::npos) << r.Out;
  // An unknown procedure name gives exit code 1.
  EXPECT_EQ(RunCli({"callees", stacks, "Nowhere"}).Code, 1);

  // Each thread row gives the name, the id, the samples and the share of all 8.
  r = RunCli({"threads", stacks});
  ASSERT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out,
            " Thread                           Id  Samples   Share\n"
            " Main thread                      10        6   75.0%\n"
            " Worker                           11        2   25.0%\n");

  // Results without stacks: two levels, and no threads.
  r = RunCli({"tree", path});
  ASSERT_EQ(r.Code, 0);
  EXPECT_NE(r.Out.find("two levels"), std::string::npos);
  EXPECT_NE(r.Out.find("    Main.Run"), std::string::npos);
  r = RunCli({"threads", path});
  EXPECT_EQ(r.Code, 0);
  EXPECT_NE(r.Out.find("no threads"), std::string::npos);

  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Err;
  };
  // An unknown thread or root, and threads asked of results without stacks, give exit code 1; an
  // out-of-range --threshold, both directions together, an unknown scope and an empty --mine list
  // give exit code 2.
  const TCase wrong[] = {
      {{"tree", stacks, "--thread", "Nobody"}, 1, "No thread \"Nobody\" in the results"},
      {{"tree", stacks, "--root", "Nowhere"}, 1, "No samples pass through \"Nowhere\" in the results"},
      {{"tree", path, "--thread", "1"}, 1, "The results hold no threads"},
      {{"tree", stacks, "--threshold", "101"}, 2, "--threshold"},
      {{"tree", stacks, "--top-down", "--bottom-up"}, 2, "exclude each other"},
      {{"report", stacks, "--scope", "everything"}, 2, "--scope takes all or mine"},
      {{"report", stacks, "--mine", " ,"}, 2, "--mine takes unit names"},
      {{"report", path, "--thread", "Main thread"}, 1, "The results hold no threads"},
      {{"callers", stacks, "--unit", "Main", "--proc", "Nowhere"}, 1, "No procedure \"Nowhere\" of unit \"Main\""},
  };
  for (const TCase& c : wrong) {
    r = RunCli(c.Args);
    EXPECT_EQ(r.Code, c.Code) << c.Args[2];
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
  }
}

}  // namespace
}  // namespace quarvel
