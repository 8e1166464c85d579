#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sampling_stats.h"
#include "persist/binary_filer.h"
#include "persist/memory_streams.h"
#include "persist/value_lists.h"

namespace quarvel {
namespace {

void Fill(TIntegerList& list, std::initializer_list<int32_t> values) {
  list.Clear();
  for (int32_t v : values) list.Add(v);
}

TEST(SamplingStats, BuildBaseStatsPairsCallersWithTheirAddresses) {
  TIntegerList values, callers;
  Fill(values, {5, 3, 5, 5});
  Fill(callers, {9, 0, 9, 7});
  TSamplingBaseStats stats = BuildBaseStats(values, callers);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0], (TSamplingBaseStat{3, 1, {{0, 1}}}));
  EXPECT_EQ(stats[1], (TSamplingBaseStat{5, 3, {{7, 1}, {9, 2}}}));
  // The raw lists are sorted in place with each caller still beside its address.
  EXPECT_EQ((std::vector<int32_t>{values[0], values[1], values[2], values[3]}), (std::vector<int32_t>{3, 5, 5, 5}));
  EXPECT_EQ(callers[0], 0);
  std::vector<int32_t> fiveCallers{callers[1], callers[2], callers[3]};
  std::sort(fiveCallers.begin(), fiveCallers.end());
  EXPECT_EQ(fiveCallers, (std::vector<int32_t>{7, 9, 9}));

  TIntegerList shorter;
  Fill(shorter, {1});
  EXPECT_THROW(BuildBaseStats(values, shorter), EAssertionFailed);
  TIntegerList empty1, empty2;
  EXPECT_TRUE(BuildBaseStats(empty1, empty2).empty());
}

TEST(SamplingStats, NegativeAddressesSortAsSignedNumbers) {
  TIntegerList values, callers;
  Fill(values, {0x00401000, static_cast<int32_t>(0x80001000), 0x00401000});
  Fill(callers, {1, 2, 3});
  TSamplingBaseStats stats = BuildBaseStats(values, callers);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].Value, static_cast<int32_t>(0x80001000));
  EXPECT_EQ(stats[1].Callers, (TSamplingStats{{1, 1}, {3, 1}}));
}

TEST(SamplingStats, MergingBaseEntriesAppendsCallersThenMergeStatsFoldsThem) {
  TSamplingBaseStats stats = {{7, 1, {{4, 1}}}, {5, 2, {{9, 2}}}, {5, 1, {{9, 1}}}};
  MergeBaseStats(stats);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0], (TSamplingBaseStat{5, 3, {{9, 2}, {9, 1}}}));
  MergeStats(stats[0].Callers);
  EXPECT_EQ(stats[0].Callers, (TSamplingStats{{9, 3}}));

  TSamplingStats counted = CountValues(std::vector<int32_t>{4, -1, 4, 4});
  EXPECT_EQ(counted, (TSamplingStats{{-1, 1}, {4, 3}}));
  EXPECT_TRUE(CountValues(std::vector<int32_t>{}).empty());
}

TEST(SamplingStats, BatchChainIsCollectedOldestFirst) {
  TIntegerList values, callers;
  std::unique_ptr<TSamplingBaseBatch> head;
  for (int32_t batch = 1; batch <= 3; ++batch) {
    Fill(values, {batch * 100});
    Fill(callers, {0});
    auto b = std::make_unique<TSamplingBaseBatch>(values, callers);
    b->Next = std::move(head);
    head = std::move(b);
  }
  TSamplingBaseStats collected;
  head->CollectInto(collected);
  ASSERT_EQ(collected.size(), 3u);
  EXPECT_EQ(collected[0].Value, 100);
  EXPECT_EQ(collected[2].Value, 300);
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
