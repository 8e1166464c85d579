// Code offsets and ranges shared by the readers of debug information. A code offset is an address
// of a module less its load base less 0x1000, the origin every reader answers in.
#pragma once

#include <cstdint>

namespace quarvel {

// The code of one unit: the half-open interval [Start, End).
struct TCodeRange {
  uint32_t Start = 0;
  uint32_t End = 0;
  bool operator==(const TCodeRange&) const = default;
};

// The answer of a reader for a code offset when none is known.
inline constexpr uint32_t kNoUnitStart = 0xFFFFFFFF;

}  // namespace quarvel
