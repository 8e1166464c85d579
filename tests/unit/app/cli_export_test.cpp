// quarvel-cli export: the command line, the file it leaves, and what it leaves when it fails. What
// the formats hold is tested with the exports themselves (tests/unit/engine/profile_exports_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/cli.h"
#include "app/cli_run.h"
#include "base/files.h"
#include "engine/profiler.h"
#include "test_support.h"

namespace quarvel {
namespace {

class CliExport : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Path("run.krs");
    TProfiler p;
    auto r = std::make_unique<TProfilingInfo>();
    r->Location = {"demo.exe", "Main", "Compute", "Main.pas", 40};
    r->HitCount = 5;
    r->Callers = {{0x402000, 3}, {0, 2}};
    p.ProfilingInfo.Add(r.release());
    // Caller locations are keyed by the address as eight hex digits. The empty entry for 00000000
    // gives no caller frame, which is why those 2 samples fold to Compute alone in the collapsed
    // output.
    p.CallersLocationInfo.Add("00000000", std::make_unique<TAddrLocationInfo>());
    p.CallersLocationInfo.Add(
        "00402000", std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{"demo.exe", "Main", "Run", "Main.pas", 20}));
    p.TotalProfilingSamples = 5;
    p.SaveToFile(path);
  }
  // Files of the folder other than the results file, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("")))
      if (e.path().filename() != "run.krs") names.push_back(e.path().filename().string());
    // Sorting makes the comparison independent of the order in which the directory is iterated.
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
  std::string path;
};

// Every format reports 5 samples, 2 functions (Compute and Run) and 2 stacks (Compute alone, and
// Run then Compute).
TEST_F(CliExport, EachFormatToItsFile) {
  struct Case {
    const char* format;
    const char* file;
    std::string start;  // the first bytes of the file
  } cases[] = {
      {"collapsed", "run.folded", "Main.Compute 2\n"},
      {"callgrind", "callgrind.out.run", "# callgrind format\n"},
      {"pprof", "run.pb.gz", "\x1F\x8B"},
      {"speedscope", "run.speedscope.json", "{\"$schema\":\"https://www.speedscope.app/file-format-schema.json\""},
  };
  for (const Case& c : cases) {
    const std::string out = dir.Path(c.file);
    const TCliRun r = RunCli({"export", path, "--format", c.format, "-o", out});
    ASSERT_EQ(r.Code, 0) << c.format << ": " << r.Err;
    EXPECT_EQ(r.Out, out + ": 5 samples, 2 functions, 2 stacks\n");
    EXPECT_EQ(ReadFile(out).substr(0, c.start.size()), c.start) << c.format;
  }
  // Each collapsed line lists the frames from outermost to sampled, joined by semicolons, then the
  // count: 2 without a caller and 3 through Run.
  EXPECT_EQ(ReadFile(dir.Path("run.folded")), "Main.Compute 2\nMain.Run;Main.Compute 3\n");
  // Only the four requested outputs exist beside the results file, so no other file was written.
  EXPECT_EQ(Files(), (std::vector<std::string>{"callgrind.out.run", "run.folded", "run.pb.gz", "run.speedscope.json"}));
  // The profile is named after the results file.
  EXPECT_NE(ReadFile(dir.Path("callgrind.out.run")).find("\ncmd: run.krs\n"), std::string::npos);
}

TEST_F(CliExport, ReplacesAnExistingFileOnlyWhenTheExportSucceeds) {
  const std::string out = dir.Path("run.folded");
  WriteFile(out, "older export\n");
  // --format=value and --output are accepted as well as the separate-value form and -o.
  TCliRun r = RunCli({"export", path, "--format=collapsed", "--output", out, "--raw-names"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(ReadFile(out), "Main.Compute 2\nMain.Run;Main.Compute 3\n");

  // A damaged results file: nothing is written.
  WriteFile(out, "older export\n");
  WriteFile(dir.Path("bad.krs"), "not a results file");
  // The damaged file fails on load, before the target is touched, so the older export remains.
  r = RunCli({"export", dir.Path("bad.krs"), "--format", "collapsed", "-o", out});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("Invalid File IDHeader"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(out), "older export\n");

  // A target that cannot be replaced (a folder): the error, and no temporary file left behind.
  std::filesystem::create_directory(dir.Path("folder"));
  r = RunCli({"export", path, "--format", "collapsed", "-o", dir.Path("folder")});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("Unable to save to file"), std::string::npos) << r.Err;
  // bad.krs and folder were created by the test itself, and no other file appeared.
  EXPECT_EQ(Files(), (std::vector<std::string>{"bad.krs", "folder", "run.folded"}));
}

// Each Tree.Add lists addresses from the sampled frame outward, then a thread index into Threads
// and a sample count: Main thread has 3 samples through NtWait, TList.Sort, Run and Start, and
// Worker has 2 through NtWait and Loop.
TEST_F(CliExport, OneThreadAndTheUsersCode) {
  TProfiler p;
  TCallStacks& s = p.CallStacks;
  s.Threads = {{10, "Main thread", 0}, {11, "Worker", 0}};
  s.Tree.Add(std::vector<uint64_t>{0x7FF800001000ull, 0x405000, 0x401010, 0x402000}, 0, 3);
  s.Tree.Add(std::vector<uint64_t>{0x7FF800001000ull, 0x403000}, 1, 2);
  s.Locations = {{0x401010, {"demo.exe", "Main", "Run", "Main.pas", 12}},
                 {0x402000, {"demo.exe", "Main", "Start", "Main.pas", 5}},
                 {0x403000, {"demo.exe", "Work", "Loop", "Work.pas", 40}},
                 {0x405000, {"demo.exe", "Classes", "TList.Sort", "Classes.pas", 900}},
                 {0x7FF800001000ull, {"ntdll.dll", "???", "NtWait", "???", 0}}};
  s.CountThreadSamples();
  p.TotalProfilingSamples = 5;
  const std::string stacks = dir.Path("stacks.krs");
  p.SaveToFile(stacks);
  const std::string out = dir.Path("out.folded");
  // With --scope mine only the Main and Work frames remain, so TList.Sort and the ntdll frame drop
  // out. --not-mine Main turns the whole of Main thread into one (not my code) frame with its 3
  // samples, and --thread takes a name or an id.
  struct Case {
    std::vector<std::string> Args;
    std::string Folded;
  } cases[] = {
      {{"--thread", "Worker"}, "Work.Loop;NtWait 2\n"},
      {{"--scope", "mine"}, "Main.Start;Main.Run 3\nWork.Loop 2\n"},
      {{"--scope", "mine", "--thread", "10", "--not-mine", "Main"}, "(not my code) 3\n"},
      // Results without call stacks: the nearest caller and the sampled procedure.
      {{"--scope", "mine", "--file", path}, "Main.Compute 2\nMain.Run;Main.Compute 3\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", "--format", "collapsed", "-o", out};
    std::string file = stacks;
    // --file is not passed on: its value replaces the stacks file, which goes last on the command
    // line, after the options.
    for (size_t i = 0; i < c.Args.size(); ++i) {
      if (c.Args[i] == "--file")
        file = c.Args[++i];
      else
        args.push_back(c.Args[i]);
    }
    args.push_back(file);
    const TCliRun r = RunCli(args);
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(ReadFile(out), c.Folded) << c.Args[1];
  }
  // Selecting a thread needs call stacks, and run.krs has none, so the command fails with exit
  // code 1.
  const TCliRun noThreads = RunCli({"export", path, "--format", "collapsed", "-o", out, "--thread", "1"});
  EXPECT_EQ(noThreads.Code, 1);
  EXPECT_NE(noThreads.Err.find("The results hold no threads"), std::string::npos) << noThreads.Err;
}

// Wrong command lines exit with 2 and a missing results file with 1, and no case creates the
// output file x.
TEST_F(CliExport, WrongUses) {
  const std::string out = dir.Path("x");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"export", path, "-o", out}, 2, "--format expected"},
      {{"export", path, "--format", "json", "-o", out}, 2, "--format takes callgrind, pprof, speedscope or collapsed"},
      {{"export", path, "--format", "pprof"}, 2, "-o FILE expected"},
      {{"export", path, "--format", "pprof", "-o"}, 2, "option -o needs a value"},
      {{"export", "--format", "pprof", "-o", out}, 2, "one results file expected"},
      {{"export", path, "--format", "pprof", "-o", out, "--frequency", "5"}, 2, "--frequency takes 10 to 1000"},
      {{"export", path, "--format", "pprof", "-o", out, "--depth", "lines"}, 2, "unknown option --depth"},
      {{"export", dir.Path("missing.krs"), "--format", "pprof", "-o", out}, 1, "not found"},
  };
  for (const auto& c : cases) {
    const TCliRun r = RunCli(c.args);
    EXPECT_EQ(r.Code, c.code) << c.message;
    EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
  }
  EXPECT_FALSE(FileExists(out));
  // The help text goes to stdout and must mention the two levels.
  const TCliRun help = RunCli({"export", "--help"});
  EXPECT_NE(help.Out.find("two levels"), std::string::npos) << help.Out;
}

}  // namespace
}  // namespace quarvel
