#include "app/profile_options.h"

#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/cli_run.h"
#include "base/datetime.h"
#include "engine/profiler.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "base/strings.h"
#endif

namespace quarvel {
namespace {

TEST(ProfileOptions, SettingsComeFromTheOptionsBeforeTheTarget) {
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
  EXPECT_EQ(r.TargetArguments, (std::vector<std::string>{"--frequency", "5", "a b"}));
  EXPECT_EQ(session.Parameters, "--frequency 5 \"a b\"");
  EXPECT_EQ(session.Frequency, 300);
  EXPECT_EQ(session.StartDelay, 5);
  EXPECT_FALSE(session.StartPaused);
  EXPECT_EQ(session.SampleDuration, 10);
  EXPECT_TRUE(session.AutoTerminate && session.MonteCarlo && session.IgnoreIdle && session.IgnoreSystemCallers &&
              r.Quiet);
  EXPECT_EQ(session.ProfilerAffinity, 3u);
  EXPECT_EQ(session.TargetAffinity, 4u);
  EXPECT_EQ(session.ProcessCPUThreshold, 20);
  EXPECT_EQ(session.SystemCPUThreshold, 50);
  EXPECT_EQ(r.Output, "out.krs");
  EXPECT_EQ(r.ReportArguments, (std::vector<std::string>{"--top", "7"}));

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
    std::vector<std::string> args = c.Options;
    args.push_back("t.exe");
    const TProfileRequest r = ParseProfileArguments(args);
    EXPECT_EQ(r.Session.StartDelay, c.Delay) << args[0];
    EXPECT_EQ(r.Session.StartPaused, c.OnCommand) << args[0];
    TProfiler p;
    p.ApplySettings(r.Session);
    EXPECT_EQ(p.Paused(), c.OnCommand) << "on command starts paused";
  }
}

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
                                                                {"--bogus", "t.exe"},
                                                                {"--duration"}}) {
    EXPECT_THROW(ParseProfileArguments(args), EUsageError) << (args.empty() ? "" : args[0]);
  }
}

TEST(ProfileOptions, ArgumentsAreQuotedAsTheSystemParsesThem) {
  EXPECT_EQ(QuoteArguments({}), "");
  EXPECT_EQ(QuoteArguments({"plain", "", "two words"}), "plain \"\" \"two words\"");
  EXPECT_EQ(QuoteArguments({"say \"hi\""}), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(QuoteArguments({"C:\\dir with blank\\"}), "\"C:\\dir with blank\\\\\"");
  EXPECT_EQ(QuoteArguments({"a\\\\\"b"}), "\"a\\\\\\\\\\\"b\"");
  EXPECT_EQ(QuoteArguments({"C:\\no\\blank"}), "C:\\no\\blank");
}

#ifdef _WIN32
TEST(ProfileOptions, QuotedArgumentsRoundTripThroughTheSystemParser) {
  const std::vector<std::string> arguments = {
      "plain", "", "two words", "say \"hi\"", "C:\\dir with blank\\", "a\\\\\"b", "tab\there", "\\\\server\\share"};
  const std::wstring line = Widen("prog.exe " + QuoteArguments(arguments));
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  std::vector<std::string> back;
  for (int i = 1; i < count; ++i) back.push_back(Narrow(parsed[i]));
  LocalFree(parsed);
  EXPECT_EQ(back, arguments);
}
#endif

TEST(ProfileOptions, SilentResultsNameAndSamplesDisplay) {
  TDateTimeParts parts;
  parts.year = 2009;
  parts.month = 3;
  parts.day = 3;
  parts.hour = 14;
  parts.minute = 5;
  parts.second = 9;
  EXPECT_EQ(SilentResultsFileName("C:\\Apps\\Demo.exe", EncodeDateTime(parts)),
            "C:\\Apps\\Demo.exe_2009.03.03_14.05.09.krs");

  EXPECT_EQ(SamplesDisplayText(0, "."), "0 samples");
  EXPECT_EQ(SamplesDisplayText(999, "."), "999 samples");
  EXPECT_EQ(SamplesDisplayText(1000, "."), "1.0k samples");
  EXPECT_EQ(SamplesDisplayText(1500, ","), "1,5k samples");
  EXPECT_EQ(SamplesDisplayText(999999, "."), "1000.0k samples");
  EXPECT_EQ(SamplesDisplayText(1000000, "."), "1.0M samples");
  EXPECT_EQ(SamplesDisplayText(2345678, ","), "2,3M samples");
}

#ifndef _WIN32
TEST(ProfileOptions, TheHostBuildSaysProfilingNeedsWindowsAndStillChecksTheUse) {
  const TCliRun run = RunCli({"profile", "demo.exe"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("needs the windows build"), std::string::npos) << run.Err;
  EXPECT_EQ(RunCli({"profile", "--frequency", "0", "demo.exe"}).Code, 2);
}
#endif

}  // namespace
}  // namespace quarvel
