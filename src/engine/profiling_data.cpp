/*
 * Holds the results of a profiling run: one hit record per code location with the caller addresses
 * sampled there, the locations of those callers, the raw samples, the sampling rate, run facts and
 * call stacks. It writes them to an archive and reads them back, and answers the display's
 * queries. AggregateSamples turns the condensed raw samples into records, folding them with any
 * records already held, and then locates each distinct caller address once. The List queries build
 * one entry per name from the records and fold equal texts with FoldByName. ReadFromFiler reads
 * and checks every part into locals before it replaces anything, and Merge checks the 32-bit sums
 * before it moves another result's records in.
 */
#include "engine/profiling_data.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/exceptions.h"
#include "base/strings.h"
#include "engine/sample_sorting.h"
#include "persist/class_registry.h"

namespace quarvel {

namespace {

// Passed to the constructors of both raw-sample lists when the results are built.
constexpr int32_t kRawCapacity = 12288;

// The order of hit records: Module, Unit, Proc (ASCII case ignored), then Line.
int CompareLocation(const TAddrLocationInfo& a, const TAddrLocationInfo& b) {
  if (int c = CompareTextAscii(a.Module, b.Module)) return c;
  if (int c = CompareTextAscii(a.Unit, b.Unit)) return c;
  if (int c = CompareTextAscii(a.Proc, b.Proc)) return c;
  return a.Line < b.Line ? -1 : (a.Line > b.Line ? 1 : 0);
}

// Only callers in the Forms unit's idle and message-handling procedures count as idle; FilterIdle
// removes the samples they account for.
bool IsIdleCaller(const TAddrLocationInfo& caller) {
  return caller.Unit == "Forms" && (caller.Proc == "TApplication.Idle" || caller.Proc == "TCustomForm.WndProc" ||
                                    caller.Proc == "TWinControl.DefaultHandler");
}

// A sorted, duplicate-free name list ignoring ASCII case: the first spelling met is kept.
class TNameSet {
 public:
  // A binary search under the case-ignoring order finds the insertion point. A name is inserted
  // only when no entry there equals it ignoring case, so adding "Foo" and then "FOO" keeps "Foo".
  void Add(const std::string& name) {
    auto it = std::lower_bound(names_.begin(), names_.end(), name,
                               [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; });
    if (it == names_.end() || CompareTextAscii(*it, name) != 0) names_.insert(it, name);
  }
  // Moves the names out, so this is meant to be the set's last call.
  std::vector<std::string> Take() { return std::move(names_); }

 private:
  std::vector<std::string> names_;
};

// The Info is owned by the list entry on the heap, so the returned reference stays valid when
// later push_backs reallocate the list.
template <class Info>
Info& AddEntry(TInfoList& list, std::string text, int32_t samples) {
  auto info = std::make_unique<Info>();
  Info& ref = *info;
  ref.Samples = samples;
  list.push_back({std::move(text), std::move(info)});
  return ref;
}

}  // namespace

// --- TProfilingInfo ---------------------------------------------------------------------------

void TProfilingInfo::WriteToFiler(TVirtualWriter& writer) const {
  // The field order here (version, HitCount, location, callers) is the order ReadFromFiler reads,
  // so the two must change together.
  TClipBoardAble::WriteToFiler(writer);
  writer.WriteVersion(0);
  writer.WriteInteger("HitCount", HitCount);
  WriteLocationInfo(writer, Location);
  WriteSamplingStats(writer, Callers);
}

void TProfilingInfo::ReadFromFiler(TVirtualReader& reader) {
  TClipBoardAble::ReadFromFiler(reader);
  CheckArchiveVersion(reader.ReadVersion(), ClassName());
  HitCount = reader.ReadInteger("HitCount");
  ReadLocationInfo(reader, Location);
  ReadSamplingStats(reader, Callers);
}

void RegisterResultsClasses() {
  // call_once registers the classes a single time, however many results objects are constructed
  // and from whichever threads.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterPersistentClass(TProfilingInfo::StaticClass());
    RegisterPersistentClass(TProfilingData::StaticClass());
  });
}

// --- TCallersLocationInfo ---------------------------------------------------------------------

std::string TCallersLocationInfo::KeyOf(int32_t address) { return Format("%08X", static_cast<uint32_t>(address)); }

// While unsorted, keys are appended with no duplicate check, which keeps bulk loading cheap. Once
// sorted, a key equal to one held (ignoring case) is refused with false, and the moved-in location
// is dropped with the parameter.
bool TCallersLocationInfo::Add(std::string key, std::unique_ptr<TAddrLocationInfo> location) {
  if (!sorted_) {
    entries_.push_back({std::move(key), std::move(location)});
    return true;
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const TEntry& e, const std::string& k) { return CompareTextAscii(e.Key, k) < 0; });
  if (it != entries_.end() && CompareTextAscii(it->Key, key) == 0) return false;
  entries_.insert(it, {std::move(key), std::move(location)});
  return true;
}

// Sorted entries are found by binary search, unsorted ones by a linear scan; either way the first
// key equal ignoring case wins.
const TAddrLocationInfo* TCallersLocationInfo::Find(std::string_view key) const {
  if (sorted_) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const TEntry& e, std::string_view k) { return CompareTextAscii(e.Key, k) < 0; });
    return it != entries_.end() && CompareTextAscii(it->Key, key) == 0 ? it->Location.get() : nullptr;
  }
  for (const TEntry& e : entries_)
    if (CompareTextAscii(e.Key, key) == 0) return e.Location.get();
  return nullptr;
}

// The sort is stable, so duplicates added while unsorted stay in their insertion order and are not
// removed; Find then returns the first of them.
void TCallersLocationInfo::Sort() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const TEntry& a, const TEntry& b) { return CompareTextAscii(a.Key, b.Key) < 0; });
  sorted_ = true;
}

// shrink_to_fit releases the storage as well, and the list starts out unsorted again, so the
// following Adds append.
void TCallersLocationInfo::Clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  sorted_ = false;
}

// Leaves the list empty and unsorted, ready for appending.
std::vector<TCallersLocationInfo::TEntry> TCallersLocationInfo::TakeEntries() {
  std::vector<TEntry> out = std::move(entries_);
  entries_.clear();
  sorted_ = false;
  return out;
}

// --- FoldByName -------------------------------------------------------------------------------

void FoldByName(TInfoList& list) {
  // Texts equal but for case are ordered by their exact bytes, so that identical texts always
  // stand side by side and fold, whatever order the records came in.
  std::stable_sort(list.begin(), list.end(), [](const TInfoEntry& a, const TInfoEntry& b) {
    // Compares case-insensitively first, then falls back to the exact bytes; "abc", "ABC", "abc"
    // end up as "ABC", "abc", "abc".
    int c = CompareTextAscii(a.Text, b.Text);
    return c != 0 ? c < 0 : a.Text < b.Text;
  });
  // Each run of identical texts folds from its end: every entry absorbs the one after it, so the
  // first of the run ends up with the run's samples and with the line rule applied pairwise.
  size_t kept = 0;
  // Each pass finds the run of byte-identical texts that starts at first.
  for (size_t first = 0; first < list.size();) {
    size_t last = first;
    while (last + 1 < list.size() && list[last + 1].Text == list[first].Text) ++last;
    // Walking backwards, each entry absorbs the next one's samples. For example, samples 3, 5 and
    // 2 become 10 in the run's first entry.
    for (size_t i = last; i > first; --i) {
      TPrfBaseInfo& before = *list[i - 1].Info;
      const TPrfBaseInfo& absorbed = *list[i].Info;
      before.Samples += absorbed.Samples;
      auto* keptProc = dynamic_cast<TPrfProcInfo*>(&before);
      auto* goneProc = dynamic_cast<const TPrfProcInfo*>(&absorbed);
      if (keptProc && goneProc && goneProc->Line > 0 && goneProc->Line < keptProc->Line)
        keptProc->Line = goneProc->Line;
    }
    // Compacts in place: kept never passes first, so the move only ever goes backwards over
    // entries that are already folded.
    if (kept != first) list[kept] = std::move(list[first]);
    ++kept;
    first = last + 1;
  }
  // Drops the moved-from tail.
  list.resize(kept);
}

// --- TProfilingData ---------------------------------------------------------------------------

namespace {

// The samples of hit records and of their callers, added up as the queries fold them in 32 bits.
struct TSampleSums {
  // 64-bit sums, so adding many 32-bit counts cannot overflow before the limit is checked.
  int64_t Samples = 0;
  int64_t CallerSamples = 0;
  void Add(const TProfilingInfo& record) {
    Samples += record.HitCount;
    for (const TSamplingStat& caller : record.Callers) CallerSamples += caller.Count;
  }
  bool FitIn32Bits() const { return Samples <= INT32_MAX && CallerSamples <= INT32_MAX; }
};

// What the queries rely on in results read from a file. Every caller value of the hit records has
// its location: the queries name each caller. Counts are samples, never negative, and all the
// records' samples, and all their callers' samples, add up within 32 bits: the queries fold them in
// 32-bit counts, as the results were counted. Results that break either are damaged.
void CheckReadRecords(const TObjectList& infos, const TCallersLocationInfo& callers) {
  // The caller keys from the file are upper-cased and sorted, so that KeyOf's upper-case hex text
  // can be found by binary search whatever case the file used.
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(callers.Count()));
  for (int32_t i = 0; i < callers.Count(); ++i) keys.push_back(AsciiUpper(callers.Entry(i).Key));
  std::sort(keys.begin(), keys.end());
  TSampleSums sums;
  for (int32_t i = 0; i < infos.Count(); ++i) {
    const auto& record = *static_cast<const TProfilingInfo*>(infos.Items(i));
    // A negative count in a record or in a caller makes the whole read fail with EBadData.
    if (record.HitCount < 0) throw EBadData(Format(kNegativeCountMessage, static_cast<long>(record.HitCount)));
    for (const TSamplingStat& caller : record.Callers) {
      if (caller.Count < 0) throw EBadData(Format(kNegativeCountMessage, static_cast<long>(caller.Count)));
      const std::string key = TCallersLocationInfo::KeyOf(caller.Value);
      if (!std::binary_search(keys.begin(), keys.end(), key))
        throw EBadData(
            Format(kCallerNotLocatedMessage, key.c_str(), record.Location.Unit.c_str(), record.Location.Proc.c_str()));
    }
    sums.Add(record);
    // Checked after each record, so the first record that pushes either sum past INT32_MAX fails
    // the read.
    if (!sums.FitIn32Bits()) throw EBadData(kTooManySamplesMessage);
  }
}

}  // namespace

// Construction registers the results classes, so they are known before any archive of results is
// read.
TProfilingData::TProfilingData() : RawSamples(kRawCapacity), CallerRawSamples(kRawCapacity) {
  RegisterResultsClasses();
}

// ProfilingInfo owns its records, and FreeItems deletes them.
TProfilingData::~TProfilingData() { ProfilingInfo.FreeItems(); }

void TProfilingData::Clear() {
  RawSamples.Clear();
  CallerRawSamples.Clear();
  CallersLocationInfo.Clear();
  ProfilingInfo.FreeItems();
  SamplingRate = 0;
  RunFacts = {};
  CallStacks.Clear();
}

void TProfilingData::WriteToFiler(TVirtualWriter& writer) const {
  TClipBoardAble::WriteToFiler(writer);
  // Results without call stacks stay readable by the versions before them.
  const int32_t version = CallStacks.Empty() ? 0 : 1;
  // Version 0 ends after the callers list; version 1 adds the rate, the run facts and the stacks.
  writer.WriteVersion(version);
  RawSamples.WriteToFilerAsObject("RawSamples", writer);
  CallerRawSamples.WriteToFilerAsObject("CallerRawSamples", writer);
  ProfilingInfo.WriteToFilerAsObject("ProfilingInfo", writer);
  writer.WriteInteger("TotalProfilingSamples", TotalProfilingSamples);
  // Each caller is written as its Address key followed by its location, in the list's current
  // order.
  writer.BeginList("CallersLocationInfo");
  for (int32_t i = 0; i < CallersLocationInfo.Count(); ++i) {
    const auto& entry = CallersLocationInfo.Entry(i);
    writer.WriteString("Address", entry.Key);
    WriteLocationInfo(writer, *entry.Location);
  }
  writer.EndList();
  if (version == 0) return;
  writer.WriteInteger("SamplingRate", SamplingRate);
  WriteRunFacts(writer, RunFacts);
  WriteCallStacks(writer, CallStacks);
}

void TProfilingData::ReadFromFiler(TVirtualReader& reader) {
  TClipBoardAble::ReadFromFiler(reader);
  const int32_t version = reader.ReadVersion();
  CheckArchiveVersion(version, ClassName(), 1);
  // Everything is read into locals, so a read that throws leaves the current results as they were.
  TIntegerList raw, callerRaw;
  TObjectList infos;
  TCallersLocationInfo callers;
  int32_t samplingRate = 0;
  TRunFacts run;
  TCallStacks stacks;
  try {
    raw.ReadFromFilerAsObject("RawSamples", reader);
    callerRaw.ReadFromFilerAsObject("CallerRawSamples", reader);
    infos.ReadFromFilerAsObject("ProfilingInfo", reader);
    // Each object must be a TProfilingInfo, because the queries cast the records to that type
    // unchecked.
    for (int32_t i = 0; i < infos.Count(); ++i)
      if (!infos.Items(i) || !infos.Items(i)->InheritsFrom(TProfilingInfo::StaticClass()))
        throw EReadError(
            Format("%s.ReadFromFiler : the hit records hold an object that is not a TProfilingInfo", ClassName()));
    int32_t total = reader.ReadInteger("TotalProfilingSamples");
    reader.BeginList("CallersLocationInfo");
    while (!reader.EndOfList()) {
      std::string key = reader.ReadString("Address");
      auto location = std::make_unique<TAddrLocationInfo>();
      ReadLocationInfo(reader, *location);
      callers.Add(std::move(key), std::move(location));
    }
    reader.EndList();
    // The records are checked against the callers before anything is replaced.
    CheckReadRecords(infos, callers);
    if (version >= 1) {
      samplingRate = reader.ReadInteger("SamplingRate");
      ReadRunFacts(reader, run);
      ReadCallStacks(reader, stacks);
    }

    // Pointers to the records pass to ProfilingInfo, and infos.Clear drops them without freeing,
    // which hands over ownership.
    Clear();
    RawSamples.Assign(&raw);
    CallerRawSamples.Assign(&callerRaw);
    for (int32_t i = 0; i < infos.Count(); ++i) ProfilingInfo.Add(infos.Items(i));
    infos.Clear();
    CallersLocationInfo = std::move(callers);
    TotalProfilingSamples = total;
    SamplingRate = samplingRate;
    RunFacts = std::move(run);
    CallStacks = std::move(stacks);
  } catch (...) {
    infos.FreeItems();
    throw;
  }
}

void TProfilingData::AggregateSamples(TLocator& locator, TCondensedSamples& condensed, bool ignoreIdle) {
  // The main module's debug information is loaded before any address is located.
  locator.LoadMainInfo();
  // The raw samples join the condensed ones and are cleared, so that they are not counted twice.
  condensed.Take(RawSamples, CallerRawSamples);
  RawSamples.Clear();
  CallerRawSamples.Clear();
  TotalProfilingSamples = static_cast<int32_t>(condensed.Samples());
  // With no samples at all, the records held are left untouched.
  if (TotalProfilingSamples == 0) return;

  // Each distinct address once, ascending, with its samples and callers (not in order yet: they
  // are sorted and folded once per record below).
  TSamplingBaseStats addresses = condensed.TakeAll(false);

  // The items to fold by place: the records already held, in their order, then the addresses in
  // ascending order, each located once. Neighbouring addresses of one place (the instructions of
  // one line) are one item from the start, which spares the sort below most of its work.
  struct TItem {
    TProfilingInfo* Held;  // or null, and the location is places[Place]
    size_t Place;
    int32_t HitCount;
    size_t CallerEntries;
    size_t Sources;  // 1 for a record held, else the number of addresses
  };
  // Records already held become the first items, in their list order.
  const auto held = static_cast<size_t>(InfoCount());
  std::vector<TItem> items;
  std::vector<TAddrLocationInfo> places;
  for (size_t i = 0; i < held; ++i) {
    TProfilingInfo& record = Infos(static_cast<int32_t>(i));
    items.push_back({&record, 0, record.HitCount, record.Callers.size(), 1});
  }
  std::vector<uint32_t> itemOfAddress(addresses.size());
  for (size_t number = 0; number < addresses.size(); ++number) {
    const TSamplingBaseStat& address = addresses[number];
    const size_t callerEntries = address.Callers.size();
    // The per-address records hold 32-bit addresses.
    TAddrLocationInfo location = locator.Locate(static_cast<uint32_t>(address.Value));
    if (items.size() > held && CompareLocation(places.back(), location) == 0) {
      items.back().HitCount += address.Count;
      items.back().CallerEntries += callerEntries;
      ++items.back().Sources;
    } else {
      items.push_back({nullptr, places.size(), address.Count, callerEntries, 1});
      places.push_back(std::move(location));
    }
    // Maps each address to its item, so that its callers can be gathered into the right group
    // later.
    itemOfAddress[number] = static_cast<uint32_t>(items.size() - 1);
  }
  const auto locationOf = [&](const TItem& item) -> const TAddrLocationInfo& {
    return item.Held ? item.Held->Location : places[item.Place];
  };

  // One record per place, in the order of places; it keeps the location of its first item.
  std::vector<uint32_t> order(items.size());
  for (size_t i = 0; i < items.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // Because the sort is stable and held items come first, a place that already had a record keeps
  // that record object as its group's first item.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return CompareLocation(locationOf(items[a]), locationOf(items[b])) < 0;
  });
  struct TGroup {
    uint32_t FirstItem;
    int32_t HitCount;
    size_t CallerEntries;
    size_t Sources;
  };
  std::vector<TGroup> groups;
  std::vector<uint32_t> groupOfItem(items.size());
  // Groups are the runs of equal locations in sorted order; each group sums its items' hits,
  // caller entries and sources.
  for (uint32_t item : order) {
    if (groups.empty() || CompareLocation(locationOf(items[groups.back().FirstItem]), locationOf(items[item])) != 0)
      groups.push_back({item, 0, 0, 0});
    groupOfItem[item] = static_cast<uint32_t>(groups.size() - 1);
    groups.back().HitCount += items[item].HitCount;
    groups.back().CallerEntries += items[item].CallerEntries;
    groups.back().Sources += items[item].Sources;
  }

  // The callers of each record gathered (those of a record of one address are that address's),
  // then sorted and folded once per record.
  std::vector<TSamplingStats> callers(groups.size());
  // Only groups fed by several sources, or by a held record, append callers, so only those reserve
  // room.
  for (size_t g = 0; g < groups.size(); ++g)
    if (groups[g].Sources > 1 || items[groups[g].FirstItem].Held) callers[g].reserve(groups[g].CallerEntries);
  for (size_t i = 0; i < held; ++i) AppendStats(callers[groupOfItem[i]], items[i].Held->Callers);
  for (size_t number = 0; number < addresses.size(); ++number) {
    const uint32_t g = groupOfItem[itemOfAddress[number]];
    // A group fed by a single address takes that address's caller vector by move, with no copy.
    if (groups[g].Sources == 1 && !items[groups[g].FirstItem].Held)
      callers[g] = std::move(addresses[number].Callers);
    else
      AppendStats(callers[g], addresses[number].Callers);
    // Swapping with an empty vector frees each address's callers as soon as they are used, which
    // keeps peak memory down.
    TSamplingStats().swap(addresses[number].Callers);
  }
  TSamplingBaseStats().swap(addresses);
  std::vector<TSamplingStat> mergeScratch;
  for (size_t g = 0; g < groups.size(); ++g) {
    MergeStats(callers[g], mergeScratch);
    // Storage is shrunk only when more than half of it is unused. For example, a capacity of 100
    // holding 40 shrinks.
    if (callers[g].capacity() / 2 > callers[g].size()) callers[g].shrink_to_fit();
  }
  mergeScratch = {};

  // The list drops its pointers without freeing them; each held record is either reused below or
  // deleted.
  ProfilingInfo.Clear();
  ProfilingInfo.SetCapacity(static_cast<int32_t>(groups.size()));
  TValueNumbering callerNumbers;
  for (size_t g = 0; g < groups.size(); ++g) {
    const TItem& first = items[groups[g].FirstItem];
    // The group's held record is adopted, or a new one is built from the place's location.
    std::unique_ptr<TProfilingInfo> record(first.Held);
    if (!record) {
      record = std::make_unique<TProfilingInfo>();
      record->Location = std::move(places[first.Place]);
    }
    record->HitCount = groups[g].HitCount;
    record->Callers = std::move(callers[g]);
    // Collects each distinct caller address across all the records.
    for (const TSamplingStat& c : record->Callers) callerNumbers.Add(c.Value);
    ProfilingInfo.Add(record.release());
  }
  // A held record that was not its group's first has had its counts folded into that group, so it
  // is deleted.
  for (size_t i = 0; i < held; ++i)
    if (groups[groupOfItem[i]].FirstItem != i) delete items[i].Held;

  // Sorted as signed values, which puts addresses from 0x80000000 up first, so the final Sort is
  // still needed to bring the hex keys into text order. The Clear before it makes the Adds append.
  std::vector<int32_t> callerAddresses = callerNumbers.Values();
  std::sort(callerAddresses.begin(), callerAddresses.end());
  CallersLocationInfo.Clear();
  CallersLocationInfo.Reserve(callerAddresses.size());
  for (int32_t address : callerAddresses)
    CallersLocationInfo.Add(TCallersLocationInfo::KeyOf(address),
                            std::make_unique<TAddrLocationInfo>(locator.Locate(static_cast<uint32_t>(address))));
  CallersLocationInfo.Sort();

  // Idle filtering needs the caller locations, so it runs last.
  if (ignoreIdle) FilterIdle();
}

void TProfilingData::FilterIdle() {
  // Walks backwards, so deleting record i shifts none of the records still to be visited.
  for (int32_t i = InfoCount(); i-- > 0;) {
    TProfilingInfo& record = Infos(i);
    // Only records whose unit is unknown are filtered.
    if (record.Location.Unit != kUnknownName) continue;
    TSamplingStats kept;
    for (const TSamplingStat& caller : record.Callers) {
      const TAddrLocationInfo* location = CallersLocationInfo.Find(caller.Value);
      // An idle caller's samples are taken off both the record and the total.
      if (location && IsIdleCaller(*location)) {
        record.HitCount -= caller.Count;
        TotalProfilingSamples -= caller.Count;
      } else {
        kept.push_back(caller);
      }
    }
    record.Callers = std::move(kept);
    // A record left with no callers is removed from the list and deleted.
    if (record.Callers.empty()) {
      ProfilingInfo.Delete(i);
      delete &record;
    }
  }
}

void TProfilingData::ListModules(TInfoList& list) const {
  list.clear();
  for (int32_t i = 0; i < InfoCount(); ++i) {
    const TProfilingInfo& r = Infos(i);
    // Module names are file names: one module however the loader spelt it.
    AddEntry<TPrfModuleInfo>(list, AsciiLower(r.Location.Module), r.HitCount).Name = r.Location.Module;
  }
  FoldByName(list);
}

void TProfilingData::ListUnits(TInfoList& list, std::string_view moduleFilter) const {
  list.clear();
  for (int32_t i = 0; i < InfoCount(); ++i) {
    const TProfilingInfo& r = Infos(i);
    // The module filter ignores case; the unit and procedure filters of the other queries match
    // exactly.
    if (!moduleFilter.empty() && !SameTextAscii(moduleFilter, r.Location.Module)) continue;
    AddEntry<TPrfUnitInfo>(list, r.Location.Unit, r.HitCount).Name = r.Location.Unit;
  }
  FoldByName(list);
}

// True when any record of the module (or of any module, for an empty filter) has a known unit.
bool TProfilingData::ModuleHasUnits(std::string_view moduleFilter) const {
  for (int32_t i = 0; i < InfoCount(); ++i) {
    const TProfilingInfo& r = Infos(i);
    if ((moduleFilter.empty() || SameTextAscii(moduleFilter, r.Location.Module)) && r.Location.Unit != kUnknownName)
      return true;
  }
  return false;
}

void TProfilingData::ListProcedures(TInfoList& list, std::string_view unitFilter) const {
  list.clear();
  for (int32_t i = 0; i < InfoCount(); ++i) {
    const TProfilingInfo& r = Infos(i);
    if (r.Location.Unit == kUnknownName || (!unitFilter.empty() && unitFilter != r.Location.Unit)) continue;
    auto& info = AddEntry<TPrfProcInfo>(list, r.Location.Proc, r.HitCount);
    info.Name = r.Location.Proc;
    info.UnitName = r.Location.Unit;
    info.Line = r.Location.Line;
  }
  FoldByName(list);
}

void TProfilingData::ListLines(TInfoList& list, std::string_view unitFilter, std::string_view procFilter) const {
  list.clear();
  for (int32_t i = 0; i < InfoCount(); ++i) {
    const TProfilingInfo& r = Infos(i);
    if (r.Location.Unit == kUnknownName || (!unitFilter.empty() && unitFilter != r.Location.Unit)) continue;
    if (r.Location.Proc == kUnknownName || (!procFilter.empty() && procFilter != r.Location.Proc)) continue;
    // With empty filters, equal line numbers of different procedures share one text and fold
    // together.
    std::string text = "Line " + std::to_string(r.Location.Line);
    auto& info = AddEntry<TPrfLineInfo>(list, text, r.HitCount);
    info.Name = text;
    info.UnitName = r.Location.Unit;
    info.ProcName = r.Location.Proc;
    info.Line = r.Location.Line;
  }
  FoldByName(list);
}

void TProfilingData::ListCallers(TInfoList& list, std::string_view moduleFilter, std::string_view unitFilter,
                                 std::string_view procFilter) const {
  list.clear();
  TSamplingStats callers;
  for (int32_t i = 0; i < InfoCount(); ++i) {
    const TProfilingInfo& r = Infos(i);
    if (!moduleFilter.empty() && !SameTextAscii(moduleFilter, r.Location.Module)) continue;
    if (!unitFilter.empty() && unitFilter != r.Location.Unit) continue;
    if (!procFilter.empty() && procFilter != r.Location.Proc) continue;
    AppendStats(callers, r.Callers);
  }
  MergeStats(callers);
  // Each merged caller must have a location; CheckReadRecords enforces this for results read from
  // a file.
  for (const TSamplingStat& c : callers) {
    const TAddrLocationInfo* location = CallersLocationInfo.Find(c.Value);
    if (!location)
      throw EAssertionFailed(Format("ListCallers: the caller address %s has no location in the results",
                                    TCallersLocationInfo::KeyOf(c.Value).c_str()));
    // Callers are named "Unit.Proc", so a procedure's call sites fold into one entry.
    auto& info = AddEntry<TPrfProcInfo>(list, location->Unit + "." + location->Proc, c.Count);
    info.Name = location->Proc;
    info.UnitName = location->Unit;
    info.Line = location->Line;
  }
  FoldByName(list);
}

std::vector<std::string> TProfilingData::ModuleNames() const {
  TNameSet names;
  for (int32_t i = 0; i < InfoCount(); ++i) {
    const TAddrLocationInfo& l = Infos(i).Location;
    size_t dot = l.Module.find_last_of('.');
    // The extension test is case-sensitive: only a lower-case ".dll" module without unit
    // information is left out.
    bool dll = dot != std::string::npos && l.Module.compare(dot, std::string::npos, ".dll") == 0;
    if (!(dll && l.Unit == kUnknownName)) names.Add(l.Module);
  }
  return names.Take();
}

std::vector<std::string> TProfilingData::UnitNames() const {
  TNameSet names;
  for (int32_t i = 0; i < InfoCount(); ++i)
    if (Infos(i).Location.Unit != kUnknownName) names.Add(Infos(i).Location.Unit);
  return names.Take();
}

std::vector<std::string> TProfilingData::ProcedureNames() const {
  TNameSet names;
  for (int32_t i = 0; i < InfoCount(); ++i) {
    const TAddrLocationInfo& l = Infos(i).Location;
    // Procedures are listed as "Unit.Proc", and only when both names are known.
    if (l.Unit != kUnknownName && l.Proc != kUnknownName) names.Add(l.Unit + "." + l.Proc);
  }
  return names.Take();
}

void TProfilingData::Merge(std::unique_ptr<TProfilingData> other) {
  // A null result merges nothing.
  if (!other) return;
  // The merged records must still add up within the 32-bit counts of the results.
  TSampleSums sums;
  for (int32_t i = 0; i < InfoCount(); ++i) sums.Add(Infos(i));
  for (int32_t i = 0; i < other->InfoCount(); ++i) sums.Add(other->Infos(i));
  const int64_t total = int64_t{TotalProfilingSamples} + other->TotalProfilingSamples;
  const int64_t stackSamples = CallStacks.Tree.Samples() + other->CallStacks.Tree.Samples();
  // All the limits are checked before anything moves, so a merge that fails changes neither
  // result.
  if (!sums.FitIn32Bits() || total > INT32_MAX || total < INT32_MIN || stackSamples > INT32_MAX)
    throw ECommandError(kMergeTooLargeMessage);
  // The pointers move over, and other's list is cleared without freeing them, so its destructor
  // does not delete records now held here.
  for (int32_t i = 0; i < other->InfoCount(); ++i) ProfilingInfo.Add(other->ProfilingInfo.Items(i));
  other->ProfilingInfo.Clear();
  // When this list is sorted, a caller key already held is refused and its location dropped.
  for (auto& entry : other->CallersLocationInfo.TakeEntries())
    CallersLocationInfo.Add(std::move(entry.Key), std::move(entry.Location));
  TotalProfilingSamples += other->TotalProfilingSamples;
  CallStacks.Merge(other->CallStacks);
  // The sampling rate and the run facts are taken from the other result only when this one has
  // none.
  if (SamplingRate == 0) SamplingRate = other->SamplingRate;
  if (RunFacts == TRunFacts{}) RunFacts = other->RunFacts;
}

}  // namespace quarvel
