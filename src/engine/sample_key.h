// One sample as the session hands it from the sampler to the results: where the thread was, the
// call stack it was in, and which thread it was. Addresses are 64 bits wide so that the same key
// serves targets of either width.
#pragma once

#include <cstdint>

namespace quarvel {

struct TSampleKey {
  uint64_t Address = 0;  // the instruction pointer
  uint64_t Caller = 0;   // the call site of the nearest caller in the caller range, or 0
  uint32_t Stack = 0;    // the leaf node of the sample's stack in the run's stack tree (its root: none)
  uint32_t Thread = 0;   // the run's number of the sampled thread: its threads in the order first sampled
  bool operator==(const TSampleKey&) const = default;
};

}  // namespace quarvel
