#include "engine/results_diff.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "debuginfo/readable_names.h"

namespace quarvel {
namespace {

struct TRecord {
  std::string Module;
  std::string Unit;
  std::string Proc;
  int32_t Line;
  int32_t Hits;
};

std::unique_ptr<TProfilingData> Results(const std::vector<TRecord>& records, int32_t total) {
  auto results = std::make_unique<TProfilingData>();
  for (const TRecord& r : records) {
    auto info = std::make_unique<TProfilingInfo>();
    info->Location = {r.Module, r.Unit, r.Proc, r.Unit + ".pas", r.Line};
    info->HitCount = r.Hits;
    results->ProfilingInfo.Add(info.release());
  }
  results->TotalProfilingSamples = total;
  return results;
}

// The rows in order, each as "Unit.Procedure" (or the coarser name of the depth).
std::vector<std::string> Names(const TResultsDiff& diff) {
  std::vector<std::string> names;
  for (const TDiffRow& r : diff.Rows) {
    std::string name = r.Module;
    if (!r.Unit.empty()) name = r.Unit;
    if (!r.Procedure.empty()) name += "." + r.Procedure;
    if (r.Line >= 0) name += ":" + std::to_string(r.Line);
    names.push_back(name);
  }
  return names;
}

TEST(ResultsDiff, SharesChangesAndMarksSortedByIncrease) {
  // The new run is twice as long: Run's count grows from 50 to 120 but its share only from 50 % to
  // 60 %; Idle's count grows too (30 to 40) while its share falls.
  auto base = Results(
      {{"demo.exe", "Main", "Run", 10, 50}, {"demo.exe", "Main", "Idle", 20, 30}, {"demo.exe", "Main", "Old", 30, 20}},
      100);
  auto now = Results({{"demo.exe", "Main", "Run", 10, 100},
                      {"demo.exe", "Main", "Run", 11, 20},
                      {"demo.exe", "Main", "Idle", 20, 40},
                      {"demo.exe", "Main", "Fresh", 40, 40}},
                     200);
  const TResultsDiff diff = DiffResults(*base, *now, {});
  EXPECT_EQ(diff.BaseTotal, 100);
  EXPECT_EQ(diff.NewTotal, 200);
  struct Expected {
    const char* Proc;
    int64_t BaseSamples, NewSamples;
    double BaseShare, NewShare, Change;
    TDiffPresence Presence;
  } expected[] = {
      {"Fresh", 0, 40, 0, 20, 20, TDiffPresence::New},
      {"Run", 50, 120, 50, 60, 10, TDiffPresence::Both},
      {"Idle", 30, 40, 30, 20, -10, TDiffPresence::Both},
      {"Old", 20, 0, 20, 0, -20, TDiffPresence::Gone},
  };
  ASSERT_EQ(diff.Rows.size(), std::size(expected));
  for (size_t i = 0; i < diff.Rows.size(); ++i) {
    const TDiffRow& r = diff.Rows[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.Proc);
    EXPECT_EQ(r.Procedure, e.Proc);
    EXPECT_EQ(r.Module, "demo.exe");
    EXPECT_EQ(r.Unit, "Main");
    EXPECT_EQ(r.Line, -1);
    EXPECT_EQ(r.BaseSamples, e.BaseSamples);
    EXPECT_EQ(r.NewSamples, e.NewSamples);
    EXPECT_DOUBLE_EQ(r.BaseShare, e.BaseShare);
    EXPECT_DOUBLE_EQ(r.NewShare, e.NewShare);
    EXPECT_DOUBLE_EQ(r.Change, e.Change);
    EXPECT_EQ(r.Presence, e.Presence);
    EXPECT_FALSE(r.UnderNoiseFloor);
  }
}

TEST(ResultsDiff, NoiseFloorRowsComeLastAndNeverCountAsGrown) {
  // Blip went from nothing to 4 of 10 samples (+40 points) but is under the floor; Steady has 5
  // samples in the base, exactly the floor, so its fall counts; Edge reaches 5 only in the new run.
  auto base =
      Results({{"a.exe", "U", "Steady", 1, 5}, {"a.exe", "U", "Rare", 2, 4}, {"a.exe", "U", "Work", 3, 91}}, 100);
  auto now = Results({{"a.exe", "U", "Blip", 4, 4},
                      {"a.exe", "U", "Rare", 2, 1},
                      {"a.exe", "U", "Edge", 5, 5},
                      {"a.exe", "U", "Work", 3, 0}},  // a record without samples is no presence
                     10);
  const TResultsDiff diff = DiffResults(*base, *now, {});
  EXPECT_EQ(Names(diff), (std::vector<std::string>{"U.Edge", "U.Steady", "U.Work", "U.Blip", "U.Rare"}));
  const std::vector<bool> floor = {false, false, false, true, true};
  for (size_t i = 0; i < diff.Rows.size(); ++i) EXPECT_EQ(diff.Rows[i].UnderNoiseFloor, floor[i]) << i;
  EXPECT_EQ(diff.Rows[2].Presence, TDiffPresence::Gone);
  EXPECT_DOUBLE_EQ(diff.Rows[3].Change, 40.0);

  // Edge grew by 50 points, Blip by 40 but under the floor: only Edge is a regression, at any limit
  // below its growth.
  struct Case {
    double Points;
    std::vector<std::string> Grown;
  } cases[] = {{0, {"Edge"}}, {39.5, {"Edge"}}, {49.99, {"Edge"}}, {50, {}}, {100, {}}};
  for (const Case& c : cases) {
    std::vector<std::string> grown;
    for (const TDiffRow* r : RowsGrownAbove(diff, c.Points)) grown.push_back(r->Procedure);
    EXPECT_EQ(grown, c.Grown) << c.Points;
  }
}

TEST(ResultsDiff, ModulesMatchWithoutCaseUnitsAndProceduresExactly) {
  auto base = Results({{"KERNEL32.DLL", "???", "???", 0, 10},
                       {"demo.exe", "Main", "Run", 1, 10},
                       {"demo.exe", "main", "Run", 1, 10},
                       {"demo.exe", "Main", "run", 1, 10}},
                      40);
  auto now = Results({{"kernel32.dll", "???", "???", 0, 10},
                      {"Demo.EXE", "Main", "Run", 1, 10},
                      {"demo.exe", "main", "Run", 1, 10},
                      {"other.dll", "Main", "Run", 1, 10}},
                     40);
  TDiffOptions options;
  options.Depth = TResultsDepth::Modules;
  TResultsDiff diff = DiffResults(*base, *now, options);
  // The newer run's spelling; demo.exe held 30 and now 20 samples.
  EXPECT_EQ(Names(diff), (std::vector<std::string>{"other.dll", "kernel32.dll", "Demo.EXE"}));
  EXPECT_EQ(diff.Rows[1].Presence, TDiffPresence::Both);
  EXPECT_EQ(diff.Rows[2].BaseSamples, 30);

  options.Depth = TResultsDepth::Procedures;
  diff = DiffResults(*base, *now, options);
  ASSERT_EQ(diff.Rows.size(), 5u);
  // Main.Run of other.dll is another procedure than Main.Run of demo.exe; main.Run and Main.run
  // are not Main.Run.
  EXPECT_EQ(diff.Rows[0].Module, "other.dll");
  EXPECT_EQ(diff.Rows[0].Presence, TDiffPresence::New);
  EXPECT_EQ(Names(diff).back(), "Main.run");
  EXPECT_EQ(diff.Rows.back().Presence, TDiffPresence::Gone);
  for (size_t i = 1; i + 1 < diff.Rows.size(); ++i) EXPECT_EQ(diff.Rows[i].Presence, TDiffPresence::Both) << i;
}

TEST(ResultsDiff, DepthsAndFilters) {
  auto base = Results({{"demo.exe", "Main", "Run", 10, 10},
                       {"demo.exe", "Main", "Run", 11, 10},
                       {"demo.exe", "System.SysUtils", "Format", 5, 10},
                       {"demo.exe", "System.SysUtils", "Format.Inner", 6, 10},
                       {"Lib.dll", "Main", "Run", 3, 10}},
                      50);
  auto now = Results({{"demo.exe", "Main", "Run", 10, 30},
                      {"demo.exe", "System.SysUtils", "Format", 5, 10},
                      {"lib.DLL", "Main", "Run", 3, 10}},
                     50);
  struct Case {
    TResultsDepth Depth;
    const char* Filter;
    std::vector<std::string> Rows;
  } cases[] = {
      {TResultsDepth::Modules, "", {"demo.exe", "lib.DLL"}},
      {TResultsDepth::Modules, "LIB.dll", {"lib.DLL"}},
      {TResultsDepth::Units, "", {"Main", "Main", "System.SysUtils"}},
      {TResultsDepth::Units, "lib.dll", {"Main"}},
      {TResultsDepth::Procedures, "", {"Main.Run", "System.SysUtils.Format", "Main.Run", "System.SysUtils.Format.Inner"}},
      {TResultsDepth::Procedures, "System.SysUtils", {"System.SysUtils.Format", "System.SysUtils.Format.Inner"}},
      {TResultsDepth::Procedures, "main", {}},
      {TResultsDepth::Lines, "Main.Run", {"Main.Run:10", "Main.Run:3", "Main.Run:11"}},
      // A dotted unit, and a procedure with a dot of its own: the filter is the unit, or the unit,
      // a dot and the whole procedure.
      {TResultsDepth::Lines, "System.SysUtils", {"System.SysUtils.Format:5", "System.SysUtils.Format.Inner:6"}},
      {TResultsDepth::Lines, "System.SysUtils.Format", {"System.SysUtils.Format:5"}},
      {TResultsDepth::Lines, "System", {}},
  };
  for (const Case& c : cases) {
    TDiffOptions options;
    options.Depth = c.Depth;
    options.Filter = c.Filter;
    const TResultsDiff diff = DiffResults(*base, *now, options);
    EXPECT_EQ(Names(diff), c.Rows) << static_cast<int>(c.Depth) << " " << c.Filter;
    // Shares stay shares of all samples, whatever the filter leaves.
    EXPECT_EQ(diff.BaseTotal, 50);
  }
}

TEST(ResultsDiff, TotalsTiesAndShownNames) {
  // Without a total, the records' samples are the denominator. Equal changes: more samples in the
  // new run first, then by name, whatever the order of the records.
  auto base = Results({}, 0);
  auto now = Results({{"a.exe", "U", "B", 1, 5}, {"a.exe", "U", "A", 1, 5}, {"a.exe", "U", "C", 1, 10}}, 0);
  TResultsDiff diff = DiffResults(*base, *now, {});
  EXPECT_EQ(diff.BaseTotal, 0);
  EXPECT_EQ(diff.NewTotal, 20);
  EXPECT_EQ(Names(diff), (std::vector<std::string>{"U.C", "U.A", "U.B"}));
  EXPECT_DOUBLE_EQ(diff.Rows[1].NewShare, 25.0);
  EXPECT_DOUBLE_EQ(diff.Rows[1].BaseShare, 0.0);

  // Procedure names are shown readable unless raw names are asked for; matching is on the stored name.
  const std::string mangled = "@Unit1@TForm1@Button1Click$qqrp14System@TObject";
  ASSERT_NE(ReadableProcedureName(mangled), mangled);
  base = Results({{"a.exe", "Unit1", mangled, 1, 5}}, 5);
  now = Results({{"a.exe", "Unit1", mangled, 1, 5}}, 5);
  for (bool raw : {false, true}) {
    TDiffOptions options;
    options.RawNames = raw;
    diff = DiffResults(*base, *now, options);
    ASSERT_EQ(diff.Rows.size(), 1u);
    EXPECT_EQ(diff.Rows[0].Procedure, mangled);
    EXPECT_EQ(diff.Rows[0].ShownProcedure, raw ? mangled : ReadableProcedureName(mangled));
    EXPECT_EQ(diff.Rows[0].Presence, TDiffPresence::Both);
  }
}

}  // namespace
}  // namespace quarvel
