#include "engine/sampling_stats.h"

#include <algorithm>
#include <utility>

#include "base/exceptions.h"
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
  // Sorting (address, caller) pairs keeps each caller with its address, as the exchanges of a
  // companion sort would, at the cost of one pass in and out.
  std::vector<std::pair<int32_t, int32_t>> pairs(n);
  for (size_t i = 0; i < n; ++i) pairs[i] = {values.Data()[i], callers.Data()[i]};
  std::sort(pairs.begin(), pairs.end());
  size_t distinct = 1;
  for (size_t i = 1; i < n; ++i) distinct += pairs[i].first != pairs[i - 1].first;
  out.reserve(distinct);
  std::vector<int32_t> runCallers;
  for (size_t i = 0; i < n;) {
    size_t j = i;
    runCallers.clear();
    while (j < n && pairs[j].first == pairs[i].first) runCallers.push_back(pairs[j++].second);
    // The callers of a run are already ascending: count them directly.
    TSamplingBaseStat stat{pairs[i].first, static_cast<int32_t>(j - i), {}};
    for (size_t k = 0; k < runCallers.size();) {
      size_t m = k + 1;
      while (m < runCallers.size() && runCallers[m] == runCallers[k]) ++m;
      stat.Callers.push_back({runCallers[k], static_cast<int32_t>(m - k)});
      k = m;
    }
    out.push_back(std::move(stat));
    i = j;
  }
  for (size_t i = 0; i < n; ++i) {
    values.Data()[i] = pairs[i].first;
    callers.Data()[i] = pairs[i].second;
  }
  return out;
}

void AppendStats(TSamplingStats& target, const TSamplingStats& source) {
  target.insert(target.end(), source.begin(), source.end());
}

void MergeStats(TSamplingStats& stats) {
  if (stats.size() < 2) return;
  std::sort(stats.begin(), stats.end(),
            [](const TSamplingStat& a, const TSamplingStat& b) { return a.Value < b.Value; });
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
  // Sort (value, position) pairs rather than the entries themselves, which carry caller arrays;
  // the position keeps equal values in their order, so folded callers keep the batch order.
  std::vector<std::pair<int32_t, uint32_t>> order(stats.size());
  for (size_t i = 0; i < stats.size(); ++i) order[i] = {stats[i].Value, static_cast<uint32_t>(i)};
  std::sort(order.begin(), order.end());
  TSamplingBaseStats merged;
  merged.reserve(stats.size());
  for (const auto& [value, index] : order) {
    TSamplingBaseStat& entry = stats[index];
    if (!merged.empty() && merged.back().Value == value) {
      merged.back().Count += entry.Count;
      AppendStats(merged.back().Callers, entry.Callers);
    } else {
      merged.push_back(std::move(entry));
    }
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
      for (int b = 0; b < 4; ++b) {
        block[i * 8 + b] = static_cast<uint8_t>(static_cast<uint32_t>(stats[i].Value) >> (8 * b));
        block[i * 8 + 4 + b] = static_cast<uint8_t>(static_cast<uint32_t>(stats[i].Count) >> (8 * b));
      }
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
    const auto word = [&](size_t at) {
      return static_cast<int32_t>(static_cast<uint32_t>(block[at]) | static_cast<uint32_t>(block[at + 1]) << 8 |
                                  static_cast<uint32_t>(block[at + 2]) << 16 | static_cast<uint32_t>(block[at + 3]) << 24);
    };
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
