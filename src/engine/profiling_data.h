// The results of a profiling run: one hit record per sampled source location with its sample count
// and the statistics of its callers, the location of every caller address, and the total number of
// samples. The queries below answer what a results view shows, results files store them, the XML
// export writes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "debuginfo/location_info.h"
#include "engine/call_stacks.h"
#include "engine/locator.h"
#include "engine/sampling_stats.h"
#include "persist/object_list.h"
#include "persist/value_lists.h"

namespace quarvel {

// One sampled source location.
class TProfilingInfo : public TClipBoardAble {
  QUARVEL_CLASS(TProfilingInfo, TClipBoardAble)

 public:
  int32_t HitCount = 0;
  TAddrLocationInfo Location;
  // Call-site addresses of the callers of these samples with their counts; Value 0 counts the
  // samples whose caller was not found.
  TSamplingStats Callers;

  void WriteToFiler(TVirtualWriter& writer) const override;
  void ReadFromFiler(TVirtualReader& reader) override;
};

// Registers the results classes with the class registry, so that results files can re-create
// them by name. Safe to call any number of times.
void RegisterResultsClasses();

// The location of each caller address, keyed by the address as eight upper-case hexadecimal
// digits. While unsorted (being filled, or as loaded from a file) keys are searched linearly and
// a duplicated key finds its first entry; once sorted, keys are found by binary search and adding
// a key already held keeps the existing entry. Keys compare without regard to ASCII letter case.
class TCallersLocationInfo {
 public:
  struct TEntry {
    std::string Key;
    std::unique_ptr<TAddrLocationInfo> Location;
  };

  static std::string KeyOf(int32_t address);

  bool Sorted() const { return sorted_; }
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  const TEntry& Entry(int32_t index) const { return entries_[static_cast<size_t>(index)]; }

  // Appends (unsorted) or inserts in order (sorted); returns false and drops the location when the
  // list is sorted and already holds the key.
  bool Add(std::string key, std::unique_ptr<TAddrLocationInfo> location);
  const TAddrLocationInfo* Find(std::string_view key) const;
  const TAddrLocationInfo* Find(int32_t address) const { return Find(KeyOf(address)); }
  // Sorts by key (stable) and switches to sorted lookups.
  void Sort();
  void Clear();
  // Moves every entry out, leaving this list empty and unsorted.
  std::vector<TEntry> TakeEntries();
  void Reserve(size_t n) { entries_.reserve(n); }

 private:
  std::vector<TEntry> entries_;
  bool sorted_ = false;
};

// Objects the queries create: a display name and a sample count.
class TPrfBaseInfo {
 public:
  virtual ~TPrfBaseInfo() = default;
  std::string Name;
  int32_t Samples = 0;
};
class TPrfModuleInfo : public TPrfBaseInfo {};
class TPrfUnitInfo : public TPrfBaseInfo {};
class TPrfProcInfo : public TPrfBaseInfo {
 public:
  std::string UnitName;
  int32_t Line = 0;  // the first line known for the procedure
};
class TPrfLineInfo : public TPrfBaseInfo {
 public:
  std::string UnitName;
  std::string ProcName;
  int32_t Line = 0;
};

// A query's answer: entry texts (the keys of folding) with the info objects, which belong to
// whoever receives the list.
struct TInfoEntry {
  std::string Text;
  std::unique_ptr<TPrfBaseInfo> Info;
};
using TInfoList = std::vector<TInfoEntry>;

// Sorts by text without regard to ASCII letter case (texts equal but for case keep their exact
// order, so identical texts stand together) and folds identical texts into the first of them: its
// Samples grow, and a procedure keeps the smallest positive line unless its own line is 0.
void FoldByName(TInfoList& list);

// The message of a results set whose caller map lacks a caller of its records.
inline constexpr char kCallerNotLocatedMessage[] =
    "Damaged results file: the caller address %s of %s.%s has no location in the results";

// The messages of results whose counts cannot be right, and of a merge beyond the counts' range.
inline constexpr char kNegativeCountMessage[] = "Damaged results file: a sample count of %ld";
inline constexpr char kTooManySamplesMessage[] =
    "Damaged results file: its records hold more samples than a results file can count";
inline constexpr char kMergeTooLargeMessage[] =
    "The merged results would hold more samples than a results file can count (2147483647)";

class TProfilingData : public TClipBoardAble {
  QUARVEL_CLASS(TProfilingData, TClipBoardAble)

 public:
  TProfilingData();
  ~TProfilingData() override;

  // Empties the raw lists (releasing their storage), the caller map and the hit records.
  // TotalProfilingSamples is left as it is.
  virtual void Clear();

  int32_t InfoCount() const { return ProfilingInfo.Count(); }
  TProfilingInfo& Infos(int32_t index) const { return *static_cast<TProfilingInfo*>(ProfilingInfo.Items(index)); }

  void WriteToFiler(TVirtualWriter& writer) const override;
  // Reads into fresh containers and replaces this object's content only when the whole read
  // succeeded: a damaged stream raises and leaves the results as they were. Results whose records
  // name a caller address that the caller map does not locate, hold a negative count, or hold more
  // samples than 32-bit counts add up to are damaged (EBadData).
  void ReadFromFiler(TVirtualReader& reader) override;

  // Turns the condensed samples and the raw samples not handed over yet into hit records folded by
  // location, with merged callers and a located caller map. Both are consumed.
  void AggregateSamples(TLocator& locator, TCondensedSamples& condensed, bool ignoreIdle);
  // Removes the samples of the application's idle loop from records without unit information.
  void FilterIdle();

  // Queries. Each clears the list, adds one entry per passing record and folds by name. An empty
  // filter passes everything; a module filter compares without regard to ASCII letter case, as
  // modules are Windows file names (and ListModules folds modules so), the others exactly. What a
  // filter text means at a depth is read by ReadResultsFilter (results_filter.h).
  void ListModules(TInfoList& list) const;
  void ListUnits(TInfoList& list, std::string_view moduleFilter) const;
  bool ModuleHasUnits(std::string_view moduleFilter) const;
  void ListProcedures(TInfoList& list, std::string_view unitFilter) const;
  void ListLines(TInfoList& list, std::string_view unitFilter, std::string_view procFilter) const;
  // One entry per calling procedure ("Unit.Proc") of the passing records. Every caller address has
  // its entry in the caller map (results read from a file are checked for it); one that has none is
  // a broken invariant (EAssertionFailed).
  void ListCallers(TInfoList& list, std::string_view moduleFilter, std::string_view unitFilter,
                   std::string_view procFilter) const;
  // Sorted names without duplicates (ASCII case ignored), of the records: what the results views
  // offer as filters.
  std::vector<std::string> ModuleNames() const;
  std::vector<std::string> UnitNames() const;
  std::vector<std::string> ProcedureNames() const;

  // Moves other's hit records and caller map into this results set and adds its total and its call
  // stacks (its threads after these); other is consumed. Records are not folded with existing ones;
  // the queries fold them by name. Raises ECommandError, and merges nothing, when the samples
  // together would not fit the results' 32-bit counts.
  void Merge(std::unique_ptr<TProfilingData> other);

  TIntegerList RawSamples;
  TIntegerList CallerRawSamples;
  TObjectList ProfilingInfo;  // owns its TProfilingInfo records
  TCallersLocationInfo CallersLocationInfo;
  int32_t TotalProfilingSamples = 0;

  // Beyond version 0 of results files: written, as version 1, only by results that have call
  // stacks; a version 0 file reads with none of them.
  int32_t SamplingRate = 0;  // samples per second asked for; 0: not known
  TRunFacts RunFacts;
  TCallStacks CallStacks;
};

}  // namespace quarvel
