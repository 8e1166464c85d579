// Sorting and numbering of sample values for the statistics and the aggregation: a radix sort
// whose time grows linearly with the number of samples, and a table that numbers distinct 32-bit
// values. Both serve the engine's own loops and are not part of the results model.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel {

// Turns a signed 32-bit value into an unsigned one of the same order.
inline uint32_t OrderedBits(int32_t value) { return static_cast<uint32_t>(value) ^ 0x80000000u; }
inline int32_t FromOrderedBits(uint32_t bits) { return static_cast<int32_t>(bits ^ 0x80000000u); }

// Below this many items RadixSort is an insertion sort and needs no scratch.
constexpr size_t kRadixSortMinimum = 32;

// Sorts data[0..n) by key(item), an unsigned number of keyBytes bytes (at most 8), one byte at a
// time from the lowest up. Items of equal keys keep their order. scratch must have room for n
// items from kRadixSortMinimum items on. A byte that is the same in every key costs no pass.

template <class T, class KeyOf>
void RadixSort(T* data, T* scratch, size_t n, unsigned keyBytes, KeyOf key) {
  if (n < 2) return;
  if (n < kRadixSortMinimum) {
    // Few items: an insertion sort, stable too.
    for (size_t i = 1; i < n; ++i) {
      const T item = data[i];
      const uint64_t k = key(item);
      size_t j = i;
      for (; j > 0 && key(data[j - 1]) > k; --j) data[j] = data[j - 1];
      data[j] = item;
    }
    return;
  }
  std::array<std::array<uint32_t, 256>, 8> counts;
  for (unsigned b = 0; b < keyBytes; ++b) counts[b].fill(0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = key(data[i]);
    for (unsigned b = 0; b < keyBytes; ++b) ++counts[b][(k >> (8 * b)) & 0xFF];
  }
  T* from = data;
  T* to = scratch;
  for (unsigned b = 0; b < keyBytes; ++b) {
    std::array<uint32_t, 256>& start = counts[b];
    const unsigned shift = 8 * b;
    if (start[(key(from[0]) >> shift) & 0xFF] == n) continue;
    uint32_t sum = 0;
    for (uint32_t& c : start) sum += std::exchange(c, sum);
    for (size_t i = 0; i < n; ++i) to[start[(key(from[i]) >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != data) std::copy(from, from + n, data);
}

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
