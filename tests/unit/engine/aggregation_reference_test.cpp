// Random samples condensed and aggregated by the engine, compared with plain models built from
// ordered maps: whatever the engine does to be fast, its answers must be exactly these.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "engine/profiler.h"

namespace quarvel {
namespace {

struct TSample {
  int32_t Address;
  int32_t Caller;
  bool operator<(const TSample& o) const { return std::tie(Address, Caller) < std::tie(o.Address, o.Caller); }
};

// Random values in a few shapes: spread over all 32 bits, crowded into a narrow range, a handful
// around the sign change, or one value only. The edges of the signed range and 0 (no caller) come
// up often in every shape.
class TValueSource {
 public:
  explicit TValueSource(std::mt19937& rng) : rng_(rng), shape_(rng() % 4), base_(static_cast<int32_t>(rng())) {}

  int32_t Next() {
    static const int32_t kEdges[] = {0, 1, -1, INT32_MIN, INT32_MAX, INT32_MIN + 1, 0x7FFFFF00, 0x00401000};
    if (rng_() % 8 == 0) return kEdges[rng_() % std::size(kEdges)];
    switch (shape_) {
      case 0:
        return static_cast<int32_t>(rng_());
      case 1:
        return static_cast<int32_t>(static_cast<uint32_t>(base_) + rng_() % 600);
      case 2:
        return static_cast<int32_t>(rng_() % 9) - 4 + (rng_() % 2 ? INT32_MIN : 0);
      default:
        return base_;
    }
  }

 private:
  std::mt19937& rng_;
  uint32_t shape_;
  int32_t base_;
};

std::vector<TSample> RandomSamples(std::mt19937& rng, size_t n) {
  TValueSource addresses(rng), callers(rng);
  std::vector<TSample> samples(n);
  for (TSample& s : samples) s = {addresses.Next(), callers.Next()};
  // Hot addresses: long runs of one address, with callers of every shape.
  if (n > 0 && rng() % 3 == 0) {
    const int32_t hot = samples[rng() % n].Address;
    for (size_t i = 0; i < n; i += 1 + rng() % 3) samples[i].Address = hot;
  }
  return samples;
}

void FillLists(const std::vector<TSample>& samples, TIntegerList& values, TIntegerList& callers) {
  values.Clear();
  callers.Clear();
  for (const TSample& s : samples) {
    values.Add(s.Address);
    callers.Add(s.Caller);
  }
}

// The reference condensing: every raw pair sorted, then each address's run of pairs one entry and
// each run of equal pairs in it one caller.
TSamplingBaseStats ReferenceBaseStats(std::vector<TSample> samples) {
  std::sort(samples.begin(), samples.end());
  TSamplingBaseStats out;
  for (size_t i = 0; i < samples.size();) {
    size_t end = i + 1;
    while (end < samples.size() && !(samples[i] < samples[end])) ++end;
    if (out.empty() || out.back().Value != samples[i].Address) out.push_back({samples[i].Address, 0, {}});
    out.back().Count += static_cast<int32_t>(end - i);
    out.back().Callers.push_back({samples[i].Caller, static_cast<int32_t>(end - i)});
    i = end;
  }
  return out;
}

TSamplingStats ModelMergeStats(const TSamplingStats& stats) {
  std::map<int32_t, int32_t> sums;
  for (const TSamplingStat& s : stats) sums[s.Value] += s.Count;
  TSamplingStats out;
  for (const auto& [value, count] : sums) out.push_back({value, count});
  return out;
}

TSamplingStats RandomStats(std::mt19937& rng, size_t n) {
  TValueSource values(rng);
  TSamplingStats stats(n);
  for (TSamplingStat& s : stats) s = {values.Next(), static_cast<int32_t>(rng() % 50) - 5};
  return stats;
}

TEST(StatsAgainstModel, CondensedSamplesEqualTheRawPairsSortedAndCounted) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    const size_t n = round < 10 ? static_cast<size_t>(round) : (round % 40 == 0 ? 20000 + rng() % 10000 : rng() % 2000);
    const std::vector<TSample> samples = RandomSamples(rng, n);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " samples");
    // Handed over in batches of random sizes, some of them empty, counted after one batch or
    // after several.
    TCondensedSamples condensed;
    TIntegerList values, callers;
    for (size_t from = 0; from < n;) {
      const size_t to = std::min(n, from + rng() % 700);
      FillLists({samples.begin() + static_cast<ptrdiff_t>(from), samples.begin() + static_cast<ptrdiff_t>(to)}, values,
                callers);
      condensed.Take(values, callers);
      ASSERT_EQ(values.Count(), 0);
      ASSERT_EQ(callers.Count(), 0);
      if (rng() % 3) condensed.Flush();
      from = to;
    }
    ASSERT_EQ(condensed.Samples(), static_cast<int64_t>(n));
    const TSamplingBaseStats expected = ReferenceBaseStats(samples);
    ASSERT_EQ(condensed.Snapshot(), expected);
    ASSERT_EQ(condensed.TakeAll(), expected);
    EXPECT_EQ(condensed.Samples(), 0);
    EXPECT_TRUE(condensed.TakeAll().empty());
  }
}

// A long run over the same code: a fixed pool of 3000 addresses (across the sign change, with the
// ends of the signed range) sampled mostly at its hot end, each address with a few callers of its
// own, 0 (no caller) among them.
std::vector<TSample> SameCodeSamples(std::mt19937& rng, size_t n) {
  std::vector<int32_t> pool(3000);
  for (size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<int32_t>(0x7FFFF000u + static_cast<uint32_t>(i) * 5u);
  pool[1000] = INT32_MIN;
  pool[2000] = INT32_MAX;
  std::shuffle(pool.begin(), pool.end(), rng);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<TSample> samples(n);
  for (TSample& s : samples) {
    const double u = unit(rng);
    s.Address = pool[static_cast<size_t>(u * u * u * static_cast<double>(pool.size()))];
    const uint32_t which = rng() % 24;
    s.Caller = which == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(s.Address) * 2654435761u + which);
  }
  return samples;
}

// Hundreds of hand-overs of very different sizes (empty and single ones too), counted when the
// session's threshold says: the condensed samples equal the reference at every point, and hold no
// more than the distinct pairs met so far, some recent callers held twice, and a round's samples.
TEST(StatsAgainstModel, LongRunStaysEqualToTheReferenceInMemoryOfItsDistinctPairs) {
  std::mt19937 rng(86400);
  const std::vector<TSample> all = SameCodeSamples(rng, 700000);
  std::vector<TSample> samples;
  std::set<TSample> distinct;
  TCondensedSamples condensed;
  TIntegerList values, callers;
  for (int batch = 0; samples.size() < all.size(); ++batch) {
    const size_t size = std::min<size_t>(all.size() - samples.size(), batch % 50 == 7 ? 0 : batch % 50 == 8 ? 1 : rng() % 2500);
    for (size_t k = 0; k < size; ++k) {
      const TSample& s = all[samples.size()];
      samples.push_back(s);
      distinct.insert(s);
      values.Add(s.Address);
      callers.Add(s.Caller);
    }
    condensed.Add(values, callers);
    ASSERT_LT(condensed.Uncounted(), std::max(kCondenseMinimum, 4 * condensed.Addresses())) << "batch " << batch;
    ASSERT_LE(condensed.EntriesHeld(), distinct.size() * 3 / 2 + kCallerFoldMinimum * condensed.Addresses())
        << "batch " << batch;
    if (batch % 100 == 99) {
      ASSERT_EQ(condensed.Snapshot(), ReferenceBaseStats(samples)) << "batch " << batch;
    }
  }
  EXPECT_EQ(condensed.Samples(), static_cast<int64_t>(samples.size()));
  EXPECT_EQ(condensed.TakeAll(), ReferenceBaseStats(samples));
}

TEST(StatsAgainstModel, MergeStatsAndCountValuesSumEachValueOnce) {
  std::mt19937 rng(77);
  for (int round = 0; round < 300; ++round) {
    const size_t n = round < 5 ? static_cast<size_t>(round) : rng() % (round % 50 == 0 ? 30000 : 700);
    TSamplingStats stats = RandomStats(rng, n);
    const TSamplingStats expected = ModelMergeStats(stats);
    MergeStats(stats);
    ASSERT_EQ(stats, expected) << "round " << round;

    std::vector<int32_t> values;
    TValueSource source(rng);
    for (size_t i = 0; i < n; ++i) values.push_back(source.Next());
    TSamplingStats ones;
    for (int32_t v : values) ones.push_back({v, 1});
    ASSERT_EQ(CountValues(values), ModelMergeStats(ones)) << "round " << round;
  }
}

// Places of code, several of them the same place spelled differently (ASCII case) or in another
// source file. Each address lies in one of them by a fixed hash; the source names the address, so
// the record that keeps its source is identified too.
class TModelLocator : public TLocator {
 public:
  int LocateCalls = 0;

  void LoadMainInfo() override {}
  bool MainHasTD32() const override { return false; }
  bool MainHasMap() const override { return true; }
  bool MainHasJDBG() const override { return false; }
  TAddrLocationInfo Locate(uint64_t address) override {
    ++LocateCalls;
    return Place(address);
  }
  static TAddrLocationInfo Place(uint32_t address) {
    static const TAddrLocationInfo kPlaces[] = {
        {"demo.exe", "Main", "Run", "Main.pas", 12},    {"demo.exe", "MAIN", "run", "Copy.pas", 12},
        {"Demo.EXE", "Main", "Run", "Main.pas", 13},    {"demo.exe", "Main", "Run", "Main.pas", -1},
        {"demo.exe", "Main", "Runner", "Main.pas", 12}, {"demo.exe", "Main_", "Run", "Main.pas", 12},
        {"user32.dll", "???", "???", "???", 0},         {"", "", "", "", 0},
    };
    const uint32_t count = PlaceCount == 0 ? static_cast<uint32_t>(std::size(kPlaces)) : PlaceCount;
    TAddrLocationInfo place = kPlaces[((address * 2654435761u) >> 7) % count];
    if (PlacePerAddress) place.Line = static_cast<int32_t>(address);
    char hex[16];
    std::snprintf(hex, sizeof hex, ":%08X", address);
    place.Source += hex;
    return place;
  }
  // 0: every place; otherwise only the first few, so that many addresses share a record.
  static inline uint32_t PlaceCount = 0;
  // Each address a line of its own: a record per address.
  static inline bool PlacePerAddress = false;
};

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

auto PlaceKey(const TAddrLocationInfo& l) {
  return std::make_tuple(UpperAscii(l.Module), UpperAscii(l.Unit), UpperAscii(l.Proc), l.Line);
}

struct TModelRecord {
  TAddrLocationInfo Location;
  int32_t HitCount = 0;
  std::map<int32_t, int32_t> Callers;
};

// The aggregation by hand: records that were already there come first, then one item per distinct
// address in ascending order; items of one place become one record that keeps the first item's
// location; records are ordered by place.
void ExpectModelAggregation(const TProfilingData& data, std::vector<TModelRecord> items,
                            const std::vector<TSample>& samples) {
  std::map<int32_t, std::map<int32_t, int32_t>> byAddress;
  for (const TSample& s : samples) ++byAddress[s.Address][s.Caller];
  for (const auto& [address, callers] : byAddress) {
    TModelRecord item{TModelLocator::Place(static_cast<uint32_t>(address)), 0, callers};
    for (const auto& [caller, count] : callers) item.HitCount += count;
    items.push_back(item);
  }
  std::map<decltype(PlaceKey(TAddrLocationInfo{})), TModelRecord> records;
  std::set<uint32_t> callerAddresses;
  for (const TModelRecord& item : items) {
    auto [it, added] = records.try_emplace(PlaceKey(item.Location), TModelRecord{item.Location, 0, {}});
    it->second.HitCount += item.HitCount;
    for (const auto& [caller, count] : item.Callers) {
      it->second.Callers[caller] += count;
      callerAddresses.insert(static_cast<uint32_t>(caller));
    }
  }

  EXPECT_EQ(data.TotalProfilingSamples, static_cast<int32_t>(samples.size()));
  EXPECT_EQ(data.RawSamples.Count(), 0);
  EXPECT_EQ(data.CallerRawSamples.Count(), 0);
  ASSERT_EQ(data.InfoCount(), static_cast<int32_t>(records.size()));
  int32_t i = 0;
  for (const auto& [key, expected] : records) {
    const TProfilingInfo& record = data.Infos(i++);
    ASSERT_EQ(record.Location, expected.Location) << "record " << i - 1;
    ASSERT_EQ(record.HitCount, expected.HitCount) << "record " << i - 1;
    TSamplingStats callers;
    for (const auto& [caller, count] : expected.Callers) callers.push_back({caller, count});
    ASSERT_EQ(record.Callers, callers) << "record " << i - 1;
  }
  // Without samples the aggregation stops before the caller map.
  ASSERT_EQ(data.CallersLocationInfo.Sorted(), !samples.empty());
  ASSERT_EQ(data.CallersLocationInfo.Count(), static_cast<int32_t>(callerAddresses.size()));
  i = 0;
  for (uint32_t caller : callerAddresses) {
    const TCallersLocationInfo::TEntry& entry = data.CallersLocationInfo.Entry(i++);
    char key[16];
    std::snprintf(key, sizeof key, "%08X", caller);
    ASSERT_EQ(entry.Key, key);
    ASSERT_EQ(*entry.Location, TModelLocator::Place(caller)) << key;
  }
}

TEST(StatsAgainstModel, AggregationOverBatchesMatchesTheModel) {
  std::mt19937 rng(99);
  for (int round = 0; round < 80; ++round) {
    TModelLocator::PlaceCount = round % 3 == 0 ? 2 : 0;
    const size_t n = round < 3 ? static_cast<size_t>(round) : (round % 20 == 0 ? 20000 : rng() % 2000);
    const std::vector<TSample> samples = RandomSamples(rng, n);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " samples");
    // Hand-overs at random points (some batches of one sample), and raw samples left or not.
    TProfiler run;
    const size_t batch = 1 + rng() % (round % 2 ? 40 : 3000);
    const bool rawLeft = rng() % 2;
    for (size_t k = 0; k < n; ++k) {
      run.Record(static_cast<uint32_t>(samples[k].Address), static_cast<uint32_t>(samples[k].Caller), 1, {});
      if (run.RawKeys.size() >= batch && (k + 1 < n || !rawLeft)) run.HandOverBatch();
    }
    TModelLocator locator;
    run.Aggregate(locator);
    ExpectModelAggregation(run, {}, samples);
    // Each distinct address, sampled or caller, is located once.
    std::set<int32_t> located;
    for (const TSample& s : samples) {
      located.insert(s.Address);
      located.insert(s.Caller);
    }
    EXPECT_EQ(locator.LocateCalls, static_cast<int>(located.size()));
  }
  TModelLocator::PlaceCount = 0;
}

// The session's own hand-overs over a long run of the same code: the results are the model's,
// record for record.
TEST(StatsAgainstModel, LongRunThroughTheSessionAggregatesToTheModel) {
  std::mt19937 rng(3600);
  for (uint32_t places : {0u, 2u, 1u}) {
    TModelLocator::PlaceCount = places;
    TModelLocator::PlacePerAddress = places == 1;
    const std::vector<TSample> samples = SameCodeSamples(rng, 300000);
    TProfiler run;
    for (size_t k = 0; k < samples.size(); ++k) {
      run.Record(static_cast<uint32_t>(samples[k].Address), static_cast<uint32_t>(samples[k].Caller), 1, {});
      if (run.RawKeys.size() > rng() % 4000) run.HandOverBatch();
    }
    TModelLocator locator;
    run.Aggregate(locator);
    ExpectModelAggregation(run, {}, samples);
  }
  TModelLocator::PlaceCount = 0;
  TModelLocator::PlacePerAddress = false;
}

TEST(StatsAgainstModel, AggregationFoldsRecordsAlreadyHeldWithTheNewSamples) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    TModelLocator::PlaceCount = round % 2 ? 3 : 0;
    const std::vector<TSample> samples = RandomSamples(rng, rng() % 500);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << samples.size() << " samples");
    TProfilingData data;
    std::vector<TModelRecord> held;
    for (size_t k = rng() % 6; k > 0; --k) {
      auto record = std::make_unique<TProfilingInfo>();
      record->Location = TModelLocator::Place(rng());
      record->Callers = RandomStats(rng, rng() % 5);  // unsorted, repeated
      TModelRecord model{record->Location, 0, {}};
      for (const TSamplingStat& c : record->Callers) {
        record->HitCount += c.Count;
        model.Callers[c.Value] += c.Count;
      }
      model.HitCount = record->HitCount;
      held.push_back(model);
      data.ProfilingInfo.Add(record.release());
    }
    // Half of the samples handed over, the rest raw.
    TCondensedSamples condensed;
    TIntegerList values, callers;
    const size_t split = samples.size() / 2;
    for (size_t from = 0; from < split; from += 100) {
      FillLists({samples.begin() + static_cast<ptrdiff_t>(from),
                 samples.begin() + static_cast<ptrdiff_t>(std::min(split, from + 100))},
                values, callers);
      condensed.Add(values, callers);
    }
    FillLists({samples.begin() + static_cast<ptrdiff_t>(split), samples.end()}, data.RawSamples, data.CallerRawSamples);
    TModelLocator locator;
    data.AggregateSamples(locator, condensed, false);
    if (samples.empty()) {
      // Nothing sampled: the records held stay as they were.
      EXPECT_EQ(data.InfoCount(), static_cast<int32_t>(held.size()));
      EXPECT_EQ(data.TotalProfilingSamples, 0);
      continue;
    }
    ExpectModelAggregation(data, held, samples);
  }
  TModelLocator::PlaceCount = 0;
}

}  // namespace
}  // namespace quarvel
