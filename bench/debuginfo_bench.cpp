// Reading a real Delphi 2010 detailed MAP file (d2010_main.map from the folder named by
// QUARVEL_REALDATA_DIR, default ../shared/testdata beside the repository; without it nothing runs):
//  - MAP scan: creating a TMapScanner (mapping, parsing, sorting) against plain scans of the same
//    file, mapped on each pass too, as a bare loop over the bytes and through the bounded byte
//    cursor that the parser reads with, and as a bare loop over the file mapped once (aim: the
//    scanner within 4x of the plain scan);
//  - resolving 100,000 random code offsets (unit, procedure, source file and line) through the MAP
//    scanner, through the indexed JDBG scanner on JDBG generated from the map, and through the
//    sequential walk over the same JDBG (aims: indexed at least 50x faster than the walk, 100,000
//    lookups in under 100 ms). The walk resolves only a sample of the offsets: it is that slow.
// A summary table follows the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/cursor.h"
#include "base/files.h"
#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/bin_debug_scanner.h"
#include "debuginfo/bin_debug_walk.h"

namespace quarvel {
namespace {

constexpr size_t kLookups = 100000;
constexpr size_t kWalkLookups = 500;

std::string MapPath() {
  const char* dir = std::getenv("QUARVEL_REALDATA_DIR");
  const std::string folder =
      dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(QUARVEL_SOURCE_DIR "/../shared/testdata");
  return folder + "/d2010_main.map";
}

struct TInputs {
  std::string Path;
  std::unique_ptr<TBinDebugGenerator> Map;  // the scanner and the JDBG made from it
  std::vector<uint32_t> Offsets;            // random offsets inside the code units
};

TInputs& Inputs() {
  static TInputs inputs = [] {
    TInputs in;
    in.Path = MapPath();
    if (!FileExists(in.Path)) return in;
    in.Map = std::make_unique<TBinDebugGenerator>(in.Path);
    const std::vector<TCodeRange> ranges = in.Map->UnitRanges();
    uint64_t total = 0;
    for (const TCodeRange& r : ranges) total += r.End - r.Start;
    std::mt19937 rng(20240612);
    for (size_t i = 0; i < kLookups && total > 0; ++i) {
      uint64_t k = std::uniform_int_distribution<uint64_t>(0, total - 1)(rng);
      for (const TCodeRange& r : ranges) {
        if (k < r.End - r.Start) {
          in.Offsets.push_back(r.Start + static_cast<uint32_t>(k));
          break;
        }
        k -= r.End - r.Start;
      }
    }
    return in;
  }();
  return inputs;
}

template <typename TReader>
size_t Resolve(const TReader& reader, uint32_t offset) {
  return reader.UnitNameAt(offset).size() + reader.ProcNameAt(offset).size() + reader.SourceNameAt(offset).size() +
         static_cast<size_t>(reader.LineNumberAt(offset));
}

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The references map the file on every pass, as the scanner does, and count its line ends.
void PlainByteScan(benchmark::State& state) {
  size_t size = 0;
  for (auto _ : state) {
    TReadOnlyFileMapping file(Inputs().Path);
    size_t lines = 0;
    const uint8_t* p = file.Data();
    for (size_t i = 0; i < file.Size(); ++i) lines += p[i] == '\n';
    benchmark::DoNotOptimize(lines);
    size = file.Size();
  }
  SetBytes(state, size);
}

// The same loop over a file mapped once, before the passes: the bare cost of reading the bytes.
void PlainByteScanMappedOnce(benchmark::State& state) {
  TReadOnlyFileMapping file(Inputs().Path);
  for (auto _ : state) {
    size_t lines = 0;
    const uint8_t* p = file.Data();
    for (size_t i = 0; i < file.Size(); ++i) lines += p[i] == '\n';
    benchmark::DoNotOptimize(lines);
  }
  SetBytes(state, file.Size());
}

void CursorByteScan(benchmark::State& state) {
  size_t size = 0;
  for (auto _ : state) {
    TReadOnlyFileMapping file(Inputs().Path);
    size_t lines = 0;
    TByteCursor c(file.Data(), file.Size());
    for (uint8_t b; c.Peek(b); c.Skip(1)) lines += b == '\n';
    benchmark::DoNotOptimize(lines);
    size = file.Size();
  }
  SetBytes(state, size);
}

void MapScan(benchmark::State& state) {
  size_t procedures = 0;
  for (auto _ : state) {
    TMapScanner map(Inputs().Path);
    procedures = map.Procedures().size();
    benchmark::DoNotOptimize(procedures);
  }
  SetBytes(state, static_cast<size_t>(FileSize(Inputs().Path).value_or(0)));
  state.counters["procedures"] = static_cast<double>(procedures);
}

void JdbgGenerate(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    TBinDebugGenerator g(Inputs().Path);
    bytes = g.Data().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["jdbg_bytes"] = static_cast<double>(bytes);
}

void SetLookups(benchmark::State& state, size_t perIteration) {
  state.counters["lookups_per_second"] =
      benchmark::Counter(static_cast<double>(perIteration), benchmark::Counter::kIsIterationInvariantRate);
}

void MapResolve(benchmark::State& state) {
  const TInputs& in = Inputs();
  for (auto _ : state) {
    size_t sum = 0;
    for (uint32_t x : in.Offsets) sum += Resolve(*in.Map, x);
    benchmark::DoNotOptimize(sum);
  }
  SetLookups(state, in.Offsets.size());
}

// A fresh scanner each time: the first lookup decodes the tables, and that is counted.
void JdbgIndexedResolveWithFirstUse(benchmark::State& state) {
  const TInputs& in = Inputs();
  for (auto _ : state) {
    TBinDebugScanner jdbg(in.Map->Data());
    size_t sum = 0;
    for (uint32_t x : in.Offsets) sum += Resolve(jdbg, x);
    benchmark::DoNotOptimize(sum);
  }
  SetLookups(state, in.Offsets.size());
}

void JdbgIndexedResolve(benchmark::State& state) {
  const TInputs& in = Inputs();
  TBinDebugScanner jdbg(in.Map->Data());
  Resolve(jdbg, 0);
  for (auto _ : state) {
    size_t sum = 0;
    for (uint32_t x : in.Offsets) sum += Resolve(jdbg, x);
    benchmark::DoNotOptimize(sum);
  }
  SetLookups(state, in.Offsets.size());
}

void JdbgWalkResolve(benchmark::State& state) {
  const TInputs& in = Inputs();
  TBinDebugWalk walk(in.Map->Data());
  const size_t n = std::min(kWalkLookups, in.Offsets.size());
  for (auto _ : state) {
    size_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += Resolve(walk, in.Offsets[i]);
    benchmark::DoNotOptimize(sum);
  }
  SetLookups(state, n);
}

// Keeps the CPU seconds per iteration (this machine is shared: wall time is noisy) and the counters of every run for the summary.
class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      TFigures& f = figures_[run.benchmark_name()];
      f.Seconds = run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kMillisecond ? 1e-3 : 1e-9);
      for (const auto& [name, counter] : run.counters) f.Counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  struct TFigures {
    double Seconds = 0;
    std::map<std::string, double> Counters;
  };
  const TFigures* Find(const std::string& name) const {
    auto it = figures_.find(name);
    return it == figures_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, TFigures> figures_;
};

void PrintSummary(const TCollectingReporter& r) {
  auto seconds = [&](const char* name) { return r.Find(name) ? r.Find(name)->Seconds : 0.0; };
  auto rate = [&](const char* name) { return r.Find(name) ? r.Find(name)->Counters.at("lookups_per_second") : 0.0; };
  const double size = static_cast<double>(FileSize(Inputs().Path).value_or(0));
  std::printf("\nMAP file: %s, %.2f MB, %zu procedures\n", Inputs().Path.c_str(), size * 1e-6,
              Inputs().Map->Procedures().size());
  if (seconds("MapScan") > 0) {
    std::printf("MAP scan %.1f MB/s, taking as long as [aim: within 4x]\n", size / seconds("MapScan") * 1e-6);
    const struct {
      const char* Name;
      const char* Label;
    } references[] = {
        {"PlainByteScan", "a plain byte scan, mapping the file each pass"},
        {"CursorByteScan", "a byte scan through the cursor, mapping the file each pass"},
        {"PlainByteScanMappedOnce", "a plain byte scan of the file mapped once"},
    };
    for (const auto& ref : references) {
      if (seconds(ref.Name) <= 0) continue;
      std::printf("  %6.2fx %-60s (%.0f MB/s)\n", seconds("MapScan") / seconds(ref.Name), ref.Label,
                  size / seconds(ref.Name) * 1e-6);
    }
  }
  const double walk = rate("JdbgWalkResolve");
  const struct {
    const char* Name;
    const char* Label;
  } lookups[] = {
      {"MapResolve", "MAP scanner"},
      {"JdbgIndexedResolve", "JDBG indexed"},
      {"JdbgIndexedResolveWithFirstUse", "JDBG indexed, first use"},
      {"JdbgWalkResolve", "JDBG walk"},
  };
  for (const auto& l : lookups) {
    const double lps = rate(l.Name);
    if (lps <= 0) continue;
    std::printf("%-24s %12.0f lookups/s  %9.2f ms per 100,000  %8.1fx the walk\n", l.Label, lps, 1e5 / lps * 1e3,
                walk > 0 ? lps / walk : 0.0);
  }
  std::printf("(a lookup resolves unit, procedure, source file and line of one offset; aims: indexed >= 50x the\n"
              " walk, 100,000 lookups < 100 ms)\n");
}

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  using namespace quarvel;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!Inputs().Map) {
    std::fprintf(stderr, "debuginfo_bench: %s not found, nothing to measure\n", Inputs().Path.c_str());
    return 0;
  }
  const std::pair<const char*, void (*)(benchmark::State&)> benches[] = {
      {"PlainByteScan", PlainByteScan},
      {"CursorByteScan", CursorByteScan},
      {"PlainByteScanMappedOnce", PlainByteScanMappedOnce},
      {"MapScan", MapScan},
      {"JdbgGenerate", JdbgGenerate},
      {"MapResolve", MapResolve},
      {"JdbgIndexedResolve", JdbgIndexedResolve},
      {"JdbgIndexedResolveWithFirstUse", JdbgIndexedResolveWithFirstUse},
      {"JdbgWalkResolve", JdbgWalkResolve},
  };
  for (const auto& [name, fn] : benches) benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
