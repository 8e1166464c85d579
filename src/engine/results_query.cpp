/*
 * Answers results queries either from the records' per-depth lists or from the call-stack tree,
 * where FromStacks counts self, total and "my code" charges per node into rows keyed by
 * TStackRows. Results without stacks get two-level stacks from TwoLevelStacks, which QueryResults,
 * QueryCallers and ScopedStacksOf fall back to. QueryResults applies the filter after counting, so
 * Samples stays the whole, then orders the rows. ScopedStacks rebuilds a stack tree keeping one
 * thread and, in the "my code" scope, only the user's frames.
 */
#include "engine/results_query.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/strings.h"
#include "engine/call_tree.h"

namespace quarvel {

namespace {

bool Known(const std::string& part) { return !part.empty() && part != kUnknownName; }

// The first address of the leaves that TwoLevelStacks makes up for records: beyond the 48 bits of
// user-mode addresses of any 64-bit Windows process, so that no frame address of a real stack
// comes near it.
constexpr uint64_t kRecordLeafBase = 0xFFFF000000000000ull;

TResultsRow RecordRow(const TInfoEntry& entry, TResultsDepth depth) {
  TResultsRow row;
  row.Location = {"", "", "", "", 0};
  // A record carries no stacks, so its self and total are both its sample count.
  row.Self = row.Total = entry.Info->Samples;
  switch (depth) {
    case TResultsDepth::Modules:
      row.Location.Module = entry.Info->Name;
      break;
    case TResultsDepth::Units:
      row.Location.Unit = entry.Info->Name;
      break;
    case TResultsDepth::Procedures: {
      // The cast relies on ListProcedures filling the list with TPrfProcInfo records, as the lines
      // cast does with ListLines.
      const auto& proc = static_cast<const TPrfProcInfo&>(*entry.Info);
      row.Location.Unit = proc.UnitName;
      row.Location.Proc = proc.Name;
      row.Location.Line = proc.Line;
      break;
    }
    case TResultsDepth::Lines: {
      const auto& line = static_cast<const TPrfLineInfo&>(*entry.Info);
      row.Location.Unit = line.UnitName;
      row.Location.Proc = line.ProcName;
      row.Location.Line = line.Line;
      break;
    }
  }
  return row;
}

std::vector<TResultsRow> FromRecords(const TProfilingData& results, TResultsDepth depth, const TResultsFilter& filter) {
  TInfoList list;
  switch (depth) {
    case TResultsDepth::Modules:
      results.ListModules(list);
      // ListModules takes no filter, so the module is matched here, ignoring ASCII case as Passes
      // does.
      if (!filter.PassesAll())
        std::erase_if(list, [&](const TInfoEntry& e) { return !SameTextAscii(e.Info->Name, filter.Module); });
      break;
    case TResultsDepth::Units:
      results.ListUnits(list, filter.Module);
      break;
    case TResultsDepth::Procedures:
      results.ListProcedures(list, filter.Unit);
      break;
    case TResultsDepth::Lines:
      results.ListLines(list, filter.Unit, filter.Proc);
      break;
  }
  std::vector<TResultsRow> rows;
  rows.reserve(list.size());
  for (const TInfoEntry& entry : list) rows.push_back(RecordRow(entry, depth));
  return rows;
}

// Rows keyed by what a frame's location names at the depth.
class TStackRows {
 public:
  explicit TStackRows(TResultsDepth depth) : depth_(depth) {}

  size_t RowOf(const TAddrLocationInfo& location) {
    std::string key = KeyOf(location);
    const auto [it, added] = index_.emplace(std::move(key), rows_.size());
    if (added) {
      TResultsRow row;
      row.Location = Truncated(location);
      rows_.push_back(std::move(row));
    } else if (depth_ == TResultsDepth::Procedures && location.Line > 0) {
      int32_t& line = rows_[it->second].Location.Line;
      if (line <= 0 || location.Line < line) line = location.Line;
    }
    return it->second;
  }
  std::vector<TResultsRow>& Rows() { return rows_; }

 private:
  // Modules key by lowercased name; units by unit name, or for code outside every unit by the
  // lowercased module plus "!", so unknown units of different modules stay apart; procedures and
  // lines key by FrameProcedure, lines adding ":" and the line.
  std::string KeyOf(const TAddrLocationInfo& l) const {
    switch (depth_) {
      case TResultsDepth::Modules:
        return AsciiLower(l.Module);
      case TResultsDepth::Units:
        return Known(l.Unit) ? l.Unit : AsciiLower(l.Module) + "!";
      case TResultsDepth::Procedures:
        return FrameProcedure(l);
      case TResultsDepth::Lines:
        return FrameProcedure(l) + ":" + std::to_string(l.Line);
    }
    return {};
  }
  // Copies only the parts down to the depth, so a row never shows a finer part than its key.
  TAddrLocationInfo Truncated(const TAddrLocationInfo& l) const {
    TAddrLocationInfo out{"", "", "", "", 0};
    out.Module = l.Module;
    if (depth_ == TResultsDepth::Modules) return out;
    out.Unit = l.Unit;
    out.Source = l.Source;
    if (depth_ == TResultsDepth::Units) return out;
    out.Proc = l.Proc;
    out.Line = l.Line;
    return out;
  }

  const TResultsDepth depth_;
  std::unordered_map<std::string, size_t> index_;
  std::vector<TResultsRow> rows_;
};

// Loops over nodes start at node 1, treating node 0 as the root; samples receives the query
// thread's whole before any filter.
std::vector<TResultsRow> FromStacks(const TCallStacks& stacks, const TResultsQuery& query, const TUserCode& userCode,
                                    int64_t& samples) {
  TStackRows table(query.Depth);
  const std::vector<TStackTree::TNode>& nodes = stacks.Tree.Nodes();
  const TAddrLocationInfo unknown{};
  // Each address's row and scope once, then each node's through its address.
  struct TAddressInfo {
    size_t Row;
    bool Mine;
    const TAddrLocationInfo* Location;
  };
  std::unordered_map<uint64_t, TAddressInfo> ofAddress;
  ofAddress.reserve(stacks.Locations.size());
  // Each address is resolved once: its row, whether it is the user's, and its location; nodes then
  // copy these through their address.
  for (const auto& [address, location] : stacks.Locations)
    ofAddress.emplace(address, TAddressInfo{table.RowOf(location), userCode.IsMine(location), &location});
  // Nodes whose address has no location share the row of the empty location.
  const size_t unknownRow = table.RowOf(unknown);
  std::vector<size_t> rowOf(nodes.size(), unknownRow);
  std::vector<bool> mine(nodes.size(), false);
  std::vector<const TAddrLocationInfo*> locationOf(nodes.size(), &unknown);
  for (size_t n = 1; n < nodes.size(); ++n) {
    const auto found = ofAddress.find(nodes[n].Address);
    if (found == ofAddress.end()) continue;
    rowOf[n] = found->second.Row;
    mine[n] = found->second.Mine;
    locationOf[n] = found->second.Location;
  }
  const bool mineOnly = query.Scope == TCodeScope::Mine;

  // The samples ending at each node, and below each node (a parent's number is below its
  // children's: from the last node down, each adds to its parent).
  std::vector<int64_t> ending(nodes.size(), 0);
  // When a thread is asked for, the leaf counts of other threads are skipped.
  for (const TStackTree::TLeafCount& leaf : stacks.Tree.LeafCounts())
    if (!query.Thread || leaf.Thread == *query.Thread) ending[leaf.Node] += leaf.Count;
  std::vector<int64_t> below(ending);
  // Runs from the last node down, relying on a parent's index being below its child's, so a
  // child's sum is complete before it adds to its parent. Example: 1 sample ending at node 1 and 3
  // at its child node 2 give below[1] = 4.
  for (size_t n = nodes.size(); n-- > 1;) below[nodes[n].Parent] += below[n];
  samples = below[TStackTree::kRoot];
  std::vector<TResultsRow>& rows = table.Rows();

  if (!mineOnly) {
    // In the all-code scope the samples ending at a node are self samples of that node's own row.
    for (size_t n = 1; n < nodes.size(); ++n) rows[rowOf[n]].Self += ending[n];
  } else {
    // Per node, from the root out: the innermost frame of the user's code at or above it (0:
    // none), the first frame out of the user's code below that one, and the outermost frame.
    constexpr uint32_t kNone = 0;
    std::vector<uint32_t> charged(nodes.size(), kNone), callee(nodes.size(), kNone), outermost(nodes.size(), kNone);
    std::unordered_map<size_t, std::unordered_map<const TAddrLocationInfo*, int64_t>> ofWhich;
    std::unordered_map<const TAddrLocationInfo*, int64_t> notMine;
    for (size_t n = 1; n < nodes.size(); ++n) {
      const uint32_t parent = nodes[n].Parent;
      // outermost is the root's child on the node's path, that is, the stack's outermost frame.
      outermost[n] = parent == TStackTree::kRoot ? static_cast<uint32_t>(n) : outermost[parent];
      if (mine[n]) {
        charged[n] = static_cast<uint32_t>(n);
      } else {
        // A frame outside the user's code takes the charged frame above it; its callee is itself
        // when its parent is that frame, else the parent's callee. Example: path user A, then
        // library B, then library C: C is charged to A with callee B.
        charged[n] = charged[parent];
        callee[n] = charged[parent] == kNone    ? kNone
                    : charged[parent] == parent ? static_cast<uint32_t>(n)
                                                : callee[parent];
      }
      // The per-node arrays are filled before this skip because children read them; only nodes
      // where samples end are charged.
      if (ending[n] == 0) continue;
      if (charged[n] != kNone) {
        rows[rowOf[charged[n]]].Self += ending[n];
        // Samples ending in the user's frame itself have no callee and add only to self.
        if (callee[n] != kNone) ofWhich[rowOf[charged[n]]][locationOf[callee[n]]] += ending[n];
      } else {
        // Stacks with no user frame are grouped by their outermost frame for the kNotMyCodeName
        // row.
        notMine[locationOf[outermost[n]]] += ending[n];
      }
    }
    // Merges locations with the same FrameProcedure name, then orders by samples, largest first,
    // ties by name.
    const auto fold = [](const std::unordered_map<const TAddrLocationInfo*, int64_t>& counts) {
      std::unordered_map<std::string, int64_t> byName;
      for (const auto& [location, count] : counts) byName[FrameProcedure(*location)] += count;
      std::vector<TOfWhich> out;
      for (auto& [name, count] : byName) out.push_back({name, count});
      std::sort(out.begin(), out.end(), [](const TOfWhich& a, const TOfWhich& b) {
        return a.Samples != b.Samples ? a.Samples > b.Samples : a.Procedure < b.Procedure;
      });
      return out;
    };
    for (const auto& [row, counts] : ofWhich) rows[row].OfWhich = fold(counts);
    // No node maps to this row, so the totals pass never touches it and its total stays equal to
    // its summed self.
    if (!notMine.empty()) {
      TResultsRow row;
      row.Location = {kNotMyCodeName, "", "", "", 0};
      row.OfWhich = fold(notMine);
      for (const TOfWhich& part : row.OfWhich) row.Self += part.Samples;
      row.Total = row.Self;
      rows.push_back(std::move(row));
    }
  }

  if (query.Totals) {
    // Depth first through the tree, with the rows on the path counted: a node adds the samples
    // below it to its row's total only where the row is not already on the path above it, so that
    // a sample counts once per entity however often the entity recurs on its stack. In the "my
    // code" scope only frames of the user's code count.
    std::vector<uint32_t> firstChild(nodes.size(), UINT32_MAX), nextSibling(nodes.size(), UINT32_MAX);
    // Builds child lists from parent links; going from the last node down puts the smallest index
    // first, so siblings come in index order.
    for (size_t n = nodes.size(); n-- > 1;) {
      nextSibling[n] = firstChild[nodes[n].Parent];
      firstChild[nodes[n].Parent] = static_cast<uint32_t>(n);
    }
    // How many nodes of each row lie on the current path.
    std::vector<uint32_t> onPath(rows.size(), 0);
    // An explicit stack instead of recursion; a node's leave entry is pushed before its children,
    // so it pops after them.
    std::vector<std::pair<uint32_t, bool>> pending;  // (node, leaving)
    for (uint32_t c = firstChild[TStackTree::kRoot]; c != UINT32_MAX; c = nextSibling[c]) pending.push_back({c, false});
    while (!pending.empty()) {
      const auto [n, leaving] = pending.back();
      pending.pop_back();
      const size_t r = rowOf[n];
      const bool counts = !mineOnly || mine[n];
      if (leaving) {
        if (counts) --onPath[r];
        continue;
      }
      // A subtree without samples is not entered; its node added no path count, so it pushes no
      // leave entry.
      if (below[n] == 0) continue;
      // Example: A calls B calls A, with 5 samples below the outer A: the outer A adds 5 to A's
      // total, and the inner A finds A already on the path and adds nothing.
      if (counts && onPath[r]++ == 0) rows[r].Total += below[n];
      pending.push_back({n, true});
      for (uint32_t c = firstChild[n]; c != UINT32_MAX; c = nextSibling[c]) pending.push_back({c, false});
    }
  }
  std::vector<TResultsRow> out;
  out.reserve(rows.size());
  for (TResultsRow& row : rows) {
    // Without totals, total mirrors self; rows left at zero, such as those only of other threads
    // or of uncharged frames, are dropped.
    if (!query.Totals) row.Total = row.Self;
    if (row.Total > 0 || row.Self > 0) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

TCallStacks TwoLevelStacks(const TProfilingData& results) {
  TCallStacks stacks;
  // One thread numbered 0, since records carry no threads.
  stacks.Threads = {{0, "Main thread", 0}};
  std::vector<uint64_t> frames;
  for (int32_t i = 0; i < results.InfoCount(); ++i) {
    const TProfilingInfo& record = results.Infos(i);
    if (record.HitCount <= 0) continue;
    // Record i's leaf takes the made-up address kRecordLeafBase plus i.
    const uint64_t leaf = kRecordLeafBase + static_cast<uint64_t>(i);
    stacks.Locations.emplace(leaf, record.Location);
    int64_t withCaller = 0;
    for (const TSamplingStat& caller : record.Callers) {
      if (caller.Count <= 0) continue;
      frames = {leaf};
      if (const TAddrLocationInfo* location =
              caller.Value != 0 ? results.CallersLocationInfo.Find(caller.Value) : nullptr) {
        // A caller with a location adds its site as a second frame, keyed by the low 32 bits of
        // caller.Value; a caller without one gives a one-frame stack.
        const uint64_t site = static_cast<uint32_t>(caller.Value);
        stacks.Locations.emplace(site, *location);
        frames.push_back(site);
      }
      stacks.Tree.Add(frames, 0, caller.Count);
      withCaller += caller.Count;
    }
    // Hits not covered by callers become a stack of the leaf alone. Example: 10 hits with callers
    // of 4 and 3 give a one-frame stack of 3.
    if (record.HitCount > withCaller) stacks.Tree.Add(std::vector<uint64_t>{leaf}, 0, record.HitCount - withCaller);
  }
  stacks.CountThreadSamples();
  return stacks;
}

TCallStacks ScopedStacksOf(const TProfilingData& results, std::optional<uint32_t> thread, TCodeScope scope,
                           const TUserCode& userCode) {
  // Uses the results' own stacks when they have any, otherwise two-level stacks from the records.
  if (!results.CallStacks.Empty()) return ScopedStacks(results.CallStacks, thread, scope, userCode);
  return ScopedStacks(TwoLevelStacks(results), thread, scope, userCode);
}

TCallStacks ScopedStacks(const TCallStacks& stacks, std::optional<uint32_t> thread, TCodeScope scope,
                         const TUserCode& userCode) {
  TCallStacks out;
  if (thread) {
    // A thread number past the list leaves no threads, though the thread's stacks are still kept
    // below.
    if (*thread < stacks.Threads.size()) out.Threads = {stacks.Threads[*thread]};
  } else {
    out.Threads = stacks.Threads;
  }
  std::unordered_map<uint64_t, bool> mine;
  // Scope is decided once per address; addresses without a location count as outside the user's
  // code.
  if (scope == TCodeScope::Mine)
    for (const auto& [address, location] : stacks.Locations) mine.emplace(address, userCode.IsMine(location));
  std::vector<uint64_t> frames;
  for (const TStackTree::TLeafCount& leaf : stacks.Tree.LeafCounts()) {
    if (thread && leaf.Thread != *thread) continue;
    stacks.Tree.Frames(leaf.Node, frames);
    if (scope == TCodeScope::Mine) {
      std::erase_if(frames, [&](uint64_t address) {
        const auto found = mine.find(address);
        return found == mine.end() || !found->second;
      });
      // A stack left with no frame becomes the single kNotMyCodeAddress frame, so its samples are
      // kept.
      if (frames.empty()) frames.push_back(kNotMyCodeAddress);
    }
    for (uint64_t address : frames) {
      if (address == kNotMyCodeAddress) {
        out.Locations.emplace(address, TAddrLocationInfo{kNotMyCodeName, "", "", "", 0});
      } else if (const auto found = stacks.Locations.find(address); found != stacks.Locations.end()) {
        out.Locations.emplace(address, found->second);
      }
    }
    // With one thread asked for, every stack goes to thread 0, matching the single thread kept.
    out.Tree.Add(frames, thread ? 0 : leaf.Thread, leaf.Count);
  }
  out.CountThreadSamples();
  return out;
}

TResultsAnswer QueryResults(const TProfilingData& results, const TResultsQuery& query, const TUserCode& userCode) {
  TResultsAnswer answer;
  // Within, when set, is used as it stands; otherwise the text is read against the results' unit
  // names.
  const TResultsFilter filter = query.Within ? *query.Within : ReadResultsFilter(query.Depth, query.Filter, results);
  // A thread, the "my code" scope or totals need stacks; otherwise the records answer and Samples
  // is their total.
  const bool stacksNeeded = query.Thread || query.Scope == TCodeScope::Mine || query.Totals;
  if (!stacksNeeded) {
    answer.Rows = FromRecords(results, query.Depth, filter);
    answer.Samples = results.TotalProfilingSamples;
  } else {
    answer.FromStacks = true;
    answer.TwoLevels = results.CallStacks.Empty();
    // made stays empty when the results have stacks of their own.
    const TCallStacks made = answer.TwoLevels ? TwoLevelStacks(results) : TCallStacks{};
    answer.Rows = FromStacks(answer.TwoLevels ? made : results.CallStacks, query, userCode, answer.Samples);
    // The filter runs after counting, so answer.Samples keeps the whole the shares are taken of.
    if (!filter.PassesAll())
      std::erase_if(answer.Rows, [&](const TResultsRow& row) { return !filter.Passes(row.Location); });
  }
  const bool byTotal = query.Totals;
  // Ties keep their prior order: the records' listed order, while rows from stacks fall back to
  // RowName.
  std::stable_sort(answer.Rows.begin(), answer.Rows.end(), [&](const TResultsRow& a, const TResultsRow& b) {
    const int64_t x = byTotal ? a.Total : a.Self, y = byTotal ? b.Total : b.Self;
    if (x != y) return x > y;
    if (byTotal && a.Self != b.Self) return a.Self > b.Self;
    if (!answer.FromStacks) return false;  // the records' order: by name already
    return RowName(a, query.Depth) < RowName(b, query.Depth);
  });
  return answer;
}

TCallersAnswer QueryCallers(const TProfilingData& results, const TResultsQuery& query, const std::string& unit,
                            const std::string& proc, const TUserCode& userCode) {
  TCallersAnswer answer;
  const TCallStacks made = results.CallStacks.Empty() ? TwoLevelStacks(results) : TCallStacks{};
  const TCallStacks& stacks = results.CallStacks.Empty() ? made : results.CallStacks;
  const std::vector<TStackTree::TNode>& nodes = stacks.Tree.Nodes();
  // Per node: whether it is the subject's, whether it is the user's, and its location.
  std::vector<char> subject(nodes.size(), 0), mine(nodes.size(), 0);
  std::vector<const TAddrLocationInfo*> locationOf(nodes.size(), nullptr);
  for (size_t n = 1; n < nodes.size(); ++n) {
    const auto found = stacks.Locations.find(nodes[n].Address);
    if (found == stacks.Locations.end()) continue;
    const TAddrLocationInfo& l = found->second;
    locationOf[n] = &l;
    // A node is the subject's when its unit matches and, when a procedure is given, its procedure
    // too.
    subject[n] = l.Unit == unit && (proc.empty() || l.Proc == proc);
    mine[n] = userCode.IsMine(l);
  }
  TStackRows table(TResultsDepth::Procedures);
  const bool mineOnly = query.Scope == TCodeScope::Mine;
  for (const TStackTree::TLeafCount& leaf : stacks.Tree.LeafCounts()) {
    if (query.Thread && leaf.Thread != *query.Thread) continue;
    answer.Samples += leaf.Count;
    uint32_t n = leaf.Node;
    while (n != TStackTree::kRoot && !subject[n]) n = nodes[n].Parent;
    if (n == TStackTree::kRoot) continue;
    answer.Subject += leaf.Count;
    while (n != TStackTree::kRoot && (subject[n] || (mineOnly && !mine[n]))) n = nodes[n].Parent;
    // Reaching the root, or a frame without a location, counts the sample as having no caller.
    if (n == TStackTree::kRoot || !locationOf[n]) {
      answer.Unknown += leaf.Count;
      continue;
    }
    TResultsRow& row = table.Rows()[table.RowOf(*locationOf[n])];
    row.Self += leaf.Count;
    // Callers carry no totals, so total follows self.
    row.Total = row.Self;
  }
  answer.Rows = std::move(table.Rows());
  std::erase_if(answer.Rows, [](const TResultsRow& r) { return r.Self == 0; });
  std::sort(answer.Rows.begin(), answer.Rows.end(), [](const TResultsRow& a, const TResultsRow& b) {
    return a.Self != b.Self ? a.Self > b.Self : FrameProcedure(a.Location) < FrameProcedure(b.Location);
  });
  return answer;
}

std::string RowName(const TResultsRow& row, TResultsDepth depth) {
  const TAddrLocationInfo& l = row.Location;
  // The not-my-code row shows kNotMyCodeName at every depth.
  if (l.Module == kNotMyCodeName) return kNotMyCodeName;
  switch (depth) {
    case TResultsDepth::Modules:
      return l.Module;
    case TResultsDepth::Units:
      // A known unit, or any unit when the module is empty; otherwise the module, "!" and
      // kUnknownName, matching how TStackRows keys code outside every unit.
      return Known(l.Unit) || l.Module.empty() ? l.Unit : l.Module + "!" + kUnknownName;
    case TResultsDepth::Procedures:
      return FrameProcedure(l);
    case TResultsDepth::Lines:
      return FrameProcedure(l) + ":" + std::to_string(l.Line);
  }
  return {};
}

}  // namespace quarvel
