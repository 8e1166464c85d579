// Sorting and numbering of sample values for the statistics and the aggregation: the radix sort,
// and a table that numbers distinct 32-bit values. Both serve the engine's own loops and are not
// part of the results model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/radix_sort.h"

namespace quarvel {

// Numbers distinct 32-bit values 0, 1, 2, ... in the order they are first added (open addressing
// with linear probing, kept at most half full).
class TValueNumbering {
 public:
  explicit TValueNumbering(size_t expected = 0);

  // The number of value; a new value gets the next number.
  uint32_t Add(int32_t value) {
    size_t at = Home(value);
    for (; slots_[at].NumberPlus1 != 0; at = (at + 1) & mask_)
      if (slots_[at].Value == value) return slots_[at].NumberPlus1 - 1;
    if ((values_.size() + 1) * 2 > slots_.size()) {
      Grow();
      for (at = Home(value); slots_[at].NumberPlus1 != 0;) at = (at + 1) & mask_;
    }
    values_.push_back(value);
    slots_[at] = {value, static_cast<uint32_t>(values_.size())};
    return static_cast<uint32_t>(values_.size() - 1);
  }
  // The number of value, or kNone when it has not been added.
  uint32_t Find(int32_t value) const {
    for (size_t at = Home(value); slots_[at].NumberPlus1 != 0; at = (at + 1) & mask_)
      if (slots_[at].Value == value) return slots_[at].NumberPlus1 - 1;
    return kNone;
  }
  static constexpr uint32_t kNone = UINT32_MAX;
  size_t Count() const { return values_.size(); }
  // The values by number.
  const std::vector<int32_t>& Values() const { return values_; }

 private:
  struct TSlot {
    int32_t Value;
    uint32_t NumberPlus1;  // 0: free
  };
  size_t Home(int32_t value) const { return (static_cast<uint32_t>(value) * 0x9E3779B1u) >> shift_; }
  void Grow();

  std::vector<TSlot> slots_;
  std::vector<int32_t> values_;
  size_t mask_ = 0;
  unsigned shift_ = 0;
};

}  // namespace quarvel
