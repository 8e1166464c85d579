/*
 * Counts sample values into (value, count) stats, merges such stats, and serializes them.
 * TCondensedSamples collects address and caller pairs as 64-bit keys into a pending round with
 * Take, and counts a round only when Condense finds it large enough, or whenever Flush or TakeAll
 * asks. A count keeps one entry per address in address order, with a parallel ordered_ count of
 * callers at the front that are already sorted and distinct. Newer callers pile up behind them
 * until Fold merges them in. TakeAll hands out the entries and leaves the object empty.
 */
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

// Sorts a copy and counts each run of equal values, so {5, 3, 5} gives {3, 1}, {5, 2}. No values
// give no stats.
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

// Equal values stay as separate entries until MergeStats combines them.
void AppendStats(TSamplingStats& target, const TSamplingStats& source) {
  target.insert(target.end(), source.begin(), source.end());
}

// Uses a throwaway scratch; the two-argument form lets a caller reuse one across calls.
void MergeStats(TSamplingStats& stats) {
  std::vector<TSamplingStat> scratch;
  MergeStats(stats, scratch);
}

void MergeStats(TSamplingStats& stats, std::vector<TSamplingStat>& scratch) {
  // Zero or one entry is already merged.
  if (stats.size() < 2) return;
  if (stats.size() >= kRadixSortMinimum && scratch.size() < stats.size()) scratch.resize(stats.size());
  RadixSort(stats.data(), scratch.data(), stats.size(), 4, [](const TSamplingStat& s) { return OrderedBits(s.Value); });
  // Compacts in place, with kept at the last distinct value, so {2, 1}, {2, 3}, {7, 1} becomes {2,
  // 4}, {7, 1}.
  size_t kept = 0;
  for (size_t i = 1; i < stats.size(); ++i) {
    if (stats[i].Value == stats[kept].Value)
      stats[kept].Count += stats[i].Count;
    else
      stats[++kept] = stats[i];
  }
  stats.resize(kept + 1);
}

// Packs each address with its caller into one key of the pending round, then empties both lists so
// the caller can refill them.
void TCondensedSamples::Take(TIntegerList& values, TIntegerList& callers) {
  Check(values.Count() == callers.Count(), "TCondensedSamples.Take: address and caller lists differ in length");
  const auto n = static_cast<size_t>(values.Count());
  const size_t at = taken_.size();
  taken_.resize(at + n);
  for (size_t i = 0; i < n; ++i) taken_[at + i] = PairKey(values.Data()[i], callers.Data()[i]);
  samples_ += static_cast<int64_t>(n);
  values.SetCount(0);
  callers.SetCount(0);
}

// Every key is checked before any is appended.
void TCondensedSamples::Take(std::span<const TSampleKey> keys) {
  for (const TSampleKey& key : keys)
    Check(key.Address <= UINT32_MAX && key.Caller <= UINT32_MAX,
          "TCondensedSamples.Take: a sample's address does not fit the per-address counts");
  const size_t at = taken_.size();
  taken_.resize(at + keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    taken_[at + i] = PairKey(static_cast<int32_t>(keys[i].Address), static_cast<int32_t>(keys[i].Caller));
  samples_ += static_cast<int64_t>(keys.size());
}

void TCondensedSamples::Condense() {
  // Waits for at least kCondenseMinimum keys and four per known address, so with 1000 addresses a
  // round holds at least 4000 keys.
  if (taken_.size() >= std::max(kCondenseMinimum, 4 * addresses_.size())) CountRound();
}

// Counts whatever is pending, however little.
void TCondensedSamples::Flush() { CountRound(); }

void TCondensedSamples::Add(TIntegerList& values, TIntegerList& callers) {
  Take(values, callers);
  Condense();
}

void TCondensedSamples::CountRound() {
  const size_t n = taken_.size();
  if (n == 0) return;
  if (n >= kRadixSortMinimum && scratch_.size() < n) scratch_.resize(n);
  // Sorting all 8 key bytes groups keys by address in the high half, and within an address by
  // caller in the low half.
  RadixSort(taken_.data(), scratch_.data(), n, 8, [](uint64_t k) { return k; });
  const auto addressBits = [&](size_t i) { return static_cast<uint32_t>(taken_[i] >> 32); };
  // Entries are kept in OrderedBits order, the order of the keys' high halves, so both can be
  // walked together.
  const auto entryBits = [&](size_t e) { return OrderedBits(addresses_[e].Value); };

  // The addresses met for the first time, in order, merged into the entries in one pass: the
  // round's addresses are in order too.
  std::vector<int32_t> added;
  for (size_t i = 0, e = 0; i < n;) {
    const uint32_t bits = addressBits(i);
    while (e < addresses_.size() && entryBits(e) < bits) ++e;
    // An unknown address is noted once, since the inner loop then skips its other keys.
    if (e == addresses_.size() || entryBits(e) != bits) added.push_back(FromOrderedBits(bits));
    while (i < n && addressBits(i) == bits) ++i;
  }
  if (!added.empty()) {
    TSamplingBaseStats merged;
    std::vector<uint32_t> ordered;
    merged.reserve(addresses_.size() + added.size());
    ordered.reserve(addresses_.size() + added.size());
    // The merge keeps addresses_ in order. New entries start with count 0, no callers and ordered_
    // 0, so ordered_ stays parallel to addresses_.
    for (size_t e = 0, k = 0; e < addresses_.size() || k < added.size();) {
      if (k == added.size() || (e < addresses_.size() && entryBits(e) < OrderedBits(added[k]))) {
        merged.push_back(std::move(addresses_[e]));
        ordered.push_back(ordered_[e++]);
      } else {
        merged.push_back({added[k++], 0, {}});
        ordered.push_back(0);
      }
    }
    addresses_ = std::move(merged);
    ordered_ = std::move(ordered);
  }

  // Each address's samples: its count grows, its callers of the round (in order, each once) are
  // appended, and folded into the older ones once there are enough recent ones.
  for (size_t i = 0, e = 0; i < n;) {
    // Every address of the round now has an entry, so e stops on it.
    const uint32_t bits = addressBits(i);
    while (entryBits(e) < bits) ++e;
    TSamplingBaseStat& entry = addresses_[e];
    size_t end = i, distinct = 0;
    // distinct counts caller runs: callers 7, 7, 9 give 2.
    for (; end < n && addressBits(end) == bits; ++end) distinct += end == i || taken_[end] != taken_[end - 1];
    // Room for the round's callers in one step, with half the callers held to spare: in a run
    // over the same code most recent callers fold away into older ones before the next growth.
    TSamplingStats& callers = entry.Callers;
    if (callers.capacity() < callers.size() + distinct) callers.reserve(callers.size() * 3 / 2 + distinct);
    for (size_t k = i; k < end;) {
      size_t same = k + 1;
      while (same < end && taken_[same] == taken_[k]) ++same;
      // Each caller run becomes one stat with its run length: 7, 7, 9 give {7, 2}, {9, 1}.
      callers.push_back({FromOrderedBits(static_cast<uint32_t>(taken_[k])), static_cast<int32_t>(same - k)});
      k = same;
    }
    entry.Count += static_cast<int32_t>(end - i);
    // Folds once unfolded callers exceed the larger of kCallerFoldMinimum and half the ordered
    // ones: with 100 ordered and a smaller minimum, 51 recent callers trigger it.
    if (entry.Callers.size() - ordered_[e] > std::max<size_t>(kCallerFoldMinimum, ordered_[e] / 2)) Fold(e);
    i = end;
  }
  // clear keeps the key storage for the next round.
  taken_.clear();
}

// Merges the sorted prefix with the recent callers into foldScratch_, summing the counts of equal
// callers, and writes the result back, so afterwards the whole list is sorted and distinct.
void TCondensedSamples::Fold(size_t entry) {
  TSamplingStats& callers = addresses_[entry].Callers;
  const size_t ordered = ordered_[entry], n = callers.size();
  const auto byValue = [](const TSamplingStat& a, const TSamplingStat& b) { return a.Value < b.Value; };
  // The recent callers are the rounds' runs one after the other, each in order: one run needs no
  // sort.
  const auto recent = callers.begin() + static_cast<ptrdiff_t>(ordered);
  if (!std::is_sorted(recent, callers.end(), byValue)) std::sort(recent, callers.end(), byValue);
  // Merged into the scratch (which only grows: it is not cleared for each address), equal callers
  // folded on the way.
  if (foldScratch_.size() < n) foldScratch_.resize(n);
  size_t kept = 0;
  const auto put = [&](const TSamplingStat& caller) {
    if (kept > 0 && foldScratch_[kept - 1].Value == caller.Value)
      foldScratch_[kept - 1].Count += caller.Count;
    else
      foldScratch_[kept++] = caller;
  };
  size_t i = 0, j = ordered;
  while (i < ordered && j < n) put(callers[j].Value < callers[i].Value ? callers[j++] : callers[i++]);
  while (i < ordered) put(callers[i++]);
  while (j < n) put(callers[j++]);
  // Never more than before, so the callers keep their storage.
  callers.assign(foldScratch_.begin(), foldScratch_.begin() + static_cast<ptrdiff_t>(kept));
  // The whole list now counts as ordered.
  ordered_[entry] = static_cast<uint32_t>(kept);
}

// Counts caller stats held by the entries; pending keys are not included.
size_t TCondensedSamples::EntriesHeld() const {
  size_t entries = 0;
  for (const TSamplingBaseStat& entry : addresses_) entries += entry.Callers.size();
  return entries;
}

// Sums capacities rather than sizes, so storage reserved ahead counts too.
size_t TCondensedSamples::BytesHeld() const {
  size_t bytes = (taken_.capacity() + scratch_.capacity()) * sizeof(uint64_t) +
                 addresses_.capacity() * sizeof(TSamplingBaseStat) + ordered_.capacity() * sizeof(uint32_t) +
                 foldScratch_.capacity() * sizeof(TSamplingStat);
  for (const TSamplingBaseStat& entry : addresses_) bytes += entry.Callers.capacity() * sizeof(TSamplingStat);
  return bytes;
}

// Counts on a copy, so this object's pending round and entries stay as they are, at the cost of a
// full copy.
TSamplingBaseStats TCondensedSamples::Snapshot() const {
  TCondensedSamples copy(*this);
  return copy.TakeAll();
}

TSamplingBaseStats TCondensedSamples::TakeAll(bool orderedCallers) {
  // When orderedCallers is false, entries are handed out with their unsorted recent callers behind
  // the ordered ones.
  CountRound();
  for (size_t e = 0; e < addresses_.size() && orderedCallers; ++e) {
    TSamplingStats& callers = addresses_[e].Callers;
    if (ordered_[e] < callers.size()) Fold(e);
    // Storage is released only where under half of it is used.
    if (callers.capacity() / 2 > callers.size()) callers.shrink_to_fit();
  }
  TSamplingBaseStats all = std::move(addresses_);
  // Clear assigns fresh vectors, so the moved-from addresses_ leaves nothing behind and the sample
  // count restarts at zero.
  Clear();
  return all;
}

void TCondensedSamples::Clear() {
  // Assigning empty vectors releases their storage, which clear() would keep.
  taken_ = {};
  scratch_ = {};
  addresses_ = {};
  ordered_ = {};
  foldScratch_ = {};
  samples_ = 0;
}

// Writes the count first. A binary writer then gets one block of 8 bytes per stat, value then
// count, little-endian; any other writer gets a list of objects.
void WriteSamplingStats(TVirtualWriter& writer, const TSamplingStats& stats) {
  const auto n = static_cast<int32_t>(stats.size());
  writer.WriteInteger("SamplingStatsCount", n);
  // A count of zero or less is written alone.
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

// Mirrors WriteSamplingStats, choosing the layout by the reader's type.
void ReadSamplingStats(TVirtualReader& reader, TSamplingStats& stats) {
  int32_t n = reader.ReadInteger("SamplingStatsCount");
  const bool binary = dynamic_cast<TBinaryReader*>(&reader) != nullptr;
  // Each entry takes 8 bytes as a block and at least 4 bytes (two tagged integers) as objects.
  CheckReadCount(reader, "SamplingStats", n, binary ? 8 : 4);
  // The count is checked before stats is sized from it.
  stats.assign(static_cast<size_t>(n), TSamplingStat{});
  if (n == 0) return;
  if (binary) {
    std::vector<uint8_t> block(static_cast<size_t>(n) * 8);
    reader.ReadData("SamplingStats", block.data(), block.size());
    const auto word = [&](size_t at) { return static_cast<int32_t>(LoadLE32(block.data() + at)); };
    // Each 8 bytes hold the value at offset 0 and the count at offset 4, as the writer stores
    // them.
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
