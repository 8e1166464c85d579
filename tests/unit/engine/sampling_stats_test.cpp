/*
 * Checks the sampling statistics code: a TCondensedSamples gathers (address, caller) pairs, handed
 * over as two parallel integer lists or as sample keys, into one record per address with its total
 * and its per-caller counts, both ordered by signed 32-bit value. Snapshot reads those records,
 * while TakeAll hands them over and leaves the collector empty. MergeStats and CountValues fold
 * equal values into counted pairs. WriteSamplingStats and ReadSamplingStats must match fixed bytes
 * and refuse a length the stream cannot hold.
 */
#include "engine/sampling_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "persist/binary_filer.h"
#include "persist/memory_streams.h"
#include "persist/value_lists.h"

namespace quarvel {
namespace {

// Clears the list first, so a list reused between calls holds only the given values.
void Fill(TIntegerList& list, std::initializer_list<int32_t> values) {
  list.Clear();
  for (int32_t v : values) list.Add(v);
}

TEST(SamplingStats, CondensedSamplesCountEachPairOnceInSignedOrder) {
  using TBatch = std::vector<std::pair<int32_t, int32_t>>;  // (address, caller)
  // Cast to int32_t this address is negative, so in the "negative addresses" case its record is
  // expected ahead of 0x401000 and INT32_MAX.
  const int32_t low = static_cast<int32_t>(0x80001000);
  // Twenty callers of one address, each in two batches: folded once recent callers outnumber the
  // minimum.
  std::vector<TBatch> manyCallers(2);
  TSamplingStats manyCounted;
  // Callers go in from 20 down to 1 while manyCounted lists them from 1 up, so the result must be
  // sorted whatever the arrival order.
  for (int32_t caller = 20; caller > 0; --caller) {
    manyCallers[0].push_back({9, caller});
    manyCallers[1].push_back({9, caller});
  }
  for (int32_t caller = 1; caller <= 20; ++caller) manyCounted.push_back({caller, 2});
  struct Case {
    const char* name;
    std::vector<TBatch> batches;
    TSamplingBaseStats expected;
  } cases[] = {
      {"nothing handed over", {}, {}},
      {"empty hand-overs", {{}, {}, {}}, {}},
      {"a single sample", {{{5, 9}}}, {{5, 1, {{9, 1}}}}},
      {"one address, its callers over batches",
       {{{5, 9}, {5, 0}}, {{5, 9}}, {}, {{5, -3}}},
       {{5, 4, {{-3, 1}, {0, 1}, {9, 2}}}}},
      {"callers 0 only", {{{7, 0}, {3, 0}}, {{7, 0}}}, {{3, 1, {{0, 1}}}, {7, 2, {{0, 2}}}}},
      {"negative addresses and callers first",
       {{{0x401000, 1}, {low, 2}, {0x401000, -1}}, {{low, 2}, {INT32_MAX, INT32_MIN}}},
       {{low, 2, {{2, 2}}}, {0x401000, 2, {{-1, 1}, {1, 1}}}, {INT32_MAX, 1, {{INT32_MIN, 1}}}}},
      {"an address first met in a later batch, between two known ones",
       {{{1, 0}, {9, 0}}, {{5, 0}}, {{1, 0}, {5, 0}, {9, 0}}},
       {{1, 2, {{0, 2}}}, {5, 2, {{0, 2}}}, {9, 2, {{0, 2}}}}},
      {"the same sample in 40 batches", std::vector<TBatch>(40, TBatch{{1, 1}}), {{1, 40, {{1, 40}}}}},
      {"many callers, folded", manyCallers, {{9, 40, manyCounted}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each batch counted in a round of its own, then all of them in one.
    for (bool roundPerBatch : {true, false}) {
      TCondensedSamples condensed;
      TIntegerList values, callers;
      int64_t samples = 0;
      for (const TBatch& batch : c.batches) {
        for (const auto& [address, caller] : batch) {
          values.Add(address);
          callers.Add(caller);
        }
        samples += static_cast<int64_t>(batch.size());
        // Add must empty both lists, as checked below, because the same lists are then refilled
        // with the next batch alone.
        condensed.Add(values, callers);
        if (roundPerBatch) condensed.Flush();
        EXPECT_EQ(values.Count(), 0);
        EXPECT_EQ(callers.Count(), 0);
      }
      // Samples counts every pair handed over, across all rounds. Snapshot leaves the records in
      // place, so TakeAll returns the same ones and only then do Samples and Addresses drop to
      // zero.
      EXPECT_EQ(condensed.Samples(), samples);
      EXPECT_EQ(condensed.Snapshot(), c.expected);
      EXPECT_EQ(condensed.TakeAll(), c.expected);
      EXPECT_EQ(condensed.Samples(), 0);
      EXPECT_EQ(condensed.Addresses(), 0u);
    }
  }
}

TEST(SamplingStats, CondensedSamplesRefuseListsOfDifferentLengthsAndKeysBeyond32Bits) {
  TCondensedSamples condensed;
  TIntegerList values, callers;
  Fill(values, {1, 2});
  Fill(callers, {0});
  // A caller list shorter than the value list is refused, and the values are left as they were.
  EXPECT_THROW(condensed.Take(values, callers), EAssertionFailed);
  EXPECT_EQ(values.Count(), 2);
  // A wide address is never cut down to another one.
  const std::vector<TSampleKey> keys{{0x401000, 0x402000, 1, 0}, {0x7FF800401000ull, 0, 2, 0}};
  // The refused key list adds nothing at all, not even its first, narrow key: Samples stays 0 and
  // TakeAll is empty.
  EXPECT_THROW(condensed.Take(keys), EAssertionFailed);
  EXPECT_EQ(condensed.Samples(), 0);
  EXPECT_TRUE(condensed.TakeAll().empty());
  // Addresses above 2 GiB keep the signed order of the results records.
  condensed.Take(std::vector<TSampleKey>{{0x80001000, 0, 1, 0}, {0x401000, 0x80002000, 2, 0}});
  const TSamplingBaseStats all = condensed.TakeAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Value, static_cast<int32_t>(0x80001000));
  // The caller 0x80002000 is kept in its negative int32_t form rather than refused as wide.
  EXPECT_EQ(all[1].Callers, (TSamplingStats{{static_cast<int32_t>(0x80002000), 1}}));
}

TEST(SamplingStats, MergeStatsAndCountValuesFoldEqualValues) {
  TSamplingStats callers = {{9, 2}, {-4, 1}, {9, 1}};
  // Sorts by value and sums duplicates: 9 with counts 2 and 1 becomes {9, 3}, placed after -4.
  MergeStats(callers);
  EXPECT_EQ(callers, (TSamplingStats{{-4, 1}, {9, 3}}));
  // Each occurrence counts one, so the three 4s give {4, 3}.
  TSamplingStats counted = CountValues(std::vector<int32_t>{4, -1, 4, 4});
  EXPECT_EQ(counted, (TSamplingStats{{-1, 1}, {4, 3}}));
  EXPECT_TRUE(CountValues(std::vector<int32_t>{}).empty());
}

TEST(SamplingStats, PersistedFormAndHostileCounts) {
  struct Case {
    TSamplingStats stats;
    std::string bytes;
  } cases[] = {
      {{}, std::string("\x02\x00", 2)},
      {{{0x00401000, 3}}, std::string("\x02\x01\x00\x10\x40\x00\x03\x00\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    TBlockStringStream stream;
    TBinaryWriter writer(stream);
    WriteSamplingStats(writer, c.stats);
    EXPECT_EQ(stream.AsAnsiString(), c.bytes);
    TReadOnlyStream in(c.bytes);
    TBinaryReader reader(in);
    // Starts non-empty so the check shows that reading replaces the earlier contents rather than
    // appending to them.
    TSamplingStats back{{1, 1}};
    ReadSamplingStats(reader, back);
    EXPECT_EQ(back, c.stats);
  }
  // A count far beyond the bytes that follow is refused before anything is allocated.
  const std::string hostile("\x04\xFF\xFF\xFF\x7F\x00", 6);
  TReadOnlyStream in(hostile);
  TBinaryReader reader(in);
  TSamplingStats stats;
  EXPECT_THROW(ReadSamplingStats(reader, stats), EReadError);
}

}  // namespace
}  // namespace quarvel
