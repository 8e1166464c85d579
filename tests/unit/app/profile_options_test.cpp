/*
 * Tests the profile command's argument handling. ParseProfileArguments turns profiler options, an
 * optional project file and a target with its own arguments into a TProfileRequest, and wrong uses
 * throw EUsageError. The request's Session is what TProfiler::ApplySettings consumes, so several
 * tests pass it on and check the profiler's fields. Project files are written into a TempDir and
 * read back. The tests also cover QuoteArguments, the results file name, the progress and sample
 * texts, and how the command line tool answers on a build that cannot profile.
 */
#include "app/profile_options.h"

#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/cli_run.h"
#include "base/datetime.h"
#include "engine/profiler.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "base/strings.h"
#endif

namespace quarvel {
namespace {

// Options after the target belong to the target. The second --frequency 5 is never checked,
// although a frequency of 5 given before the target is a usage error in WrongUsesAreUsageErrors.
TEST(ProfileOptions, SettingsComeFromTheOptionsBeforeTheTarget) {
  // --duration=10 shows that the equals form is accepted next to the separate-value form.
  const TProfileRequest r = ParseProfileArguments({"--frequency",
                                                   "300",
                                                   "--start",
                                                   "delayed",
                                                   "--delay",
                                                   "5",
                                                   "--duration=10",
                                                   "--terminate",
                                                   "--monte-carlo",
                                                   "--ignore-idle",
                                                   "--ignore-system-callers",
                                                   "--stack-bytes",
                                                   "4096",
                                                   "--profiler-affinity",
                                                   "0x3",
                                                   "--target-affinity",
                                                   "4",
                                                   "--process-cpu",
                                                   "20",
                                                   "--system-cpu",
                                                   "50",
                                                   "--output",
                                                   "out.krs",
                                                   "--top",
                                                   "7",
                                                   "--quiet",
                                                   "demo.exe",
                                                   "--frequency",
                                                   "5",
                                                   "a b"});
  const TSessionSettings& session = r.Session;
  EXPECT_EQ(session.FileName, "demo.exe");
  // TargetArguments keeps each argument as given. Parameters joins them into one command line and
  // quotes only "a b", because it holds a blank.
  EXPECT_EQ(r.TargetArguments, (std::vector<std::string>{"--frequency", "5", "a b"}));
  EXPECT_EQ(session.Parameters, "--frequency 5 \"a b\"");
  EXPECT_EQ(session.Frequency, 300);
  EXPECT_EQ(session.StartDelay, 5);
  EXPECT_FALSE(session.StartPaused);
  EXPECT_EQ(session.SampleDuration, 10);
  EXPECT_EQ(session.StackBytes, 4096u);
  EXPECT_TRUE(session.AutoTerminate && session.MonteCarlo && session.IgnoreIdle && session.IgnoreSystemCallers &&
              r.Quiet);
  // "0x3" is read as hexadecimal, giving the mask 3.
  EXPECT_EQ(session.ProfilerAffinity, 3u);
  EXPECT_EQ(session.TargetAffinity, 4u);
  EXPECT_EQ(session.ProcessCPUThreshold, 20);
  EXPECT_EQ(session.SystemCPUThreshold, 50);
  EXPECT_EQ(r.Output, "out.krs");
  // --top and its value are not session settings; they are collected as report arguments instead.
  EXPECT_EQ(r.ReportArguments, (std::vector<std::string>{"--top", "7"}));

  // ApplySettings copies the session into the profiler. Since the start mode is delayed rather
  // than on command, the profiler is not paused.
  TProfiler p;
  p.ApplySettings(session);
  EXPECT_EQ(p.FileName, "demo.exe");
  EXPECT_EQ(p.Parameters, "--frequency 5 \"a b\"");
  EXPECT_EQ(p.Frequency, 300);
  EXPECT_EQ(p.StartDelay, 5);
  EXPECT_EQ(p.SampleDuration, 10);
  EXPECT_TRUE(p.AutoTerminate && p.MonteCarlo && p.IgnoreIdle && p.IgnoreSystemCallers);
  EXPECT_FALSE(p.Paused());
}

// Each case gives the options, the expected StartDelay and whether sampling waits for a command.
// No start option gives 0, "immediately" gives -1, "startup" gives 0, and a bare --delay sets the
// delay without needing --start delayed.
TEST(ProfileOptions, StartModes) {
  struct Case {
    std::vector<std::string> Options;
    int32_t Delay;
    bool OnCommand;
  };
  for (const Case& c : std::vector<Case>{{{}, 0, false},
                                         {{"--start", "immediately"}, -1, false},
                                         {{"--start", "startup"}, 0, false},
                                         {{"--start", "command"}, 0, true},
                                         {{"--delay", "3"}, 3, false}}) {
    // The target goes last, so args[0] is the first option, or "t.exe" for the empty case. It is
    // streamed to name the failing case.
    std::vector<std::string> args = c.Options;
    args.push_back("t.exe");
    const TProfileRequest r = ParseProfileArguments(args);
    EXPECT_EQ(r.Session.StartDelay, c.Delay) << args[0];
    EXPECT_EQ(r.Session.StartPaused, c.OnCommand) << args[0];
    TProfiler p;
    p.ApplySettings(r.Session);
    // Only the on-command mode leaves the profiler paused after ApplySettings.
    EXPECT_EQ(p.Paused(), c.OnCommand) << "on command starts paused";
  }
}

// Each vector must be rejected. The first two have no target. Frequencies 5 and 1001 are refused,
// while 300 and 500 pass elsewhere. "delayed" is refused without a --delay, and --delay is refused
// with "command". --terminate is refused without a --duration. The affinity cases are -1 and a
// mask needing 33 bits. 101 exceeds a percentage. The stack sizes sit one below 1024 and one above
// 1048576. The last case is an option missing its value.
TEST(ProfileOptions, WrongUsesAreUsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"--frequency", "1000"},
                                                                {"--frequency", "5", "t.exe"},
                                                                {"--frequency", "1001", "t.exe"},
                                                                {"--start", "later", "t.exe"},
                                                                {"--start", "delayed", "t.exe"},
                                                                {"--start", "command", "--delay", "2", "t.exe"},
                                                                {"--terminate", "t.exe"},
                                                                {"--target-affinity", "-1", "t.exe"},
                                                                {"--target-affinity", "0x1FFFFFFFF", "t.exe"},
                                                                {"--system-cpu", "101", "t.exe"},
                                                                {"--stack-bytes", "1023", "t.exe"},
                                                                {"--stack-bytes", "1048577", "t.exe"},
                                                                {"--bogus", "t.exe"},
                                                                {"--duration"}}) {
    // The empty vector is guarded so that streaming the first argument cannot index past the end.
    EXPECT_THROW(ParseProfileArguments(args), EUsageError) << (args.empty() ? "" : args[0]);
  }
}

// A project that sets every group of the page away from its defaults: sampling on command, for 20
// seconds with the target ended, a random thread, a process CPU gate, affinities.
constexpr char kProject[] =
    "[TMainForm]\r\n"
    "FEProcess_FileName=C:\\App\\demo.exe\r\n"
    "EDCmdLineParameters_Text=-x \"a b\"\r\n"
    "SESamplingFrequency_Value=250\r\n"
    "RBStartSamplingonCommand_Checked=True\r\n"
    "RBSampleLimited_Checked=True\r\n"
    "SECollectLength_Value=20\r\n"
    "CBAutoTerminate_Checked=True\r\n"
    "CBThreading_ItemIndex=1\r\n"
    "CBProcessCPUUsage_Checked=True\r\n"
    "SEProcessCPUUsage_Value=30\r\n"
    "QuarvelAffinity=3\r\n"
    "ApplicationAffinity=12\r\n"
    "Version=4\r\n";

TEST(ProfileOptions, AProjectGivesTheSessionAndTheOptionsGivenOverrideIt) {
  TempDir dir;
  const std::string project = dir.Path("demo.kpj");
  WriteFile(project, kProject);
  // These are the settings the project alone should produce. On-command sampling shows as
  // StartDelay 0 with StartPaused set, and MonteCarlo follows from the project's threading choice.
  TSessionSettings fromProject;
  fromProject.FileName = "C:\\App\\demo.exe";
  fromProject.Parameters = "-x \"a b\"";
  fromProject.Frequency = 250;
  fromProject.StartDelay = 0;
  fromProject.StartPaused = true;
  fromProject.SampleDuration = 20;
  fromProject.AutoTerminate = true;
  fromProject.MonteCarlo = true;
  fromProject.ProcessCPUThreshold = 30;
  fromProject.ProfilerAffinity = 3;
  fromProject.TargetAffinity = 12;

  // CpuGates is passed as ParseProfileArguments' second argument. Expect edits a copy of
  // fromProject into what that case should yield.
  struct Case {
    const char* Name;
    std::vector<std::string> Options;  // around the project option
    bool CpuGates;
    void (*Expect)(TSessionSettings& s);
  } cases[] = {
      {"project only", {}, true, [](TSessionSettings&) {}},
      {"without CPU gates", {}, false, [](TSessionSettings& s) { s.ProcessCPUThreshold = 0; }},
      {"frequency, duration and start mode",
       {"--frequency", "500", "--duration", "5", "--start", "immediately"},
       true,
       [](TSessionSettings& s) {
         s.Frequency = 500;
         s.SampleDuration = 5;
         // "immediately" overrides both the project's delay and its on-command pause.
         s.StartDelay = -1;
         s.StartPaused = false;
       }},
      {"a delay replaces the on-command start",
       {"--delay", "7"},
       true,
       [](TSessionSettings& s) {
         // A --delay on the command line replaces the project's on-command start. Giving --delay
         // together with --start command on the command line is an error instead.
         s.StartDelay = 7;
         s.StartPaused = false;
       }},
      {"startup", {"--start", "startup"}, true, [](TSessionSettings& s) { s.StartPaused = false; }},
      {"flags and masks",
       {"--ignore-idle", "--target-affinity", "1", "--system-cpu", "40"},
       true,
       [](TSessionSettings& s) {
         s.IgnoreIdle = true;
         s.TargetAffinity = 1;
         s.SystemCPUThreshold = 40;
       }},
      {"a target replaces the project's with its arguments",
       {"other.exe", "arg"},
       true,
       [](TSessionSettings& s) {
         // A target given after the project replaces the project's executable, and its arguments
         // replace the project's parameters.
         s.FileName = "other.exe";
         s.Parameters = "arg";
       }},
      {"a target without arguments runs without the project's",
       {"other.exe"},
       true,
       [](TSessionSettings& s) {
         // The project's parameters are not kept when a new target comes without arguments;
         // Parameters ends up empty.
         s.FileName = "other.exe";
         s.Parameters = "";
       }},
  };
  for (const Case& c : cases) {
    // The project option stands last among the options, to show that it is applied first anyway.
    std::vector<std::string> args;
    // Splits the case's options at the target. Every leading "--" option is copied together with
    // the value after it, except --ignore-idle, which takes none. For {"other.exe", "arg"} the
    // split index stays 0, giving --project, the path, "other.exe", "arg".
    size_t target = 0;
    while (target < c.Options.size() && c.Options[target].rfind("--", 0) == 0) {
      args.push_back(c.Options[target]);
      if (c.Options[target] != "--ignore-idle") args.push_back(c.Options[++target]);
      ++target;
    }
    args.push_back("--project");
    args.push_back(project);
    // The index is cast to a signed iterator offset to avoid a sign conversion.
    args.insert(args.end(), c.Options.begin() + static_cast<std::ptrdiff_t>(target), c.Options.end());
    const TSessionSettings s = ParseProfileArguments(args, c.CpuGates).Session;
    // Each case starts from the project's settings and applies only its own changes, so fields a
    // case does not touch must still match the project.
    TSessionSettings expected = fromProject;
    c.Expect(expected);
    EXPECT_EQ(s.FileName, expected.FileName) << c.Name;
    EXPECT_EQ(s.Parameters, expected.Parameters) << c.Name;
    EXPECT_EQ(s.Frequency, expected.Frequency) << c.Name;
    EXPECT_EQ(s.StartDelay, expected.StartDelay) << c.Name;
    EXPECT_EQ(s.StartPaused, expected.StartPaused) << c.Name;
    EXPECT_EQ(s.SampleDuration, expected.SampleDuration) << c.Name;
    EXPECT_EQ(s.AutoTerminate, expected.AutoTerminate) << c.Name;
    EXPECT_EQ(s.MonteCarlo, expected.MonteCarlo) << c.Name;
    EXPECT_EQ(s.IgnoreIdle, expected.IgnoreIdle) << c.Name;
    EXPECT_EQ(s.IgnoreSystemCallers, expected.IgnoreSystemCallers) << c.Name;
    EXPECT_EQ(s.ProcessCPUThreshold, expected.ProcessCPUThreshold) << c.Name;
    EXPECT_EQ(s.SystemCPUThreshold, expected.SystemCPUThreshold) << c.Name;
    EXPECT_EQ(s.ProfilerAffinity, expected.ProfilerAffinity) << c.Name;
    EXPECT_EQ(s.TargetAffinity, expected.TargetAffinity) << c.Name;
  }
}

TEST(ProfileOptions, AttachNamesARunningProgramWithTheOptionsThatSuitOne) {
  TProfileRequest r = ParseProfileArguments({"--pid", "1234", "--frequency", "200", "--duration", "30", "--monte-carlo",
                                             "--ignore-idle", "--system-cpu", "40", "--start", "command"});
  // --pid fills AttachProcessId and leaves FileName empty, since no executable is started.
  EXPECT_EQ(r.Session.AttachProcessId, 1234u);
  EXPECT_TRUE(r.Attaching());
  EXPECT_EQ(r.Session.FileName, "");
  EXPECT_EQ(r.Session.Frequency, 200);
  EXPECT_EQ(r.Session.SampleDuration, 30);
  EXPECT_TRUE(r.Session.MonteCarlo && r.Session.IgnoreIdle && r.Session.StartPaused);
  EXPECT_EQ(r.Session.SystemCPUThreshold, 40);

  // r is reassigned so the name form can be checked with a fresh request.
  r = ParseProfileArguments({"--attach", "Server.exe", "--delay", "5"});
  EXPECT_EQ(r.AttachName, "Server.exe");
  EXPECT_EQ(r.Session.AttachProcessId, 0u) << "the command looks the name up";
  EXPECT_TRUE(r.Attaching());
  EXPECT_EQ(r.Session.StartDelay, 5);
  // A plain target is a launch, not an attach.
  EXPECT_FALSE(ParseProfileArguments({"t.exe"}).Attaching());

  // What would start or change the program is a wrong use, with a message that says why.
  struct Case {
    std::vector<std::string> Args;
    const char* Message;
  };
  TempDir dir;
  WriteFile(dir.Path("demo.kpj"), kProject);
  // Each message is matched as a substring of the usage error's text, so the text may carry more
  // around it.
  for (const Case& c : std::vector<Case>{
           {{"--pid", "12", "--attach", "a.exe"}, "give one of them"},
           {{"--pid", "12", "t.exe"}, "no TARGET or target arguments may follow them (\"t.exe\")"},
           {{"--attach", "a.exe", "arg"}, "no TARGET"},
           {{"--pid", "12", "--project", dir.Path("demo.kpj")}, "--project starts the project's executable"},
           {{"--pid", "12", "--duration", "5", "--terminate"}, "--terminate would end the program"},
           {{"--attach", "a.exe", "--target-affinity", "2"}, "--target-affinity would change the running program"},
           {{"--pid", "0"}, "--pid must be a process id, not \"0\""},
           {{"--pid", "twelve"}, "--pid must be a process id"},
           {{"--pid", "12", "--start", "command", "--delay", "2"}, "--delay cannot be combined with --start command"},
       }) {
    // ADD_FAILURE reports a case that parses without throwing. The catch then checks that the
    // error names its reason.
    try {
      ParseProfileArguments(c.Args);
      ADD_FAILURE() << c.Message;
    } catch (const EUsageError& e) {
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
    }
  }
}

TEST(ProfileOptions, ProjectFilesThatCannotBeUsed) {
  TempDir dir;
  // Missing: the program's message, a failure rather than a wrong use.
  TCliRun run = RunCli({"profile", "--project", dir.Path("missing.kpj")});
  // A missing file gives exit code 1, a failure. A usage error gives 2, as the last test shows
  // with --frequency 0.
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("missing.kpj: Couldn't load file!"), std::string::npos) << run.Err;
  // Damaged beyond the reader's bounds: the reader's message.
  WriteFile(dir.Path("huge.kpj"), "[TMainForm]\r\n" + std::string(200001, '\n'));
  // 200001 newlines after the header put the file just past the reader's 200000-line bound.
  run = RunCli({"profile", "--project", dir.Path("huge.kpj")});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("more than the 200000 lines a project file may have"), std::string::npos) << run.Err;
  // A project without an executable needs a target; the start mode's rules still hold.
  WriteFile(dir.Path("empty.kpj"), "[TMainForm]\r\nSESamplingFrequency_Value=100\r\n");
  // This project names no executable, so without a target there is nothing to run, which is a
  // usage error.
  EXPECT_THROW(ParseProfileArguments({"--project", dir.Path("empty.kpj")}), EUsageError);
  // With a target supplied, the project's frequency of 100 is still applied.
  EXPECT_EQ(ParseProfileArguments({"--project", dir.Path("empty.kpj"), "t.exe"}).Session.Frequency, 100);
  WriteFile(dir.Path("demo.kpj"), kProject);
  // Even though the project already starts on command, --start command combined with --delay on
  // the command line is still refused.
  EXPECT_THROW(ParseProfileArguments({"--project", dir.Path("demo.kpj"), "--start", "command", "--delay", "2"}),
               EUsageError);
  // Command-line values are range-checked after a project is loaded, so a frequency of 5 is
  // refused here too.
  EXPECT_THROW(ParseProfileArguments({"--project", dir.Path("demo.kpj"), "--frequency", "5"}), EUsageError);
}

// Arguments with a blank, and empty ones, are wrapped in quotes. An inner quote is escaped with a
// backslash. Backslashes are doubled only when a quote follows them.
TEST(ProfileOptions, ArgumentsAreQuotedAsTheSystemParsesThem) {
  EXPECT_EQ(QuoteArguments({}), "");
  EXPECT_EQ(QuoteArguments({"plain", "", "two words"}), "plain \"\" \"two words\"");
  EXPECT_EQ(QuoteArguments({"say \"hi\""}), "\"say \\\"hi\\\"\"");
  // The trailing backslash is doubled so that it does not escape the closing quote.
  EXPECT_EQ(QuoteArguments({"C:\\dir with blank\\"}), "\"C:\\dir with blank\\\\\"");
  // Two backslashes before a quote become five: the two doubled to four, plus one escaping the
  // quote.
  EXPECT_EQ(QuoteArguments({"a\\\\\"b"}), "\"a\\\\\\\\\\\"b\"");
  // Without a blank or a quote, the path is passed on as is, with single backslashes.
  EXPECT_EQ(QuoteArguments({"C:\\no\\blank"}), "C:\\no\\blank");
}

#ifdef _WIN32
// Feeds the quoted line to the Windows parser and expects the original arguments back, including a
// tab and a UNC path.
TEST(ProfileOptions, QuotedArgumentsRoundTripThroughTheSystemParser) {
  const std::vector<std::string> arguments = {
      "plain", "", "two words", "say \"hi\"", "C:\\dir with blank\\", "a\\\\\"b", "tab\there", "\\\\server\\share"};
  const std::wstring line = Widen("prog.exe " + QuoteArguments(arguments));
  int count = 0;
  // CommandLineToArgvW allocates the array that LocalFree releases below. Entry 0 is "prog.exe",
  // so the loop starts at 1.
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  std::vector<std::string> back;
  for (int i = 1; i < count; ++i) back.push_back(Narrow(parsed[i]));
  LocalFree(parsed);
  EXPECT_EQ(back, arguments);
}
#endif

TEST(ProfileOptions, SilentResultsNameSamplesAndProgressDisplay) {
  TDateTimeParts parts;
  parts.year = 2009;
  parts.month = 3;
  parts.day = 3;
  parts.hour = 14;
  parts.minute = 5;
  parts.second = 9;
  // The stamp is appended to the full executable path as year.month.day_hour.minute.second with
  // two-digit fields, followed by ".krs".
  EXPECT_EQ(SilentResultsFileName("C:\\Apps\\Demo.exe", EncodeDateTime(parts)),
            "C:\\Apps\\Demo.exe_2009.03.03_14.05.09.krs");

  // When the first argument is true, no percentage is shown, whatever the fraction.
  EXPECT_EQ(ProgressDisplayText(true, 0.4f), "Profiling...");
  // Waiting for the start, under way, and the last tick past the duration.
  EXPECT_EQ(ProgressDisplayText(false, -2.5f), "Profiling... 0.0%");
  EXPECT_EQ(ProgressDisplayText(false, 0.25f), "Profiling... 25.0%");
  EXPECT_EQ(ProgressDisplayText(false, 1.01f), "Profiling... 100.0%");
  // Counts below 1000 are shown whole. From 1000 they are shown in thousands with one decimal and
  // the given separator. From 1000000 they are shown in millions. So 999999 shows as 1000.0k, not
  // 1.0M.
  EXPECT_EQ(SamplesDisplayText(0, "."), "0 samples");
  EXPECT_EQ(SamplesDisplayText(999, "."), "999 samples");
  EXPECT_EQ(SamplesDisplayText(1000, "."), "1.0k samples");
  EXPECT_EQ(SamplesDisplayText(1500, ","), "1,5k samples");
  EXPECT_EQ(SamplesDisplayText(999999, "."), "1000.0k samples");
  EXPECT_EQ(SamplesDisplayText(1000000, "."), "1.0M samples");
  EXPECT_EQ(SamplesDisplayText(2345678, ","), "2,3M samples");
}

#ifndef _WIN32
// On a build without Windows, a valid use still fails with exit code 1. A bad option gives 2, so
// usage is checked before the platform refusal.
TEST(ProfileOptions, TheHostBuildSaysProfilingNeedsWindowsAndStillChecksTheUse) {
  const TCliRun run = RunCli({"profile", "demo.exe"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("needs the windows build"), std::string::npos) << run.Err;
  EXPECT_EQ(RunCli({"profile", "--frequency", "0", "demo.exe"}).Code, 2);
}
#endif

}  // namespace
}  // namespace quarvel
