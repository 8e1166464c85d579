// What a reader of debug information answers for one code offset, in one value that tests can
// compare and print. Works with TMapScanner, TBinDebugScanner and TBinDebugWalk alike.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "debuginfo/code_range.h"

namespace quarvel {

struct TAnswer {
  std::string Unit, Proc, Source;
  int32_t Line = 0;
  uint32_t UnitStart = kNoUnitStart;
  uint32_t ProcDistance = 0, LineDistance = 0;
  bool operator==(const TAnswer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TAnswer& a) {
  return out << "{unit \"" << a.Unit << "\" at " << std::hex << a.UnitStart << ", proc \"" << a.Proc << "\" +"
             << a.ProcDistance << ", source \"" << a.Source << "\", line " << std::dec << a.Line << " +" << std::hex
             << a.LineDistance << std::dec << "}";
}

// The answer with only the names and the line, for tables of expected answers.
inline TAnswer Named(std::string unit, std::string proc, std::string source, int32_t line) {
  TAnswer a;
  a.Unit = std::move(unit);
  a.Proc = std::move(proc);
  a.Source = std::move(source);
  a.Line = line;
  return a;
}

template <typename TReader>
TAnswer AnswerOf(const TReader& reader, uint32_t offset) {
  TAnswer a;
  a.Unit = reader.UnitNameAt(offset);
  a.UnitStart = reader.UnitStartAt(offset);
  a.Proc = reader.ProcNameAt(offset, &a.ProcDistance);
  a.Source = reader.SourceNameAt(offset);
  a.Line = reader.LineNumberAt(offset, &a.LineDistance);
  return a;
}

// The names and the line only.
template <typename TReader>
TAnswer NamesOf(const TReader& reader, uint32_t offset) {
  return Named(reader.UnitNameAt(offset), reader.ProcNameAt(offset), reader.SourceNameAt(offset),
               reader.LineNumberAt(offset));
}

}  // namespace quarvel
