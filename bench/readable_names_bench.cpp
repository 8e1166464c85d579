// Readable names for every procedure name of a real Delphi 2010 detailed MAP file (d2010_main.map
// from the folder named by QUARVEL_REALDATA_DIR, default ../shared/testdata beside the repository;
// without it nothing runs), as the results hold them (without their unit), against copying the same
// strings into a fresh list: the ratio is what showing every name readable costs over handing the
// stored names on. The same two measurements for the names that hold one of the compiler's forms
// (anonymous methods, class constructors, ...) and for a set of C++Builder names give the cost of a
// name that is really parsed. A summary table follows the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "debuginfo/map_scanner.h"
#include "debuginfo/readable_names.h"

namespace quarvel {
namespace {

std::string MapPath() {
  const char* dir = std::getenv("QUARVEL_REALDATA_DIR");
  const std::string folder =
      dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(QUARVEL_SOURCE_DIR "/../shared/testdata");
  return folder + "/d2010_main.map";
}

struct TInputs {
  std::vector<std::string> All;       // every procedure name of the map
  std::vector<std::string> Changing;  // those whose readable form differs
  std::vector<std::string> Cpp;       // C++Builder names, MAP and TD32 forms
};

const TInputs& Inputs() {
  static const TInputs inputs = [] {
    TInputs in;
    if (!FileExists(MapPath())) return in;
    TMapScanner map(MapPath());
    for (const TMapProcedure& p : map.Procedures()) {
      std::string proc = map.ProcNameAt(p.Offset);
      const std::string unit = map.UnitNameAt(p.Offset);
      if (!unit.empty() && proc.size() > unit.size() && proc.compare(0, unit.size(), unit) == 0 &&
          proc[unit.size()] == '.')
        proc.erase(0, unit.size() + 1);
      if (ReadableProcedureName(proc) != proc) in.Changing.push_back(proc);
      in.All.push_back(std::move(proc));
    }
    in.Cpp = {
        "@TForm1@Button1Click$qqrp14System@TObject",         "@Sysutils@Exception@$bctr$qrx18Sysutils@Exception",
        "@Forms@TForm@$bctr$qqrp18Classes@TComponenti",      "@System@%DelphiInterface$t14Forms@IOleForm%@$bdtr$qqrv",
        "%basic_iostream$c20_STL.%char_traits$c%%.$bdtr$qv", "TForm.$bctr$qqrp18Classes.TComponent",
        "@System@AnsiString@$basg$qqrrx17System@AnsiString", "@Vcl@Forms@TForm@$bctr$qqrp25System@Classes@TComponent",
    };
    return in;
  }();
  return inputs;
}

void SetNames(benchmark::State& state, size_t names) {
  state.counters["names_per_second"] =
      benchmark::Counter(static_cast<double>(names), benchmark::Counter::kIsIterationInvariantRate);
}

void Copy(benchmark::State& state, const std::vector<std::string>& names) {
  for (auto _ : state) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& n : names) out.push_back(n);
    benchmark::DoNotOptimize(out.data());
  }
  SetNames(state, names.size());
}

void Readable(benchmark::State& state, const std::vector<std::string>& names) {
  for (auto _ : state) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& n : names) out.push_back(ReadableProcedureName(n));
    benchmark::DoNotOptimize(out.data());
  }
  SetNames(state, names.size());
}

// Keeps the CPU seconds per iteration of every run (the machine is shared: wall time is noisy).
class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime() * 1e-9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

void PrintSummary(const TCollectingReporter& r) {
  std::printf("\nMAP file: %s, %zu procedure names, %zu of them with a readable form of their own\n", MapPath().c_str(),
              Inputs().All.size(), Inputs().Changing.size());
  const struct {
    const char* Set;
    const char* Label;
    size_t Names;
  } sets[] = {
      {"All", "every name of the map", Inputs().All.size()},
      {"Changing", "the names that change", Inputs().Changing.size()},
      {"Cpp", "C++Builder names", Inputs().Cpp.size()},
  };
  for (const auto& s : sets) {
    const double readable = r.Seconds(std::string("Readable") + s.Set);
    const double copy = r.Seconds(std::string("Copy") + s.Set);
    if (readable <= 0 || copy <= 0 || s.Names == 0) continue;
    std::printf("%-24s readable %8.1f ns/name, copy %6.1f ns/name: %6.2fx the copy\n", s.Label,
                readable / static_cast<double>(s.Names) * 1e9, copy / static_cast<double>(s.Names) * 1e9,
                readable / copy);
  }
}

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  using namespace quarvel;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (Inputs().All.empty()) {
    std::fprintf(stderr, "readable_names_bench: %s not found, nothing to measure\n", MapPath().c_str());
    return 0;
  }
  const std::pair<const char*, const std::vector<std::string>*> sets[] = {
      {"All", &Inputs().All}, {"Changing", &Inputs().Changing}, {"Cpp", &Inputs().Cpp}};
  for (const auto& [set, names] : sets) {
    benchmark::RegisterBenchmark((std::string("Copy") + set).c_str(), Copy, *names);
    benchmark::RegisterBenchmark((std::string("Readable") + set).c_str(), Readable, *names);
  }
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
