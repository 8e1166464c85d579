/*
 * Answers the lookups of TBinDebugScanner by decoding each table from its start on every call.
 * TTableReader turns the stored numbers into running values. The constructor runs it once over all
 * four tables to set intact_. Cover holds the rule shared by the bounded tables and takes its
 * bound from UnitStartAt.
 */
#include "debuginfo/bin_debug_walk.h"

namespace quarvel {
namespace {

// Reads the records of one table in order, keeping the running values.
class TTableReader {
 public:
  TTableReader(std::span<const uint8_t> data, uint32_t offset, int columns) : cursor_(data), columns_(columns) {
    ok_ = offset < data.size();
    if (ok_) cursor_.Seek(offset);
  }

  // Moves to the next record; false at the end marker or where the data ends first (then
  // Damaged() tells).
  bool Next() {
    if (!ok_) return false;
    uint32_t v;
    if (!ReadJdbgNumber(cursor_, v)) return Fail();
    // Only the first number of a record is compared with the end marker, so the table can end only
    // where a new record would begin.
    if (v == kJdbgEndOfTable) {
      ok_ = false;
      return false;
    }
    Value[0] += v;
    for (int i = 1; i < columns_; ++i) {
      if (!ReadJdbgNumber(cursor_, v)) return Fail();
      Value[i] += v;
    }
    return true;
  }
  bool Damaged() const { return damaged_; }

  uint32_t Value[3] = {0, 0, 0};

 private:
  bool Fail() {
    ok_ = false;
    damaged_ = true;
    return false;
  }
  TByteCursor cursor_;
  int columns_;
  bool ok_ = false;
  bool damaged_ = false;
};

}  // namespace

TBinDebugWalk::TBinDebugWalk(std::span<const uint8_t> data) : data_(data) {
  valid_ = CheckJdbgFormat(data);
  if (!ReadJdbgHeader(data, header_)) return;
  // Index 0 means no name; other indexes count from 1 at NamePool. The sum is taken in 64 bits, so
  // a large index cannot wrap back inside the data.
  auto nameInside = [&](uint32_t index) { return index == 0 || uint64_t{header_.NamePool} + index - 1 < data.size(); };
  const struct {
    uint32_t Offset;
    int Columns;
    int NameColumns;
  } tables[] = {{header_.UnitTable, 2, 1}, {header_.SourceTable, 2, 1}, {header_.SymbolTable, 3, 2},
                {header_.LineTable, 2, 0}};
  intact_ = true;
  for (const auto& t : tables) {
    if (t.Offset >= data.size()) intact_ = false;
    TTableReader r(data, t.Offset, t.Columns);
    while (intact_ && r.Next()) {
      for (int i = 1; i <= t.NameColumns; ++i) intact_ = intact_ && nameInside(r.Value[i]);
    }
    intact_ = intact_ && !r.Damaged();
  }
}

std::string TBinDebugWalk::Name(uint32_t index) const {
  if (index == 0) return {};
  return ReadJdbgName(data_, static_cast<size_t>(header_.NamePool + uint64_t{index} - 1));
}

uint32_t TBinDebugWalk::UnitStartAt(uint32_t offset) const {
  if (!valid_ || !intact_) return kNoUnitStart;
  TTableReader r(data_, header_.UnitTable, 2);
  uint32_t start = kNoUnitStart;
  while (r.Next() && r.Value[0] <= offset) start = r.Value[0];
  return start;
}

std::string TBinDebugWalk::UnitNameAt(uint32_t offset) const {
  if (!valid_ || !intact_) return {};
  TTableReader r(data_, header_.UnitTable, 2);
  uint32_t name = 0;
  while (r.Next() && r.Value[0] <= offset) name = r.Value[1];
  return Name(name);
}

bool TBinDebugWalk::Cover(uint32_t tableOffset, int columns, uint32_t offset, TRecord& found) const {
  if (!valid_ || !intact_) return false;
  const uint32_t unitStart = UnitStartAt(offset);
  TTableReader r(data_, tableOffset, columns);
  bool any = false;
  TRecord previous;
  while (r.Next()) {
    if (r.Value[0] > offset) {
      // A record that starts before the offset's unit does not cover it. When UnitStartAt gave
      // kNoUnitStart, every start but 0xFFFFFFFF is below it, so offsets before the first unit get
      // nothing.
      if (previous.Start < unitStart || !any) return false;
      found = previous;
      return true;
    }
    previous = {r.Value[0], r.Value[1], r.Value[2]};
    any = true;
  }
  // With no record above the offset, the last record answers without the unit check; an empty
  // table answers false.
  found = previous;
  return any;
}

std::string TBinDebugWalk::ProcNameAt(uint32_t offset, uint32_t* distance) const {
  TRecord r;
  const bool covered = Cover(header_.SymbolTable, 3, offset, r);
  // The distance is set whenever a record covers the offset, even when its first name index is 0
  // and the name comes back empty.
  if (distance) *distance = covered ? offset - r.Start : 0;
  if (!covered || r.Value1 == 0) return {};
  return r.Value2 == 0 ? Name(r.Value1) : Name(r.Value1) + "." + Name(r.Value2);
}

int32_t TBinDebugWalk::LineNumberAt(uint32_t offset, uint32_t* distance) const {
  TRecord r;
  const bool covered = Cover(header_.LineTable, 2, offset, r);
  if (distance) *distance = covered ? offset - r.Start : 0;
  return covered ? static_cast<int32_t>(r.Value1) : 0;
}

std::string TBinDebugWalk::SourceNameAt(uint32_t offset) const {
  TRecord r;
  return Cover(header_.SourceTable, 2, offset, r) ? Name(r.Value1) : std::string();
}

}  // namespace quarvel
