#include "debuginfo/map_scanner.h"

#include <algorithm>

namespace quarvel {
namespace {

template <typename T>
void SortByOffset(std::vector<T>& table) {
  auto less = [](const T& a, const T& b) { return a.Offset < b.Offset; };
  if (!std::is_sorted(table.begin(), table.end(), less)) std::stable_sort(table.begin(), table.end(), less);
}

template <typename T>
std::vector<T> CodeRowsOf(const std::vector<T>& table, const TMapScanner& scanner) {
  std::vector<T> out;
  // Rows come in runs of one segment: the answer for the last segment asked is kept.
  uint16_t segment = 0;
  bool code = scanner.IsCodeSegment(segment);
  for (const T& row : table) {
    if (row.Segment != segment) code = scanner.IsCodeSegment(segment = row.Segment);
    if (code) out.push_back(row);
  }
  return out;
}

// The index of the entry nearest at or below offset, the first of several at the same offset;
// -1 when offset lies below the first entry.
template <typename T>
ptrdiff_t NearestAtOrBelow(const std::vector<T>& table, uint32_t offset) {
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

void TMapScanner::BuildTables() {
  segmentClasses_.clear();
  unitSegments_.clear();
  procedures_.clear();
  lineNumbers_.clear();
  sourceFiles_.clear();
  pendingFileName_ = kNoTextPosition;
  unplacedLines_ = 0;
  Parse();
  SortByOffset(lineNumbers_);
  SortByOffset(procedures_);
  auto byStart = [](const TMapUnitSegment& a, const TMapUnitSegment& b) { return a.Start < b.Start; };
  if (!std::is_sorted(unitSegments_.begin(), unitSegments_.end(), byStart)) {
    std::stable_sort(unitSegments_.begin(), unitSegments_.end(), byStart);
  }
  SortByOffset(sourceFiles_);

  codeSegments_.clear();
  for (const TMapSegmentClass& s : segmentClasses_) {
    codeSegments_.try_emplace(s.Segment, IsCodeClass(WordAt(s.ClassName)));
  }
  codeUnits_ = CodeRowsOf(unitSegments_, *this);
  codeProcedures_ = CodeRowsOf(procedures_, *this);
  codeLines_ = CodeRowsOf(lineNumbers_, *this);
  codeSources_ = CodeRowsOf(sourceFiles_, *this);
  codeUnitsDisjoint_ = true;
  for (size_t i = 0; i < codeUnits_.size() && codeUnitsDisjoint_; ++i) {
    codeUnitsDisjoint_ = codeUnits_[i].End >= codeUnits_[i].Start && (i == 0 || codeUnits_[i].Start >= codeUnits_[i - 1].End);
  }
}

bool TMapScanner::IsCodeSegment(uint16_t segment) const {
  auto it = codeSegments_.find(segment);
  return it != codeSegments_.end() && it->second;
}

bool TMapScanner::Place(TMapAddress address, uint32_t& offset) const {
  for (const TMapSegmentClass& s : segmentClasses_) {
    if (s.Segment == address.Segment && address.Offset < s.Length) {
      offset = s.StartOffset + address.Offset;
      return true;
    }
  }
  return false;
}

void TMapScanner::SegmentClassRow(TMapAddress address, uint32_t length, size_t sectionName, size_t className) {
  const uint32_t base = segmentClasses_.empty() ? address.Offset : segmentClasses_.front().Start;
  segmentClasses_.push_back({address.Segment, address.Offset, address.Offset - base, length, sectionName, className});
}

void TMapScanner::DetailedSegmentRow(TMapAddress address, uint32_t length, size_t, size_t unitName) {
  uint32_t offset;
  if (Place(address, offset)) unitSegments_.push_back({address.Segment, offset, offset + length, unitName});
}

void TMapScanner::PublicByNameRow(TMapAddress, size_t) {}

void TMapScanner::PublicByValueRow(TMapAddress address, size_t name) {
  uint32_t offset;
  if (Place(address, offset)) procedures_.push_back({address.Segment, offset, name});
}

void TMapScanner::LineNumbersHeader(size_t, size_t fileName) { pendingFileName_ = fileName; }

void TMapScanner::LineNumberPair(int32_t line, TMapAddress address) {
  // A pair at code offset 0 is passed over: linkers write 0001:00000000 for the lines of units
  // that have no code there, which would otherwise land on the first bytes of System.
  for (const TMapSegmentClass& s : segmentClasses_) {
    if (s.Segment != address.Segment || address.Offset >= s.Length) continue;
    const uint32_t offset = s.StartOffset + address.Offset;
    if (offset == 0) continue;
    lineNumbers_.push_back({address.Segment, offset, line});
    if (pendingFileName_ != kNoTextPosition) {
      sourceFiles_.push_back({address.Segment, offset, pendingFileName_});
      pendingFileName_ = kNoTextPosition;
    }
    return;
  }
  ++unplacedLines_;
}

std::vector<TCodeRange> TMapScanner::UnitRanges() const {
  std::vector<TCodeRange> out;
  out.reserve(codeUnits_.size());
  for (const TMapUnitSegment& u : codeUnits_) out.push_back({u.Start, u.End});
  return out;
}

ptrdiff_t TMapScanner::CodeUnitAt(uint32_t offset) const {
  if (codeUnitsDisjoint_) {
    auto above = std::upper_bound(codeUnits_.begin(), codeUnits_.end(), offset,
                                  [](uint32_t x, const TMapUnitSegment& u) { return x < u.Start; });
    if (above == codeUnits_.begin() || offset >= std::prev(above)->End) return -1;
    return std::prev(above) - codeUnits_.begin();
  }
  for (size_t i = codeUnits_.size(); i-- > 0;) {
    if (codeUnits_[i].Start <= offset && offset < codeUnits_[i].End) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

uint32_t TMapScanner::UnitStartAt(uint32_t offset) const {
  const ptrdiff_t i = CodeUnitAt(offset);
  return i < 0 ? kNoUnitStart : codeUnits_[static_cast<size_t>(i)].Start;
}

std::string TMapScanner::UnitNameAt(uint32_t offset) const {
  const ptrdiff_t i = CodeUnitAt(offset);
  return i < 0 ? std::string() : WordAt(codeUnits_[static_cast<size_t>(i)].UnitName);
}

std::string TMapScanner::ProcNameAt(uint32_t offset, uint32_t* distance) const {
  if (distance) *distance = 0;
  const ptrdiff_t unit = CodeUnitAt(offset);
  if (unit < 0) return {};
  const ptrdiff_t i = NearestAtOrBelow(codeProcedures_, offset);
  if (i < 0) return {};
  const TMapProcedure& p = codeProcedures_[static_cast<size_t>(i)];
  if (p.Offset < codeUnits_[static_cast<size_t>(unit)].Start) return {};
  if (distance) *distance = offset - p.Offset;
  return LineAt(p.Name);
}

int32_t TMapScanner::LineNumberAt(uint32_t offset, uint32_t* distance) const {
  if (distance) *distance = 0;
  const ptrdiff_t unit = CodeUnitAt(offset);
  if (unit < 0) return 0;
  const ptrdiff_t i = NearestAtOrBelow(codeLines_, offset);
  if (i < 0) return 0;
  const TMapLineNumber& l = codeLines_[static_cast<size_t>(i)];
  if (l.Offset < codeUnits_[static_cast<size_t>(unit)].Start) return 0;
  if (distance) *distance = offset - l.Offset;
  return l.Line;
}

std::string TMapScanner::SourceNameAt(uint32_t offset) const {
  const ptrdiff_t unit = CodeUnitAt(offset);
  if (unit < 0) return {};
  const ptrdiff_t i = NearestAtOrBelow(codeSources_, offset);
  if (i < 0) return {};
  const TMapSourceFile& s = codeSources_[static_cast<size_t>(i)];
  if (s.Offset < codeUnits_[static_cast<size_t>(unit)].Start) return {};
  return ParenthesizedAt(s.FileName);
}

}  // namespace quarvel
