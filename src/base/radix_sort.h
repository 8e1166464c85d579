// A stable least-significant-byte-first radix sort, whose time grows linearly with the number of
// items, for the integer lists and the engine's sample statistics.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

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

}  // namespace quarvel
