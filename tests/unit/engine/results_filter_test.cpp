/*
 * Checks how ReadResultsFilter turns a typed filter text into module, unit and procedure parts for
 * a given depth, and how those parts then drive the results' list queries and
 * TResultsFilter::Passes. Both tests build the same namespaced results with NamespacedResults. In
 * those results unit names nest inside one another, so a dotted text can only be split by looking
 * at which units the results actually hold.
 */
#include <gtest/gtest.h>

#include "engine/profiling_data.h"
#include "engine/results_filter.h"

namespace quarvel {
namespace {

// Results of a Delphi XE2+ program: namespaced units, one of which is the prefix of another, and
// methods whose names hold a dot of their own.
std::unique_ptr<TProfilingData> NamespacedResults() {
  auto results = std::make_unique<TProfilingData>();
  const auto add = [&results](const char* module, const char* unit, const char* proc, int32_t line, int32_t hits) {
    auto r = std::make_unique<TProfilingInfo>();
    r->Location = {module, unit, proc, "x.pas", line};
    r->HitCount = hits;
    results->ProfilingInfo.Add(r.release());
  };
  // Vcl.Forms.TApplication.Run reads either as unit Vcl.Forms with procedure TApplication.Run or
  // as unit Vcl with procedure Forms.TApplication.Run; both exist here, so the reading chosen is
  // observable.
  add("Demo.exe", "Vcl.Forms", "TApplication.Run", 10, 7);
  add("Demo.exe", "Vcl.Forms", "TApplication.Run", 11, 2);
  add("Demo.exe", "Vcl.Forms", "TApplication.Idle", 20, 3);
  add("Demo.exe", "Vcl", "Forms.TApplication.Run", 5, 1);  // a unit "Vcl" with a look-alike procedure
  add("Demo.exe", "Vcl.Forms.Extra", "Run", 1, 4);
  // One module under two spellings; the queries below expect a single module of 5 + 1 = 6 samples
  // named KERNEL32.dll.
  add("KERNEL32.dll", "???", "???", 0, 5);
  add("kernel32.dll", "???", "???", 0, 1);
  // The sum of the seven hit counts: 7 + 2 + 3 + 1 + 4 + 5 + 1 = 23.
  results->TotalProfilingSamples = 23;
  return results;
}

TEST(ResultsFilter, DottedTextsReadWithTheLongestUnitNameOfTheResults) {
  const auto results = NamespacedResults();
  struct Case {
    TResultsDepth Depth;
    const char* Text;
    const char *Module, *Unit, *Proc;
  } cases[] = {
      {TResultsDepth::Lines, "Vcl.Forms.TApplication.Run", "", "Vcl.Forms", "TApplication.Run"},
      {TResultsDepth::Lines, "Vcl.Forms", "", "Vcl.Forms", ""},
      {TResultsDepth::Lines, "Vcl.Forms.Extra.Run", "", "Vcl.Forms.Extra", "Run"},
      {TResultsDepth::Lines, "Vcl.Forms.Extra", "", "Vcl.Forms.Extra", ""},
      {TResultsDepth::Lines, "Vcl.Other", "", "Vcl", "Other"},
      {TResultsDepth::Lines, "Nowhere.Proc", "", "Nowhere.Proc", ""},  // no such unit: passes nothing
      {TResultsDepth::Lines, "", "", "", ""},
      {TResultsDepth::Procedures, "Vcl.Forms", "", "Vcl.Forms", ""},
      {TResultsDepth::Units, "kernel32.DLL", "kernel32.DLL", "", ""},
      {TResultsDepth::Modules, "Demo.exe", "Demo.exe", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // At the Lines and Procedures depths the unit is the longest unit of the results that equals
    // the text or starts it before a dot, and the rest is the procedure; a text starting with no
    // unit becomes the unit whole. At the Units and Modules depths the text becomes the module
    // exactly as typed.
    const TResultsFilter f = ReadResultsFilter(c.Depth, c.Text, *results);
    EXPECT_EQ(f.Module, c.Module);
    EXPECT_EQ(f.Unit, c.Unit);
    EXPECT_EQ(f.Proc, c.Proc);
  }
}

TEST(ResultsFilter, QueriesListWhatTheFilterPasses) {
  const auto results = NamespacedResults();
  // Reads the text at the Lines depth and lists the line records its unit and procedure select,
  // each shown as Unit.Proc:Line.
  const auto lines = [&results](const char* text) {
    const TResultsFilter f = ReadResultsFilter(TResultsDepth::Lines, text, *results);
    TInfoList list;
    results->ListLines(list, f.Unit, f.Proc);
    std::vector<std::string> names;
    for (const TInfoEntry& e : list) {
      const auto& line = static_cast<const TPrfLineInfo&>(*e.Info);
      names.push_back(line.UnitName + "." + line.ProcName + ":" + std::to_string(line.Line));
    }
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lines("Vcl.Forms.TApplication.Run"), (V{"Vcl.Forms.TApplication.Run:10", "Vcl.Forms.TApplication.Run:11"}));
  EXPECT_EQ(lines("Vcl.Forms.TApplication.Idle"), (V{"Vcl.Forms.TApplication.Idle:20"}));
  // Read as unit Vcl.Forms and procedure TApplication, which is only the start of two procedure
  // names; procedures match whole, so nothing is listed.
  EXPECT_EQ(lines("Vcl.Forms.TApplication"), V{});
  EXPECT_EQ(lines("Nowhere.Proc"), V{});

  // Modules are one however the loader spelt them, at every depth.
  TInfoList modules;
  // The two kernel32 spellings fold into one entry that keeps the first spelling and adds 5 and 1
  // samples.
  results->ListModules(modules);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[1].Info->Name, "KERNEL32.dll");
  EXPECT_EQ(modules[1].Info->Samples, 6);
  TInfoList units;
  // The filter keeps the module in yet another case and still finds all 6 samples, so module
  // matching ignores case.
  results->ListUnits(units, ReadResultsFilter(TResultsDepth::Units, "Kernel32.dll", *results).Module);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].Info->Samples, 6);

  TAddrLocationInfo location{"demo.EXE", "Vcl.Forms", "TApplication.Run", "", 3};
  EXPECT_TRUE(ReadResultsFilter(TResultsDepth::Lines, "Vcl.Forms.TApplication.Run", *results).Passes(location));
  EXPECT_FALSE(ReadResultsFilter(TResultsDepth::Lines, "Vcl.Forms.TApplication.Idle", *results).Passes(location));
  EXPECT_TRUE(ReadResultsFilter(TResultsDepth::Units, "Demo.exe", *results).Passes(location));
}

}  // namespace
}  // namespace quarvel
