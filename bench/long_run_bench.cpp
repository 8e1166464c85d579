// Long-run benchmark: a simulated run of a day at 1000 samples per second over the same code (50,000
// sampled addresses, 5,000 call sites), every sample pushed through the session's raw lists and
// hand-overs as the engine gets them, then aggregated. Reports the memory of the run after its
// first minute, its first hour and the whole day, and the aggregation against one std::sort of an
// hour's addresses, measured in the same run. Run by hand:
//   build/host/bench/long_run_bench            (the whole day: 86.4 million samples)
//   build/host/bench/long_run_bench --hours 2  (a shorter run; its last hour stands for the day's)
//
// Memory is measured three ways: the process's peak resident memory (VmHWM of /proc/self/status)
// above what it was before the run, the heap in use (mallinfo2: bytes allocated by malloc and
// not freed, mmapped blocks included), and the bytes the condensed samples and the raw lists hold
// by their capacity. Times are the thread's CPU time (steadier than wall time on a shared machine)
// and wall time.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/profiler.h"

using namespace quarvel;

namespace {

constexpr int kSamplesPerSecond = 1000;
constexpr int kSamplesPerHour = 3600 * kSamplesPerSecond;
constexpr int kAddresses = 50000;
constexpr int kCallSites = 5000;
constexpr int kAddressesPerProc = 20;
constexpr int kStacks = 5000;
// The session hands the raw samples over at the first tick that finds more than kBatchThreshold of
// them; its debug loop ticks about every 100 ms, 100 samples at this rate.
constexpr int kSamplesPerTick = kSamplesPerSecond / 10;

struct TTimes {
  double Cpu = 0, Wall = 0;
};

class TStopwatch {
 public:
  TStopwatch() : cpu_(CpuSeconds()), wall_(std::chrono::steady_clock::now()) {}
  TTimes Elapsed() const {
    return {CpuSeconds() - cpu_, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count()};
  }
  static double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

 private:
  double cpu_;
  std::chrono::steady_clock::time_point wall_;
};

void Add(TTimes& to, const TTimes& t) {
  to.Cpu += t.Cpu;
  to.Wall += t.Wall;
}

// A field of /proc/self/status in kB.
int64_t StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::strtoll(line.c_str() + length + 1, nullptr, 10);
  return -1;
}

int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

double Mb(int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// splitmix64: cheap and good enough to pick samples.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

// The code of the simulated program: 2,500 procedures of 20 instructions each (instructions of 1 to
// 7 bytes), each called from one to four of the 5,000 call sites. A sample lands on an address
// with a skew (a few hot procedures take most samples, yet every address is met within the first
// hour), comes from one of its procedure's call sites, or has no caller (one sample in seven).
class TProgram {
 public:
  TProgram() {
    TRandom random(7);
    uint32_t at = 0x401000;
    addresses_.resize(kAddresses);
    for (int32_t& address : addresses_) {
      address = static_cast<int32_t>(at);
      at += 1 + static_cast<uint32_t>(random.Next() % 7);
    }
    callSites_.resize(kCallSites);
    for (int32_t& site : callSites_) site = addresses_[random.Next() % kAddresses] + 5;
    // The call stacks above the procedures, outermost first: each shares the outer part of an
    // earlier one (cut at a random depth) and goes on with call sites at random, 10 to 60 deep.
    stacks_.resize(kStacks);
    for (size_t i = 0; i < stacks_.size(); ++i) {
      std::vector<uint32_t>& stack = stacks_[i];
      const size_t depth = 10 + random.Next() % 51;
      if (i > 0) {
        const std::vector<uint32_t>& parent = stacks_[i / 2];
        stack.assign(parent.begin(),
                     parent.begin() + static_cast<ptrdiff_t>(random.Next() % std::min(parent.size(), depth)));
      }
      while (stack.size() < depth) stack.push_back(static_cast<uint32_t>(callSites_[random.Next() % kCallSites]));
    }
  }

  // The call stack of a sample of that procedure: one of the two stacks it is reached through.
  const std::vector<uint32_t>& StackOf(int32_t address, uint64_t r) const {
    const auto proc = static_cast<size_t>((static_cast<uint32_t>(address) - 0x401000u) / 20u);
    return stacks_[(proc * 2 + (r >> 20) % 2) % stacks_.size()];
  }

  void Sample(TRandom& random, int32_t& address, int32_t& caller) const {
    const double u = random.Unit();
    const int index = std::min(static_cast<int>(kAddresses * u * u), kAddresses - 1);
    address = addresses_[static_cast<size_t>(index)];
    const uint64_t r = random.Next();
    if (r % 7 == 0) {
      caller = 0;
      return;
    }
    const int proc = index / kAddressesPerProc;
    const int sites = 1 + proc % 4;
    caller = callSites_[static_cast<size_t>((proc * 2 + static_cast<int>((r >> 8) % static_cast<uint64_t>(sites))) %
                                            kCallSites)];
  }

 private:
  std::vector<int32_t> addresses_;
  std::vector<int32_t> callSites_;
  std::vector<std::vector<uint32_t>> stacks_;
};

// The location of an address: 5 addresses to a line, 10 lines to a procedure, 50 procedures to a
// unit, at a constant cost.
class TSyntheticLocator : public TLocator {
 public:
  void LoadMainInfo() override {}
  bool MainHasTD32() const override { return false; }
  bool MainHasMap() const override { return true; }
  bool MainHasJDBG() const override { return false; }
  TAddrLocationInfo Locate(uint64_t address) override {
    const uint32_t line = (address - 0x401000) / 20;
    const uint32_t proc = line / 10, unit = proc / 50;
    return {"bench.exe", "Unit" + std::to_string(unit), "Proc" + std::to_string(proc),
            "Unit" + std::to_string(unit) + ".pas", static_cast<int32_t>(line)};
  }
};

struct TMark {
  const char* Name;
  int64_t Samples;
  int64_t PeakRssKb = 0, RssKb = 0, HeapPeak = 0, Heap = 0, Held = 0;
  size_t Entries = 0, Addresses = 0, StackNodes = 0;
};

// Samples a run of the given length through the session's sample keys and hand-overs. At each mark
// it records the memory; handOvers receives the hand-over time of each hour, records the time of
// each hour's Record calls (the timer thread's share of keeping the samples).
void SimulateRun(TProfiler& run, int64_t samples, std::vector<TMark>& marks, std::vector<TTimes>& handOvers,
                 std::vector<TTimes>& records, int64_t baseRssKb, int64_t baseHeap, bool stacks) {
  const TProgram program;
  TRandom random(86400);
  int64_t heapPeak = 0;
  size_t mark = 0;
  struct TTaken {
    uint32_t Address, Caller;
    size_t FramesAt, FrameCount;
  };
  std::vector<TTaken> tick;
  std::vector<uint64_t> frames;
  const size_t hours = static_cast<size_t>((samples + kSamplesPerHour - 1) / kSamplesPerHour);
  handOvers.assign(hours, TTimes{});
  records.assign(hours, TTimes{});
  for (int64_t taken = 0; taken < samples;) {
    // One tick's samples as the sampler's walks give them: the frames innermost first (without
    // stacks, the sampled address alone). Then the timer's thread keeps them.
    tick.clear();
    frames.clear();
    for (int k = 0; k < kSamplesPerTick && taken + k < samples; ++k) {
      int32_t address = 0, caller = 0;
      program.Sample(random, address, caller);
      const size_t at = frames.size();
      frames.push_back(static_cast<uint32_t>(address));
      if (stacks) {
        const std::vector<uint32_t>& stack = program.StackOf(address, random.Next());
        frames.insert(frames.end(), stack.rbegin(), stack.rend());
      }
      tick.push_back({static_cast<uint32_t>(address), static_cast<uint32_t>(caller), at, frames.size() - at});
    }
    const TStopwatch recording;
    for (const TTaken& t : tick)
      run.Record(t.Address, t.Caller, 1, std::span<const uint64_t>(frames).subspan(t.FramesAt, t.FrameCount));
    taken += static_cast<int64_t>(tick.size());
    Add(records[static_cast<size_t>((taken - 1) / kSamplesPerHour)], recording.Elapsed());
    if (run.RawKeys.size() > kBatchThreshold) {
      const TStopwatch watch;
      run.HandOverBatch();
      Add(handOvers[static_cast<size_t>((taken - 1) / kSamplesPerHour)], watch.Elapsed());
      heapPeak = std::max(heapPeak, HeapInUse() - baseHeap);
    }
    while (mark < marks.size() && taken == marks[mark].Samples) {
      TMark& m = marks[mark++];
      m.PeakRssKb = StatusKb("VmHWM") - baseRssKb;
      m.RssKb = StatusKb("VmRSS") - baseRssKb;
      m.Heap = HeapInUse() - baseHeap;
      m.HeapPeak = std::max(heapPeak, m.Heap);
      m.Held = static_cast<int64_t>(run.SessionBytesHeld());
      m.StackNodes = run.StackNodes();
      m.Entries = run.Condensed.EntriesHeld();
      m.Addresses = run.Condensed.Addresses();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int hours = 24;
  bool stacks = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hours") == 0 && i + 1 < argc) {
      hours = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--no-stacks") == 0) {
      stacks = false;
    } else {
      std::fprintf(stderr, "usage: long_run_bench [--hours N] [--no-stacks]   (default 24, with call stacks)\n");
      return 2;
    }
  }
  const int64_t samples = static_cast<int64_t>(hours) * kSamplesPerHour;
  std::printf(
      "simulated run: %d h at %d samples/s (%lld samples) over %d addresses and %d call sites; "
      "hand-over beyond %d raw samples; %s\n",
      hours, kSamplesPerSecond, static_cast<long long>(samples), kAddresses, kCallSites, kBatchThreshold,
      stacks ? "each sample with its call stack, one of 5,000 of 10 to 60 frames"
             : "without call stacks (a stack is the sampled address alone)");

  // The day's run: memory at its marks, the hand-overs' time per hour, the aggregation at its end.
  std::vector<TMark> marks = {{"1 min", 60 * kSamplesPerSecond}, {"1 h", kSamplesPerHour}};
  if (hours >= 12) marks.push_back({"12 h", 12LL * kSamplesPerHour});
  if (hours > 1) marks.push_back({hours == 24 ? "24 h" : "end", samples});
  const int64_t baseRssKb = StatusKb("VmHWM");
  const int64_t baseHeap = HeapInUse();
  std::vector<TTimes> handOvers, records;
  TSyntheticLocator locator;
  TTimes dayAggregation;
  int32_t dayRecords = 0, dayTotal = 0;
  int64_t afterAggregationKb = 0;
  {
    TProfiler run;
    SimulateRun(run, samples, marks, handOvers, records, baseRssKb, baseHeap, stacks);
    const TStopwatch watch;
    run.Aggregate(locator);
    dayAggregation = watch.Elapsed();
    afterAggregationKb = StatusKb("VmHWM") - baseRssKb;
    dayRecords = run.InfoCount();
    dayTotal = run.TotalProfilingSamples;
  }
  std::printf(
      "memory (peak RSS: VmHWM above the start; heap: mallinfo2 in use, peak seen at the hand-overs; "
      "held: the session's storage for its samples)\n");
  for (const TMark& m : marks)
    std::printf(
        "  after %-6s peak RSS %7.1f MB, RSS %7.1f MB, heap %7.1f MB (peak %7.1f MB), held %7.1f MB; "
        "%zu caller entries over %zu addresses, %zu stack nodes\n",
        m.Name, static_cast<double>(m.PeakRssKb) / 1024, static_cast<double>(m.RssKb) / 1024, Mb(m.Heap),
        Mb(m.HeapPeak), Mb(m.Held), m.Entries, m.Addresses, m.StackNodes);
  std::printf("  the aggregation at the end raises the peak RSS to %.1f MB\n",
              static_cast<double>(afterAggregationKb) / 1024);
  if (marks.size() > 2) {
    const TMark& hour = marks[1];
    const TMark& last = marks.back();
    std::printf("  %s / 1 h: peak RSS %.3f, heap peak %.3f, held %.3f (aim: equal within 10%%)\n", last.Name,
                static_cast<double>(last.PeakRssKb) / static_cast<double>(hour.PeakRssKb),
                static_cast<double>(last.HeapPeak) / static_cast<double>(hour.HeapPeak),
                static_cast<double>(last.Held) / static_cast<double>(hour.Held));
  }
  std::printf("records (timer thread): first hour %.3f s CPU (%.3f s wall), last hour %.3f s CPU (%.3f s wall)\n",
              records[0].Cpu, records[0].Wall, records.back().Cpu, records.back().Wall);
  std::printf("hand-overs: first hour %.3f s CPU (%.3f s wall), last hour %.3f s CPU (%.3f s wall)\n", handOvers[0].Cpu,
              handOvers[0].Wall, handOvers.back().Cpu, handOvers.back().Wall);

  // An hour's run on its own: its hand-overs and its aggregation, against one sort of an hour's
  // addresses of the same program.
  TTimes hourRecords, hourHandOvers, hourAggregation;
  {
    std::vector<TMark> none;
    std::vector<TTimes> perHour, recordsPerHour;
    TProfiler run;
    SimulateRun(run, kSamplesPerHour, none, perHour, recordsPerHour, baseRssKb, baseHeap, stacks);
    hourRecords = recordsPerHour[0];
    hourHandOvers = perHour[0];
    const TStopwatch watch;
    run.Aggregate(locator);
    hourAggregation = watch.Elapsed();
  }
  std::vector<int32_t> hourAddresses(kSamplesPerHour);
  {
    const TProgram program;
    TRandom random(3600);
    int32_t caller = 0;
    for (int32_t& address : hourAddresses) program.Sample(random, address, caller);
  }
  const TStopwatch watch;
  std::sort(hourAddresses.begin(), hourAddresses.end());
  const TTimes sort = watch.Elapsed();

  std::printf("std::sort of an hour's %d addresses: %.3f s CPU (%.3f s wall)\n", kSamplesPerHour, sort.Cpu, sort.Wall);
  std::printf(
      "aggregation at the end of the %d h run: %.3f s CPU (%.3f s wall), %.2fx the sort (CPU; %.2fx wall); "
      "%d records, %d samples\n",
      hours, dayAggregation.Cpu, dayAggregation.Wall, dayAggregation.Cpu / sort.Cpu, dayAggregation.Wall / sort.Wall,
      dayRecords, dayTotal);
  const double hourCpu = hourRecords.Cpu + hourHandOvers.Cpu + hourAggregation.Cpu,
               hourWall = hourRecords.Wall + hourHandOvers.Wall + hourAggregation.Wall;
  std::printf(
      "an hour's run: records %.3f s + hand-overs %.3f s + aggregation %.3f s CPU = %.2fx the sort (CPU; %.2fx "
      "wall)%s; %.2f us of CPU per sample\n",
      hourRecords.Cpu, hourHandOvers.Cpu, hourAggregation.Cpu, hourCpu / sort.Cpu, hourWall / sort.Wall,
      stacks ? "" : " (aim: at most 3x)", hourCpu * 1e6 / kSamplesPerHour);
  return 0;
}
