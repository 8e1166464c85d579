/*
 * Drives the annotate command over one saved results file and checks the listing it prints: a
 * header with the procedure's share of all samples, then each sampled line with its count and
 * share, set in the source text from the procedure's heading down when the file is found. SetUp
 * saves the results before every test, and SourceFolder writes the unit's text wherever a test
 * wants the search to find it. RunCli runs a full command line, while RunAnnotate calls Annotate
 * directly so that a test can pass a fake registry. The later tests cover the ways the source is
 * searched for, the version names the --delphi option accepts, and the exit codes and messages of
 * wrong uses.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "app/annotate.h"
#include "app/cli.h"
#include "app/cli_run.h"
#include "engine/profiler.h"
#include "test_support.h"
#include "ui/model/source_paths.h"

namespace quarvel {
namespace {

// Unit Main of demo.exe: Run sampled on lines 17 and 19, on a line past the end of its file and
// without a line; Idle on line 10; Outer on line 27, below the heading of its nested procedure.
constexpr char kMainSource[] =
    "unit Main;\r\n"                   // 1
    "\r\n"                             // 2
    "interface\r\n"                    // 3
    "\r\n"                             // 4
    "procedure Run;\r\n"               // 5
    "\r\n"                             // 6
    "implementation\r\n"               // 7
    "\r\n"                             // 8
    "procedure Idle;\r\n"              // 9
    "begin\r\n"                        // 10
    "end;\r\n"                         // 11
    "\r\n"                             // 12
    "procedure Run;\r\n"               // 13
    "var\r\n"                          // 14
    "  i: Integer;\r\n"                // 15
    "begin\r\n"                        // 16
    "  for i := 1 to 10 do\r\n"        // 17
    "    Idle;\r\n"                    // 18
    "  Caption := 'Gr\xFC\xDF' ;\r\n"  // 19, Windows-1252 text
    "end;\r\n"                         // 20
    "\r\n"                             // 21
    "procedure Outer;\r\n"             // 22
    "  procedure Nested;\r\n"          // 23
    "  begin\r\n"                      // 24
    "  end;\r\n"                       // 25
    "begin\r\n"                        // 26
    "  Nested;\r\n"                    // 27
    "end;\r\n"                         // 28
    "\r\n"                             // 29
    "end.\r\n";                        // 30

// Answers ReadString from the Values map, keyed by the pair of registry key and value name, and
// returns nullopt for any pair not set, so a run sees only the entries a test put in; ReadStrings
// always yields an empty list.
class TFakeRegistry : public TRegistryReader {
 public:
  std::map<std::pair<std::string, std::string>, std::string> Values;
  std::optional<std::string> ReadString(const std::string& key, const std::string& name) const override {
    const auto it = Values.find({key, name});
    return it == Values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::vector<std::pair<std::string, std::string>> ReadStrings(const std::string&) const override { return {}; }
};

class CliAnnotate : public ::testing::Test {
 protected:
  void SetUp() override {
    results = dir.Path("run.krs");
    TProfiler p;
    Add(p, "Main", "Run", 17, 6);
    Add(p, "Main", "Run", 19, 2);
    Add(p, "Main", "Run", 40, 1);
    Add(p, "Main", "Run", 0, 1);
    Add(p, "Main", "Idle", 10, 1);
    Add(p, "Main", "Outer", 27, 2);
    Add(p, "Vcl.Forms", "TForm.Show", 5, 1);
    Add(p, "busy", "spin", 2, 1, "busy.c");
    // Set to the sum of the hit counts above; every header share divides by this total.
    p.TotalProfilingSamples = 16;
    p.SaveToFile(results);
  }
  // Without an explicit source the file name is the unit plus .pas (Main.pas, Vcl.Forms.pas),
  // which is the name annotate searches for.
  static void Add(TProfiler& p, std::string unit, std::string proc, int line, int hits, std::string source = "") {
    auto r = std::make_unique<TProfilingInfo>();
    if (source.empty()) source = unit + ".pas";
    r->Location = {"demo.exe", std::move(unit), std::move(proc), source, line};
    r->HitCount = hits;
    p.ProfilingInfo.Add(r.release());
  }
  // Writes the unit's source into a new folder below the temporary one and returns the folder.
  std::string SourceFolder(const std::string& relative) {
    const std::string folder = dir.Path(relative);
    std::filesystem::create_directories(folder);
    WriteFile(folder + kPathDelimiter + "Main.pas", kMainSource);
    return folder;
  }
  // Calls Annotate instead of going through RunCli so the registry reader can be chosen; stdout is
  // flushed before the capture is read, so text still held in the C stream buffer reaches the
  // captured output.
  TCliRun RunAnnotate(std::vector<std::string> args, const TRegistryReader& registry) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    TCliArgs cliArgs(std::move(args));
    const int code = Annotate(cliArgs, registry);
    std::fflush(stdout);
    TCliRun run{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return run;
  }
  TempDir dir;
  std::string results;
};

// The first --paths entry names a folder that does not exist, so the search has to go on to the
// second one.
TEST_F(CliAnnotate, ListsTheProcedureFromItsHeadingToItsLastSampledLine) {
  const std::string folder = SourceFolder("src");
  TCliRun r = RunCli({"annotate", results, "Main.Run", "--paths", dir.Path("elsewhere") + ";" + folder});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "Main.Run  " + folder + kPathDelimiter +
                       "Main.pas\n"
                       "10 of 16 samples (62.50 %)\n"
                       " Samples     Share    Line  Source\n"
                       "       1   10.00 %       ?\n"
                       "                        13  procedure Run;\n"
                       "                        14  var\n"
                       "                        15    i: Integer;\n"
                       "                        16  begin\n"
                       "       6   60.00 %      17    for i := 1 to 10 do\n"
                       "                        18      Idle;\n"
                       "       2   20.00 %      19    Caption := 'Gr\xC3\xBC\xC3\x9F' ;\n"
                       "       1   10.00 %      40\n");

  // The heading search stops at the heading of another procedure (here a nested one).
  r = RunCli({"annotate", results, "Main.Outer", "--paths", folder});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "Main.Outer  " + folder + kPathDelimiter +
                       "Main.pas\n"
                       "2 of 16 samples (12.50 %)\n"
                       " Samples     Share    Line  Source\n"
                       "       2  100.00 %      27    Nested;\n");
}

// With no file found, the header names only the record's file name, a notice line follows, and the
// Source column is dropped; the rows keep the same order, with the line-0 row first.
TEST_F(CliAnnotate, WithoutTheSourceFileTheSampledLinesAreListed) {
  const TCliRun r = RunCli({"annotate", results, "Main.Run", "--paths", dir.Path("nothing-here")});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Main.Run  Main.pas\n"
            "10 of 16 samples (62.50 %)\n"
            "Source file not found.\n"
            " Samples     Share    Line\n"
            "       1   10.00 %       ?\n"
            "       6   60.00 %      17\n"
            "       2   20.00 %      19\n"
            "       1   10.00 %      40\n");
}

// Each case gives annotate a different way to find Main.pas, and every candidate folder holds a
// copy, so the folder printed in the header shows which way was used.
TEST_F(CliAnnotate, TheSourceIsFoundThroughTheProjectsSearchPaths) {
  const std::string appTree = SourceFolder(std::string("app") + kPathDelimiter + "units");
  const std::string custom = SourceFolder("custom");
  const std::string bds = SourceFolder(std::string("bds") + kPathDelimiter + "source");
  // The executable sits in dir/app, one level above app/units; the withAppPath case expects the
  // file from app/units, so including the application path reaches that subfolder.
  const std::string app = dir.Path("app") + kPathDelimiter + "demo.exe";
  TFakeRegistry registry;
  // The fake registry holds entries for version 12 only: its root folder is dir/bds, and its Win32
  // library search path, $(BDS) followed by source, becomes dir/bds/source. Version 11, named in
  // the project files and by one case, finds nothing.
  const std::string delphi12 = kDelphiInstallations[static_cast<size_t>(*DelphiVersionIndex("12"))].RegistryKey;
  registry.Values[{delphi12, "RootDir"}] = dir.Path("bds");
  registry.Values[{delphi12 + "\\Library\\Win32", "Search Path"}] = std::string("$(BDS)") + kPathDelimiter + "source";

  // Writes a project file that names the executable and the custom folder, asks for the version 11
  // paths, appends the given lines and returns the file's path.
  const auto project = [&](const std::string& name, const std::string& lines) {
    WriteFile(dir.Path(name), "[TMainForm]\r\nFEProcess_FileName=" + app + "\r\nEDCustomPaths_Text=" + custom +
                                  "\r\nCBUsePaths_Text=Use Delphi 11 search/browse paths\r\n" + lines +
                                  "Version=4\r\n");
    return dir.Path(name);
  };
  const std::string withAppPath = project("app.kpj", "CBIncludeAppPath_Checked=True\r\n");
  const std::string withoutAppPath = project("custom.kpj", "CBIncludeAppPath_Checked=False\r\n");

  struct Case {
    std::vector<std::string> Options;
    std::string Folder;  // empty: not found
  } cases[] = {
      {{"--project", withAppPath}, appTree},
      {{"--project", withoutAppPath}, custom},
      {{"--project", withAppPath, "--paths", bds}, bds},  // --paths comes first
      {{"--delphi", "12"}, bds},
      {{"--delphi", "11"}, ""},
      {{}, ""},
  };
  // The results file and the procedure come first and the case's options follow; an empty Folder
  // means the header shows only Main.pas and the listing reports that the file was not found.
  for (const Case& c : cases) {
    std::vector<std::string> args = {results, "Main.Idle"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const TCliRun r = RunAnnotate(args, registry);
    ASSERT_EQ(r.Code, 0) << r.Err;
    const std::string file = c.Folder.empty() ? "Main.pas" : c.Folder + kPathDelimiter + "Main.pas";
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "Main.Idle  " + file) << c.Options.size() << " options";
    const char* shown = c.Folder.empty() ? "\nSource file not found.\n" : "       9  procedure Idle;\n";
    EXPECT_NE(r.Out.find(shown), std::string::npos) << r.Out;
  }
}

TEST_F(CliAnnotate, SourcesInOtherLanguagesAreLookedForByTheirOwnName) {
  const std::string folder = dir.Path("c");
  std::filesystem::create_directories(folder);
  WriteFile(folder + kPathDelimiter + "busy.c", "void spin(void) {\n  for (;;) {}\n}\n");
  const TCliRun r = RunCli({"annotate", results, "busy.spin", "--paths", folder});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "busy.spin  " + folder + kPathDelimiter +
                       "busy.c\n"
                       "1 of 16 samples (6.25 %)\n"
                       " Samples     Share    Line  Source\n"
                       "       1  100.00 %       2    for (;;) {}\n");
}

// DelphiVersionIndex accepts bare numbers, a name with the Delphi prefix, lowercase xe names and
// year names, and each index selects the expected registry key in kDelphiInstallations. The empty
// string, an unknown number, free text, the prefix alone and 1 give no index.
TEST_F(CliAnnotate, DelphiVersionsNameTheirInstallations) {
  const struct {
    const char* Version;
    const char* Key;
  } cases[] = {
      {"13", "Software\\Embarcadero\\BDS\\37.0"},
      {"12", "Software\\Embarcadero\\BDS\\23.0"},
      {"Delphi 10.4", "Software\\Embarcadero\\BDS\\21.0"},
      {"xe2", "Software\\Embarcadero\\BDS\\9.0"},
      {"2010", "Software\\CodeGear\\BDS\\7.0"},
      {"7", "Software\\Borland\\Delphi\\7.0"},
  };
  for (const auto& c : cases) {
    const std::optional<int> index = DelphiVersionIndex(c.Version);
    ASSERT_TRUE(index) << c.Version;
    EXPECT_STREQ(kDelphiInstallations[static_cast<size_t>(*index)].RegistryKey, c.Key) << c.Version;
  }
  for (const char* wrong : {"", "14", "custom paths only", "Delphi", "1"})
    EXPECT_FALSE(DelphiVersionIndex(wrong)) << wrong;
}

// Exit code 1 marks a command that could not finish (an unknown procedure, or a missing project or
// results file) and 2 marks a wrong command line. Main. and Other.Run are reported whole because
// neither splits into a unit and a procedure that the results know.
TEST_F(CliAnnotate, WrongProceduresAndUses) {
  const struct {
    std::vector<std::string> Args;
    int Code;
    const char* Message;
  } cases[] = {
      {{"annotate", results, "Main.Nope"}, 1, "No procedure \"Nope\" of unit \"Main\" in the results"},
      {{"annotate", results, "Other.Run"}, 1, "No procedure \"Other.Run\" in the results"},
      {{"annotate", results, "Main."}, 1, "No procedure \"Main.\" in the results"},
      {{"annotate", results, "Run"}, 2, "UNIT.PROCEDURE expected"},
      {{"annotate", results}, 2, "a results file and UNIT.PROCEDURE expected"},
      {{"annotate", results, "Main.Run", "--delphi", "14"}, 2, "--delphi takes a Delphi version"},
      {{"annotate", results, "Main.Run", "--project", dir.Path("missing.kpj")}, 1, "Couldn't load file!"},
      {{"annotate", dir.Path("missing.krs"), "Main.Run"}, 1, "not found"},
  };
  for (const auto& c : cases) {
    const TCliRun r = RunCli(c.Args);
    EXPECT_EQ(r.Code, c.Code) << c.Args.back();
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  // A unit name with dots: the name is split where the results have the procedure.
  const TCliRun r = RunCli({"annotate", results, "Vcl.Forms.TForm.Show"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  // No --paths is given, so the header shows only the record's file name.
  EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "Vcl.Forms.TForm.Show  Vcl.Forms.pas");
}

}  // namespace
}  // namespace quarvel
