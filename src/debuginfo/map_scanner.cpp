/*
 * Builds the code-offset tables of a MAP file and answers lookups against them. The parse loop in
 * the base class calls the row overrides here. They place each address through the segment class
 * entries and keep only rows that land in code segments. BuildTables then sorts the tables so that
 * the lookups can binary-search them. Every lookup first finds the unit segment that holds the
 * offset, then takes the nearest table entry at or below it, provided that entry does not lie
 * before the unit's start.
 */
#include "debuginfo/map_scanner.h"

#include <algorithm>

namespace quarvel {
namespace {

template <typename T>
void SortByOffset(std::vector<T>& table) {
  // Sorting is stable, so rows at the same offset keep their file order, and NearestAtOrBelow can
  // then answer the first of them.
  auto less = [](const T& a, const T& b) { return a.Offset < b.Offset; };
  if (!std::is_sorted(table.begin(), table.end(), less)) std::stable_sort(table.begin(), table.end(), less);
}

// The index of the entry nearest at or below offset, the first of several at the same offset;
// -1 when offset lies below the first entry.
template <typename T>
ptrdiff_t NearestAtOrBelow(const std::vector<T>& table, uint32_t offset) {
  // Example: for offsets 0x10, 0x20, 0x20, 0x30 and a query of 0x25, upper_bound stops at index 3.
  // The entry below it holds 0x20, and lower_bound steps back to index 1.
  auto above = std::upper_bound(table.begin(), table.end(), offset,
                                [](uint32_t x, const T& e) { return x < e.Offset; });
  if (above == table.begin()) return -1;
  const uint32_t found = std::prev(above)->Offset;
  auto first = std::lower_bound(table.begin(), above, found, [](const T& e, uint32_t x) { return e.Offset < x; });
  return first - table.begin();
}

bool IsCodeClass(const std::string& name) { return name == "CODE" || name == "ICODE"; }

}  // namespace

TMapScanner::TMapScanner(const std::string& fileName) : TAbstractMapParser(fileName) { BuildTables(); }

TMapScanner::TMapScanner(TMapText text) : TAbstractMapParser(std::move(text)) { BuildTables(); }

// Parse is called here from the derived constructor body, after the base is built, so the row
// operations dispatch to these overrides. The tables are cleared first so that they hold only the
// rows of this pass.
void TMapScanner::BuildTables() {
  segmentClasses_.clear();
  unitSegments_.clear();
  procedures_.clear();
  lineNumbers_.clear();
  sourceFiles_.clear();
  codeSegments_.clear();
  pendingFileName_ = kNoTextPosition;
  unplacedLines_ = 0;
  Parse();
  SortByOffset(lineNumbers_);
  SortByOffset(procedures_);
  // Unit segments are ordered by Start, their code offset, and not through SortByOffset.
  auto byStart = [](const TMapUnitSegment& a, const TMapUnitSegment& b) { return a.Start < b.Start; };
  if (!std::is_sorted(unitSegments_.begin(), unitSegments_.end(), byStart)) {
    std::stable_sort(unitSegments_.begin(), unitSegments_.end(), byStart);
  }
  SortByOffset(sourceFiles_);
  unitsDisjoint_ = true;
  // The tables are disjoint only when no End wrapped below its Start and each segment starts at or
  // after the previous one's End. Otherwise UnitAt falls back to a linear scan.
  for (size_t i = 0; i < unitSegments_.size() && unitsDisjoint_; ++i) {
    unitsDisjoint_ = unitSegments_[i].End >= unitSegments_[i].Start &&
                     (i == 0 || unitSegments_[i].Start >= unitSegments_[i - 1].End);
  }
}

bool TMapScanner::IsCodeSegment(uint16_t segment) const {
  auto it = codeSegments_.find(segment);
  return it != codeSegments_.end() && it->second;
}

const TMapSegmentClass* TMapScanner::Place(TMapAddress address, uint32_t& offset) const {
  for (const TMapSegmentClass& s : segmentClasses_) {
    if (s.Segment == address.Segment && address.Offset < s.Length) {
      offset = s.StartOffset + address.Offset;
      return &s;
    }
  }
  return nullptr;
}

void TMapScanner::SegmentClassRow(TMapAddress address, uint32_t length, size_t sectionName, size_t className) {
  // The first entry uses its own offset as the base, so it always lands at code offset 0. Example:
  // with a base of 0x401000, an entry at 0x00000000 gets 0 - 0x401000, which wraps to 0xFFBFF000.
  const uint32_t base = segmentClasses_.empty() ? address.Offset : segmentClasses_.front().Start;
  // try_emplace keeps the class of the first entry for a segment number, so later entries with the
  // same number cannot change it.
  const bool code = codeSegments_.try_emplace(address.Segment, IsCodeClass(WordAt(className))).first->second;
  segmentClasses_.push_back(
      {address.Segment, address.Offset, address.Offset - base, length, sectionName, className, code});
}

void TMapScanner::DetailedSegmentRow(TMapAddress address, uint32_t length, size_t, size_t unitName) {
  uint32_t offset;
  const TMapSegmentClass* s = Place(address, offset);
  if (s && s->CodeSegment) unitSegments_.push_back({address.Segment, offset, offset + length, unitName});
}

void TMapScanner::PublicByNameRow(TMapAddress, size_t) {}

void TMapScanner::PublicByValueRow(TMapAddress address, size_t name) {
  uint32_t offset;
  const TMapSegmentClass* s = Place(address, offset);
  if (s && s->CodeSegment) procedures_.push_back({address.Segment, offset, name});
}

void TMapScanner::LineNumbersHeader(size_t, size_t fileName) { pendingFileName_ = fileName; }

void TMapScanner::LineNumberPair(int32_t line, TMapAddress address) {
  // A pair at code offset 0 is passed over: linkers write 0001:00000000 for the lines of units
  // that have no code there, which would otherwise land on the first bytes of System.
  for (const TMapSegmentClass& s : segmentClasses_) {
    // A pair outside this entry's length, or one that maps to offset 0, tries the later entries of
    // the same segment before counting as unplaced.
    if (s.Segment != address.Segment || address.Offset >= s.Length) continue;
    const uint32_t offset = s.StartOffset + address.Offset;
    if (offset == 0) continue;
    // The pending file name goes with the first placed pair, even one outside the code.
    if (s.CodeSegment) lineNumbers_.push_back({address.Segment, offset, line});
    if (pendingFileName_ != kNoTextPosition) {
      if (s.CodeSegment) sourceFiles_.push_back({address.Segment, offset, pendingFileName_});
      pendingFileName_ = kNoTextPosition;
    }
    return;
  }
  ++unplacedLines_;
}

std::vector<TCodeRange> TMapScanner::UnitRanges() const {
  std::vector<TCodeRange> out;
  out.reserve(unitSegments_.size());
  for (const TMapUnitSegment& u : unitSegments_) out.push_back({u.Start, u.End});
  return out;
}

ptrdiff_t TMapScanner::UnitAt(uint32_t offset) const {
  if (unitsDisjoint_) {
    auto above = std::upper_bound(unitSegments_.begin(), unitSegments_.end(), offset,
                                  [](uint32_t x, const TMapUnitSegment& u) { return x < u.Start; });
    if (above == unitSegments_.begin() || offset >= std::prev(above)->End) return -1;
    return std::prev(above) - unitSegments_.begin();
  }
  // Scans from the highest index, so among overlapping segments the one with the latest start that
  // holds the offset wins. A segment whose End wrapped holds nothing here.
  for (size_t i = unitSegments_.size(); i-- > 0;) {
    if (unitSegments_[i].Start <= offset && offset < unitSegments_[i].End) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

uint32_t TMapScanner::UnitStartAt(uint32_t offset) const {
  const ptrdiff_t i = UnitAt(offset);
  return i < 0 ? kNoUnitStart : unitSegments_[static_cast<size_t>(i)].Start;
}

std::string TMapScanner::UnitNameAt(uint32_t offset) const {
  const ptrdiff_t i = UnitAt(offset);
  return i < 0 ? std::string() : WordAt(unitSegments_[static_cast<size_t>(i)].UnitName);
}

std::string TMapScanner::ProcNameAt(uint32_t offset, uint32_t* distance) const {
  if (distance) *distance = 0;
  const ptrdiff_t unit = UnitAt(offset);
  if (unit < 0) return {};
  const ptrdiff_t i = NearestAtOrBelow(procedures_, offset);
  if (i < 0) return {};
  const TMapProcedure& p = procedures_[static_cast<size_t>(i)];
  // A procedure below the unit's start belongs to an earlier unit, so the offset gets no name
  // rather than a foreign one.
  if (p.Offset < unitSegments_[static_cast<size_t>(unit)].Start) return {};
  if (distance) *distance = offset - p.Offset;
  return LineAt(p.Name);
}

int32_t TMapScanner::LineNumberAt(uint32_t offset, uint32_t* distance) const {
  if (distance) *distance = 0;
  const ptrdiff_t unit = UnitAt(offset);
  if (unit < 0) return 0;
  const ptrdiff_t i = NearestAtOrBelow(lineNumbers_, offset);
  if (i < 0) return 0;
  const TMapLineNumber& l = lineNumbers_[static_cast<size_t>(i)];
  if (l.Offset < unitSegments_[static_cast<size_t>(unit)].Start) return 0;
  if (distance) *distance = offset - l.Offset;
  return l.Line;
}

std::string TMapScanner::SourceNameAt(uint32_t offset) const {
  const ptrdiff_t unit = UnitAt(offset);
  if (unit < 0) return {};
  const ptrdiff_t i = NearestAtOrBelow(sourceFiles_, offset);
  if (i < 0) return {};
  const TMapSourceFile& s = sourceFiles_[static_cast<size_t>(i)];
  if (s.Offset < unitSegments_[static_cast<size_t>(unit)].Start) return {};
  return ParenthesizedAt(s.FileName);
}

}  // namespace quarvel
