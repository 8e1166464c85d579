/*
 * Backs TValueNumbering's probe table: the constructor and Grow size it to a power of two, and
 * Grow re-inserts every value under its existing number.
 */
#include "engine/sample_sorting.h"

namespace quarvel {

TValueNumbering::TValueNumbering(size_t expected) {
  size_t size = 16;
  while (size < expected * 2) size *= 2;
  slots_.assign(size, TSlot{0, 0});
  mask_ = size - 1;
  // Home keeps the top log2(size) bits of the hashed value: with 16 slots ctz gives 4 and the
  // shift is 28.
  shift_ = static_cast<unsigned>(32 - __builtin_ctzll(size));
  values_.reserve(expected);
}

void TValueNumbering::Grow() {
  const size_t size = slots_.size() * 2;
  slots_.assign(size, TSlot{0, 0});
  mask_ = size - 1;
  shift_ = static_cast<unsigned>(32 - __builtin_ctzll(size));
  for (size_t i = 0; i < values_.size(); ++i) {
    size_t at = Home(values_[i]);
    while (slots_[at].NumberPlus1 != 0) at = (at + 1) & mask_;
    slots_[at] = {values_[i], static_cast<uint32_t>(i + 1)};
  }
}

}  // namespace quarvel
