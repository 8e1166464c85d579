// A resolved location: the module, unit, procedure, source file and line that a code address
// belongs to. Unknown parts are "???" and line 0.
#pragma once

#include <cstdint>
#include <string>

#include "persist/filer.h"

namespace quarvel {

inline constexpr const char* kUnknownName = "???";

struct TAddrLocationInfo {
  std::string Module = kUnknownName;  // module file name without folder
  std::string Unit = kUnknownName;
  std::string Proc = kUnknownName;
  std::string Source = kUnknownName;  // source file name as the debug information records it
  int32_t Line = 0;
  bool operator==(const TAddrLocationInfo&) const = default;
};

// The persisted form: an object "LocationInfo" with the strings "Module", "Unit", "Proc",
// "Source" and the integer "Line". In the binary form the object brackets write nothing.
void WriteLocationInfo(TVirtualWriter& writer, const TAddrLocationInfo& location);
void ReadLocationInfo(TVirtualReader& reader, TAddrLocationInfo& location);

}  // namespace quarvel
