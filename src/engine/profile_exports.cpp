#include "engine/profile_exports.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/files.h"
#include "base/stream.h"
#include "base/strings.h"
#include "debuginfo/readable_names.h"
#include "persist/persistent.h"

namespace quarvel {

namespace {

constexpr uint32_t kNoFunction = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kUnknownFile = 0;  // the file table's first entry

constexpr const char* kTwoLevelNote =
    "Quarvel keeps the nearest caller of each sample, not whole stacks: these stacks are two levels deep.";

// Text that every format can carry: valid UTF-8 (anything else becomes U+FFFD), no control
// characters (they would end a line of the text formats).
std::string CleanText(std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
  std::string out = plain ? std::string(text) : Utf16ToUtf8(Utf8ToUtf16(text));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

bool Known(const std::string& part) { return !part.empty() && part != kUnknownName; }

// A place of the profile: a line of a function, in a file.
struct TPosition {
  uint32_t Function = kNoFunction;
  uint32_t File = kUnknownFile;
  int32_t Line = 0;
  auto operator<=>(const TPosition&) const = default;
};

// The samples taken at Callee whose nearest caller was Caller (Function kNoFunction: unknown).
struct TStack {
  TPosition Callee;
  TPosition Caller;
  int64_t Samples = 0;
};

struct TFunction {
  std::string Name;        // as shown
  std::string SystemName;  // as stored
  uint32_t Module = 0;
  uint32_t File = kUnknownFile;
  int32_t StartLine = 0;  // 0: no line known
};

// Sorts items by key and folds those with equal keys into the first, adding up their Samples.
template <typename T, typename Key>
void SortAndFold(std::vector<T>& items, Key key) {
  std::sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (kept > 0 && key(items[kept - 1]) == key(items[i]))
      items[kept - 1].Samples += items[i].Samples;
    else
      items[kept++] = items[i];
  }
  items.resize(kept);
}

// The results as functions, places and two-level stacks: what every format writes.
class TTwoLevelProfile {
 public:
  TTwoLevelProfile(const TProfilingData& results, const TCallStacks& calls, bool rawNames);

  std::vector<std::string> Modules;
  std::vector<std::string> Files{kUnknownName};
  std::vector<TFunction> Functions;
  std::vector<TStack> Stacks;  // ordered by callee, then caller; one entry per pair of places
  int64_t Samples = 0;
  // The results' whole call stacks, when they have them: functions outermost first, with samples;
  // one entry per stack of the results (equal function sequences not folded yet).
  struct TWholeStack {
    std::vector<uint32_t> Functions;  // outermost first
    std::vector<TPosition> Places;    // the same frames as places
    int64_t Samples = 0;
    uint32_t Thread = 0;  // into ThreadNames
  };
  std::vector<TWholeStack> WholeStacks;
  std::vector<std::string> ThreadNames;

 private:
  struct TCallerPlace {
    const TAddrLocationInfo* Location;
    std::optional<TPosition> Position;
  };

  TPosition PositionOf(const TAddrLocationInfo& location);
  void SetFunctionFiles();
  std::optional<TPosition> CallerOf(int32_t address);
  static uint32_t Intern(std::vector<std::string>& table, std::unordered_map<std::string, uint32_t>& index,
                         const std::string& text);

  bool rawNames_;
  std::unordered_map<std::string, uint32_t> functionIndex_, moduleIndex_, fileIndex_;
  std::unordered_map<int32_t, TCallerPlace> callers_;
};

TTwoLevelProfile::TTwoLevelProfile(const TProfilingData& results, const TCallStacks& calls, bool rawNames)
    : rawNames_(rawNames) {
  // The caller map by address; a key held twice finds its first entry, as the map's own lookup
  // does. Keys that are not addresses are no caller of anything.
  for (int32_t i = 0; i < results.CallersLocationInfo.Count(); ++i) {
    const auto& entry = results.CallersLocationInfo.Entry(i);
    const std::optional<uint32_t> address = ParseUnsigned(entry.Key, 16);
    if (address && entry.Location)
      callers_.try_emplace(static_cast<int32_t>(*address), TCallerPlace{entry.Location.get(), std::nullopt});
  }

  for (int32_t i = 0; i < results.InfoCount(); ++i) {
    const TProfilingInfo& record = results.Infos(i);
    if (record.HitCount <= 0) continue;
    const TPosition callee = PositionOf(record.Location);
    int64_t accounted = 0;
    for (const TSamplingStat& c : record.Callers) {
      if (c.Count <= 0) continue;
      accounted += c.Count;
      Stacks.push_back({callee, CallerOf(c.Value).value_or(TPosition{}), c.Count});
    }
    if (record.HitCount > accounted) Stacks.push_back({callee, TPosition{}, record.HitCount - accounted});
  }

  const auto key = [](const TStack& s) {
    return std::tuple(uint64_t{s.Callee.Function} << 32 | s.Callee.File, s.Callee.Line,
                      uint64_t{s.Caller.Function} << 32 | s.Caller.File, s.Caller.Line);
  };
  SortAndFold(Stacks, key);
  for (const TStack& s : Stacks) Samples += s.Samples;

  if (!calls.Empty()) {
    const std::vector<TStackTree::TNode>& nodes = calls.Tree.Nodes();
    std::vector<TPosition> placeOf(nodes.size());
    const TAddrLocationInfo unknown;
    for (size_t n = 1; n < nodes.size(); ++n) {
      const auto found = calls.Locations.find(nodes[n].Address);
      placeOf[n] = PositionOf(found != calls.Locations.end() ? found->second : unknown);
    }
    for (const TThreadInfo& thread : calls.Threads) ThreadNames.push_back(CleanText(thread.Name));
    for (const TStackTree::TLeafCount& leaf : calls.Tree.LeafCounts()) {
      if (leaf.Thread >= ThreadNames.size()) continue;
      TWholeStack stack{{}, {}, leaf.Count, leaf.Thread};
      for (uint32_t n = leaf.Node; n != TStackTree::kRoot; n = nodes[n].Parent) {
        stack.Functions.push_back(placeOf[n].Function);
        stack.Places.push_back(placeOf[n]);
      }
      std::reverse(stack.Functions.begin(), stack.Functions.end());
      std::reverse(stack.Places.begin(), stack.Places.end());
      if (!stack.Functions.empty() && stack.Samples > 0) WholeStacks.push_back(std::move(stack));
    }
  }
  SetFunctionFiles();
}

void TTwoLevelProfile::SetFunctionFiles() {
  // A function's file is the known file that holds most of its places (include files hold fewer;
  // on a tie the file met first); its first line the smallest line there. Without a known file,
  // its smallest line anywhere.
  // The places: the callees' (the stacks are in their order) and the callers' (each located once).
  std::vector<TPosition> places;
  for (const TStack& s : Stacks)
    if (places.empty() || places.back() != s.Callee) places.push_back(s.Callee);
  for (const auto& [address, caller] : callers_)
    if (caller.Position) places.push_back(*caller.Position);
  for (const TWholeStack& w : WholeStacks) places.insert(places.end(), w.Places.begin(), w.Places.end());
  const auto key = [](const TPosition& p) { return std::pair(uint64_t{p.Function} << 32 | p.File, p.Line); };
  std::sort(places.begin(), places.end(), [&](const TPosition& a, const TPosition& b) { return key(a) < key(b); });
  places.erase(std::unique(places.begin(), places.end()), places.end());
  for (size_t i = 0; i < places.size();) {
    const uint32_t function = places[i].Function;
    size_t end = i;
    while (end < places.size() && places[end].Function == function) ++end;
    TFunction& f = Functions[function];
    size_t best = 0;
    for (size_t j = i; j < end;) {
      size_t k = j;
      while (k < end && places[k].File == places[j].File) ++k;
      if (places[j].File != kUnknownFile && k - j > best) {
        best = k - j;
        f.File = places[j].File;
      }
      j = k;
    }
    for (size_t j = i; j < end; ++j)
      if (places[j].File == f.File && places[j].Line > 0 && (f.StartLine == 0 || places[j].Line < f.StartLine))
        f.StartLine = places[j].Line;
    i = end;
  }
}

uint32_t TTwoLevelProfile::Intern(std::vector<std::string>& table, std::unordered_map<std::string, uint32_t>& index,
                                  const std::string& text) {
  auto [it, added] = index.try_emplace(text, static_cast<uint32_t>(table.size()));
  if (added) table.push_back(CleanText(text));
  return it->second;
}

TPosition TTwoLevelProfile::PositionOf(const TAddrLocationInfo& location) {
  TPosition position;
  position.File = Known(location.Source) ? Intern(Files, fileIndex_, location.Source) : kUnknownFile;
  position.Line = std::max(location.Line, 0);

  std::string key = location.Module;
  key += '\0';
  key += location.Unit;
  key += '\0';
  key += location.Proc;
  auto [it, added] = functionIndex_.try_emplace(std::move(key), static_cast<uint32_t>(Functions.size()));
  if (added) {
    TFunction f;
    const bool unit = Known(location.Unit), proc = Known(location.Proc);
    const std::string procName = proc && !rawNames_ ? ReadableProcedureName(location.Proc) : location.Proc;
    if (unit) {
      f.Name = location.Unit + "." + procName;
      f.SystemName = location.Unit + "." + location.Proc;
    } else if (proc) {
      f.Name = procName;
      f.SystemName = location.Proc;
    } else {
      f.Name = f.SystemName = Known(location.Module) ? location.Module : std::string(kUnknownName);
    }
    f.Name = CleanText(f.Name.empty() ? kUnknownName : f.Name);
    f.SystemName = CleanText(f.SystemName.empty() ? kUnknownName : f.SystemName);
    f.Module = Intern(Modules, moduleIndex_, Known(location.Module) ? location.Module : kUnknownName);
    Functions.push_back(std::move(f));
  }
  position.Function = it->second;
  return position;
}

std::optional<TPosition> TTwoLevelProfile::CallerOf(int32_t address) {
  if (address == 0) return std::nullopt;
  auto it = callers_.find(address);
  if (it == callers_.end()) return std::nullopt;
  TCallerPlace& place = it->second;
  const TAddrLocationInfo& l = *place.Location;
  if (!Known(l.Module) && !Known(l.Unit) && !Known(l.Proc)) return std::nullopt;
  if (!place.Position) place.Position = PositionOf(l);
  return place.Position;
}

// The (caller, callee) pairs of functions with their samples, for the formats that show
// functions only; Caller is kNoFunction for an unknown caller.
struct TFunctionPair {
  uint32_t Caller;
  uint32_t Callee;
  int64_t Samples;
};

std::vector<TFunctionPair> FunctionPairs(const TTwoLevelProfile& p) {
  std::vector<TFunctionPair> pairs;
  pairs.reserve(p.Stacks.size());
  for (const TStack& s : p.Stacks) pairs.push_back({s.Caller.Function, s.Callee.Function, s.Samples});
  SortAndFold(pairs, [](const TFunctionPair& x) { return std::pair(x.Caller, x.Callee); });
  return pairs;
}

// --- callgrind ---

std::string WriteCallgrind(const TTwoLevelProfile& p, const TExportOptions& options) {
  // Self cost per (function, file, line): the stacks are ordered by callee, so equal places are
  // neighbours.
  struct TSelf {
    TPosition Place;
    int64_t Samples;
  };
  std::vector<TSelf> self;
  // Calls per (caller, call-site line, callee).
  struct TCall {
    uint32_t Caller;
    int32_t Line;
    uint32_t Callee;
    int64_t Samples;
  };
  std::vector<TCall> calls;
  const auto callKey = [](const TCall& c) { return std::tie(c.Caller, c.Line, c.Callee); };
  int64_t summary = p.Samples;
  if (p.WholeStacks.empty()) {
    for (const TStack& s : p.Stacks) {
      if (!self.empty() && self.back().Place == s.Callee)
        self.back().Samples += s.Samples;
      else
        self.push_back({s.Callee, s.Samples});
    }
    for (const TStack& s : p.Stacks)
      if (s.Caller.Function != kNoFunction)
        calls.push_back({s.Caller.Function, s.Caller.Line, s.Callee.Function, s.Samples});
  } else {
    // Whole stacks: the sampled place costs itself, and each call on the stack costs what was
    // sampled under it, once per stack however often the same call recurs there, so that a
    // call's cost is inclusive.
    summary = 0;
    std::vector<TCall> onStack;
    for (const TTwoLevelProfile::TWholeStack& w : p.WholeStacks) {
      summary += w.Samples;
      self.push_back({w.Places.back(), w.Samples});
      onStack.clear();
      for (size_t i = 0; i + 1 < w.Places.size(); ++i)
        onStack.push_back({w.Places[i].Function, w.Places[i].Line, w.Functions[i + 1], w.Samples});
      std::sort(onStack.begin(), onStack.end(),
                [&](const TCall& a, const TCall& b) { return callKey(a) < callKey(b); });
      onStack.erase(std::unique(onStack.begin(), onStack.end(),
                                [&](const TCall& a, const TCall& b) { return callKey(a) == callKey(b); }),
                    onStack.end());
      calls.insert(calls.end(), onStack.begin(), onStack.end());
    }
    SortAndFold(self, [](const TSelf& x) { return std::tuple(x.Place.Function, x.Place.File, x.Place.Line); });
  }
  std::sort(calls.begin(), calls.end(), [&](const TCall& a, const TCall& b) { return callKey(a) < callKey(b); });

  std::string out =
      "# callgrind format\n"
      "version: 1\n"
      "creator: Quarvel\n";
  if (p.WholeStacks.empty()) out += "# " + std::string(kTwoLevelNote) + "\n";
  if (!options.Title.empty()) out += "cmd: " + CleanText(options.Title) + "\n";
  out += "positions: line\nevents: Samples\n";
  out += "summary: " + std::to_string(summary) + "\n";

  // Name compression: "(id) name" at the first use, "(id)" after. The calling and the called side
  // share one numbering per kind (objects, files, functions).
  std::vector<bool> moduleWritten(p.Modules.size()), fileWritten(p.Files.size()), functionWritten(p.Functions.size());
  const auto put = [&out](std::vector<bool>& written, const char* prefix, uint32_t id, const std::string& name) {
    out += prefix;
    out += '(';
    out += std::to_string(id + 1);
    out += ')';
    if (!written[id]) {
      written[id] = true;
      out += ' ';
      out += name;
    }
    out += '\n';
  };

  size_t s = 0, c = 0;
  for (uint32_t f = 0; f < p.Functions.size(); ++f) {
    const size_t selfBegin = s, callBegin = c;
    while (s < self.size() && self[s].Place.Function == f) ++s;
    while (c < calls.size() && calls[c].Caller == f) ++c;
    if (selfBegin == s && callBegin == c) continue;
    const TFunction& fn = p.Functions[f];
    out += '\n';
    put(moduleWritten, "ob=", fn.Module, p.Modules[fn.Module]);
    put(fileWritten, "fl=", fn.File, p.Files[fn.File]);
    put(functionWritten, "fn=", f, fn.Name);
    for (size_t i = selfBegin; i < s; ++i)
      if (self[i].Place.File == fn.File)
        out += std::to_string(self[i].Place.Line) + " " + std::to_string(self[i].Samples) + "\n";
    for (size_t i = callBegin; i < c;) {
      // Calls of one site to one callee fold (they differ only in the callee's line).
      size_t j = i;
      int64_t samples = 0;
      while (j < c && calls[j].Line == calls[i].Line && calls[j].Callee == calls[i].Callee)
        samples += calls[j++].Samples;
      const TFunction& callee = p.Functions[calls[i].Callee];
      put(moduleWritten, "cob=", callee.Module, p.Modules[callee.Module]);
      put(fileWritten, "cfi=", callee.File, p.Files[callee.File]);
      put(functionWritten, "cfn=", calls[i].Callee, callee.Name);
      out += "calls=" + std::to_string(samples) + " " + std::to_string(callee.StartLine) + "\n";
      out += std::to_string(calls[i].Line) + " " + std::to_string(samples) + "\n";
      i = j;
    }
    // Lines in other files (include files) follow under their own file.
    uint32_t currentFile = fn.File;
    for (size_t i = selfBegin; i < s; ++i) {
      if (self[i].Place.File == fn.File) continue;
      if (self[i].Place.File != currentFile) {
        currentFile = self[i].Place.File;
        put(fileWritten, "fi=", currentFile, p.Files[currentFile]);
      }
      out += std::to_string(self[i].Place.Line) + " " + std::to_string(self[i].Samples) + "\n";
    }
  }
  return out;
}

// --- pprof ---

// The protocol-buffer wire format, for the one message written here: varints (wire type 0) and
// length-delimited fields (wire type 2). Zero scalars are left out, as proto3 does.
class TProtoBuffer {
 public:
  void Varint(uint64_t value) {
    while (value >= 0x80) {
      data_ += static_cast<char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    data_ += static_cast<char>(value);
  }
  void Key(uint32_t field, uint32_t wireType) { Varint(uint64_t{field} << 3 | wireType); }
  void Uint(uint32_t field, uint64_t value) {
    if (value == 0) return;
    Key(field, 0);
    Varint(value);
  }
  // Negative values take ten bytes, as the format's int64 does.
  void Int(uint32_t field, int64_t value) { Uint(field, static_cast<uint64_t>(value)); }
  void Bool(uint32_t field, bool value) { Uint(field, value ? 1 : 0); }
  void Bytes(uint32_t field, std::string_view bytes) {
    Key(field, 2);
    Varint(bytes.size());
    data_ += bytes;
  }
  void Message(uint32_t field, const TProtoBuffer& message) { Bytes(field, message.data_); }
  void PackedUints(uint32_t field, std::span<const uint64_t> values) {
    TProtoBuffer packed;
    for (uint64_t v : values) packed.Varint(v);
    Bytes(field, packed.data_);
  }
  void Clear() { data_.clear(); }
  const std::string& Data() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  std::string data_;
};

// Field numbers of profile.proto.
namespace pb {
enum Profile : uint32_t {
  kSampleType = 1,
  kSample = 2,
  kMapping = 3,
  kLocation = 4,
  kFunction = 5,
  kStringTable = 6,
  kPeriodType = 11,
  kPeriod = 12,
  kComment = 13
};
enum ValueType : uint32_t { kType = 1, kUnit = 2 };
enum Sample : uint32_t { kLocationId = 1, kValue = 2, kLabel = 3 };
enum Label : uint32_t { kKey = 1, kStr = 2 };
enum Mapping : uint32_t { kMappingId = 1, kFilename = 5, kHasFunctions = 7, kHasFilenames = 8, kHasLineNumbers = 9 };
enum Location : uint32_t { kLocationIdField = 1, kMappingIdField = 2, kLine = 4 };
enum Line : uint32_t { kFunctionId = 1, kLineNumber = 2 };
enum Function : uint32_t { kFunctionIdField = 1, kName = 2, kSystemName = 3, kFunctionFilename = 4, kStartLine = 5 };
}  // namespace pb

std::string Gzip(const std::string& data) {
  if (data.size() > std::numeric_limits<uInt>::max()) throw Exception("gzip: the profile is too large");
  z_stream z{};
  // Window bits 15 + 16: a gzip wrapper rather than zlib's.
  // The fastest level, as Go's own profiles are written: the profile's string table and varints
  // compress well at any level.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Exception("gzip: the compressor could not start");
  std::string out;
  try {
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  const uLong written = z.total_out;
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw Exception("gzip: the compressor failed");
  out.resize(written);
  return out;
}

std::string WritePprof(const TTwoLevelProfile& p, const TExportOptions& options) {
  std::vector<std::string> strings{""};
  std::unordered_map<std::string, int64_t> stringIndex{{"", 0}};
  const auto str = [&](const std::string& s) -> int64_t {
    auto [it, added] = stringIndex.try_emplace(s, static_cast<int64_t>(strings.size()));
    if (added) strings.push_back(s);
    return it->second;
  };

  TProtoBuffer profile, message, inner;
  const auto valueType = [&](uint32_t field, const char* type, const char* unit) {
    message.Clear();
    message.Int(pb::kType, str(type));
    message.Int(pb::kUnit, str(unit));
    profile.Message(field, message);
  };
  valueType(pb::kSampleType, "samples", "count");

  // pprof's functions have one file: a function with lines in other files (include files) is one
  // pprof function per file, all of one name, which pprof's views by function fold together.
  struct TPprofFunction {
    uint32_t Function;
    uint32_t File;
  };
  std::unordered_map<uint64_t, uint64_t> functionIds;
  std::vector<TPprofFunction> functions;
  const auto functionOf = [&](const TPosition& place) {
    const uint32_t main = p.Functions[place.Function].File;
    const uint32_t file = place.File == kUnknownFile ? main : place.File;
    auto [it, added] = functionIds.try_emplace(uint64_t{place.Function} << 32 | file, functions.size() + 1);
    if (added) functions.push_back({place.Function, file});
    return it->second;
  };
  // Locations: one per (function, file, line), numbered from 1 in order of first use.
  struct TPprofLocation {
    uint64_t Function;
    int32_t Line;
  };
  std::unordered_map<uint64_t, uint64_t> locationIds;
  std::vector<TPprofLocation> locations;
  const auto locationOf = [&](const TPosition& place) {
    // pprof function ids are below 2^32: at most two per place of the profile.
    const uint64_t function = functionOf(place);
    auto [it, added] =
        locationIds.try_emplace(function << 32 | static_cast<uint32_t>(place.Line), locations.size() + 1);
    if (added) locations.push_back({function, place.Line});
    return it->second;
  };
  std::vector<uint64_t> ids;
  // Whole stacks where the results have them, leaf first, each sample labelled with its thread.
  for (const TTwoLevelProfile::TWholeStack& s : p.WholeStacks) {
    ids.clear();
    for (auto place = s.Places.rbegin(); place != s.Places.rend(); ++place) ids.push_back(locationOf(*place));
    message.Clear();
    message.PackedUints(pb::kLocationId, ids);
    message.Key(pb::kValue, 0);
    message.Varint(static_cast<uint64_t>(s.Samples));
    inner.Clear();
    inner.Int(pb::kKey, str("thread"));
    inner.Int(pb::kStr, str(p.ThreadNames[s.Thread]));
    message.Message(pb::kLabel, inner);
    profile.Message(pb::kSample, message);
  }
  for (const TStack& s : p.Stacks) {
    if (!p.WholeStacks.empty()) break;
    ids.assign(1, locationOf(s.Callee));
    if (s.Caller.Function != kNoFunction) ids.push_back(locationOf(s.Caller));
    message.Clear();
    message.PackedUints(pb::kLocationId, ids);
    message.Key(pb::kValue, 0);
    message.Varint(static_cast<uint64_t>(s.Samples));
    profile.Message(pb::kSample, message);
  }

  for (uint32_t m = 0; m < p.Modules.size(); ++m) {
    message.Clear();
    message.Uint(pb::kMappingId, m + 1);
    message.Int(pb::kFilename, str(p.Modules[m]));
    message.Bool(pb::kHasFunctions, true);
    message.Bool(pb::kHasFilenames, true);
    message.Bool(pb::kHasLineNumbers, true);
    profile.Message(pb::kMapping, message);
  }
  for (size_t i = 0; i < locations.size(); ++i) {
    const TPprofLocation& location = locations[i];
    message.Clear();
    message.Uint(pb::kLocationIdField, i + 1);
    message.Uint(pb::kMappingIdField, uint64_t{p.Functions[functions[location.Function - 1].Function].Module} + 1);
    inner.Clear();
    inner.Uint(pb::kFunctionId, location.Function);
    inner.Int(pb::kLineNumber, location.Line);
    message.Message(pb::kLine, inner);
    profile.Message(pb::kLocation, message);
  }
  for (size_t i = 0; i < functions.size(); ++i) {
    const TFunction& fn = p.Functions[functions[i].Function];
    message.Clear();
    message.Uint(pb::kFunctionIdField, i + 1);
    message.Int(pb::kName, str(fn.Name));
    message.Int(pb::kSystemName, str(fn.SystemName));
    if (functions[i].File != kUnknownFile) message.Int(pb::kFunctionFilename, str(p.Files[functions[i].File]));
    if (functions[i].File == fn.File) message.Int(pb::kStartLine, fn.StartLine);
    profile.Message(pb::kFunction, message);
  }

  if (options.Frequency > 0) {
    valueType(pb::kPeriodType, "cpu", "nanoseconds");
    profile.Int(pb::kPeriod, std::llround(1e9 / options.Frequency));
  } else {
    valueType(pb::kPeriodType, "samples", "count");
    profile.Int(pb::kPeriod, 1);
  }
  profile.Key(pb::kComment, 0);
  profile.Varint(static_cast<uint64_t>(str(
      p.WholeStacks.empty() ? kTwoLevelNote : "Quarvel: whole call stacks, each sample labelled with its thread.")));
  if (!options.Title.empty()) {
    profile.Key(pb::kComment, 0);
    profile.Varint(static_cast<uint64_t>(str(CleanText(options.Title))));
  }
  // The string table last: every index above is known by now.
  for (const std::string& s : strings) profile.Bytes(pb::kStringTable, s);
  return Gzip(profile.Data());
}

// --- speedscope ---

std::string WriteSpeedscope(const TTwoLevelProfile& p, const TExportOptions& options) {
  using nlohmann::json;
  json frames = json::array();
  for (const TFunction& f : p.Functions) {
    json frame = {{"name", f.Name}};
    if (f.File != kUnknownFile) frame["file"] = p.Files[f.File];
    if (f.StartLine > 0) frame["line"] = f.StartLine;
    frames.push_back(std::move(frame));
  }
  const double weight = options.Frequency > 0 ? 1e6 / options.Frequency : 1.0;
  const std::string title = options.Title.empty() ? std::string("Quarvel profile") : CleanText(options.Title);
  const auto sampled = [&](std::string name, json samples, json weights, double total, int64_t count) {
    json profile = {
        {"type", "sampled"}, {"name", std::move(name)},       {"unit", options.Frequency > 0 ? "microseconds" : "none"},
        {"startValue", 0},   {"samples", std::move(samples)}, {"weights", std::move(weights)}};
    if (options.Frequency > 0)
      profile["endValue"] = total;
    else
      profile["endValue"] = count;
    return profile;
  };
  if (!p.WholeStacks.empty()) {
    // Whole stacks: one profile per thread that has samples, its stacks from the root.
    json profiles = json::array();
    for (uint32_t thread = 0; thread < p.ThreadNames.size(); ++thread) {
      json samples = json::array(), weights = json::array();
      double total = 0;
      int64_t count = 0;
      for (const TTwoLevelProfile::TWholeStack& stack : p.WholeStacks) {
        if (stack.Thread != thread) continue;
        samples.push_back(stack.Functions);
        if (options.Frequency > 0)
          weights.push_back(static_cast<double>(stack.Samples) * weight);
        else
          weights.push_back(stack.Samples);
        total += static_cast<double>(stack.Samples) * weight;
        count += stack.Samples;
      }
      if (count > 0)
        profiles.push_back(
            sampled(title + " - " + p.ThreadNames[thread], std::move(samples), std::move(weights), total, count));
    }
    json file = {{"$schema", "https://www.speedscope.app/file-format-schema.json"},
                 {"name", title},
                 {"exporter", "Quarvel (whole call stacks, a profile per thread)"},
                 {"activeProfileIndex", 0},
                 {"shared", {{"frames", std::move(frames)}}},
                 {"profiles", std::move(profiles)}};
    return file.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  json samples = json::array(), weights = json::array();
  double total = 0;
  for (const TFunctionPair& pair : FunctionPairs(p)) {
    // Stacks run from the root to the sampled frame.
    samples.push_back(pair.Caller == kNoFunction ? json::array({pair.Callee})
                                                 : json::array({pair.Caller, pair.Callee}));
    if (options.Frequency > 0)
      weights.push_back(static_cast<double>(pair.Samples) * weight);
    else
      weights.push_back(pair.Samples);
    total += static_cast<double>(pair.Samples) * weight;
  }
  json profile = sampled(title, std::move(samples), std::move(weights), total, p.Samples);
  json file = {{"$schema", "https://www.speedscope.app/file-format-schema.json"},
               {"name", title},
               {"exporter", std::string("Quarvel (") + kTwoLevelNote + ")"},
               {"activeProfileIndex", 0},
               {"shared", {{"frames", std::move(frames)}}},
               {"profiles", json::array({std::move(profile)})}};
  // Names are valid UTF-8 already; the replacing handler keeps the file valid JSON regardless.
  return file.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// --- collapsed stacks ---

std::string WriteCollapsed(const TTwoLevelProfile& p) {
  std::vector<std::string> names;
  names.reserve(p.Functions.size());
  for (const TFunction& f : p.Functions) {
    std::string name = f.Name;
    std::replace(name.begin(), name.end(), ';', ':');
    names.push_back(std::move(name));
  }
  std::vector<std::string> lines;
  if (!p.WholeStacks.empty()) {
    // Whole stacks: the same functions in the same order fold into one line.
    std::map<std::string, int64_t> folded;
    for (const TTwoLevelProfile::TWholeStack& stack : p.WholeStacks) {
      std::string frames;
      for (uint32_t f : stack.Functions) frames += (frames.empty() ? "" : ";") + names[f];
      folded[frames] += stack.Samples;
    }
    for (const auto& [frames, samples] : folded) lines.push_back(frames + ' ' + std::to_string(samples));
  } else {
    for (const TFunctionPair& pair : FunctionPairs(p)) {
      std::string line = pair.Caller == kNoFunction ? std::string() : names[pair.Caller] + ";";
      line += names[pair.Callee];
      line += ' ';
      line += std::to_string(pair.Samples);
      lines.push_back(std::move(line));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace

std::optional<TExportFormat> ExportFormatNamed(std::string_view name) {
  if (name == "callgrind") return TExportFormat::Callgrind;
  if (name == "pprof") return TExportFormat::Pprof;
  if (name == "speedscope") return TExportFormat::Speedscope;
  if (name == "collapsed") return TExportFormat::Collapsed;
  return std::nullopt;
}

std::string ExportProfile(const TProfilingData& results, const TExportOptions& given, TExportSummary* summary) {
  // Results of version 1 know their sampling rate.
  TExportOptions options = given;
  if (options.Frequency <= 0) options.Frequency = results.SamplingRate;
  const TTwoLevelProfile profile(results, options.Stacks ? *options.Stacks : results.CallStacks, options.RawNames);
  if (summary) {
    summary->Samples = profile.Samples;
    summary->Functions = static_cast<int64_t>(profile.Functions.size());
    // Every format writes the whole stacks where the results have them.
    const bool whole = !profile.WholeStacks.empty();
    summary->Stacks = static_cast<int64_t>(whole ? profile.WholeStacks.size() : profile.Stacks.size());
    if (whole) {
      summary->Samples = 0;
      for (const auto& stack : profile.WholeStacks) summary->Samples += stack.Samples;
    }
  }
  switch (options.Format) {
    case TExportFormat::Callgrind:
      return WriteCallgrind(profile, options);
    case TExportFormat::Pprof:
      return WritePprof(profile, options);
    case TExportFormat::Speedscope:
      return WriteSpeedscope(profile, options);
    case TExportFormat::Collapsed:
      return WriteCollapsed(profile);
  }
  throw EAssertionFailed("ExportProfile: unknown format");
}

TExportSummary ExportProfileToFile(const TProfilingData& results, const TExportOptions& options,
                                   const std::string& fileName) {
  TExportSummary summary;
  const std::string bytes = ExportProfile(results, options, &summary);
  TLoadSaveAble::SaveThroughTemporary(fileName,
                                      [&bytes](TFileStream& file) { file.WriteBuffer(bytes.data(), bytes.size()); });
  return summary;
}

}  // namespace quarvel
