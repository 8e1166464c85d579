// UCL NRV2E at level 3 (what ZJDBG uses) against level 10: compression time and size on real JDBG
// data, with memcpy of the same bytes as the reference measured in the same run. Also the string
// codec around them (scramble, tag, the 17-byte rule) and the decoders.
//
// The input is the "JCLDEBUG" section of the Delphi XE2 DLL ddev_XE2.dll (JDBG data, 86,528 bytes
// at file offset 0x8B200), read from the folder named by QUARVEL_REALDATA_DIR (default:
// ../shared/testdata beside the repository). Without it the benchmark reports that and ends.
//
// After the run a table gives, per benchmark, the CPU time of one call, its multiple of the memcpy
// time, and the output size as a share of the input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codec/string_codec.h"
#include "codec/ucl_wrapper.h"

namespace quarvel {
namespace {

constexpr size_t kSectionOffset = 0x8B200;
constexpr size_t kSectionSize = 86528;

std::string RealDataDir() {
  const char* dir = std::getenv("QUARVEL_REALDATA_DIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(QUARVEL_SOURCE_DIR "/../shared/testdata");
}

bool LoadSection(std::string& out) {
  std::ifstream in(RealDataDir() + "/ddev_XE2.dll", std::ios::binary);
  if (!in) return false;
  const std::string dll((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (dll.size() < kSectionOffset + kSectionSize) return false;
  out = dll.substr(kSectionOffset, kSectionSize);
  return true;
}

std::map<std::string, size_t> gOutputSize;  // benchmark name -> bytes produced

void Memcpy(benchmark::State& state, const char* name, const std::string* data) {
  std::string copy(data->size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), data->data(), data->size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  gOutputSize[name] = copy.size();
}

void UclLevel(benchmark::State& state, const char* name, const std::string* data, int level) {
  std::string out;
  for (auto _ : state) {
    out = UclCompress(*data, level);
    benchmark::DoNotOptimize(out.data());
  }
  if (UclDecompress(out) != *data) state.SkipWithError("round trip failed");
  gOutputSize[name] = out.size();
}

void UclDecode(benchmark::State& state, const char* name, const std::string* data, int level) {
  const std::string wrapper = UclCompress(*data, level);
  std::string out;
  for (auto _ : state) {
    out = UclDecompress(wrapper);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != *data) state.SkipWithError("round trip failed");
  gOutputSize[name] = out.size();
}

void ZjdbgCompress(benchmark::State& state, const char* name, const std::string* data, int method) {
  std::string out;
  for (auto _ : state) {
    out = CompressString(*data, kZJDBGScrambleByte, method);
    benchmark::DoNotOptimize(out.data());
  }
  if (DeCompressString(out, kZJDBGScrambleByte) != *data) state.SkipWithError("round trip failed");
  gOutputSize[name] = out.size();
}

void ZjdbgDecompress(benchmark::State& state, const char* name, const std::string* data, int method) {
  const std::string packed = CompressString(*data, kZJDBGScrambleByte, method);
  std::string out;
  for (auto _ : state) {
    out = DeCompressString(packed, kZJDBGScrambleByte);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != *data) state.SkipWithError("round trip failed");
  gOutputSize[name] = out.size();
}

// Keeps the CPU time per iteration (microseconds) of every run, steadier than the real time on a
// busy machine; with --benchmark_repetitions the table shows the median.
class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.run_name.str();
      if (times_.find(name) == times_.end()) order_.push_back(name);
      times_[name].push_back(run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool Median(const std::string& name, double& value) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return false;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    value = v[v.size() / 2];
    return true;
  }

  // The benchmarks in the order they ran.
  const std::vector<std::string>& Names() const { return order_; }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::vector<std::string> order_;
};

void PrintSummary(const TCollectingReporter& r, size_t inputSize) {
  double reference = 0;
  if (!r.Median("Memcpy", reference) || reference <= 0) return;
  std::printf("\n%-28s %12s %12s %10s %8s\n", "on JCLDEBUG (86,528 bytes)", "cpu us/call", "x memcpy", "bytes",
              "size %");
  for (const std::string& name : r.Names()) {
    double t = 0;
    if (!r.Median(name, t)) continue;
    auto size = gOutputSize.find(name);
    const size_t bytes = size == gOutputSize.end() ? 0 : size->second;
    std::printf("%-28s %12.1f %12.0f %10zu %8.1f\n", name.c_str(), t, t / reference, bytes,
                100.0 * static_cast<double>(bytes) / static_cast<double>(inputSize));
  }
  std::printf("(decoders: bytes = their output; size %% = output / input)\n");
}

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  using namespace quarvel;
  benchmark::Initialize(&argc, argv);
  static std::string section;
  if (!LoadSection(section)) {
    std::fprintf(stderr, "ucl_bench: %s/ddev_XE2.dll not found or too short, nothing to measure\n",
                 RealDataDir().c_str());
    return 0;
  }
  // Every benchmark also gets its name, under which it files its output size.
  const auto add = [](const char* name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(name, fn, name, &section, args...)->Unit(benchmark::kMicrosecond);
  };
  add("Memcpy", Memcpy);
  add("UclCompress/3", UclLevel, kUclLevelFast);
  add("UclCompress/10", UclLevel, kUclLevelBest);
  add("UclDecompress/3", UclDecode, kUclLevelFast);
  add("UclDecompress/10", UclDecode, kUclLevelBest);
  add("CompressString/RW1", ZjdbgCompress, kCompressBlockStream);
  add("CompressString/ZJDBG", ZjdbgCompress, kCompressUclFast);
  add("DeCompressString/ZJDBG", ZjdbgDecompress, kCompressUclFast);
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter, section.size());
  benchmark::Shutdown();
  return 0;
}
