// TBinDebugWalk: the plain reading of JDBG data, kept as the reference that TBinDebugScanner must
// answer exactly like. Every lookup decodes its tables from their start, record by record, until
// a record starts above the offset. It checks the data's tables once, at creation, with its own
// pass, and answers every lookup as unknown for the same damage as the scanner (see
// bin_debug_scanner.h). Too slow for real use: tests, fuzzing and benchmarks only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "debuginfo/code_range.h"
#include "debuginfo/jdbg_format.h"

namespace quarvel {

class TBinDebugWalk {
 public:
  explicit TBinDebugWalk(std::span<const uint8_t> data);

  bool IsValid() const { return valid_; }
  bool TablesIntact() const { return intact_; }

  uint32_t UnitStartAt(uint32_t offset) const;
  std::string UnitNameAt(uint32_t offset) const;
  std::string ProcNameAt(uint32_t offset, uint32_t* distance = nullptr) const;
  int32_t LineNumberAt(uint32_t offset, uint32_t* distance = nullptr) const;
  std::string SourceNameAt(uint32_t offset) const;

 private:
  struct TRecord {
    uint32_t Start = 0, Value1 = 0, Value2 = 0;
  };
  // Walks the table at tableOffset for the record covering offset as the bounded tables answer
  // it; false when none does.
  bool Cover(uint32_t tableOffset, int columns, uint32_t offset, TRecord& found) const;
  std::string Name(uint32_t index) const;

  std::span<const uint8_t> data_;
  TJdbgHeader header_{};
  bool valid_ = false;
  bool intact_ = false;
};

}  // namespace quarvel
