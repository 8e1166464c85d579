// TBinDebugScanner: lookups by code offset on JDBG data (see jdbg_format.h).
//
// The answers are those of a walk over each table from its start (TBinDebugWalk keeps that walk
// as the reference): comparisons are unsigned; a table's reach stops at the first record whose
// running start exceeds the offset, and the record before it is the one that covers the offset.
//   UnitStartAt / UnitNameAt    the unit of that record; before the first unit kNoUnitStart and
//                               the empty name; beyond the last unit, the last one.
//   ProcNameAt, LineNumberAt,   the record before the first one above the offset, unless it
//   SourceNameAt                starts below the unit start of the offset (then nothing); when no
//                               record lies above the offset, the last record, whatever the unit.
// Procedure names keep their unit prefix (Unit1.TForm1.FormCreate); the distances are the offset
// less the start of the record answered (0 when none).
//
// Rather than walking on every call, the scanner decodes all four tables once, on the first
// lookup, into arrays searched by binary search. Damaged data answers every lookup as unknown
// (kNoUnitStart, empty names, line 0): data that fails the format check, and data where any table
// starts outside the data, lacks its end marker or holds a name index pointing outside the data.
// Nothing is ever read outside the data.
//
// The data is borrowed: it must outlive the scanner. The first lookup builds the index under a
// once-flag, so concurrent lookups are safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "debuginfo/code_range.h"
#include "debuginfo/jdbg_format.h"

namespace quarvel {

enum class TJdbgTableKind { Units, SourceFiles, Symbols, LineNumbers };

enum class TJdbgTableState {
  Intact,
  NoHeader,       // the data is shorter than a header
  OffsetOutside,  // the table's offset is at or beyond the end of the data
  EndMissing,     // the data ends before the table's end marker
  NameOutside,    // a record's name index points at or beyond the end of the data
};

const char* JdbgTableKindName(TJdbgTableKind kind);
const char* JdbgTableStateName(TJdbgTableState state);

// One decoded record with its running values.
struct TJdbgRecord {
  uint32_t Start = 0;         // code offset
  uint32_t AddressDelta = 0;  // as stored
  uint32_t Value1 = 0;        // unit or source name index, first name index of a symbol, or line number
  uint32_t Value2 = 0;        // second name index of a symbol
};

struct TJdbgTable {
  TJdbgTableState State = TJdbgTableState::NoHeader;
  std::vector<TJdbgRecord> Records;  // the records decoded before any damage
};

class TBinDebugScanner {
 public:
  explicit TBinDebugScanner(std::span<const uint8_t> data);
  TBinDebugScanner(const TBinDebugScanner&) = delete;
  TBinDebugScanner& operator=(const TBinDebugScanner&) = delete;

  std::span<const uint8_t> Data() const { return data_; }
  // The result of the format check, made at creation.
  bool IsValid() const { return valid_; }
  // Whether every table decodes whole (decodes them when not yet done).
  bool TablesIntact() const;
  // Whether lookups answer from the tables: valid and intact.
  bool Usable() const { return valid_ && TablesIntact(); }

  // The header as stored (all zero when the data is shorter than a header).
  bool HasHeader() const { return hasHeader_; }
  const TJdbgHeader& Header() const { return header_; }
  std::string ModuleName() const { return NameAt(header_.ModuleName); }
  // The name of a name index: empty for 0 and for an index pointing outside the data.
  std::string NameAt(uint32_t index) const;
  // A decoded table, for listing; decodes the tables when not yet done.
  const TJdbgTable& Table(TJdbgTableKind kind) const;

  uint32_t UnitStartAt(uint32_t offset) const;
  std::string UnitNameAt(uint32_t offset) const;
  std::string ProcNameAt(uint32_t offset, uint32_t* distance = nullptr) const;
  int32_t LineNumberAt(uint32_t offset, uint32_t* distance = nullptr) const;
  std::string SourceNameAt(uint32_t offset) const;

  // Unit code ranges from the unit table's address deltas: with s starting at 0, each delta d
  // greater than 0 as a signed number gives [s, s + d) and moves s on by d; other deltas are
  // passed over. So a range runs from one unit's start to the next; the last unit gives none.
  // Empty when the scanner is not usable.
  std::vector<TCodeRange> UnitRanges() const;

 private:
  struct TIndexedTable {
    TJdbgTable Table;
    std::vector<uint32_t> Reach;  // Reach[i]: the largest start of records 0..i
  };

  const TIndexedTable& Indexed(TJdbgTableKind kind) const;
  void BuildIndex() const;
  // The record that covers offset in a table bounded by the unit start, or nullptr.
  const TJdbgRecord* Covering(TJdbgTableKind kind, uint32_t offset) const;
  std::string SymbolName(const TJdbgRecord& record) const;

  std::span<const uint8_t> data_;
  bool valid_ = false;
  bool hasHeader_ = false;
  TJdbgHeader header_{};
  mutable std::once_flag indexed_;
  mutable TIndexedTable tables_[4];
  mutable bool intact_ = false;
};

}  // namespace quarvel
