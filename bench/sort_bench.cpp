// TIntegerList::Sort against std::sort of the same values, measured in the same run. The list sorts
// 8192 values or more by radix (unsigned order), fewer by quicksort (signed order); the reference
// sorts with the matching order. Reported: both times per sort and speedup = std::sort time / list
// time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "persist/value_lists.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int32_t> RandomValues(size_t n) {
  std::mt19937 random(20240601);
  std::vector<int32_t> values(n);
  for (int32_t& v : values) v = static_cast<int32_t>(random());
  return values;
}

void BM_IntegerListSortVersusStdSort(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const std::vector<int32_t> values = RandomValues(n);
  const bool radix = n >= 8192;
  quarvel::TIntegerList list;
  std::vector<int32_t> reference;
  double listSeconds = 0, stdSeconds = 0;
  for (auto _ : state) {
    list.Clear();
    list.SetCount(static_cast<int32_t>(n));
    std::copy(values.begin(), values.end(), list.Data());
    reference = values;

    auto t0 = Clock::now();
    list.Sort();
    auto t1 = Clock::now();
    if (radix)
      std::sort(reference.begin(), reference.end(),
                [](int32_t a, int32_t b) { return static_cast<uint32_t>(a) < static_cast<uint32_t>(b); });
    else
      std::sort(reference.begin(), reference.end());
    auto t2 = Clock::now();

    const double listTime = std::chrono::duration<double>(t1 - t0).count();
    listSeconds += listTime;
    stdSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(listTime);
    benchmark::DoNotOptimize(list.Data());
    benchmark::DoNotOptimize(reference.data());
  }
  if (!std::equal(reference.begin(), reference.end(), list.Data())) state.SkipWithError("results differ");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["list_ms"] = listSeconds / iterations * 1e3;
  state.counters["std_sort_ms"] = stdSeconds / iterations * 1e3;
  state.counters["speedup"] = listSeconds > 0 ? stdSeconds / listSeconds : 0;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_IntegerListSortVersusStdSort)
    ->Arg(8191)
    ->Arg(8192)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
