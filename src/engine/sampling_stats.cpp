#include "engine/sampling_stats.h"

#include <algorithm>
#include <utility>

#include "base/bytes.h"
#include "base/exceptions.h"
#include "engine/sample_sorting.h"
#include "persist/binary_filer.h"
#include "persist/persistent.h"
#include "persist/value_lists.h"

namespace quarvel {

TSamplingStats CountValues(std::span<const int32_t> values) {
  TSamplingStats out;
  if (values.empty()) return out;
  std::vector<int32_t> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i + 1;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    out.push_back({sorted[i], static_cast<int32_t>(j - i)});
    i = j;
  }
  return out;
}

TSamplingStats CountValues(const TIntegerList& values) {
  return CountValues(std::span<const int32_t>(values.Data(), static_cast<size_t>(values.Count())));
}

TSamplingBaseStats BuildBaseStats(TIntegerList& values, TIntegerList& callers) {
  Check(values.Count() == callers.Count(), "BuildBaseStats: address and caller lists differ in length");
  TSamplingBaseStats out;
  const size_t n = static_cast<size_t>(values.Count());
  if (n == 0) return out;
  // Each (address, caller) pair as one 64-bit key whose unsigned order is the signed order of the
  // address, then of the caller: sorting the keys keeps every caller with its address, as the
  // exchanges of a companion sort would, and the callers of an address come out ascending.
  std::vector<uint64_t> keys(n), scratch(n);
  for (size_t i = 0; i < n; ++i)
    keys[i] = static_cast<uint64_t>(OrderedBits(values.Data()[i])) << 32 | OrderedBits(callers.Data()[i]);
  RadixSort(keys.data(), scratch.data(), n, 8, [](uint64_t k) { return k; });
  const auto address = [](uint64_t k) { return FromOrderedBits(static_cast<uint32_t>(k >> 32)); };
  const auto caller = [](uint64_t k) { return FromOrderedBits(static_cast<uint32_t>(k)); };

  size_t distinct = 0;
  for (size_t i = 0; i < n; ++i) {
    values.Data()[i] = address(keys[i]);
    callers.Data()[i] = caller(keys[i]);
    distinct += i == 0 || (keys[i] >> 32) != (keys[i - 1] >> 32);
  }
  out.reserve(distinct);
  for (size_t i = 0; i < n;) {
    // One entry per run of equal addresses; its callers are counted into an array of exactly
    // their number, the only allocation of the entry.
    size_t end = i + 1, distinctCallers = 1;
    for (; end < n && (keys[end] >> 32) == (keys[i] >> 32); ++end) distinctCallers += keys[end] != keys[end - 1];
    TSamplingBaseStat& stat = out.emplace_back();
    stat.Value = address(keys[i]);
    stat.Count = static_cast<int32_t>(end - i);
    stat.Callers.reserve(distinctCallers);
    for (size_t k = i; k < end;) {
      size_t m = k + 1;
      while (m < end && keys[m] == keys[k]) ++m;
      stat.Callers.push_back({caller(keys[k]), static_cast<int32_t>(m - k)});
      k = m;
    }
    i = end;
  }
  return out;
}

void AppendStats(TSamplingStats& target, const TSamplingStats& source) {
  target.insert(target.end(), source.begin(), source.end());
}

void MergeStats(TSamplingStats& stats) {
  std::vector<TSamplingStat> scratch;
  MergeStats(stats, scratch);
}

void MergeStats(TSamplingStats& stats, std::vector<TSamplingStat>& scratch) {
  if (stats.size() < 2) return;
  if (stats.size() >= kRadixSortMinimum && scratch.size() < stats.size()) scratch.resize(stats.size());
  RadixSort(stats.data(), scratch.data(), stats.size(), 4, [](const TSamplingStat& s) { return OrderedBits(s.Value); });
  size_t kept = 0;
  for (size_t i = 1; i < stats.size(); ++i) {
    if (stats[i].Value == stats[kept].Value)
      stats[kept].Count += stats[i].Count;
    else
      stats[++kept] = stats[i];
  }
  stats.resize(kept + 1);
}

void MergeBaseStats(TSamplingBaseStats& stats) {
  if (stats.size() < 2) return;
  // Sort (value, position) keys rather than the entries themselves, which carry caller arrays;
  // the position keeps equal values in their order, so folded callers keep the batch order.
  const size_t n = stats.size();
  std::vector<uint64_t> order(n), scratch(n);
  for (size_t i = 0; i < n; ++i)
    order[i] = static_cast<uint64_t>(OrderedBits(stats[i].Value)) << 32 | static_cast<uint32_t>(i);
  RadixSort(order.data(), scratch.data(), n, 8, [](uint64_t k) { return k; });
  TSamplingBaseStats merged;
  merged.reserve(n);
  for (size_t i = 0; i < n;) {
    // A run of equal values: the first entry takes the others' counts and callers, its caller
    // array grown once to their total.
    size_t end = i + 1, callerCount = stats[static_cast<uint32_t>(order[i])].Callers.size();
    for (; end < n && (order[end] >> 32) == (order[i] >> 32); ++end)
      callerCount += stats[static_cast<uint32_t>(order[end])].Callers.size();
    TSamplingBaseStat& entry = merged.emplace_back(std::move(stats[static_cast<uint32_t>(order[i])]));
    if (end - i > 1) entry.Callers.reserve(callerCount);
    for (size_t k = i + 1; k < end; ++k) {
      const TSamplingBaseStat& folded = stats[static_cast<uint32_t>(order[k])];
      entry.Count += folded.Count;
      AppendStats(entry.Callers, folded.Callers);
    }
    i = end;
  }
  stats = std::move(merged);
}

TSamplingBaseBatch::TSamplingBaseBatch(TIntegerList& values, TIntegerList& callers)
    : Stats(BuildBaseStats(values, callers)) {}

TSamplingBaseBatch::~TSamplingBaseBatch() {
  // Unlink the chain iteratively: a long run makes hundreds of batches, and a recursive
  // destruction would need as many stack frames.
  std::unique_ptr<TSamplingBaseBatch> next = std::move(Next);
  while (next) next = std::move(next->Next);
}

void TSamplingBaseBatch::CollectInto(TSamplingBaseStats& target) const {
  std::vector<const TSamplingBaseBatch*> chain;
  for (const TSamplingBaseBatch* b = this; b; b = b->Next.get()) chain.push_back(b);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    target.insert(target.end(), (*it)->Stats.begin(), (*it)->Stats.end());
}

void TSamplingBaseBatch::MoveInto(TSamplingBaseStats& target) {
  std::vector<TSamplingBaseBatch*> chain;
  for (TSamplingBaseBatch* b = this; b; b = b->Next.get()) chain.push_back(b);
  size_t total = target.size();
  for (const TSamplingBaseBatch* b : chain) total += b->Stats.size();
  target.reserve(total);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (TSamplingBaseStat& s : (*it)->Stats) target.push_back(std::move(s));
    (*it)->Stats.clear();
  }
}

void WriteSamplingStats(TVirtualWriter& writer, const TSamplingStats& stats) {
  const auto n = static_cast<int32_t>(stats.size());
  writer.WriteInteger("SamplingStatsCount", n);
  if (n <= 0) return;
  if (dynamic_cast<TBinaryWriter*>(&writer)) {
    std::vector<uint8_t> block(stats.size() * 8);
    for (size_t i = 0; i < stats.size(); ++i) {
      StoreLE(block.data() + i * 8, stats[i].Value);
      StoreLE(block.data() + i * 8 + 4, stats[i].Count);
    }
    writer.WriteData("SamplingStats", block.data(), block.size());
    return;
  }
  writer.BeginList("SamplingStats");
  for (const TSamplingStat& s : stats) {
    writer.BeginObject("SamplingStat");
    writer.WriteInteger("Value", s.Value);
    writer.WriteInteger("Count", s.Count);
    writer.EndObject();
  }
  writer.EndList();
}

void ReadSamplingStats(TVirtualReader& reader, TSamplingStats& stats) {
  int32_t n = reader.ReadInteger("SamplingStatsCount");
  const bool binary = dynamic_cast<TBinaryReader*>(&reader) != nullptr;
  // Each entry takes 8 bytes as a block and at least 4 bytes (two tagged integers) as objects.
  CheckReadCount(reader, "SamplingStats", n, binary ? 8 : 4);
  stats.assign(static_cast<size_t>(n), TSamplingStat{});
  if (n == 0) return;
  if (binary) {
    std::vector<uint8_t> block(static_cast<size_t>(n) * 8);
    reader.ReadData("SamplingStats", block.data(), block.size());
    const auto word = [&](size_t at) { return static_cast<int32_t>(LoadLE32(block.data() + at)); };
    for (size_t i = 0; i < stats.size(); ++i) stats[i] = {word(i * 8), word(i * 8 + 4)};
    return;
  }
  reader.BeginList("SamplingStats");
  for (TSamplingStat& s : stats) {
    reader.BeginObject("SamplingStat");
    s.Value = reader.ReadInteger("Value");
    s.Count = reader.ReadInteger("Count");
    reader.EndObject();
  }
  reader.EndList();
}

}  // namespace quarvel
