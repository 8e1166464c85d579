/*
 * Reads JDBG debug data and answers address queries from it. The constructor only checks the
 * format and the header. The four tables are decoded on the first query, once, under call_once.
 * Each table becomes records holding running totals of the stored deltas, together with a
 * running-maximum array that lookups binary search for the last record at or before an offset.
 * Covering additionally rejects a record that lies before the start of the unit containing the
 * offset.
 */
#include "debuginfo/bin_debug_scanner.h"

#include <algorithm>

namespace quarvel {
namespace {

constexpr TJdbgTableKind kKinds[] = {TJdbgTableKind::Units, TJdbgTableKind::SourceFiles, TJdbgTableKind::Symbols,
                                     TJdbgTableKind::LineNumbers};

uint32_t TableOffset(const TJdbgHeader& h, TJdbgTableKind kind) {
  switch (kind) {
    case TJdbgTableKind::Units: return h.UnitTable;
    case TJdbgTableKind::SourceFiles: return h.SourceTable;
    case TJdbgTableKind::Symbols: return h.SymbolTable;
    case TJdbgTableKind::LineNumbers: return h.LineTable;
  }
  return 0;
}

bool NameInside(std::span<const uint8_t> data, const TJdbgHeader& h, uint32_t index) {
  // A name index is 1-based inside the name pool: with NamePool 1000, index 1 is byte 1000 and is
  // inside only if 1000 < data.size(). The uint64_t sum cannot overflow.
  return index == 0 || uint64_t{h.NamePool} + index - 1 < data.size();
}

TJdbgTable DecodeTable(std::span<const uint8_t> data, const TJdbgHeader& h, TJdbgTableKind kind) {
  TJdbgTable table;
  const uint32_t offset = TableOffset(h, kind);
  // Only the table's start is checked here; a read running past the end makes ReadJdbgNumber fail,
  // and that is reported as EndMissing.
  if (offset >= data.size()) {
    table.State = TJdbgTableState::OffsetOutside;
    return table;
  }
  const bool symbols = kind == TJdbgTableKind::Symbols;
  const bool named = kind != TJdbgTableKind::LineNumbers;
  TByteCursor c(data);
  c.Seek(offset);
  TJdbgRecord r;
  // r lives outside the loop, so start and values accumulate with unsigned wraparound: deltas 16
  // then 8 give starts 16 and 24.
  for (;;) {
    uint32_t delta, value1, value2 = 0;
    if (!ReadJdbgNumber(c, delta)) {
      table.State = TJdbgTableState::EndMissing;
      return table;
    }
    if (delta == kJdbgEndOfTable) break;
    if (!ReadJdbgNumber(c, value1) || (symbols && !ReadJdbgNumber(c, value2))) {
      table.State = TJdbgTableState::EndMissing;
      return table;
    }
    r.AddressDelta = delta;
    r.Start += delta;
    r.Value1 += value1;
    r.Value2 += value2;
    // The line-number table's Value1 is a line, not a name index, so it is not checked. In the
    // other unnamed columns Value2 stays 0, which always passes.
    if (named && (!NameInside(data, h, r.Value1) || !NameInside(data, h, r.Value2))) {
      table.State = TJdbgTableState::NameOutside;
      return table;
    }
    table.Records.push_back(r);
  }
  table.State = TJdbgTableState::Intact;
  return table;
}

}  // namespace

const char* JdbgTableKindName(TJdbgTableKind kind) {
  switch (kind) {
    case TJdbgTableKind::Units: return "units";
    case TJdbgTableKind::SourceFiles: return "source files";
    case TJdbgTableKind::Symbols: return "symbols";
    case TJdbgTableKind::LineNumbers: return "line numbers";
  }
  return "";
}

const char* JdbgTableStateName(TJdbgTableState state) {
  switch (state) {
    case TJdbgTableState::Intact: return "intact";
    case TJdbgTableState::NoHeader: return "no header";
    case TJdbgTableState::OffsetOutside: return "offset outside the data";
    case TJdbgTableState::EndMissing: return "end marker missing";
    case TJdbgTableState::NameOutside: return "name index outside the data";
  }
  return "";
}

TBinDebugScanner::TBinDebugScanner(std::span<const uint8_t> data) : data_(data) {
  valid_ = CheckJdbgFormat(data_);
  hasHeader_ = ReadJdbgHeader(data_, header_);
  // Without a header, all fields are zeroed so that NameAt and NameInside still see defined
  // values.
  if (!hasHeader_) header_ = TJdbgHeader{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

void TBinDebugScanner::BuildIndex() const {
  // Without a header no table is decoded, and intact_ stays false.
  intact_ = hasHeader_;
  for (TJdbgTableKind kind : kKinds) {
    TIndexedTable& t = tables_[static_cast<int>(kind)];
    if (hasHeader_) t.Table = DecodeTable(data_, header_, kind);
    intact_ = intact_ && t.Table.State == TJdbgTableState::Intact;
    // A walk stops at the first record whose start exceeds the offset; that is also the first
    // whose running maximum does, and the running maximum can be binary searched even where
    // damaged or hostile data makes the starts go down.
    t.Reach.reserve(t.Table.Records.size());
    uint32_t reach = 0;
    for (const TJdbgRecord& r : t.Table.Records) {
      reach = std::max(reach, r.Start);
      t.Reach.push_back(reach);
    }
  }
}

const TBinDebugScanner::TIndexedTable& TBinDebugScanner::Indexed(TJdbgTableKind kind) const {
  // BuildIndex fills the mutable tables once, even when const queries race from several threads.
  std::call_once(indexed_, [this] { BuildIndex(); });
  return tables_[static_cast<int>(kind)];
}

bool TBinDebugScanner::TablesIntact() const {
  // Called only to force the index to be built before intact_ is read.
  Indexed(TJdbgTableKind::Units);
  return intact_;
}

const TJdbgTable& TBinDebugScanner::Table(TJdbgTableKind kind) const { return Indexed(kind).Table; }

std::string TBinDebugScanner::NameAt(uint32_t index) const {
  if (index == 0 || !NameInside(data_, header_, index)) return {};
  return ReadJdbgName(data_, static_cast<size_t>(header_.NamePool + uint64_t{index} - 1));
}

namespace {

// The number of leading records whose start is at most offset before the first one above it.
size_t FirstAbove(const std::vector<uint32_t>& reach, uint32_t offset) {
  // reach never decreases, so upper_bound is valid: for reach {0,16,16,40} and offset 20 it
  // returns 3, and record 2 is the one used.
  return static_cast<size_t>(std::upper_bound(reach.begin(), reach.end(), offset) - reach.begin());
}

}  // namespace

uint32_t TBinDebugScanner::UnitStartAt(uint32_t offset) const {
  if (!Usable()) return kNoUnitStart;
  const TIndexedTable& units = Indexed(TJdbgTableKind::Units);
  const size_t i = FirstAbove(units.Reach, offset);
  // i == 0 means that even the first record starts above offset.
  return i == 0 ? kNoUnitStart : units.Table.Records[i - 1].Start;
}

std::string TBinDebugScanner::UnitNameAt(uint32_t offset) const {
  if (!Usable()) return {};
  const TIndexedTable& units = Indexed(TJdbgTableKind::Units);
  const size_t i = FirstAbove(units.Reach, offset);
  return i == 0 ? std::string() : NameAt(units.Table.Records[i - 1].Value1);
}

const TJdbgRecord* TBinDebugScanner::Covering(TJdbgTableKind kind, uint32_t offset) const {
  if (!Usable()) return nullptr;
  const TIndexedTable& t = Indexed(kind);
  const std::vector<TJdbgRecord>& records = t.Table.Records;
  const size_t i = FirstAbove(t.Reach, offset);
  // An offset beyond every record's reach is attributed to the last record, with no unit check.
  if (i == records.size()) return records.empty() ? nullptr : &records.back();
  if (i == 0) return nullptr;
  const TJdbgRecord& before = records[i - 1];
  // A record that starts before the current unit's start belongs to an earlier unit. With a unit
  // at 0x100 and the last symbol at 0xF0, offset 0x120 gets nullptr.
  return before.Start < UnitStartAt(offset) ? nullptr : &before;
}

std::string TBinDebugScanner::SymbolName(const TJdbgRecord& r) const {
  if (r.Value1 == 0) return {};
  std::string name = NameAt(r.Value1);
  if (r.Value2 != 0) name += "." + NameAt(r.Value2);
  return name;
}

std::string TBinDebugScanner::ProcNameAt(uint32_t offset, uint32_t* distance) const {
  const TJdbgRecord* r = Covering(TJdbgTableKind::Symbols, offset);
  if (distance) *distance = r ? offset - r->Start : 0;
  return r ? SymbolName(*r) : std::string();
}

int32_t TBinDebugScanner::LineNumberAt(uint32_t offset, uint32_t* distance) const {
  const TJdbgRecord* r = Covering(TJdbgTableKind::LineNumbers, offset);
  if (distance) *distance = r ? offset - r->Start : 0;
  return r ? static_cast<int32_t>(r->Value1) : 0;
}

std::string TBinDebugScanner::SourceNameAt(uint32_t offset) const {
  const TJdbgRecord* r = Covering(TJdbgTableKind::SourceFiles, offset);
  return r ? NameAt(r->Value1) : std::string();
}

std::vector<TCodeRange> TBinDebugScanner::UnitRanges() const {
  std::vector<TCodeRange> out;
  if (!Usable()) return out;
  uint32_t start = 0;
  for (const TJdbgRecord& r : Indexed(TJdbgTableKind::Units).Table.Records) {
    // Deltas of 0, or of 2^31 and above (which read as negative), are skipped and do not advance
    // start. Ranges are therefore laid out back to back from 0 and can differ from the records'
    // starts.
    if (static_cast<int32_t>(r.AddressDelta) <= 0) continue;
    out.push_back({start, start + r.AddressDelta});
    start += r.AddressDelta;
  }
  return out;
}

}  // namespace quarvel
