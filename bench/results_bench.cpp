// Results benchmark: aggregation of an hour of samples against one sort of the same addresses,
// saving and loading a large results file, and every query over it; the call trees, the flame
// graph's layout and the inclusive report of a results file of 100,000 call stacks against loading
// it. Prints its figures; run by hand (build/host/bench/results_bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "engine/call_tree.h"
#include "engine/flame_graph.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "engine/results_query.h"
#include "stacked_results.h"

using namespace quarvel;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A locator of constant cost: the location is made from the address alone, 20 addresses to a
// line, 10 lines to a procedure, 50 procedures to a unit.
class TSyntheticLocator : public TLocator {
 public:
  void LoadMainInfo() override {}
  bool MainHasTD32() const override { return false; }
  bool MainHasMap() const override { return true; }
  bool MainHasJDBG() const override { return false; }
  TAddrLocationInfo Locate(uint64_t address) override {
    uint32_t line = (address - 0x401000) / 20;
    uint32_t proc = line / 10, unit = proc / 50;
    return {"bench.exe", "Unit" + std::to_string(unit), "Proc" + std::to_string(proc),
            "Unit" + std::to_string(unit) + ".pas", static_cast<int32_t>(line)};
  }
};

}  // namespace

int main() {
  constexpr int kSamples = 3600000, kAddresses = 50000, kCallers = 5000, kBatch = 10000;
  std::mt19937 rng(42);
  std::vector<int32_t> addressPool(kAddresses), callerPool(kCallers);
  for (int i = 0; i < kAddresses; ++i) addressPool[i] = 0x401000 + i * 4;
  for (int i = 0; i < kCallers; ++i) callerPool[i] = 0x401000 + static_cast<int32_t>(rng() % (kAddresses * 4));
  std::vector<int32_t> addresses(kSamples), callers(kSamples);
  // Skewed choice, as real profiles are: a few hot addresses take most samples, yet nearly every
  // address of the pool is met within the hour.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < kSamples; ++i) {
    double u = unit(rng);
    addresses[i] = addressPool[std::min(static_cast<int>(kAddresses * u * u), kAddresses - 1)];
    callers[i] = (i % 7 == 0) ? 0 : callerPool[rng() % kCallers];
  }

  std::vector<int32_t> sorted = addresses;
  auto t0 = Clock::now();
  std::sort(sorted.begin(), sorted.end());
  double sortTime = Seconds(t0);

  TSyntheticLocator locator;
  TProfiler run;
  // The hand-overs happen during the run, every 10,000 samples, and count the samples into the
  // condensed samples; the final aggregation turns those into records at the end. Both count.
  double batchTime = 0;
  for (int i = 0; i < kSamples; ++i) {
    run.Record(static_cast<uint32_t>(addresses[i]), static_cast<uint32_t>(callers[i]), 1, {});
    if (run.RawKeys.size() > kBatch) {
      t0 = Clock::now();
      run.HandOverBatch();
      batchTime += Seconds(t0);
    }
  }
  t0 = Clock::now();
  run.Aggregate(locator);
  double finalTime = Seconds(t0);
  double aggregateTime = batchTime + finalTime;
  std::printf(
      "aggregate %d samples (%d addresses, %d callers): %.3f s (batches %.3f s, final %.3f s); "
      "std::sort of the addresses: %.3f s; ratio %.2fx (aim: within 3x)\n",
      kSamples, kAddresses, kCallers, aggregateTime, batchTime, finalTime, sortTime, aggregateTime / sortTime);
  std::printf("  %d hit records, %d callers located\n", run.InfoCount(), run.CallersLocationInfo.Count());

  // A results set with 100,000 hit records of one address each (every line its own record).
  TProfiler big;
  for (int i = 0; i < 100000; ++i) {
    big.RawSamples.Add(0x401000 + i * 20);
    big.CallerRawSamples.Add(callerPool[static_cast<size_t>(i) % kCallers]);
  }
  big.Aggregate(locator);
  std::string dir = (std::filesystem::temp_directory_path() / "quarvel-results-bench").string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/big.krs";
  t0 = Clock::now();
  big.SaveToFile(path);
  double saveTime = Seconds(t0);
  t0 = Clock::now();
  auto loaded = LoadResultsFile(path);
  double loadTime = Seconds(t0);
  std::printf("results file with %d hit records: save %.3f s, load %.3f s, %lld bytes\n", loaded->InfoCount(), saveTime,
              loadTime, static_cast<long long>(FileSize(path).value_or(-1)));

  // Each query answers the number of entries it produced.
  TInfoList list;
  struct Query {
    const char* name;
    std::function<size_t()> run;
  } queries[] = {
      {"ListModules", [&] { return loaded->ListModules(list), list.size(); }},
      {"ListUnits", [&] { return loaded->ListUnits(list, ""), list.size(); }},
      {"ListProcedures", [&] { return loaded->ListProcedures(list, ""), list.size(); }},
      {"ListProcedures(unit)", [&] { return loaded->ListProcedures(list, "Unit7"), list.size(); }},
      {"ListLines", [&] { return loaded->ListLines(list, "", ""), list.size(); }},
      {"ListCallers", [&] { return loaded->ListCallers(list, "", "", ""), list.size(); }},
      {"ModuleNames", [&] { return loaded->ModuleNames().size(); }},
      {"UnitNames", [&] { return loaded->UnitNames().size(); }},
      {"ProcedureNames", [&] { return loaded->ProcedureNames().size(); }},
  };
  for (auto& q : queries) {
    t0 = Clock::now();
    const size_t entries = q.run();
    std::printf("  %-27s %8.2f ms, %zu entries\n", q.name, Seconds(t0) * 1000, entries);
  }

  // Results with 100,000 distinct call stacks: 20,000 sampled addresses, each reached through five of
  // 5,000 call paths of 10 to 60 frames that share their outer parts, over two threads. The call
  // tree (both ways) and the inclusive report against loading the file.
  TProfiler stacked;
  bench::FillStackedResults(stacked, [&](uint64_t address) { return locator.Locate(address); });
  const std::string stackedPath = dir + "/stacks.krs";
  stacked.SaveToFile(stackedPath);
  t0 = Clock::now();
  auto stacks = LoadResultsFile(stackedPath);
  const double stacksLoad = Seconds(t0);
  std::printf("results file with %zu call stacks (%zu nodes): load %.3f s, %lld bytes\n",
              stacks->CallStacks.Tree.LeafCounts().size(), stacks->CallStacks.Tree.NodeCount(), stacksLoad,
              static_cast<long long>(FileSize(stackedPath).value_or(-1)));
  struct StackQuery {
    const char* name;
    std::function<size_t()> run;
  } stackQueries[] = {
      {"call tree, top-down", [&] { return BuildCallTree(*stacks, {}).Nodes.size(); }},
      {"call tree, bottom-up (0.01%)",
       [&] {
         // As `quarvel-cli tree --bottom-up --threshold 0.01` builds it.
         return BuildCallTree(*stacks, {true, std::nullopt, "", stacks->CallStacks.Tree.Samples() / 10000})
             .Nodes.size();
       }},
      {"flame graph, 1200 pixels",
       [&] {
         // The call tree and the rectangles a graph 1200 pixels wide shows.
         const TCallTree tree = BuildCallTree(*stacks, {});
         return LayoutFlameGraph(tree, {0, 1.0 / 1200, ""}).Rects.size();
       }},
      {"inclusive report",
       [&] {
         return QueryResults(*stacks, {TResultsDepth::Procedures, "", std::nullopt, TCodeScope::All, true, {}})
             .Rows.size();
       }},
      {"call tree, bottom-up (all)",
       [&] {
         return BuildCallTree(*stacks, {true, std::nullopt, "", 0}).Nodes.size();
       }},
  };
  // The whole bottom-up tree comes last: the allocator's tidying after its millions of nodes would
  // otherwise be timed in the query that follows it.
  for (auto& q : stackQueries) {
    t0 = Clock::now();
    const size_t entries = q.run();
    const double time = Seconds(t0);
    std::printf("  %-27s %8.2f ms, %zu entries, %.2fx loading (aim: at most 2x)\n", q.name, time * 1000, entries,
                time / stacksLoad);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
