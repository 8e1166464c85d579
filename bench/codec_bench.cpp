// Throughput of the LZRW1-KH block stream codec against LZ4 and memcpy on the same inputs: a real
// detailed MAP file, a real Delphi executable and a serialised list of sampled addresses. The
// real files come from the folder named by QUARVEL_REALDATA_DIR (default: ../shared/testdata
// beside the repository); a missing file only drops its benchmarks.
//
// After the run a table gives, per input, the codec's speed as a fraction of LZ4's (the aim is at
// least 1/3 when compressing and 1/4 when decompressing) and of memcpy's, and the compression
// ratios (compressed size / original size).
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/stream.h"
#include "codec/block_stream.h"
#include "codec/lzrw1kh.h"

namespace quarvel {
namespace {

using Bytes = std::vector<uint8_t>;

// One benchmark input; Name becomes the suffix of every benchmark registered for it
// ("LzrwCompressStream/map") and the row label of the summary table.
struct TInput {
  std::string Name;
  Bytes Data;
};

// The variable counts only when set and non-empty; an empty value falls back to the default
// folder.
std::string RealDataDir() {
  const char* dir = std::getenv("QUARVEL_REALDATA_DIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(QUARVEL_SOURCE_DIR "/../shared/testdata");
}

// Returns false both when the file cannot be opened and when it is empty, so an empty file is
// skipped like a missing one.
bool LoadFile(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !out.empty();
}

// One million code addresses as the sampler records them: most samples fall into a few hot
// procedures of a module loaded at 0x00400000, each hit somewhere in its first bytes.
Bytes SampledAddresses() {
  std::mt19937 rng(20240601);
  std::vector<uint32_t> procedures(400);
  // The remainder is taken before the mask, so starts lie in [0x00401000, 0x00581000) on 16-byte
  // boundaries; e.g. a remainder of 0x12345 gives 0x00413340.
  for (auto& p : procedures) p = 0x00401000 + (rng() % 0x180000 & ~0xFu);
  // Draws the failures before the first success with p = 0.02: index 0 is likeliest and the mean
  // is 49, so low indices dominate.
  std::geometric_distribution<int> hot(0.02);
  Bytes out;
  out.reserve(4u << 20);
  for (int i = 0; i < 1000000; ++i) {
    // The geometric draw has no upper bound; anything from 399 up lands on the last procedure.
    const size_t which = std::min<size_t>(static_cast<size_t>(hot(rng)), procedures.size() - 1);
    // Each hit falls within the first 192 bytes of its procedure.
    const uint32_t address = procedures[which] + rng() % 192;
    // Little-endian, four bytes per sample: 0x00413340 becomes 40 33 41 00; a million samples give
    // 4,000,000 bytes, within the reserved 4 MiB.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(address >> (8 * k)));
  }
  return out;
}

std::vector<TInput> LoadInputs() {
  std::vector<TInput> inputs;
  const std::string dir = RealDataDir();
  for (const auto& [name, file] : {std::pair<const char*, const char*>{"map", "d2010_main.map"},
                                   std::pair<const char*, const char*>{"exe", "d2010_main.exe"}}) {
    TInput input{name, {}};
    if (LoadFile(dir + "/" + file, input.Data)) {
      inputs.push_back(std::move(input));
    } else {
      std::fprintf(stderr, "codec_bench: %s/%s not found, skipping its benchmarks\n", dir.c_str(), file);
    }
  }
  // Generated, not loaded, so this input is always present even when both real files are missing.
  inputs.push_back({"addresses", SampledAddresses()});
  return inputs;
}

// Bytes per iteration times the iteration count; the library turns this into the
// "bytes_per_second" counter the reporter collects.
void SetRate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Compresses once, outside any timed loop, so the decompression benchmark times decoding only.
Bytes CompressWhole(const Bytes& data) {
  TMemoryStream source(AsString(data));
  TMemoryStream packed;
  CompressStream(&source, &packed);
  return packed.Bytes();
}

void LzrwCompressStream(benchmark::State& state, const Bytes* data) {
  TMemoryStream source(AsString(*data));
  size_t packedSize = 0;
  for (auto _ : state) {
    // A fresh output stream on each pass, so every pass writes into an empty stream.
    TMemoryStream packed;
    CompressStream(&source, &packed);
    packedSize = packed.Bytes().size();
    benchmark::DoNotOptimize(packed.Bytes().data());
  }
  SetRate(state, data->size());
  // Compressed over original size from the last pass; 400,000 bytes out of 1,000,000 give 0.4,
  // shown as 40.0 in the summary.
  state.counters["ratio"] = static_cast<double>(packedSize) / static_cast<double>(data->size());
}

void LzrwDecompressStream(benchmark::State& state, const Bytes* data) {
  const Bytes packed = CompressWhole(*data);
  TMemoryStream source(AsString(packed));
  TMemoryStream plain;
  for (auto _ : state) {
    // Both streams are rewound so each pass reads the whole compressed data and overwrites the
    // plain output from its start.
    source.SetPosition(0);
    plain.SetPosition(0);
    DeCompressStream(&source, &plain);
    benchmark::DoNotOptimize(plain.Bytes().data());
  }
  // Checks only the last pass; a run marked with an error is dropped from the summary by the
  // reporter.
  if (plain.Bytes() != *data) state.SkipWithError("round trip failed");
  SetRate(state, data->size());
}

// The block functions alone, without the stream's framing and copies.
void LzrwCompressBlocks(benchmark::State& state, const Bytes* data) {
  // Sized for the largest output of one block, so any block fits and the buffer is reused for
  // every block.
  Bytes out(kLzrwMaxCompressedSize);
  size_t packedSize = 0;
  for (auto _ : state) {
    packedSize = 0;
    // Cuts the input into kLzrwBlockSize pieces; only the last may be shorter, e.g. 100 bytes when
    // the input is ten blocks and 100 bytes.
    for (size_t at = 0; at < data->size(); at += kLzrwBlockSize) {
      const size_t n = std::min(kLzrwBlockSize, data->size() - at);
      packedSize += LzrwCompressBlock(std::span<const uint8_t>(data->data() + at, n), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  SetRate(state, data->size());
  state.counters["ratio"] = static_cast<double>(packedSize) / static_cast<double>(data->size());
}

void LzrwDecodeBlocks(benchmark::State& state, const Bytes* data) {
  // Blocks are compressed before timing, each copied at its exact compressed size c.
  std::vector<Bytes> blocks;
  Bytes out(kLzrwMaxCompressedSize);
  for (size_t at = 0; at < data->size(); at += kLzrwBlockSize) {
    const size_t n = std::min(kLzrwBlockSize, data->size() - at);
    const size_t c = LzrwCompressBlock(std::span<const uint8_t>(data->data() + at, n), out);
    blocks.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c));
  }
  // Holds one decoded block; every decode overwrites it.
  Bytes plain(kLzrwBlockSize);
  for (auto _ : state) {
    for (const Bytes& block : blocks) {
      const TLzrwDecodeResult r = LzrwDecodeBlock(block, std::span<uint8_t, kLzrwBlockSize>(plain.data(), kLzrwBlockSize));
      benchmark::DoNotOptimize(r);
      benchmark::DoNotOptimize(plain.data());
    }
  }
  SetRate(state, data->size());
}

void Lz4Compress(benchmark::State& state, const Bytes* data) {
  // LZ4_compressBound is the worst-case output size for this input length, so compression cannot
  // run out of room.
  Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data->size()))));
  int packedSize = 0;
  for (auto _ : state) {
    packedSize = LZ4_compress_default(reinterpret_cast<const char*>(data->data()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(data->size()), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  SetRate(state, data->size());
  state.counters["ratio"] = static_cast<double>(packedSize) / static_cast<double>(data->size());
}

void Lz4Decompress(benchmark::State& state, const Bytes* data) {
  Bytes packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data->size()))));
  // c, the compressed length, is what the decoder is given as its input size.
  const int c = LZ4_compress_default(reinterpret_cast<const char*>(data->data()), reinterpret_cast<char*>(packed.data()),
                                     static_cast<int>(data->size()), static_cast<int>(packed.size()));
  Bytes plain(data->size());
  for (auto _ : state) {
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(plain.data()),
                                      c, static_cast<int>(plain.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(plain.data());
  }
  if (plain != *data) state.SkipWithError("round trip failed");
  SetRate(state, data->size());
}

void Memcpy(benchmark::State& state, const Bytes* data) {
  Bytes copy(data->size());
  for (auto _ : state) {
    std::memcpy(copy.data(), data->data(), data->size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the copied bytes count as observable memory so the copy is not dropped.
    benchmark::ClobberMemory();
  }
  SetRate(state, data->size());
}

// Keeps the figures of every run for the summary table; with --benchmark_repetitions the table
// shows the median of the repetitions.
class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Only plain iteration runs without errors are kept; the aggregate rows that repetitions add are
  // skipped, and the median is taken here instead. Keys are the counter name, a space and the
  // benchmark name.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      for (const char* counter : {"bytes_per_second", "ratio"}) {
        auto it = run.counters.find(counter);
        if (it != run.counters.end()) samples_[std::string(counter) + " " + run.benchmark_name()].push_back(it->second.value);
      }
    }
    // Forwards the runs so the normal console output still appears.
    ConsoleReporter::ReportRuns(runs);
  }

  // The median figure of a benchmark ("bytes_per_second" or "ratio"); false when it did not run.
  bool Median(const char* counter, const std::string& benchmark, double& value) const {
    auto it = samples_.find(std::string(counter) + " " + benchmark);
    if (it == samples_.end() || it->second.empty()) return false;
    // Sorts a copy, which keeps Median const and the stored samples in run order.
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    // Upper median for an even count: of four samples the third smallest is taken.
    value = v[v.size() / 2];
    return true;
  }

 private:
  std::map<std::string, std::vector<double>> samples_;
};

// scale turns the stored figure into the shown one: bytes per second times 1e-6 gives MB/s, a
// ratio times 100 gives a percentage. "-" when that benchmark did not run or failed.
std::string Cell(const TCollectingReporter& r, const char* counter, const std::string& benchmark, double scale,
                 const char* format) {
  double value;
  if (!r.Median(counter, benchmark, value)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, format, value * scale);
  return buf;
}

// Quotient of two medians in bytes per second, e.g. 300 MB/s over 900 MB/s prints 0.333; "-" when
// either is missing or the divisor is zero.
std::string SpeedRatio(const TCollectingReporter& r, const std::string& a, const std::string& b) {
  double x, y;
  if (!r.Median("bytes_per_second", a, x) || !r.Median("bytes_per_second", b, y) || y == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", x / y);
  return buf;
}

void PrintSummary(const std::vector<TInput>& inputs, const TCollectingReporter& r) {
  const char* rate = "bytes_per_second";
  std::printf("\n%-10s %6s | %8s %8s %7s %7s | %8s %8s %7s %7s | %8s | %6s %6s\n", "input", "MB", "rw1 c", "lz4 c",
              "c/lz4", "c/mcpy", "rw1 d", "lz4 d", "d/lz4", "d/mcpy", "memcpy", "rw1 %", "lz4 %");
  for (const TInput& in : inputs) {
    // Builds the same "<benchmark>/<input>" names that main registers; the block-only benchmarks
    // are not shown in this table.
    const std::string n = "/" + in.Name;
    const double mb = 1e-6;
    std::printf("%-10s %6.2f | %8s %8s %7s %7s | %8s %8s %7s %7s | %8s | %6s %6s\n", in.Name.c_str(),
                static_cast<double>(in.Data.size()) * mb, Cell(r, rate, "LzrwCompressStream" + n, mb, "%.0f").c_str(),
                Cell(r, rate, "Lz4Compress" + n, mb, "%.0f").c_str(),
                SpeedRatio(r, "LzrwCompressStream" + n, "Lz4Compress" + n).c_str(),
                SpeedRatio(r, "LzrwCompressStream" + n, "Memcpy" + n).c_str(),
                Cell(r, rate, "LzrwDecompressStream" + n, mb, "%.0f").c_str(),
                Cell(r, rate, "Lz4Decompress" + n, mb, "%.0f").c_str(),
                SpeedRatio(r, "LzrwDecompressStream" + n, "Lz4Decompress" + n).c_str(),
                SpeedRatio(r, "LzrwDecompressStream" + n, "Memcpy" + n).c_str(),
                Cell(r, rate, "Memcpy" + n, mb, "%.0f").c_str(), Cell(r, "ratio", "LzrwCompressStream" + n, 100, "%.1f").c_str(),
                Cell(r, "ratio", "Lz4Compress" + n, 100, "%.1f").c_str());
  }
  // "%%" prints a single percent sign.
  std::printf(
      "(MB/s; c = compression, d = decompression, rw1 = whole block streams over memory streams;\n"
      " %% = compressed size in %% of the input; aims: c/lz4 >= 0.333, d/lz4 >= 0.25)\n");
}

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  using namespace quarvel;
  // Takes out the flags the library knows; anything left over is reported and ends the program
  // with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // inputs lives until main returns, past RunSpecifiedBenchmarks, which matters because each
  // benchmark keeps a pointer to its Data.
  const std::vector<TInput> inputs = LoadInputs();
  using TBench = void (*)(benchmark::State&, const Bytes*);
  const std::pair<const char*, TBench> benches[] = {
      {"LzrwCompressStream", LzrwCompressStream}, {"LzrwDecompressStream", LzrwDecompressStream},
      {"LzrwCompressBlocks", LzrwCompressBlocks}, {"LzrwDecodeBlocks", LzrwDecodeBlocks},
      {"Lz4Compress", Lz4Compress},               {"Lz4Decompress", Lz4Decompress},
      {"Memcpy", Memcpy},
  };
  for (const TInput& in : inputs) {
    for (const auto& [name, fn] : benches) {
      // Registers every benchmark for every loaded input; a skipped file leaves no benchmarks
      // under its name.
      benchmark::RegisterBenchmark((std::string(name) + "/" + in.Name).c_str(), fn, &in.Data)
          ->Unit(benchmark::kMillisecond);
    }
  }
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Runs after the benchmarks so the reporter holds every sample.
  PrintSummary(inputs, reporter);
  benchmark::Shutdown();
  return 0;
}
