/*
 * Exercises QueryResults and QueryCallers, which build the results page's rows from a run's
 * call-stack tree when it has one and from the flat sample records otherwise. It also covers
 * TUserCode and its helpers, which decide which units count as the user's own code for the Mine
 * scope. FillStacks fills one fixed two-thread tree and its address table. The stack tests query a
 * fresh profiler filled with it and compare rows rendered by Shown as name self/total. Results
 * loaded from kTwoRecords carry no stacks, so they take the record path and report FromStacks
 * false.
 */
#include "engine/results_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/profiler.h"
#include "results_stream_example.h"

namespace quarvel {
namespace {

constexpr uint64_t kWait = 0x7FF800001000ull, kDelay = 0x7FF800001100ull, kSleep = 0x7FF800002000ull;

// Two threads of a small program:
//   main thread: Main.Start -> Main.Run (3 samples at line 12, 1 at line 13);
//                Main.Start -> Main.Run -> Classes.TList.Sort -> ntdll!NtWait (4);
//                Main.Start -> Main.Start, recursing (1);
//   worker:      Work.Loop -> ntdll!NtDelay (2); kernel32!Sleep alone (1).
void FillStacks(TProfilingData& p) {
  TCallStacks& s = p.CallStacks;
  // Queries pick a thread by its position in this list: Thread 1 selects the worker and its 3
  // samples.
  s.Threads = {{10, "Main thread", 0}, {11, "Worker", 0}};
  // Each stack lists its frames innermost first, the sampled address followed by its callers out
  // to the entry frame. Then come the thread's index and the number of samples taken at that
  // stack.
  s.Tree.Add(std::vector<uint64_t>{0x401010, 0x402000}, 0, 3);
  s.Tree.Add(std::vector<uint64_t>{0x401014, 0x402000}, 0, 1);
  s.Tree.Add(std::vector<uint64_t>{kWait, 0x405000, 0x401018, 0x402000}, 0, 4);
  s.Tree.Add(std::vector<uint64_t>{0x402004, 0x402000}, 0, 1);
  s.Tree.Add(std::vector<uint64_t>{kDelay, 0x403000}, 1, 2);
  // A stack of one frame with no caller, so under the Mine scope it has no user frame to fold
  // into.
  s.Tree.Add(std::vector<uint64_t>{kSleep}, 1, 1);
  s.Locations = {{0x401010, {"demo.exe", "Main", "Run", "Main.pas", 12}},
                 {0x401014, {"demo.exe", "Main", "Run", "Main.pas", 13}},
                 {0x401018, {"demo.exe", "Main", "Run", "Main.pas", 14}},
                 {0x402000, {"demo.exe", "Main", "Start", "Main.pas", 5}},
                 {0x402004, {"demo.exe", "Main", "Start", "Main.pas", 6}},
                 {0x403000, {"demo.exe", "Work", "Loop", "Work.pas", 40}},
                 {0x405000, {"demo.exe", "Classes", "TList.Sort", "Classes.pas", 900}},
                 {kWait, {"ntdll.dll", "???", "NtWait", "???", 0}},
                 {kDelay, {"ntdll.dll", "???", "NtDelay", "???", 0}},
                 {kSleep, {"KERNEL32.dll", "???", "Sleep", "???", 0}}};
  s.CountThreadSamples();
  // 3 + 1 + 4 + 1 samples of the main thread and 2 + 1 of the worker.
  p.TotalProfilingSamples = 12;
}

// "name self/total", with " (of which name n, ...)" where the row has folded frames.
std::vector<std::string> Shown(const TResultsAnswer& answer, TResultsDepth depth) {
  std::vector<std::string> out;
  for (const TResultsRow& r : answer.Rows) {
    // RowName takes the depth because a row's name depends on it; code outside every unit is named
    // module!name, as the expectations below show.
    std::string text = RowName(r, depth) + " " + std::to_string(r.Self) + "/" + std::to_string(r.Total);
    for (size_t i = 0; i < r.OfWhich.size(); ++i)
      text += (i ? ", " : " (of which ") + r.OfWhich[i].Procedure + " " + std::to_string(r.OfWhich[i].Samples);
    out.push_back(text + (r.OfWhich.empty() ? "" : ")"));
  }
  return out;
}

using TNames = std::vector<std::string>;

TEST(ResultsQuery, RowsForEachDepthScopeThreadAndFilter) {
  TProfiler p;
  FillStacks(p);
  TUserCode userCode;  // no sources looked for: every unit but the library's is the user's
  using D = TResultsDepth;
  struct TCase {
    const char* What;
    TResultsQuery Query;
    int64_t Samples;
    TNames Expected;
  };
  // Each query gives depth, filter text, thread, scope, whether totals are listed besides self
  // counts, and the filter a tree expansion sets. With totals off, rows without self samples drop
  // out, which is why Work.Loop is gone in the one-thread case. Rows run by total, and in these
  // cases a tie puts the larger self count first, as NtWait 4/4 before TList.Sort 0/4.
  const TCase cases[] = {
      {"procedures, totals: a recursion counts once",
       {D::Procedures, "", std::nullopt, TCodeScope::All, true, {}},
       12,
       {"Main.Start 1/9", "Main.Run 4/8", "ntdll.dll!NtWait 4/4", "Classes.TList.Sort 0/4", "ntdll.dll!NtDelay 2/2",
        "Work.Loop 0/2", "KERNEL32.dll!Sleep 1/1"}},
      {"modules, totals",
       {D::Modules, "", std::nullopt, TCodeScope::All, true, {}},
       12,
       {"demo.exe 5/11", "ntdll.dll 6/6", "KERNEL32.dll 1/1"}},
      {"units: code outside every unit by its module",
       {D::Units, "", std::nullopt, TCodeScope::All, true, {}},
       12,
       {"Main 5/9", "ntdll.dll!??? 6/6", "Classes 0/4", "Work 0/2", "KERNEL32.dll!??? 1/1"}},
      {"lines: each frame at its own line",
       {D::Lines, "Main.Run", std::nullopt, TCodeScope::All, true, {}},
       12,
       {"Main.Run:14 0/4", "Main.Run:12 3/3", "Main.Run:13 1/1"}},
      {"lines within one procedure, as a tree expands it",
       {D::Lines, "", std::nullopt, TCodeScope::All, true, TResultsFilter{D::Lines, "", "Main", "Run"}},
       12,
       {"Main.Run:14 0/4", "Main.Run:12 3/3", "Main.Run:13 1/1"}},
      {"one thread",
       {D::Procedures, "", 1u, TCodeScope::All, false, {}},
       3,
       {"ntdll.dll!NtDelay 2/2", "KERNEL32.dll!Sleep 1/1"}},
      {"my code: library and system frames fold into the innermost frame of the user's",
       {D::Procedures, "", std::nullopt, TCodeScope::Mine, true, {}},
       12,
       {"Main.Start 1/9", "Main.Run 8/8 (of which Classes.TList.Sort 4)",
        "Work.Loop 2/2 (of which ntdll.dll!NtDelay 2)", "(not my code) 1/1 (of which KERNEL32.dll!Sleep 1)"}},
      {"my code, self only, one thread",
       {D::Procedures, "", 1u, TCodeScope::Mine, false, {}},
       3,
       {"Work.Loop 2/2 (of which ntdll.dll!NtDelay 2)", "(not my code) 1/1 (of which KERNEL32.dll!Sleep 1)"}},
      {"my code at the units depth, filtered",
       {D::Units, "demo.exe", std::nullopt, TCodeScope::Mine, false, {}},
       12,
       {"Main 9/9 (of which Classes.TList.Sort 4)", "Work 2/2 (of which ntdll.dll!NtDelay 2)"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Under Mine the NtWait stack's 4 samples move into Main.Run, its innermost user frame, giving
    // 4 + 4 = 8 self. OfWhich names Classes.TList.Sort, the frame Main.Run called, not NtWait. The
    // lone Sleep frame has no user frame and lands in the not-my-code row.
    const TResultsAnswer answer = QueryResults(p, c.Query, userCode);
    EXPECT_TRUE(answer.FromStacks);
    // Samples is the denominator: 12 for all threads even when a filter leaves fewer rows, and 3
    // for the worker alone.
    EXPECT_EQ(answer.Samples, c.Samples);
    EXPECT_EQ(Shown(answer, c.Query.Depth), c.Expected);
  }

  // All threads, all code, self: the records answer, as every view listed them before stacks.
  TProfiler old;
  old.LoadFromString(kTwoRecords);
  // A default query over results without stacks returns the loaded records themselves as rows.
  const TResultsAnswer records = QueryResults(old, {});
  EXPECT_FALSE(records.FromStacks);
  ASSERT_EQ(records.Rows.size(), 2u);
  EXPECT_EQ(records.Rows[0].Location.Proc, "Run");
  EXPECT_EQ(records.Rows[0].Self, 3);
  EXPECT_EQ(records.Rows[0].Location.Line, 12);
  EXPECT_EQ(records.Samples, old.TotalProfilingSamples);

  // A tree's expansion: the lines within one procedure, as the records list them.
  TResultsQuery expansion;
  expansion.Depth = D::Lines;
  // Within selects one procedure's lines, as a tree node's expansion does; on records the rows
  // must match ListLines one for one and in the same order.
  expansion.Within = TResultsFilter{D::Lines, "", "Main", "Run"};
  TInfoList listed;
  old.ListLines(listed, "Main", "Run");
  ASSERT_FALSE(listed.empty());
  const TResultsAnswer lines = QueryResults(old, expansion);
  ASSERT_EQ(lines.Rows.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(lines.Rows[i].Location.Line, static_cast<const TPrfLineInfo&>(*listed[i].Info).Line);
    EXPECT_EQ(lines.Rows[i].Self, listed[i].Info->Samples);
  }
  // With a unit no record has, the expansion lists nothing.
  expansion.Within->Unit = "Other";
  EXPECT_TRUE(QueryResults(old, expansion).Rows.empty());
}

TEST(ResultsQuery, ResultsWithoutStacksCountTotalsAndScopeOverTheCallerAndTheProcedure) {
  TProfiler old;
  old.LoadFromString(kTwoRecords);
  const TResultsAnswer totals =
      QueryResults(old, {TResultsDepth::Procedures, "", std::nullopt, TCodeScope::All, true, {}});
  // Records keep only the sampled place and its direct callers, so totals reach two levels:
  // Main.Run's 3 samples also make Main.Start's total, giving Main.Start 0/3.
  EXPECT_TRUE(totals.TwoLevels);
  EXPECT_EQ(totals.Samples, 4);
  // The second record's name as the default query shows it; that record has no callers, so its
  // total equals its self count.
  const std::string second = RowName(QueryResults(old, {}).Rows[1], TResultsDepth::Procedures);
  EXPECT_EQ(Shown(totals, TResultsDepth::Procedures), (TNames{"Main.Run 3/3", "Main.Start 0/3", second + " 1/1"}));

  // The caller is the user's code and the sampled place is not: the place folds into its caller.
  TUserCode notMain;
  notMain.AddNotMine("Main");
  notMain.AddMine("Ma*t");  // not-mine wins over mine
  const TResultsAnswer mine =
      QueryResults(old, {TResultsDepth::Procedures, "", std::nullopt, TCodeScope::Mine, false, {}}, notMain);
  // With Main marked as not the user's, neither Main.Run nor its caller Main.Start is user code,
  // so every row is the not-my-code row.
  for (const TResultsRow& r : mine.Rows) EXPECT_EQ(RowName(r, TResultsDepth::Procedures), kNotMyCodeName);
}

TEST(ResultsQuery, CallersAreWhoCalledIntoTheSubjectAtAnyDepth) {
  TProfiler p;
  FillStacks(p);
  struct TCase {
    const char* What;
    std::string Unit, Proc;
    TCodeScope Scope;
    int64_t Subject, Unknown;
    TNames Expected;
  };
  // Subject is the subject's total, Unknown the part entered with no caller frame above it, and
  // each row a caller with the samples it called in. For NtWait under Mine the caller is the
  // nearest user frame, Main.Run. All 9 of Main.Start's samples enter at the outermost frame, so
  // all 9 are Unknown. For the unit Main, Main.Start calling Main.Run is a call within the unit
  // and is not listed.
  const TCase cases[] = {
      {"a procedure", "Main", "Run", TCodeScope::All, 8, 0, {"Main.Start 8/8"}},
      {"a system procedure", "???", "NtWait", TCodeScope::All, 4, 0, {"Classes.TList.Sort 4/4"}},
      {"a system procedure, my code", "???", "NtWait", TCodeScope::Mine, 4, 0, {"Main.Run 4/4"}},
      {"a recursion counts where it was entered", "Main", "Start", TCodeScope::All, 9, 9, {}},
      {"a unit: calls from within it are not its callers", "Main", "", TCodeScope::All, 9, 9, {}},
      {"nothing", "Main", "Nowhere", TCodeScope::All, 0, 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TResultsQuery query;
    query.Scope = c.Scope;
    const TCallersAnswer answer = QueryCallers(p, query, c.Unit, c.Proc);
    EXPECT_EQ(answer.Subject, c.Subject);
    EXPECT_EQ(answer.Unknown, c.Unknown);
    // Samples stays the total of all 12 samples, whatever the subject.
    EXPECT_EQ(answer.Samples, 12);
    TResultsAnswer rows;
    rows.Rows = answer.Rows;
    EXPECT_EQ(Shown(rows, TResultsDepth::Procedures), c.Expected);
  }
  TResultsQuery worker;
  worker.Thread = 1;
  // Main.Run runs only on the main thread, so the worker alone gives it no samples.
  EXPECT_EQ(QueryCallers(p, worker, "Main", "Run").Subject, 0);
}

TEST(UserCode, LibraryUnitsPatternsAndSources) {
  // Library units are known by the whole name in any letter case. A name that merely starts with
  // or ends in a library unit's letters, as Systems, VclHelpers or MyApp.Forms, is not one.
  for (const char* unit : {"System", "SysUtils", "classes", "Forms", "Vcl.Forms", "System.Generics.Collections",
                           "Winapi.Windows", "FMX.Controls", "Generics.Collections", "Data.DB"})
    EXPECT_TRUE(IsLibraryUnit(unit)) << unit;
  for (const char* unit : {"Unit1", "MainForm", "Systems", "VclHelpers", "MyApp.Forms"})
    EXPECT_FALSE(IsLibraryUnit(unit)) << unit;

  struct TMatch {
    const char* Pattern;
    const char* Name;
    bool Matches;
  };
  // Patterns ignore case; * matches any run of characters, the empty run included, and ? exactly
  // one, which is why *Form? needs a character after MainForm.
  for (const TMatch& m :
       {TMatch{"Unit1", "unit1", true}, TMatch{"My*", "MyApp.Data", true}, TMatch{"*Form?", "MainForm1", true},
        TMatch{"*Form?", "MainForm", false}, TMatch{"a*b*c", "aXbYbZc", true}, TMatch{"a*b*c", "aXbYcZ", false},
        TMatch{"*", "", true}, TMatch{"?", "", false}})
    EXPECT_EQ(UnitPatternMatches(m.Pattern, m.Name), m.Matches) << m.Pattern << " " << m.Name;

  TUserCode code;
  EXPECT_TRUE(code.IsMineUnit("Unit1"));
  EXPECT_FALSE(code.IsMineUnit("Classes"));
  EXPECT_FALSE(code.IsMineUnit("???"));
  EXPECT_FALSE(code.IsMineUnit(""));
  code.SetUnitsWithSource({});  // none found: still every unit but the library's
  EXPECT_TRUE(code.IsMineUnit("Unit1"));
  // Once some sources are known, only units with a found source count, unless a pattern adds them.
  code.SetUnitsWithSource({"Unit1"});
  EXPECT_TRUE(code.IsMineUnit("Unit1"));
  EXPECT_FALSE(code.IsMineUnit("ThirdParty"));
  code.AddMine("Third*");
  // A mine pattern brings in even a library unit.
  code.AddMine("Classes");
  EXPECT_TRUE(code.IsMineUnit("ThirdParty"));
  EXPECT_TRUE(code.IsMineUnit("Classes"));
  // A not-mine pattern wins over both a found source and a mine pattern; unit? matches Unit1
  // regardless of case.
  code.AddNotMine("unit?");
  EXPECT_FALSE(code.IsMineUnit("Unit1"));

  // Patterns as a project keeps them.
  TUserCode project;
  project.SetUnitsWithSource({"Unit1"});
  // Pieces are separated by ; and the spaces around them are trimmed, and a leading - makes a
  // not-mine pattern. The empty pieces change none of the checks below. SharedVendorGrid matches
  // both Shared* and -SharedVendor*, and the not-mine side wins.
  project.AddPatterns(" Shared* ; -SharedVendor* ;;-; Classes");
  EXPECT_TRUE(project.IsMineUnit("SharedMath"));
  EXPECT_FALSE(project.IsMineUnit("SharedVendorGrid"));
  EXPECT_TRUE(project.IsMineUnit("Classes"));
  EXPECT_TRUE(project.IsMineUnit("Unit1"));
  EXPECT_FALSE(project.IsMineUnit("Other"));
}

// The units looked for, by what name, among a run's procedures and its stacks' frames: once each,
// never the library's or code outside every unit.
TEST(UserCode, UnitsWithSourceLooksForEachUnitsSourceOnce) {
  TProfiler p;
  FillStacks(p);
  auto info = std::make_unique<TProfilingInfo>();
  info->Location = {"demo.exe", "Extra", "Go", "???", 3};  // no source recorded: looked for as Extra.pas
  p.ProfilingInfo.Add(info.release());
  std::vector<std::string> asked;
  // The callback is asked whether a source file exists, once per unit. The name asked is the
  // record's own source name, or else the unit name plus .pas. Work.pas is reported missing, so
  // Work is left out of the answer.
  const std::set<std::string> found = UnitsWithSource(p, [&](const std::string& source) {
    asked.push_back(source);
    return source != "Work.pas";
  });
  // Sorted so the comparison does not depend on the order of the asks.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (TNames{"Extra.pas", "Main.pas", "Work.pas"}));
  EXPECT_EQ(found, (std::set<std::string>{"Extra", "Main"}));
}

}  // namespace
}  // namespace quarvel
