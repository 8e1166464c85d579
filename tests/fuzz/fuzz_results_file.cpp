// Loading results from hostile bytes: the input is read as a bare value stream and, when it starts
// with the results file header, as a whole file (the header, then the compressed value stream).
// Damage must raise EBadData (or one of its kinds); anything else escaping is a bug and ends the
// run. A successful load must save and load back to the same image.
//
// Whatever loads is then put through everything a results view, the diff command and the exports
// do with results, each checked against a plain scan of the hit records:
//  - the queries (modules, units, procedures, lines, callers, each unfiltered and filtered by the
//    names the unfiltered ones answer): folded by name and in order, every entry passing its
//    filter, the samples adding up to the records' (the reader refuses counts that would not add
//    up within 32 bits, so no query may overflow: UBSan ends the run if one does);
//  - the sorted name lists: in order, without duplicates, names the records hold;
//  - the comparison at every depth with itself (no change anywhere) and with empty results (every
//    entity new, or gone);
//  - every export, with stored and readable names: the same summary for every format, UTF-8 text
//    without control characters, collapsed stacks two levels deep adding up to the summary;
//  - the idle filter on a copy, when its counts are such as aggregation makes: no idle caller left
//    where it applies;
//  - the results query at every depth, in both scopes of code, with and without totals, for all
//    threads and the first: from the stacks, every sample counted in exactly one row's self, no
//    total below its self or above the samples, no "of which" beyond its row; the callers of the
//    first procedures accounting for their subject; the stacks a scope keeps holding its samples.
// Any difference aborts. At most kMaxQueried filtered queries of each kind keep an input's work
// bounded.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/exceptions.h"
#include "base/strings.h"
#include "codec/block_stream.h"
#include "engine/profile_exports.h"
#include "engine/profiler.h"
#include "engine/results_diff.h"
#include "engine/results_query.h"
#include "persist/memory_streams.h"

using namespace quarvel;

namespace {

constexpr size_t kMaxQueried = 64;

void Same(bool same) {
  if (!same) std::abort();
}

bool Unknown(const std::string& name) { return name == kUnknownName; }

// The texts of a folded list: by text ignoring ASCII case, then by exact bytes, none twice.
void CheckFolded(const TInfoList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    Same(list[i].Info != nullptr);
    if (i == 0) continue;
    const int c = CompareTextAscii(list[i - 1].Text, list[i].Text);
    Same(c < 0 || (c == 0 && list[i - 1].Text < list[i].Text));
  }
}

uint32_t SamplesOf(const TInfoList& list) {
  uint32_t sum = 0;
  for (const TInfoEntry& e : list) sum += static_cast<uint32_t>(e.Info->Samples);
  return sum;
}

// The records' samples and caller counts passing the filters (empty passes everything; modules
// compare without regard to ASCII letter case, the others exactly).
struct TExpected {
  uint32_t Hits = 0;
  uint32_t Callers = 0;
};
TExpected Scan(const TProfilingData& r, std::string_view module, std::string_view unit, std::string_view proc) {
  TExpected sum;
  for (int32_t i = 0; i < r.InfoCount(); ++i) {
    const TProfilingInfo& record = r.Infos(i);
    if ((!module.empty() && !SameTextAscii(module, record.Location.Module)) ||
        (!unit.empty() && unit != record.Location.Unit) || (!proc.empty() && proc != record.Location.Proc))
      continue;
    sum.Hits += static_cast<uint32_t>(record.HitCount);
    for (const TSamplingStat& c : record.Callers) sum.Callers += static_cast<uint32_t>(c.Count);
  }
  return sum;
}

// Sorted without duplicates (ASCII case ignored); the first kMaxQueried names must be held by a
// record (held tells).
template <class Held>
void CheckNames(const std::vector<std::string>& names, const TProfilingData& r, Held held) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) Same(CompareTextAscii(names[i - 1], names[i]) < 0);
    if (i >= kMaxQueried) continue;
    bool found = false;
    for (int32_t k = 0; k < r.InfoCount() && !found; ++k) found = held(r.Infos(k).Location, names[i]);
    Same(found);
  }
}

void CheckQueries(const TProfilingData& r) {
  TInfoList list;
  uint32_t all = 0, known = 0, knownProcs = 0;
  for (int32_t i = 0; i < r.InfoCount(); ++i) {
    const TAddrLocationInfo& l = r.Infos(i).Location;
    const auto hits = static_cast<uint32_t>(r.Infos(i).HitCount);
    all += hits;
    if (!Unknown(l.Unit)) known += hits;
    if (!Unknown(l.Unit) && !Unknown(l.Proc)) knownProcs += hits;
  }

  TInfoList modules;
  r.ListModules(modules);
  CheckFolded(modules);
  Same(SamplesOf(modules) == all);
  r.ListCallers(list, "", "", "");
  CheckFolded(list);
  Same(SamplesOf(list) == Scan(r, "", "", "").Callers);

  TInfoList units;
  r.ListUnits(units, "");
  CheckFolded(units);
  Same(SamplesOf(units) == all);
  bool anyUnit = false;
  for (const TInfoEntry& e : units) anyUnit |= !Unknown(e.Text);
  Same(r.ModuleHasUnits("") == anyUnit);

  // An empty name cannot be asked for (the empty filter passes everything): the per-name sums then
  // leave its samples out and are not compared.
  bool complete = modules.size() <= kMaxQueried;
  uint32_t perModule = 0;
  for (size_t m = 0; m < modules.size() && m < kMaxQueried; ++m) {
    const std::string& module = modules[m].Info->Name;
    if (module.empty()) {
      complete = false;
      continue;
    }
    r.ListUnits(list, module);
    CheckFolded(list);
    Same(SamplesOf(list) == Scan(r, module, "", "").Hits);
    perModule += SamplesOf(list);
    bool hasUnits = false;
    for (const TInfoEntry& e : list) hasUnits |= !Unknown(e.Text);
    Same(r.ModuleHasUnits(module) == hasUnits);
    r.ListCallers(list, module, "", "");
    CheckFolded(list);
    Same(SamplesOf(list) == Scan(r, module, "", "").Callers);
  }
  if (complete) Same(perModule == all);

  r.ListProcedures(list, "");
  CheckFolded(list);
  Same(SamplesOf(list) == known);
  r.ListLines(list, "", "");
  CheckFolded(list);
  Same(SamplesOf(list) == knownProcs);

  // Each unit's procedures, and the lines and callers of each (unit, procedure) pair.
  complete = units.size() <= kMaxQueried;
  size_t pairs = 0;
  uint32_t perUnit = 0, perPair = 0;
  TInfoList procs;
  for (size_t u = 0; u < units.size() && u < kMaxQueried; ++u) {
    const std::string& unit = units[u].Text;
    if (Unknown(unit)) continue;
    if (unit.empty()) {
      complete = false;
      continue;
    }
    r.ListProcedures(procs, unit);
    CheckFolded(procs);
    perUnit += SamplesOf(procs);
    Same(SamplesOf(procs) == Scan(r, "", unit, "").Hits);
    r.ListCallers(list, "", unit, "");
    CheckFolded(list);
    Same(SamplesOf(list) == Scan(r, "", unit, "").Callers);
    for (const TInfoEntry& p : procs) {
      const auto& proc = static_cast<const TPrfProcInfo&>(*p.Info);
      Same(proc.UnitName == unit && proc.Name == p.Text);
      if (p.Text.empty() || pairs == kMaxQueried) {
        complete = false;
        continue;
      }
      ++pairs;
      r.ListLines(list, unit, p.Text);
      CheckFolded(list);
      for (const TInfoEntry& e : list) {
        const auto& line = static_cast<const TPrfLineInfo&>(*e.Info);
        Same(line.UnitName == unit && line.ProcName == p.Text && e.Text == "Line " + std::to_string(line.Line));
      }
      perPair += SamplesOf(list);
      r.ListCallers(list, "", unit, p.Text);
      CheckFolded(list);
      Same(SamplesOf(list) == Scan(r, "", unit, p.Text).Callers);
    }
  }
  if (complete) Same(perUnit == known && perPair == knownProcs);

  CheckNames(r.ModuleNames(), r, [](const TAddrLocationInfo& l, const std::string& n) { return l.Module == n; });
  CheckNames(r.UnitNames(), r, [](const TAddrLocationInfo& l, const std::string& n) { return l.Unit == n; });
  CheckNames(r.ProcedureNames(), r, [](const TAddrLocationInfo& l, const std::string& n) {
    return n.size() == l.Unit.size() + 1 + l.Proc.size() && n.starts_with(l.Unit) && n[l.Unit.size()] == '.' &&
           n.ends_with(l.Proc);
  });
}

TDiffOptions DiffOptions(TResultsDepth depth, const std::string& filter) {
  TDiffOptions options;
  options.Depth = depth;
  options.Filter = filter;
  return options;
}

void CheckDiffs(const TProfilingData& r) {
  int64_t positive = 0;
  for (int32_t i = 0; i < r.InfoCount(); ++i)
    if (r.Infos(i).HitCount > 0) positive += r.Infos(i).HitCount;
  static const TProfilingData empty;
  for (TResultsDepth depth :
       {TResultsDepth::Modules, TResultsDepth::Units, TResultsDepth::Procedures, TResultsDepth::Lines}) {
    TDiffOptions options;
    options.Depth = depth;
    const TResultsDiff self = DiffResults(r, r, options);
    Same(self.BaseTotal == self.NewTotal);
    int64_t rowSamples = 0;
    for (size_t i = 0; i < self.Rows.size(); ++i) {
      const TDiffRow& row = self.Rows[i];
      Same(row.Presence == TDiffPresence::Both && row.BaseSamples == row.NewSamples && row.NewSamples > 0 &&
           row.Change == 0);
      // Names finer than the depth stay empty.
      if (depth == TResultsDepth::Modules) Same(row.Unit.empty());
      if (depth == TResultsDepth::Modules || depth == TResultsDepth::Units)
        Same(row.Procedure.empty() && row.ShownProcedure.empty());
      if (depth != TResultsDepth::Lines) Same(row.Line == -1);
      rowSamples += row.NewSamples;
      // Without any change, the order is by samples, those under the noise floor last.
      if (i > 0) {
        const TDiffRow& before = self.Rows[i - 1];
        Same(before.UnderNoiseFloor <= row.UnderNoiseFloor);
        Same(before.UnderNoiseFloor != row.UnderNoiseFloor || before.NewSamples >= row.NewSamples);
      }
    }
    Same(rowSamples == positive);

    const TResultsDiff added = DiffResults(empty, r, options);
    const TResultsDiff gone = DiffResults(r, empty, options);
    Same(added.Rows.size() == self.Rows.size() && gone.Rows.size() == self.Rows.size());
    for (const TDiffRow& row : added.Rows) Same(row.Presence == TDiffPresence::New && row.BaseSamples == 0);
    for (const TDiffRow& row : gone.Rows) Same(row.Presence == TDiffPresence::Gone && row.NewSamples == 0);
  }

  // Filtered by the first module at the units depth (the module's records, any letter case) and by
  // the first unit at the procedures depth (the unit's records).
  TInfoList names;
  r.ListModules(names);
  for (const TInfoEntry& e : names) {
    if (e.Info->Name.empty()) continue;
    const std::string& module = e.Info->Name;
    int64_t expected = 0;
    for (int32_t i = 0; i < r.InfoCount(); ++i)
      if (r.Infos(i).HitCount > 0 && SameTextAscii(r.Infos(i).Location.Module, module)) expected += r.Infos(i).HitCount;
    const TResultsDiff diff = DiffResults(r, r, DiffOptions(TResultsDepth::Units, module));
    int64_t sum = 0;
    for (const TDiffRow& row : diff.Rows) {
      Same(SameTextAscii(row.Module, module));
      sum += row.NewSamples;
    }
    Same(sum == expected);
    break;
  }
  r.ListUnits(names, "");
  for (const TInfoEntry& e : names) {
    if (e.Text.empty()) continue;
    const std::string& unit = e.Text;
    int64_t expected = 0;
    for (int32_t i = 0; i < r.InfoCount(); ++i)
      if (r.Infos(i).HitCount > 0 && r.Infos(i).Location.Unit == unit) expected += r.Infos(i).HitCount;
    const TResultsDiff diff = DiffResults(r, r, DiffOptions(TResultsDepth::Procedures, unit));
    int64_t sum = 0;
    for (const TDiffRow& row : diff.Rows) {
      Same(row.Unit == unit);
      sum += row.NewSamples;
    }
    Same(sum == expected);
    break;
  }
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) without control
// characters other than line ends.
bool IsCleanText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b < 0x20 && b != '\n') return false;
      if (b == 0x7F) return false;
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

void CheckExports(const TProfilingData& r) {
  for (bool raw : {false, true}) {
    TExportOptions options;
    options.RawNames = raw;
    // The frequency changes the units of pprof and speedscope: one pass with, one without.
    options.Frequency = raw ? 1000 : 0;
    options.Title = "fuzz.krs";
    // Every format writes the whole stacks where the results have them.
    const bool whole = !r.CallStacks.Empty();
    TExportSummary first, firstWhole;
    bool haveFirst = false, haveFirstWhole = false;
    for (TExportFormat format :
         {TExportFormat::Callgrind, TExportFormat::Pprof, TExportFormat::Speedscope, TExportFormat::Collapsed}) {
      options.Format = format;
      TExportSummary summary;
      const std::string out = ExportProfile(r, options, &summary);
      const bool wholeHere = whole;
      TExportSummary& reference = wholeHere ? firstWhole : first;
      bool& haveReference = wholeHere ? haveFirstWhole : haveFirst;
      if (haveReference) {
        Same(summary.Samples == reference.Samples && summary.Functions == reference.Functions &&
             summary.Stacks == reference.Stacks);
      } else {
        reference = summary;
        haveReference = true;
      }
      if (wholeHere) Same(summary.Samples == r.CallStacks.Tree.Samples());
      Same(summary.Samples >= 0 && summary.Functions >= 0 && summary.Stacks >= 0);
      if (format == TExportFormat::Pprof) {
        Same(out.size() > 3 && out.compare(0, 3, "\x1f\x8b\x08") == 0);  // gzip, deflate
        continue;
      }
      Same(IsCleanText(out));
      if (format != TExportFormat::Collapsed) continue;
      // "caller;callee count" or "callee count" lines (whole stacks: any number of frames), sorted,
      // adding up to the samples.
      int64_t sum = 0;
      std::string_view previous;
      for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        Same(end != std::string::npos);
        const std::string_view line(out.data() + at, end - at);
        const size_t blank = line.rfind(' ');
        Same(blank != std::string_view::npos && blank > 0 && blank + 1 < line.size());
        const std::string_view stack = line.substr(0, blank);
        Same(whole || stack.find(';') == stack.rfind(';'));
        int64_t count = 0;
        for (char c : line.substr(blank + 1)) {
          Same(c >= '0' && c <= '9' && count < (int64_t{1} << 40));
          count = count * 10 + (c - '0');
        }
        Same(count > 0);
        Same(previous.empty() || previous <= line);
        previous = line;
        sum += count;
        at = end + 1;
      }
      Same(sum == summary.Samples);
    }
  }
}

bool IsIdleCaller(const TAddrLocationInfo& caller) {
  return caller.Unit == "Forms" && (caller.Proc == "TApplication.Idle" || caller.Proc == "TCustomForm.WndProc" ||
                                    caller.Proc == "TWinControl.DefaultHandler");
}

// The idle filter runs on freshly aggregated results, never on a loaded file: its counts are then
// positive and add up within the 32-bit total. Loaded results are put through it only when they
// could have come from there.
bool CountsAsAggregated(const TProfilingData& r) {
  if (r.TotalProfilingSamples < 0) return false;
  int64_t callers = 0;
  for (int32_t i = 0; i < r.InfoCount(); ++i) {
    if (r.Infos(i).HitCount < 0) return false;
    for (const TSamplingStat& c : r.Infos(i).Callers) {
      if (c.Count < 0) return false;
      callers += c.Count;
    }
  }
  return callers <= std::numeric_limits<int32_t>::max();
}

void CheckFilterIdle(TProfiler& copy) {
  if (!CountsAsAggregated(copy)) return;
  copy.FilterIdle();
  for (int32_t i = 0; i < copy.InfoCount(); ++i) {
    const TProfilingInfo& record = copy.Infos(i);
    if (!Unknown(record.Location.Unit)) continue;
    for (const TSamplingStat& c : record.Callers) {
      const TAddrLocationInfo* location = copy.CallersLocationInfo.Find(c.Value);
      Same(!location || !IsIdleCaller(*location));
    }
  }
}

void CheckQueryRows(const TProfilingData& r) {
  TUserCode userCode;
  std::vector<std::optional<uint32_t>> threads = {std::nullopt};
  if (!r.CallStacks.Threads.empty()) threads.push_back(0u);
  for (const std::optional<uint32_t>& thread : threads) {
    for (TCodeScope scope : {TCodeScope::All, TCodeScope::Mine}) {
      // The stacks a scope keeps hold the samples it counts.
      const TCallStacks made = r.CallStacks.Empty() ? TwoLevelStacks(r) : TCallStacks{};
      const TCallStacks& stacks = r.CallStacks.Empty() ? made : r.CallStacks;
      const TCallStacks scoped = ScopedStacks(stacks, thread, scope, userCode);
      int64_t counted = 0;
      for (const TStackTree::TLeafCount& leaf : stacks.Tree.LeafCounts())
        if (!thread || leaf.Thread == *thread) counted += leaf.Count;
      Same(scoped.Tree.Samples() == counted);
      for (int depth = 0; depth < 4; ++depth) {
        for (bool totals : {false, true}) {
          TResultsQuery query{static_cast<TResultsDepth>(depth), "", thread, scope, totals, {}};
          const TResultsAnswer answer = QueryResults(r, query, userCode);
          if (!answer.FromStacks) continue;
          int64_t self = 0;
          for (const TResultsRow& row : answer.Rows) {
            Same(row.Self >= 0 && row.Total >= row.Self && row.Total <= answer.Samples);
            int64_t folded = 0;
            for (const TOfWhich& part : row.OfWhich) folded += part.Samples;
            Same(folded <= row.Self);
            self += row.Self;
          }
          Same(self == answer.Samples && answer.Samples == counted);
          if (depth != static_cast<int>(TResultsDepth::Procedures) || totals) continue;
          for (size_t i = 0; i < answer.Rows.size() && i < 3; ++i) {
            const TAddrLocationInfo& l = answer.Rows[i].Location;
            const TCallersAnswer callers = QueryCallers(r, query, l.Unit, l.Proc, userCode);
            int64_t sum = callers.Unknown;
            for (const TResultsRow& row : callers.Rows) sum += row.Self;
            Same(sum == callers.Subject && callers.Subject <= callers.Samples);
          }
        }
      }
    }
  }
}

void CheckResults(const TProfilingData& r) {
  CheckQueries(r);
  CheckQueryRows(r);
  CheckDiffs(r);
  CheckExports(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    TProfiler results;
    bool loaded = true;
    try {
      results.LoadFromString(input);
    } catch (const EBadData&) {
      loaded = false;
    }
    if (loaded) {
      const std::string image = results.SaveToString();
      TProfiler again;
      again.LoadFromString(image);
      Same(again.SaveToString() == image);
      // Every frame of every stack is located, and the threads hold all the stacks' samples.
      const TCallStacks& stacks = results.CallStacks;
      std::vector<uint64_t> frames;
      int64_t threadSamples = 0;
      for (const TThreadInfo& thread : stacks.Threads) threadSamples += thread.Samples;
      Same(threadSamples == stacks.Tree.Samples());
      for (const TStackTree::TLeafCount& leaf : stacks.Tree.LeafCounts()) {
        Same(leaf.Thread < stacks.Threads.size() && leaf.Count > 0);
        stacks.Tree.Frames(leaf.Node, frames);
        for (uint64_t address : frames) Same(stacks.Locations.contains(address));
      }
      CheckResults(results);
      CheckFilterIdle(again);
    }
  }
  // The file path: header, then the compressed value stream.
  if (input.compare(0, kResultsFileHeader.size(), kResultsFileHeader) == 0) {
    TProfiler results;
    bool loaded = true;
    try {
      TReadOnlyStream body(input, kResultsFileHeader.size() + 1);
      TBlockStringStream plain;
      DeCompressStream(&body, &plain);
      plain.SetPosition(0);
      results.LoadFromStream(plain);
    } catch (const EBadData&) {
      loaded = false;
    }
    if (loaded) CheckResults(results);
  }
  return 0;
}
