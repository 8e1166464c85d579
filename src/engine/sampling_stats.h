// Sample statistics: (value, count) pairs that condense raw samples. A run keeps its most recent
// raw (address, caller) pairs in two parallel integer lists and condenses them into batches as it
// goes; each result record keeps the statistics of its callers in the same (value, count) form.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

// The samples taken at one address, with the callers of those samples (their counts add up to
// Count; samples without a caller count under Value 0).
struct TSamplingBaseStat {
  int32_t Value = 0;
  int32_t Count = 0;
  TSamplingStats Callers;
  bool operator==(const TSamplingBaseStat&) const = default;
};
using TSamplingBaseStats = std::vector<TSamplingBaseStat>;

// Sorts the two parallel lists by address (signed order), keeping every caller paired with its
// address, and gives one entry per distinct address with the counted callers of its samples.
// Raises EAssertionFailed when the lists differ in length.
TSamplingBaseStats BuildBaseStats(TIntegerList& values, TIntegerList& callers);
// The distinct values with their counts, ascending (signed order).
TSamplingStats CountValues(std::span<const int32_t> values);
TSamplingStats CountValues(const TIntegerList& values);
// Appends source's entries to target without merging.
void AppendStats(TSamplingStats& target, const TSamplingStats& source);
// Sorts by Value (signed order) and folds equal Values, summing their counts.
void MergeStats(TSamplingStats& stats);
// The same, sorting through a scratch array that the caller keeps for the next call.
void MergeStats(TSamplingStats& stats, std::vector<TSamplingStat>& scratch);
// Sorts by Value and folds equal Values: counts are summed, callers appended (not merged).
void MergeBaseStats(TSamplingBaseStats& stats);

// One condensed batch of raw samples, linked to the older batches behind it. A batch owns the
// rest of its chain.
class TSamplingBaseBatch {
 public:
  // Sorts the raw lists in place and condenses them; they are left to the caller to empty.
  TSamplingBaseBatch(TIntegerList& values, TIntegerList& callers);
  ~TSamplingBaseBatch();
  TSamplingBaseBatch(const TSamplingBaseBatch&) = delete;
  TSamplingBaseBatch& operator=(const TSamplingBaseBatch&) = delete;

  // Appends the Stats of every batch of the chain that starts here, the oldest batch first.
  void CollectInto(TSamplingBaseStats& target) const;
  // The same, moving the entries out of the chain, which is left empty.
  void MoveInto(TSamplingBaseStats& target);

  TSamplingBaseStats Stats;
  std::unique_ptr<TSamplingBaseBatch> Next;  // the previous, older batch
};

// Persisted form: "SamplingStatsCount", then on a binary writer the entries as one untagged block
// of 8 bytes each, on any other writer a list "SamplingStats" of objects "SamplingStat" with the
// integers "Value" and "Count".
void WriteSamplingStats(TVirtualWriter& writer, const TSamplingStats& stats);
// Reads what WriteSamplingStats wrote. A count that is negative or larger than the stream can
// hold raises EReadError before anything is allocated.
void ReadSamplingStats(TVirtualReader& reader, TSamplingStats& stats);

}  // namespace quarvel
