// Sample statistics: (value, count) pairs that condense raw samples. A run keeps its most recent
// raw (address, caller) pairs in two parallel integer lists and hands them over to its condensed
// samples as it goes, which count each distinct (address, caller) pair once: a run's memory follows
// the code it samples, not its length. Each result record keeps the statistics of its callers in
// the (value, count) form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/radix_sort.h"
#include "engine/sample_key.h"
#include "persist/filer.h"

namespace quarvel {

class TIntegerList;

// Value is a caller's call-site address (0 when no caller was found) or a sampled address; Count
// the number of samples. Stored packed, Value first, 8 bytes.
struct TSamplingStat {
  int32_t Value = 0;
  int32_t Count = 0;
  bool operator==(const TSamplingStat&) const = default;
};
using TSamplingStats = std::vector<TSamplingStat>;

// The distinct values with their counts, ascending (signed order).
TSamplingStats CountValues(std::span<const int32_t> values);
TSamplingStats CountValues(const TIntegerList& values);
// Appends source's entries to target without merging.
void AppendStats(TSamplingStats& target, const TSamplingStats& source);
// Sorts by Value (signed order) and folds equal Values, summing their counts.
void MergeStats(TSamplingStats& stats);
// The same, sorting through a scratch array that the caller keeps for the next call.
void MergeStats(TSamplingStats& stats, std::vector<TSamplingStat>& scratch);

// The samples taken at one address, with the callers of those samples (their counts add up to
// Count; samples without a caller count under Value 0).
struct TSamplingBaseStat {
  int32_t Value = 0;
  int32_t Count = 0;
  TSamplingStats Callers;
  bool operator==(const TSamplingBaseStat&) const = default;
};
using TSamplingBaseStats = std::vector<TSamplingBaseStat>;

// A (address, caller) pair as one 64-bit key whose unsigned order is the signed order of the
// address, then of the caller.
inline uint64_t PairKey(int32_t address, int32_t caller) {
  return static_cast<uint64_t>(OrderedBits(address)) << 32 | OrderedBits(caller);
}

// Samples taken are counted at the first Condense that finds this many of them, or four times the
// addresses known if that is more: a round's work includes a pass over the addresses.
inline constexpr size_t kCondenseMinimum = 32768;
// An address's callers added since they were last put in order are put in order and folded into
// them once they outnumber both this and half of them.
inline constexpr size_t kCallerFoldMinimum = 8;

// The condensed samples of a run: one entry per distinct address, in ascending (signed) order,
// with its samples and the counted callers of those samples. Samples are taken in as they come
// and counted in rounds: a round sorts its samples, adds the addresses not seen before and appends
// each address's counted callers to its own; an address's recent callers are folded into its
// older ones once they outnumber half of them. So memory follows the distinct (address, caller)
// pairs of the run (at most one and a half times as many caller entries of 8 bytes, plus a few
// per address) and the addresses (a round's raw samples, 16 bytes each with the sort's array),
// and stays the same from the first minutes of a run over the same code to its last.
//
// Not thread-safe. A session takes the raw samples under its samples lock (a copy) and counts
// them after releasing it, on the thread that owns this object.
class TCondensedSamples {
 public:
  // Moves the samples of the two parallel lists in, as pair keys, and empties the lists (their
  // capacity stays). Work in proportion to the samples only. Raises EAssertionFailed when the
  // lists differ in length, taking nothing.
  void Take(TIntegerList& values, TIntegerList& callers);
  // Takes the (address, caller) pairs of a run's sample keys in. The counts are kept per 32-bit
  // address, as results records hold them: raises EAssertionFailed, taking nothing, on a key whose
  // address or caller does not fit.
  void Take(std::span<const TSampleKey> keys);
  // Counts the samples taken when there are enough of them for a round (see kCondenseMinimum).
  // Its work is the round's sort and a pass over the addresses, when there is one.
  void Condense();
  // Counts the samples taken, however few.
  void Flush();
  // Take, then Condense.
  void Add(TIntegerList& values, TIntegerList& callers);

  // Every sample taken, counted or not.
  int64_t Samples() const { return samples_; }
  // The samples taken and not counted yet.
  size_t Uncounted() const { return taken_.size(); }
  // The distinct addresses counted.
  size_t Addresses() const { return addresses_.size(); }
  // The caller entries held (a recent caller not folded yet may be held twice).
  size_t EntriesHeld() const;
  // The bytes of the containers' storage (their capacity).
  size_t BytesHeld() const;
  // Everything, counted and in order, without changing this object.
  TSamplingBaseStats Snapshot() const;
  // Everything, counted, moved out: each address once, ascending, with its samples and callers.
  // With orderedCallers each address's callers come ascending and each once; without, in no
  // particular order and possibly more than once (their counts add up), which spares folding
  // callers that are merged again anyway. This object is left empty, its sample count 0.
  TSamplingBaseStats TakeAll(bool orderedCallers = true);
  // Forgets everything and releases the storage.
  void Clear();

 private:
  void CountRound();
  void Fold(size_t entry);

  std::vector<uint64_t> taken_;    // pair keys not counted yet
  std::vector<uint64_t> scratch_;  // the sort's second array
  TSamplingBaseStats addresses_;   // ascending by address
  std::vector<uint32_t> ordered_;  // per entry: the leading callers in order, each once
  std::vector<TSamplingStat> foldScratch_;
  int64_t samples_ = 0;
};

// Persisted form: "SamplingStatsCount", then on a binary writer the entries as one untagged block
// of 8 bytes each, on any other writer a list "SamplingStats" of objects "SamplingStat" with the
// integers "Value" and "Count".
void WriteSamplingStats(TVirtualWriter& writer, const TSamplingStats& stats);
// Reads what WriteSamplingStats wrote. A count that is negative or larger than the stream can
// hold raises EReadError before anything is allocated.
void ReadSamplingStats(TVirtualReader& reader, TSamplingStats& stats);

}  // namespace quarvel
