/*
 * Checks the project-file layer. WriteProject turns TProjectValues into INI text in a fixed key
 * order, or merges them into existing text. ReadProject lays a file's keys over a page of current
 * values, and SaveProjectFile and LoadProjectFile do the same on disk. ProjectSessionSettings
 * turns the values into TSessionSettings for a run, and CommandLineFile and
 * ProposedProjectFileName choose files. ReadProject starts from its second argument, so a missing
 * or unreadable key leaves the page's value; many cases preset defaults or sentinel values to tell
 * a read value from a kept one.
 */
#include "ui/model/project_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <locale>

#include "base/exceptions.h"
#include "base/files.h"
#include "test_support.h"
#include "ui/model/ini_document.h"
#include "ui/model/source_paths.h"

namespace quarvel {
namespace {

// Indexes into the standard-paths list in the version 4 numbering, used as expected CBUsePaths
// results.
constexpr int kDelphi2009 = 17;  // its index since the modern installations came in
constexpr int kDelphi7 = 21;

// A project in which every value differs from the page's defaults.
TProjectValues EveryValueChanged() {
  // Every field is moved off its default, so a round trip over a default page exposes any field
  // that is not written or not read.
  TProjectValues v;
  v.FEProcess = "C:\\Apps\\Caf\xC3\xA9\\Demo.exe";
  v.EDCmdLineParameters = "\"-quoted\"";
  v.SESamplingFrequency = 250;
  v.RBSampleImmediate = false;
  v.RBSampleDelayed = true;
  // A fractional delay and the very large length below check that non-integers and big magnitudes
  // keep their value through text.
  v.SESamplingDelay = 12.5;
  v.RBSampleTillEnd = false;
  v.RBSampleLimited = true;
  v.SECollectLength = 1e20;
  v.CBAutoTerminate = true;
  v.CBUsePaths = kDelphi7;
  v.EDCustomPaths = "C:\\Src;$(DELPHI)\\Lib";
  v.CBIncludeAppPath = false;
  v.CBThreading = 1;
  v.CBIgnoreSystemCallers = true;
  v.CBIgnoreApplicationIdle = true;
  v.QuarvelAffinity = 5;
  v.ApplicationAffinity = 10;
  v.CBProcessCPUUsage = true;
  v.SEProcessCPUUsage = 0.1;
  v.CBSystemCPUUsage = true;
  v.SESytemCPUUsage = 99;
  v.EDMyCodeUnits = "MyApp*;-MyAppVendor*";
  return v;
}

TEST(ProjectFile, ANewFileHoldsEveryKeyInOrder) {
  const std::string expected =
      "[TMainForm]\r\n"
      "FormVersion=0\r\n"
      "FEProcess_FileName=\r\n"
      "RBSampleDelayed_Checked=False\r\n"
      "RBSampleImmediate_Checked=True\r\n"
      "RBSampleLimited_Checked=False\r\n"
      "RBSampleTillEnd_Checked=True\r\n"
      "SECollectLength_Value=10\r\n"
      "SESamplingDelay_Value=0\r\n"
      "SESamplingFrequency_Value=1000\r\n"
      "CBUsePaths_ItemIndex=0\r\n"
      "CBUsePaths_Text=Use Delphi 13 search/browse paths\r\n"
      "CBAutoTerminate_Checked=False\r\n"
      "CBIncludeAppPath_Checked=True\r\n"
      "RBSampleAtApplicationStartup_Checked=False\r\n"
      "CBIgnoreSystemCallers_Checked=False\r\n"
      "CBIgnoreApplicationIdle_Checked=False\r\n"
      "EDCustomPaths_Text=\r\n"
      "EDCmdLineParameters_Text=\r\n"
      "CBThreading_ItemIndex=0\r\n"
      "RBStartSamplingonCommand_Checked=False\r\n"
      "CBSystemCPUUsage_Checked=False\r\n"
      "CBProcessCPUUsage_Checked=False\r\n"
      "SEProcessCPUUsage_Value=25\r\n"
      "SESytemCPUUsage_Value=50\r\n"
      "QuarvelAffinity=15\r\n"
      "ApplicationAffinity=15\r\n"
      "Version=4\r\n"
      "EDMyCodeUnits_Text=\r\n";
  // With no existing text (nullopt) a fresh section is written in this key order; the order
  // matters because, when reading, the later of two checked radio buttons wins.
  EXPECT_EQ(WriteProject(TProjectValues{}, std::nullopt), expected);
}

TEST(ProjectFile, AFileWrittenByThisVersionReadsBackEveryValue) {
  const TProjectValues written = EveryValueChanged();
  const std::string bytes = WriteProject(written, std::nullopt);
  // Read over a page that holds the defaults: nothing of them may show through.
  EXPECT_EQ(ReadProject(bytes, TProjectValues{}), written);

  TProjectValues none = EveryValueChanged();
  // -1 is the no-item index; the reader must return it, not fall back to the page's index.
  none.CBUsePaths = -1;
  none.CBThreading = -1;
  // With RBSampleDelayed cleared no start button is checked, and reading must keep that.
  none.RBSampleDelayed = false;  // no start button checked
  EXPECT_EQ(ReadProject(WriteProject(none, std::nullopt), TProjectValues{}), none);
}

TEST(ProjectFile, AFileWithOnlyTheExecutableIsAVersion0FileWithAllProcessors) {
  TProjectValues page = EveryValueChanged();
  page.CBUsePaths = 2;
  // The file has no Version, affinity or paths key, so it reads as version 0: the affinities
  // become 15 and even the page's CBUsePaths, 2, is taken as a version 0 index and shifted.
  const TProjectValues read = ReadProject("[TMainForm]\r\nFEProcess_FileName=C:\\Other.exe\r\n", page);

  TProjectValues expected = page;
  expected.FEProcess = "C:\\Other.exe";
  expected.QuarvelAffinity = 15;
  expected.ApplicationAffinity = 15;
  expected.Version = 0;
  expected.CBUsePaths = 2 + 20;  // the three items of versions 1-3 and the seventeen of version 4
  EXPECT_EQ(read, expected);

  // 5 + 20 = 25, which the version 4 cases below also reject as out of range.
  page.CBUsePaths = 5;  // moved past the last item: none
  EXPECT_EQ(ReadProject("[TMainForm]\r\nFEProcess_FileName=x\r\n", page).CBUsePaths, -1);
}

TEST(ProjectFile, OlderFilesKeepTheirStandardPathsChoice) {
  struct Case {
    const char* version;  // nullptr: no Version key
    int index;
    const char* text;  // nullptr: no text key
    int expected;
  } cases[] = {
      // Only an index: moved by the items added since its version.
      {nullptr, 0, nullptr, 20},
      {"0", 1, nullptr, 21},
      {"1", 0, nullptr, 19},
      {"2", 0, nullptr, 18},
      {"3", 0, nullptr, kDelphi2009},
      {"3", 7, nullptr, kCustomPathsOnlyIndex},
      {"4", 3, nullptr, 3},
      {"9", 3, nullptr, 3},
      {"-1", 0, nullptr, 20},
      {"three", 0, nullptr, 20},  // not an integer: version 0
      {"3", 8, nullptr, -1},      // past the last item
      {"4", 25, nullptr, -1},
      {"4", -1, nullptr, -1},
      // The text names the item, whatever the index and the version say.
      {"3", 0, "Use Delphi 2009 search/browse paths", kDelphi2009},
      {"2", 0, "Use Delphi 2007 search/browse paths", 18},
      {"3", 4, "use delphi 7 SEARCH/browse paths", kDelphi7},
      {"4", 2, "Use Delphi 11 search/browse paths", 2},
      {"4", 2, "Use Delphi 99 search/browse paths", -1},
      {"4", 2, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version ? c.version : "none") + " " + std::to_string(c.index) + " " +
                 (c.text ? c.text : "-"));
    // Shifts traced from the table: version 0 adds 20, 1 adds 19, 2 adds 18, 3 adds 17, 4 and
    // above add nothing; a missing, negative or non-numeric Version counts as 0, and the last
    // version 3 item, index 7, maps to kCustomPathsOnlyIndex. A text key is matched without regard
    // to case and overrides the index; text that names no item, even empty text, gives -1.
    std::string file = "[TMainForm]\r\nCBUsePaths_ItemIndex=" + std::to_string(c.index) + "\r\n";
    if (c.text) file += std::string("CBUsePaths_Text=") + c.text + "\r\n";
    if (c.version) file += std::string("Version=") + c.version + "\r\n";
    EXPECT_EQ(ReadProject(file, TProjectValues{}).CBUsePaths, c.expected);
  }
}

TEST(ProjectFile, TextsSurviveTheirQuotesAndLoseTheirBlanks) {
  struct Case {
    std::string text;
    std::string readBack;
  } cases[] = {
      {"  -a -b  ", "-a -b"},
      {"\t-x\t", "-x"},
      {"\"C:\\My Files\\in.txt\"", "\"C:\\My Files\\in.txt\""},
      {"  \"padded quotes\"  ", "\"padded quotes\""},
      {"'single'", "'single'"},
      {"\"\"", "\"\""},
      {"\"", "\""},
      {"\"half", "\"half"},
      {"'mixed\"", "'mixed\""},
      {"a \"middle\" b", "a \"middle\" b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TProjectValues v;
    v.EDCmdLineParameters = c.text;
    v.EDCustomPaths = c.text;
    v.FEProcess = c.text;
    // TIniDocument::Value drops one matched pair of outer quotes, yet these fields come back with
    // their quotes; only leading and trailing blanks and tabs are lost.
    const TProjectValues read = ReadProject(WriteProject(v, std::nullopt), TProjectValues{});
    EXPECT_EQ(read.EDCmdLineParameters, c.readBack);
    EXPECT_EQ(read.EDCustomPaths, c.readBack);
    EXPECT_EQ(read.FEProcess, c.readBack);
  }
}

// Sets a locale with a comma as decimal separator for the C and C++ libraries while alive, as far
// as the machine has one (the C++ one always).
class TCommaLocale {
 public:
  // Installs a C++ global locale with a comma decimal point, a point separator and groups of
  // three; locale::global returns the previous global, kept in cpp_ for the destructor.
  TCommaLocale() : cpp_(std::locale::global(std::locale(std::locale::classic(), new Comma))) {
    // setlocale with nullptr only queries; the name is copied into a string because the returned
    // pointer may be overwritten by the next setlocale call.
    c_ = std::setlocale(LC_ALL, nullptr);
    // Which named locales exist depends on the machine, so candidates are tried in turn; if none
    // exists the C locale stays unchanged and named_ stays false.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "German_Germany.1252", "French"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        named_ = true;
        break;
      }
    }
  }
  // Restores the C locale by its saved name, then the previous C++ global.
  ~TCommaLocale() {
    std::setlocale(LC_ALL, c_.c_str());
    std::locale::global(cpp_);
  }
  bool Named() const { return named_; }

 private:
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" groups integer digits by three.
    std::string do_grouping() const override { return "\3"; }
  };
  std::locale cpp_;
  std::string c_;
  bool named_ = false;
};

TEST(ProjectFile, NumbersUseAPointWhateverTheLocale) {
  const TCommaLocale comma;
  // Only a named C locale makes snprintf print a comma, so this check runs only then and confirms
  // the test really runs under a comma locale.
  if (comma.Named()) {
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "%.1f", 10.5);
    EXPECT_STREQ(formatted, "10,5");  // the locale is really in force
  }
  TProjectValues v;
  v.SESamplingFrequency = 1000;
  v.SESamplingDelay = 10.5;
  v.SECollectLength = 0.125;
  const TIniDocument file(WriteProject(v, std::nullopt));
  // WriteProject writes a point whatever the locale, and integral values carry no fraction.
  EXPECT_EQ(file.Value(kProjectSection, "SESamplingFrequency_Value"), "1000");
  EXPECT_EQ(file.Value(kProjectSection, "SESamplingDelay_Value"), "10.5");
  EXPECT_EQ(file.Value(kProjectSection, "SECollectLength_Value"), "0.125");

  struct Case {
    const char* stored;
    double read;  // 77 = left as it was
  } cases[] = {
      {"10.5", 10.5}, {"10,5", 10.5}, {" 1000 ", 1000}, {"-3", -3},    {"+4", 4},   {"1e3", 1000}, {"2.5E-1", 0.25},
      {"abc", 77},    {"", 77},       {"1.2.3", 77},    {"1e999", 77}, {"nan", 77}, {"inf", 77},   {"0x10", 77},
      {"1 000", 77},  {"--1", 77},    {"+", 77},        {".", 77},     {"1e", 77},  {"++1", 77},
  };
  // Read accepts a point or a comma, blanks around the number, one sign and an exponent. Trailing
  // text, repeated signs, values out of double range, nan, inf, hex, inner spaces and a lone sign,
  // point or exponent are all rejected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TProjectValues page;
    // The preset 77 shows every rejected string as leaving the page's value unchanged.
    page.SESamplingDelay = 77;
    EXPECT_EQ(ReadProject(std::string("[TMainForm]\nSESamplingDelay_Value=") + c.stored + "\n", page).SESamplingDelay,
              c.read);
  }
}

TEST(ProjectFile, BooleansIntegersAndMasksReadAsTheControlsTakeThem) {
  struct Case {
    const char* line;
    void (*expect)(const TProjectValues&);
  } cases[] = {
      {"CBAutoTerminate_Checked=TRUE", [](const TProjectValues& v) { EXPECT_TRUE(v.CBAutoTerminate); }},
      {"CBIncludeAppPath_Checked=fAlSe", [](const TProjectValues& v) { EXPECT_FALSE(v.CBIncludeAppPath); }},
      {"CBIncludeAppPath_Checked=0", [](const TProjectValues& v) { EXPECT_TRUE(v.CBIncludeAppPath); }},
      {"CBIncludeAppPath_Checked=No", [](const TProjectValues& v) { EXPECT_TRUE(v.CBIncludeAppPath); }},
      {"CBThreading_ItemIndex=1", [](const TProjectValues& v) { EXPECT_EQ(v.CBThreading, 1); }},
      {"CBThreading_ItemIndex=one", [](const TProjectValues& v) { EXPECT_EQ(v.CBThreading, 0); }},
      {"CBThreading_ItemIndex=2", [](const TProjectValues& v) { EXPECT_EQ(v.CBThreading, -1); }},
      {"QuarvelAffinity=5", [](const TProjectValues& v) { EXPECT_EQ(v.QuarvelAffinity, 5u); }},
      {"QuarvelAffinity=$A", [](const TProjectValues& v) { EXPECT_EQ(v.QuarvelAffinity, 10u); }},
      {"QuarvelAffinity=0", [](const TProjectValues& v) { EXPECT_EQ(v.QuarvelAffinity, 15u); }},
      {"QuarvelAffinity=many", [](const TProjectValues& v) { EXPECT_EQ(v.QuarvelAffinity, 15u); }},
      {"ApplicationAffinity=48", [](const TProjectValues& v) { EXPECT_EQ(v.ApplicationAffinity, 0u); }},
      {"ApplicationAffinity=-1", [](const TProjectValues& v) { EXPECT_EQ(v.ApplicationAffinity, 15u); }},
      // The radio groups: checking a button unchecks its group, unchecking one checks nothing.
      {"RBSampleDelayed_Checked=True",
       [](const TProjectValues& v) {
         EXPECT_TRUE(v.RBSampleDelayed);
         // Immediate shares Delayed's group and is cleared; TillEnd belongs to the stop group and
         // keeps its default.
         EXPECT_FALSE(v.RBSampleImmediate);
         EXPECT_TRUE(v.RBSampleTillEnd);
       }},
      {"RBSampleImmediate_Checked=False",
       [](const TProjectValues& v) {
         // The default start button is unchecked and no other one is checked in its place.
         EXPECT_FALSE(v.RBSampleImmediate || v.RBSampleDelayed || v.RBSampleAtApplicationStartup ||
                      v.RBStartSamplingonCommand);
       }},
      {"RBSampleLimited_Checked=True",
       [](const TProjectValues& v) {
         EXPECT_TRUE(v.RBSampleLimited);
         EXPECT_FALSE(v.RBSampleTillEnd);
         EXPECT_TRUE(v.RBSampleImmediate);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Version=4 is appended so that no version 0 migration of indexes or affinities touches the
    // single key under test.
    c.expect(ReadProject(std::string("[TMainForm]\r\n") + c.line + "\r\nVersion=4\r\n", TProjectValues{}));
  }
  // The file's order decides between two checked buttons of a group: the later key wins.
  const TProjectValues both =
      ReadProject("[TMainForm]\r\nRBSampleAtApplicationStartup_Checked=True\r\nRBSampleDelayed_Checked=True\r\n", {});
  EXPECT_TRUE(both.RBSampleAtApplicationStartup);  // written after RBSampleDelayed in the key order
  EXPECT_FALSE(both.RBSampleDelayed);
}

TEST(ProjectFile, AnUpdateKeepsUnknownKeysSectionsAndComments) {
  const std::string before =
      "; written by hand\r\n"
      "[Notes]\r\n"
      "Owner=me\r\n"
      "\r\n"
      "[TMainForm]\r\n"
      "Custom=kept\r\n"
      "FEProcess_FileName=C:\\Old.exe\r\n"
      "\r\n"
      "[Later]\r\n"
      "Version=77\r\n";
  TProjectValues v;
  v.FEProcess = "C:\\New.exe";
  // With existing text only TMainForm is touched: known keys are replaced where they stand and
  // missing ones are added after the section's last key, before its blank line.
  const std::string after = WriteProject(v, before);
  const TIniDocument file(after);
  EXPECT_EQ(file.Sections(), (std::vector<std::string>{"Notes", "TMainForm", "Later"}));
  EXPECT_EQ(file.Value("Notes", "Owner"), "me");
  // The Version key under [Later] keeps 77, since only the project section is written.
  EXPECT_EQ(file.Value("Later", "Version"), "77");
  EXPECT_EQ(file.Value(kProjectSection, "Custom"), "kept");
  EXPECT_EQ(file.Value(kProjectSection, "FEProcess_FileName"), "C:\\New.exe");
  EXPECT_TRUE(
      after.starts_with("; written by hand\r\n[Notes]\r\nOwner=me\r\n\r\n[TMainForm]\r\nCustom=kept\r\n"
                        "FEProcess_FileName=C:\\New.exe\r\nFormVersion=0\r\n"));
  EXPECT_TRUE(after.ends_with("Version=4\r\nEDMyCodeUnits_Text=\r\n\r\n[Later]\r\nVersion=77\r\n"));
  // A merged file reads back as the written values, so the unknown keys do not disturb reading.
  EXPECT_EQ(ReadProject(after, TProjectValues{}), v);
}

TEST(ProjectFile, SavingReplacesTheFileOnlyWhenTheNewOneIsWhole) {
  TempDir dir;
  const std::string file = dir.Path("Demo.kpj");
  WriteFile(file, "[Mine]\r\nKeep=1\r\n");
  TProjectValues v;
  v.FEProcess = "C:\\Demo.exe";
  // The save merges into the existing file, as the kept [Mine] key shows, and goes through a
  // ".~tmp" sibling that is gone after success.
  SaveProjectFile(file, v);
  EXPECT_EQ(LoadProjectFile(file, {}), v);
  EXPECT_EQ(TIniDocument(ReadFile(file)).Value("Mine", "Keep"), "1");
  EXPECT_FALSE(FileExists(file + ".~tmp"));

  // The new content cannot be written: the old file stays as it was.
  const std::string saved = ReadFile(file);
  // A directory at the temporary name makes creating that file fail, so the save throws
  // EFCreateError before the target is replaced.
  std::filesystem::create_directory(file + ".~tmp");
  v.FEProcess = "C:\\Other.exe";
  EXPECT_THROW(SaveProjectFile(file, v), EFCreateError);
  EXPECT_EQ(ReadFile(file), saved);

  // Nor is a file too large to be a project file overwritten.
  const std::string large = dir.Path("Large.kpj");
  WriteFile(large, std::string(TIniDocument::kMaxBytes + 1, ';'));
  // An existing file over kMaxBytes cannot be read for merging, so the save throws EBadData and
  // the file keeps its size.
  EXPECT_THROW(SaveProjectFile(large, v), EBadData);
  EXPECT_EQ(FileSize(large), static_cast<int64_t>(TIniDocument::kMaxBytes + 1));
  EXPECT_THROW(LoadProjectFile(large, {}), EBadData);
}

TEST(ProjectFile, TheSessionIsTakenAsTheStartCommandTakesIt) {
  struct Case {
    const char* what;
    void (*change)(TProjectValues&);
    bool cpuGates;
    void (*expect)(const TSessionSettings&);
  } cases[] = {
      {"defaults", [](TProjectValues&) {}, true,
       [](const TSessionSettings& s) {
         // With the default immediate start the delay is -1; a start-up start gives 0 and ignores
         // SESamplingDelay.
         EXPECT_EQ(s.StartDelay, -1);
         EXPECT_FALSE(s.StartPaused);
         EXPECT_EQ(s.SampleDuration, 0);
         EXPECT_EQ(s.Frequency, 1000);
         EXPECT_EQ(s.ProfilerAffinity, 15u);
         EXPECT_EQ(s.TargetAffinity, 15u);
         EXPECT_FALSE(s.MonteCarlo);
         EXPECT_EQ(s.ProcessCPUThreshold, 0);
         EXPECT_EQ(s.SystemCPUThreshold, 0);
       }},
      {"at start-up",
       [](TProjectValues& v) {
         v.RBSampleImmediate = false;
         v.RBSampleAtApplicationStartup = true;
         v.SESamplingDelay = 9;
       },
       true, [](const TSessionSettings& s) { EXPECT_EQ(s.StartDelay, 0); }},
      {"delayed, halves to even",
       [](TProjectValues& v) {
         v.RBSampleImmediate = false;
         v.RBSampleDelayed = true;
         v.SESamplingDelay = 10.5;
       },
       true,
       [](const TSessionSettings& s) {
         // Delays round half to even: 10.5 gives 10 and 11.5 gives 12.
         EXPECT_EQ(s.StartDelay, 10);
         EXPECT_FALSE(s.StartPaused);
       }},
      {"delayed 11.5",
       [](TProjectValues& v) {
         v.RBSampleImmediate = false;
         v.RBSampleDelayed = true;
         v.SESamplingDelay = 11.5;
       },
       true, [](const TSessionSettings& s) { EXPECT_EQ(s.StartDelay, 12); }},
      {"on command, or no start button at all", [](TProjectValues& v) { v.RBSampleImmediate = false; }, true,
       [](const TSessionSettings& s) {
         EXPECT_EQ(s.StartDelay, 0);
         // With no start button checked the run starts at once but paused, as if the on-command
         // button were chosen.
         EXPECT_TRUE(s.StartPaused);
       }},
      {"till the end: the length and auto-terminate do not count",
       [](TProjectValues& v) {
         v.SECollectLength = 30;
         v.CBAutoTerminate = true;
       },
       true,
       [](const TSessionSettings& s) {
         // Sampling till the end gives duration 0, and auto-terminate is dropped without a length
         // to end on.
         EXPECT_EQ(s.SampleDuration, 0);
         EXPECT_FALSE(s.AutoTerminate);
       }},
      {"limited",
       [](TProjectValues& v) {
         v.RBSampleTillEnd = false;
         v.RBSampleLimited = true;
         v.SECollectLength = 30;
         v.CBAutoTerminate = true;
       },
       true,
       [](const TSessionSettings& s) {
         EXPECT_EQ(s.SampleDuration, 30);
         EXPECT_TRUE(s.AutoTerminate);
       }},
      {"neither stop button: limited",
       [](TProjectValues& v) {
         v.RBSampleTillEnd = false;
         v.SECollectLength = 0;  // below the edit's range
       },
       true, [](const TSessionSettings& s) { EXPECT_EQ(s.SampleDuration, 1); }},
      {"the frequency within its range", [](TProjectValues& v) { v.SESamplingFrequency = 5000; }, true,
       [](const TSessionSettings& s) { EXPECT_EQ(s.Frequency, 1000); }},
      {"the frequency within its range, low", [](TProjectValues& v) { v.SESamplingFrequency = -4; }, true,
       [](const TSessionSettings& s) { EXPECT_EQ(s.Frequency, 10); }},
      {"CPU gates checked and available",
       [](TProjectValues& v) {
         v.CBProcessCPUUsage = true;
         v.CBSystemCPUUsage = true;
         v.SEProcessCPUUsage = 30;
         v.SESytemCPUUsage = 250;
       },
       true,
       [](const TSessionSettings& s) {
         EXPECT_EQ(s.ProcessCPUThreshold, 30);
         // Thresholds are clamped to 100 and passed only when cpuGates says the counters are
         // available; otherwise both are 0.
         EXPECT_EQ(s.SystemCPUThreshold, 100);
       }},
      {"CPU gates checked but not available",
       [](TProjectValues& v) {
         v.CBProcessCPUUsage = true;
         v.CBSystemCPUUsage = true;
       },
       false,
       [](const TSessionSettings& s) {
         EXPECT_EQ(s.ProcessCPUThreshold, 0);
         EXPECT_EQ(s.SystemCPUThreshold, 0);
       }},
      {"everything else",
       [](TProjectValues& v) {
         v.FEProcess = "C:\\A.exe";
         v.EDCmdLineParameters = "\"x\" y";
         v.CBThreading = 1;
         v.CBIgnoreApplicationIdle = true;
         v.CBIgnoreSystemCallers = true;
         v.QuarvelAffinity = 3;
         v.ApplicationAffinity = 0;
       },
       false,
       [](const TSessionSettings& s) {
         EXPECT_EQ(s.FileName, "C:\\A.exe");
         EXPECT_EQ(s.Parameters, "\"x\" y");
         // CBThreading 1 sets MonteCarlo; the affinities pass through as given, 0 included, unlike
         // reading, which turns 0 into 15.
         EXPECT_TRUE(s.MonteCarlo);
         EXPECT_TRUE(s.IgnoreIdle);
         EXPECT_TRUE(s.IgnoreSystemCallers);
         EXPECT_EQ(s.ProfilerAffinity, 3u);
         EXPECT_EQ(s.TargetAffinity, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TProjectValues v;
    c.change(v);
    // Each case starts from default values and checks only the fields its expect function names.
    c.expect(ProjectSessionSettings(v, c.cpuGates));
  }
}

TEST(ProjectFile, CommandLineFilesAndTheProposedName) {
  const auto exists = [](const std::string& name) {
    for (const char* present : {"C:\\P\\a.KPJ", "C:\\P\\b.exe", "C:\\P\\b.kpj", "C:\\P\\c.EXE", "C:\\P\\d.txt"}) {
      // Names compare byte for byte, so the stub reports files only in the case of letters listed.
      if (name == present) return true;
    }
    return false;
  };
  struct Case {
    const char* name;
    TCommandLineOpen open;
    const char* file;
  } cases[] = {
      {"C:\\P\\a.KPJ", TCommandLineOpen::Project, "C:\\P\\a.KPJ"},
      {"C:\\P\\b.exe", TCommandLineOpen::Project, "C:\\P\\b.kpj"},
      {"C:\\P\\c.EXE", TCommandLineOpen::Executable, "C:\\P\\c.EXE"},
      {"C:\\P\\d.txt", TCommandLineOpen::Nothing, ""},
      {"C:\\P\\missing.kpj", TCommandLineOpen::Nothing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A project extension in any case opens as a project; an executable whose same-named .kpj
    // exists opens that project, otherwise the executable; other extensions and missing files give
    // Nothing with an empty name.
    const TCommandLineFile open = CommandLineFile(c.name, exists);
    EXPECT_EQ(open.Open, c.open);
    EXPECT_EQ(open.FileName, c.file);
  }
  // A current project name is kept; otherwise the executable's path gets a .kpj extension, and
  // with neither the result is empty.
  EXPECT_EQ(ProposedProjectFileName("", "C:\\Apps\\Demo.exe"), "C:\\Apps\\Demo.kpj");
  EXPECT_EQ(ProposedProjectFileName("D:\\Work\\Mine.kpj", "C:\\Apps\\Demo.exe"), "D:\\Work\\Mine.kpj");
  EXPECT_EQ(ProposedProjectFileName("", ""), "");
}

}  // namespace
}  // namespace quarvel
