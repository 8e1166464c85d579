#include "engine/results_diff.h"

#include <algorithm>
#include <unordered_map>

#include "base/strings.h"
#include "debuginfo/readable_names.h"

namespace quarvel {

namespace {

// An entity's names, viewing the records of the two runs (which outlive the comparison); the parts
// finer than the depth are empty and the line 0.
struct TKey {
  std::string_view Module;
  std::string_view Unit;
  std::string_view Proc;
  int32_t Line = 0;
};

struct TKeyHash {
  size_t operator()(const TKey& k) const {
    size_t h = 0;
    for (char c : k.Module) h = h * 31 + static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b9 + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(k.Unit));
    mix(std::hash<std::string_view>{}(k.Proc));
    mix(static_cast<size_t>(static_cast<uint32_t>(k.Line)));
    return h;
  }
};

struct TKeyEqual {
  bool operator()(const TKey& a, const TKey& b) const {
    return a.Line == b.Line && a.Proc == b.Proc && a.Unit == b.Unit && SameTextAscii(a.Module, b.Module);
  }
};

class TDiffBuilder {
 public:
  TDiffBuilder(const TDiffOptions& options, TResultsFilter filter) : options_(options), filter_(std::move(filter)) {}

  void Reserve(size_t entities) {
    index_.reserve(entities);
    rows_.reserve(entities);
  }

  // Adds the records of one run; returns the run's total samples (the share's denominator).
  int64_t AddRun(const TProfilingData& results, bool newer) {
    int64_t recorded = 0;
    for (int32_t i = 0; i < results.InfoCount(); ++i) {
      const TProfilingInfo& r = results.Infos(i);
      if (r.HitCount <= 0) continue;  // nothing sampled there (or a damaged count)
      recorded += r.HitCount;
      if (!filter_.Passes(r.Location)) continue;
      Count(r.Location, r.HitCount, newer);
    }
    return results.TotalProfilingSamples > 0 ? results.TotalProfilingSamples : recorded;
  }

  // Adds the rows of one run's query (unfiltered); returns the run's samples.
  int64_t AddRows(const TResultsAnswer& answer, bool newer) {
    static const TAddrLocationInfo notMine{kNotMyCodeName, kNotMyCodeName, kNotMyCodeName, "", 0};
    for (const TResultsRow& r : answer.Rows) {
      if (r.Self <= 0) continue;
      const TAddrLocationInfo& location = r.Location.Module == kNotMyCodeName ? notMine : r.Location;
      if (!filter_.Passes(location)) continue;
      Count(location, r.Self, newer);
    }
    return answer.Samples;
  }

  std::vector<TDiffRow> Take() { return std::move(rows_); }

 private:
  // The key views location's names: they must outlive the comparison.
  void Count(const TAddrLocationInfo& location, int64_t samples, bool newer) {
    auto [it, added] = index_.try_emplace(KeyOf(location), rows_.size());
    if (added) {
      rows_.push_back(MakeRow(location));
      newSpelling_.push_back(false);
    }
    TDiffRow& row = rows_[it->second];
    if (newer) {
      row.NewSamples += samples;
      if (!newSpelling_[it->second]) {
        row.Module = location.Module;
        newSpelling_[it->second] = true;
      }
    } else {
      row.BaseSamples += samples;
    }
  }

  TKey KeyOf(const TAddrLocationInfo& l) const {
    TKey key;
    key.Module = l.Module;
    if (options_.Depth == TResultsDepth::Modules) return key;
    key.Unit = l.Unit;
    if (options_.Depth == TResultsDepth::Units) return key;
    key.Proc = l.Proc;
    if (options_.Depth == TResultsDepth::Procedures) return key;
    key.Line = l.Line;
    return key;
  }

  TDiffRow MakeRow(const TAddrLocationInfo& l) const {
    TDiffRow row;
    row.Module = l.Module;
    if (options_.Depth != TResultsDepth::Modules) row.Unit = l.Unit;
    if (options_.Depth == TResultsDepth::Procedures || options_.Depth == TResultsDepth::Lines) {
      row.Procedure = l.Proc;
      row.ShownProcedure = options_.RawNames ? l.Proc : ReadableProcedureName(l.Proc);
    }
    if (options_.Depth == TResultsDepth::Lines) row.Line = l.Line;
    return row;
  }

  const TDiffOptions& options_;
  const TResultsFilter filter_;
  std::unordered_map<TKey, size_t, TKeyHash, TKeyEqual> index_;
  std::vector<TDiffRow> rows_;
  std::vector<bool> newSpelling_;  // the row's Module comes from the newer run
};

// Shares are quotients, so a change that is exactly the limit on paper may come out a few units in
// the last place above it; it must not fail the gate.
constexpr double kDiffTolerance = 1e-9;

double Share(int64_t samples, int64_t total) {
  return total > 0 ? static_cast<double>(samples) * 100.0 / static_cast<double>(total) : 0.0;
}

// The shares, presence and order of the rows of a comparison whose totals are set.
TResultsDiff Finish(TResultsDiff diff, std::vector<TDiffRow> rows) {
  for (TDiffRow& row : rows) {
    row.BaseShare = Share(row.BaseSamples, diff.BaseTotal);
    row.NewShare = Share(row.NewSamples, diff.NewTotal);
    row.Change = row.NewShare - row.BaseShare;
    row.Presence = row.BaseSamples == 0  ? TDiffPresence::New
                   : row.NewSamples == 0 ? TDiffPresence::Gone
                                         : TDiffPresence::Both;
    row.UnderNoiseFloor = row.BaseSamples < kDiffNoiseFloor && row.NewSamples < kDiffNoiseFloor;
  }
  // The rows are large: sort their keys with an index, reaching the names only for ties, then put
  // the rows in that order in place, one cycle of the permutation at a time.
  struct TOrder {
    bool UnderNoiseFloor;
    double Change;
    int64_t NewSamples;
    size_t Index;
  };
  std::vector<TOrder> order;
  order.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    order.push_back({rows[i].UnderNoiseFloor, rows[i].Change, rows[i].NewSamples, i});
  std::sort(order.begin(), order.end(), [&rows](const TOrder& a, const TOrder& b) {
    if (a.UnderNoiseFloor != b.UnderNoiseFloor) return b.UnderNoiseFloor;
    if (a.Change != b.Change) return a.Change > b.Change;
    if (a.NewSamples != b.NewSamples) return a.NewSamples > b.NewSamples;
    const TDiffRow& x = rows[a.Index];
    const TDiffRow& y = rows[b.Index];
    if (int c = CompareTextAscii(x.Module, y.Module)) return c < 0;
    if (x.Unit != y.Unit) return x.Unit < y.Unit;
    if (x.Procedure != y.Procedure) return x.Procedure < y.Procedure;
    return x.Line < y.Line;
  });
  // from[i]: the row that belongs at i; a placed position points at itself.
  std::vector<size_t> from(order.size());
  for (size_t i = 0; i < order.size(); ++i) from[i] = order[i].Index;
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i] == i) continue;
    TDiffRow first = std::move(rows[i]);
    size_t at = i;
    while (from[at] != i) {
      const size_t next = from[at];
      rows[at] = std::move(rows[next]);
      from[at] = at;
      at = next;
    }
    rows[at] = std::move(first);
    from[at] = at;
  }
  diff.Rows = std::move(rows);
  return diff;
}

}  // namespace

TResultsDiff DiffResults(const TProfilingData& base, const TProfilingData& now, const TDiffOptions& options) {
  TDiffBuilder builder(options, ReadResultsFilter(options.Depth, options.Filter, base, now));
  TResultsDiff diff;
  // At the lines depth nearly every record is an entity of its own. Reserving for the records of
  // both runs saves the copies of growth; the pages of the part never used are never touched.
  if (options.Depth == TResultsDepth::Lines)
    builder.Reserve(static_cast<size_t>(base.InfoCount()) + static_cast<size_t>(now.InfoCount()));
  if (options.BaseThread || options.NewThread || options.Scope == TCodeScope::Mine) {
    // The answers own the names the keys view until the rows are taken.
    const auto answer = [&](const TProfilingData& results, std::optional<uint32_t> thread, const TUserCode& code) {
      TResultsQuery query;
      query.Depth = options.Depth;
      query.Thread = thread;
      query.Scope = options.Scope;
      return QueryResults(results, query, code);
    };
    const TResultsAnswer baseRows = answer(base, options.BaseThread, options.BaseCode);
    const TResultsAnswer newRows = answer(now, options.NewThread, options.NewCode);
    diff.BaseTotal = builder.AddRows(baseRows, false);
    diff.NewTotal = builder.AddRows(newRows, true);
    return Finish(std::move(diff), builder.Take());
  }
  diff.BaseTotal = builder.AddRun(base, false);
  diff.NewTotal = builder.AddRun(now, true);
  return Finish(std::move(diff), builder.Take());
}

std::vector<const TDiffRow*> RowsGrownAbove(const TResultsDiff& diff, double points) {
  std::vector<const TDiffRow*> grown;
  for (const TDiffRow& row : diff.Rows)
    if (!row.UnderNoiseFloor && row.Change > points + kDiffTolerance) grown.push_back(&row);
  return grown;
}

}  // namespace quarvel
