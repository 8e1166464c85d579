// Export benchmark: each profile export of a results file of 100,000 hit records, written to a file,
// against loading the same file. Prints its figures; run by hand
// (build/host/bench/exports_bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "engine/profile_exports.h"
#include "engine/profiler.h"
#include "engine/results_file.h"

using namespace quarvel;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The place of an address as the results benchmark lays code out: 20 bytes to a line, 10 lines to
// a procedure, 50 procedures to a unit.
TAddrLocationInfo Place(int32_t address) {
  const int32_t line = (address - 0x401000) / 20, proc = line / 10, unit = proc / 50;
  return {"bench.exe", "Unit" + std::to_string(unit), "TBench" + std::to_string(unit) + ".Proc" + std::to_string(proc),
          "Unit" + std::to_string(unit) + ".pas", line};
}

// The fastest of a few runs.
template <class F>
double Best(int runs, F&& f) {
  // Starts far above any real time, so the first run always sets the best.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, Seconds(t0));
  }
  return best;
}

}  // namespace

int main() {
  constexpr int kRecords = 100000, kCallers = 5000, kRuns = 3;
  std::mt19937 rng(42);
  std::vector<int32_t> callerPool(kCallers);
  // Callers fall inside the 2,000,000 bytes that the records' lines span, so each caller lands on
  // some record's line.
  for (int32_t& c : callerPool) c = 0x401000 + static_cast<int32_t>(rng() % (kRecords * 20));

  // One record per line, with up to three callers (one in seven samples without one).
  TProfiler big;
  int32_t total = 0;
  for (int i = 0; i < kRecords; ++i) {
    auto record = std::make_unique<TProfilingInfo>();
    record->Location = Place(0x401000 + i * 20);
    const int callers = 1 + static_cast<int>(rng() % 3);
    for (int c = 0; c < callers; ++c) {
      const int32_t count = 1 + static_cast<int32_t>(rng() % 50);
      // When rng() % 7 is zero the caller is 0, about one entry in seven; otherwise a second draw
      // picks from the pool.
      record->Callers.push_back({rng() % 7 == 0 ? 0 : callerPool[rng() % kCallers], count});
      record->HitCount += count;
    }
    MergeStats(record->Callers);
    // Sums the samples of every record; at most 100,000 × 3 × 50 = 15,000,000, which fits in
    // int32_t.
    total += record->HitCount;
    big.ProfilingInfo.Add(record.release());
  }
  // Gives each distinct caller value a record may hold, 0 included, one location entry; 0 gets an
  // empty location.
  std::vector<int32_t> addresses(callerPool);
  addresses.push_back(0);
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  for (int32_t a : addresses)
    big.CallersLocationInfo.Add(TCallersLocationInfo::KeyOf(a),
                                std::make_unique<TAddrLocationInfo>(a ? Place(a) : TAddrLocationInfo{}));
  big.TotalProfilingSamples = total;

  const std::string dir = (std::filesystem::temp_directory_path() / "quarvel-exports-bench").string();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/big.krs";
  big.SaveToFile(path);

  std::unique_ptr<TProfiler> loaded;
  // Keeps the result of the last of three loads, and the exports below run on it.
  const double loadTime = Best(kRuns, [&] { loaded = LoadResultsFile(path); });
  std::printf("results file of %d hit records, %d samples, %lld bytes: load %.3f s (the reference)\n",
              loaded->InfoCount(), loaded->TotalProfilingSamples, static_cast<long long>(FileSize(path).value_or(-1)),
              loadTime);

  const struct {
    const char* name;
    TExportFormat format;
    const char* file;
  } formats[] = {{"callgrind", TExportFormat::Callgrind, "callgrind.out.big"},
                 {"pprof", TExportFormat::Pprof, "big.pb.gz"},
                 {"speedscope", TExportFormat::Speedscope, "big.speedscope.json"},
                 {"collapsed", TExportFormat::Collapsed, "big.folded"}};
  for (const auto& f : formats) {
    TExportOptions options;
    options.Format = f.format;
    options.Title = "big.krs";
    TExportSummary summary;
    const std::string out = dir + "/" + f.file;
    // Each run writes over the same output file; the summary and the file size come from the last
    // run.
    const double exportTime = Best(kRuns, [&] { summary = ExportProfileToFile(*loaded, options, out); });
    // The ratio above 1 is how many times longer the export took than loading the file.
    std::printf("  %-10s %.3f s, ratio to load %.2fx; %lld functions, %lld stacks, %lld bytes\n", f.name, exportTime,
                exportTime / loadTime, static_cast<long long>(summary.Functions),
                static_cast<long long>(summary.Stacks), static_cast<long long>(FileSize(out).value_or(-1)));
  }
  // Deletes the results file and every export written into the directory.
  std::filesystem::remove_all(dir);
  return 0;
}
