// The source search paths against what they cannot do with less, measured in the same run on trees
// made in a temporary folder:
//  - rebuilding the list with the application's folder tree of a large checkout (20,020 folders)
//    against a plain recursive directory walk of the same tree (std::filesystem, counting folders):
//    reported as walk_ratio = rebuild time / walk time (1 would be free macro expansion and list
//    building on top of the walk);
//  - looking up 10,000 unit names (four in five present, spread evenly) across 200 folders of 50
//    units each, with a fresh TSourceLocator (its folder listing included), against one
//    file-existence test per candidate: speedup = plain time / locator time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ui/model/source_paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUnitFolders = 200;
constexpr int kUnitsPerFolder = 50;
constexpr int kLookups = 10000;

class TNoRegistry : public quarvel::TRegistryReader {
 public:
  std::optional<std::string> ReadString(const std::string&, const std::string&) const override { return std::nullopt; }
  std::vector<std::pair<std::string, std::string>> ReadStrings(const std::string&) const override { return {}; }
};

void Touch(const fs::path& file) { std::ofstream(file) << "unit x;\n"; }

// The trees, made once for the whole run and removed at its end.
struct TTrees {
  fs::path Root = fs::temp_directory_path() / ("quarvel_source_paths_bench_" + std::to_string(::getpid()));
  fs::path App = Root / "app";
  std::vector<std::string> UnitFolders;
  std::vector<std::string> UnitNames;
  size_t AppFolders = 0;

  TTrees() {
    // 20 + 400 + 19,600 folders below the application's folder, two source files in each middle one.
    for (int a = 0; a < 20; ++a) {
      for (int b = 0; b < 20; ++b) {
        const fs::path middle = App / ("module" + std::to_string(a)) / ("part" + std::to_string(b));
        for (int c = 0; c < 49; ++c) fs::create_directories(middle / ("leaf" + std::to_string(c)));
        Touch(middle / "First.pas");
        Touch(middle / "Second.pas");
      }
    }
    for (fs::recursive_directory_iterator it(App), end; it != end; ++it) AppFolders += it->is_directory();

    for (int f = 0; f < kUnitFolders; ++f) {
      const fs::path folder = Root / "lib" / ("folder" + std::to_string(f));
      fs::create_directories(folder);
      UnitFolders.push_back(folder.string());
      for (int u = 0; u < kUnitsPerFolder; ++u)
        Touch(folder / ("Unit" + std::to_string(f) + "_" + std::to_string(u) + ".pas"));
    }
    std::mt19937 random(42);
    for (int i = 0; i < kLookups; ++i) {
      const unsigned f = random() % kUnitFolders, u = random() % kUnitsPerFolder;
      UnitNames.push_back(random() % 5 == 0 ? "Missing" + std::to_string(i)
                                            : "Unit" + std::to_string(f) + "_" + std::to_string(u));
    }
  }
  ~TTrees() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

const TTrees& Trees() {
  static const TTrees trees;
  return trees;
}

void BM_RebuildVersusDirectoryWalk(benchmark::State& state) {
  const TTrees& trees = Trees();
  quarvel::TSearchPathSettings settings;
  settings.ApplicationFileName = (trees.App / "Demo.exe").string();
  settings.UsePathsIndex = quarvel::kCustomPathsOnlyIndex;
  settings.CustomPaths = "C:\\Src;$(HOME)\\lib";
  const quarvel::TEnvironment environment = quarvel::ProcessEnvironment();
  const TNoRegistry registry;
  double rebuildSeconds = 0, walkSeconds = 0;
  size_t listed = 0, walked = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const quarvel::TSearchPaths paths =
        quarvel::RebuildSearchPaths(settings, false, registry, environment, quarvel::RealFileSystem());
    const auto t1 = Clock::now();
    walked = 0;
    for (fs::recursive_directory_iterator it(trees.App), end; it != end; ++it) walked += it->is_directory();
    const auto t2 = Clock::now();
    listed = paths.Folders.size();
    const double rebuild = std::chrono::duration<double>(t1 - t0).count();
    rebuildSeconds += rebuild;
    walkSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(rebuild);
  }
  if (listed != walked + 1 + 2) state.SkipWithError("the list misses folders");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["folders"] = static_cast<double>(trees.AppFolders);
  state.counters["rebuild_ms"] = rebuildSeconds / iterations * 1e3;
  state.counters["walk_ms"] = walkSeconds / iterations * 1e3;
  state.counters["walk_ratio"] = walkSeconds > 0 ? rebuildSeconds / walkSeconds : 0;
}
BENCHMARK(BM_RebuildVersusDirectoryWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LocatorVersusExistenceTests(benchmark::State& state) {
  const TTrees& trees = Trees();
  double locatorSeconds = 0, plainSeconds = 0;
  size_t found = 0, plainFound = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    quarvel::TSourceLocator locator(trees.UnitFolders, quarvel::RealFileSystem());
    found = 0;
    for (const std::string& name : trees.UnitNames) found += !locator.Find(name).empty();
    const auto t1 = Clock::now();
    plainFound = 0;
    for (const std::string& name : trees.UnitNames)
      plainFound += !quarvel::FindSourceFilePlain(trees.UnitFolders, name, quarvel::RealFileSystem()).empty();
    const auto t2 = Clock::now();
    const double located = std::chrono::duration<double>(t1 - t0).count();
    locatorSeconds += located;
    plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(located);
  }
  if (found != plainFound) state.SkipWithError("the locator and the plain lookup disagree");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["found"] = static_cast<double>(found);
  state.counters["locator_ms"] = locatorSeconds / iterations * 1e3;
  state.counters["plain_ms"] = plainSeconds / iterations * 1e3;
  state.counters["speedup"] = locatorSeconds > 0 ? plainSeconds / locatorSeconds : 0;
}
BENCHMARK(BM_LocatorVersusExistenceTests)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
