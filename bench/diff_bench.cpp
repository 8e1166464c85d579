// Diff benchmark: comparing two results files of 100,000 hit records each, at every depth, against
// loading the two files alone (what any command on them costs first), and the whole
// `quarvel-cli diff` command with its output. Prints the figures as ratios to the loading; run by
// hand (build/host/bench/diff_bench). Each figure is the best of a few rounds, as the machine may
// be busy with other work.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/cli.h"
#include "engine/profiler.h"
#include "engine/results_diff.h"
#include "engine/results_file.h"

using namespace quarvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRecords = 100000, kRounds = 5;

double Best(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// 100,000 line records: 200 units of 50 procedures of 10 lines in the executable, with skewed
// counts as real profiles have. The newer run renames one procedure in 20 (so its lines are gone
// and others new) and shifts every count at random.
void WriteRun(const std::string& path, bool newer) {
  std::mt19937 rng(newer ? 2 : 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  TProfiler run;
  int64_t total = 0;
  for (int i = 0; i < kRecords; ++i) {
    const int line = i % 10, proc = i / 10, unitNo = proc / 50;
    auto info = std::make_unique<TProfilingInfo>();
    const bool renamed = newer && proc % 20 == 7;
    info->Location = {unitNo < 190 ? "bench.exe" : "lib" + std::to_string(unitNo % 3) + ".dll",
                      "Unit" + std::to_string(unitNo),
                      "TForm" + std::to_string(proc % 50) + (renamed ? ".Renamed" : ".Proc") + std::to_string(proc),
                      "Unit" + std::to_string(unitNo) + ".pas", 100 + proc * 12 + line};
    const double u = unit(rng);
    info->HitCount = 1 + static_cast<int32_t>(200.0 * u * u * u);
    total += info->HitCount;
    run.ProfilingInfo.Add(info.release());
  }
  run.TotalProfilingSamples = static_cast<int32_t>(total);
  run.SaveToFile(path);
}

}  // namespace

int main() {
  const std::string dir = (std::filesystem::temp_directory_path() / "quarvel-diff-bench").string();
  std::filesystem::create_directories(dir);
  const std::string basePath = dir + "/base.krs", newPath = dir + "/new.krs";
  WriteRun(basePath, false);
  WriteRun(newPath, true);

  std::unique_ptr<TProfiler> base, now;
  const double load = Best([&] {
    base = LoadResultsFile(basePath);
    now = LoadResultsFile(newPath);
  });
  std::printf("loading the two files (%d + %d hit records): %.1f ms\n", base->InfoCount(), now->InfoCount(),
              load * 1000);

  const struct {
    const char* name;
    TResultsDepth depth;
  } depths[] = {{"modules", TResultsDepth::Modules},
                {"units", TResultsDepth::Units},
                {"procedures", TResultsDepth::Procedures},
                {"lines", TResultsDepth::Lines}};
  for (const auto& d : depths) {
    TDiffOptions options;
    options.Depth = d.depth;
    size_t rows = 0;
    const double diff = Best([&] { rows = DiffResults(*base, *now, options).Rows.size(); });
    std::printf("  diff at %-10s %8.1f ms, %6zu rows: %.2fx the loading\n", d.name, diff * 1000, rows, diff / load);
  }

  // The whole command, loading included, with its output thrown away.
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO), null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  const struct {
    const char* depth;
    const char* format;
  } commands[] = {{"procedures", "text"}, {"lines", "text"}, {"lines", "json"}};
  double times[std::size(commands)] = {};
  for (size_t c = 0; c < std::size(commands); ++c)
    times[c] = Best([&] {
      CliMain({"diff", basePath, newPath, "--depth", commands[c].depth, "--format", commands[c].format});
      std::fflush(stdout);
    });
  dup2(console, STDOUT_FILENO);
  close(null);
  close(console);
  for (size_t c = 0; c < std::size(commands); ++c)
    std::printf("quarvel-cli diff --depth %s --format %s (loading, diff, output): %.1f ms, %.2fx the loading\n",
                commands[c].depth, commands[c].format, times[c] * 1000, times[c] / load);
  std::filesystem::remove_all(dir);
  return 0;
}
