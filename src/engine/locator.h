// What aggregation asks of the debuggee: where an address lies, and which kinds of debug
// information the main module has. The debuggee controller implements it; tests use fakes.
#pragma once

#include <cstdint>

#include "debuginfo/location_info.h"

namespace quarvel {

class TLocator {
 public:
  virtual ~TLocator() = default;
  // Loads the debug information of the main module (once).
  virtual void LoadMainInfo() = 0;
  virtual bool MainHasTD32() const = 0;
  virtual bool MainHasMap() const = 0;
  virtual bool MainHasJDBG() const = 0;
  virtual TAddrLocationInfo Locate(uint64_t address) = 0;
};

}  // namespace quarvel
