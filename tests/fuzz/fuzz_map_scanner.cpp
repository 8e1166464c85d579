// The MAP scanner fed with arbitrary text: parsing must end without reading past the text or
// overflowing into undefined behaviour (AddressSanitizer and UndefinedBehaviorSanitizer watch).
// Then, differentially:
//  - the scanner's binary searches against plain linear scans of its own tables;
//  - the JDBG data generated from the text must pass the format check, decode whole, and answer
//    through the indexed scanner exactly as through the sequential walk.
// Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/bin_debug_scanner.h"
#include "debuginfo/bin_debug_walk.h"

using namespace quarvel;

namespace {

void Same(bool same) {
  if (!same) std::abort();
}

// The unit segment holding x, scanning from the last: -1 when none.
ptrdiff_t PlainUnitAt(const std::vector<TMapUnitSegment>& units, uint32_t x) {
  for (size_t i = units.size(); i-- > 0;) {
    if (units[i].Start <= x && x < units[i].End) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// The first of the entries with the greatest offset at or below x: -1 when none.
template <typename T>
ptrdiff_t PlainNearest(const std::vector<T>& table, uint32_t x) {
  ptrdiff_t best = -1;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].Offset <= x && (best < 0 || table[i].Offset > table[static_cast<size_t>(best)].Offset)) {
      best = static_cast<ptrdiff_t>(i);
    }
  }
  return best;
}

template <typename T>
void CheckSorted(const std::vector<T>& table) {
  for (size_t i = 1; i < table.size(); ++i) Same(table[i - 1].Offset <= table[i].Offset);
}

void CheckMapLookups(const TMapScanner& map, uint32_t x) {
  const auto& units = map.UnitSegments();
  const ptrdiff_t u = PlainUnitAt(units, x);
  const uint32_t unitStart = u < 0 ? kNoUnitStart : units[static_cast<size_t>(u)].Start;
  Same(map.UnitStartAt(x) == unitStart);
  Same(map.UnitNameAt(x) == (u < 0 ? std::string() : map.WordAt(units[static_cast<size_t>(u)].UnitName)));

  const ptrdiff_t p = PlainNearest(map.Procedures(), x);
  const bool procFound = u >= 0 && p >= 0 && map.Procedures()[static_cast<size_t>(p)].Offset >= unitStart;
  uint32_t distance = 0;
  const std::string proc = map.ProcNameAt(x, &distance);
  Same(proc == (procFound ? map.LineAt(map.Procedures()[static_cast<size_t>(p)].Name) : std::string()));
  Same(distance == (procFound ? x - map.Procedures()[static_cast<size_t>(p)].Offset : 0));

  const ptrdiff_t l = PlainNearest(map.LineNumbers(), x);
  const bool lineFound = u >= 0 && l >= 0 && map.LineNumbers()[static_cast<size_t>(l)].Offset >= unitStart;
  Same(map.LineNumberAt(x) == (lineFound ? map.LineNumbers()[static_cast<size_t>(l)].Line : 0));

  const ptrdiff_t s = PlainNearest(map.SourceFiles(), x);
  const bool sourceFound = u >= 0 && s >= 0 && map.SourceFiles()[static_cast<size_t>(s)].Offset >= unitStart;
  Same(map.SourceNameAt(x) ==
       (sourceFound ? map.ParenthesizedAt(map.SourceFiles()[static_cast<size_t>(s)].FileName) : std::string()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBinDebugGenerator map(TMapText{std::string(reinterpret_cast<const char*>(data), size)}, "Fuzz");

  CheckSorted(map.Procedures());
  CheckSorted(map.LineNumbers());
  CheckSorted(map.SourceFiles());
  for (size_t i = 1; i < map.UnitSegments().size(); ++i) {
    Same(map.UnitSegments()[i - 1].Start <= map.UnitSegments()[i].Start);
  }
  for (const TMapProcedure& p : map.Procedures()) Same(map.IsCodeSegment(p.Segment));
  for (const TMapLineNumber& l : map.LineNumbers()) Same(map.IsCodeSegment(l.Segment) && l.Offset != 0);

  std::vector<uint32_t> offsets = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  auto around = [&](uint32_t o) { offsets.insert(offsets.end(), {o - 1, o, o + 1}); };
  for (const TMapUnitSegment& u : map.UnitSegments()) {
    around(u.Start);
    around(u.End);
  }
  for (const TMapProcedure& p : map.Procedures()) around(p.Offset);
  for (const TMapLineNumber& l : map.LineNumbers()) around(l.Offset);
  // A spread of at most about 64 offsets keeps the plain scans and the walk affordable.
  if (offsets.size() > 64) {
    std::vector<uint32_t> spread;
    for (size_t i = 0; i < offsets.size(); i += offsets.size() / 64) spread.push_back(offsets[i]);
    offsets.swap(spread);
  }
  for (uint32_t x : offsets) CheckMapLookups(map, x);

  const std::vector<uint8_t>& jdbg = map.Data();
  TBinDebugScanner indexed(jdbg);
  TBinDebugWalk walk(jdbg);
  Same(indexed.Usable() && walk.IsValid() && walk.TablesIntact());
  Same(indexed.Table(TJdbgTableKind::Symbols).Records.size() <= map.Procedures().size());
  for (uint32_t x : offsets) {
    Same(indexed.UnitNameAt(x) == walk.UnitNameAt(x));
    Same(indexed.UnitStartAt(x) == walk.UnitStartAt(x));
    Same(indexed.ProcNameAt(x) == walk.ProcNameAt(x));
    Same(indexed.SourceNameAt(x) == walk.SourceNameAt(x));
    Same(indexed.LineNumberAt(x) == walk.LineNumberAt(x));
  }
  return 0;
}
