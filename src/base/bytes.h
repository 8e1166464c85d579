// Little-endian loads and stores of fixed-size integers in byte buffers the program itself owns
// and has sized (its own encodings, a copied stack, a block it just decoded). Bytes from a file
// are read through the bounded cursor instead (base/cursor.h), which checks every length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quarvel {

template <typename T>
T LoadLE(const void* p) {
  static_assert(std::is_integral_v<T>);
  const auto* b = static_cast<const uint8_t*>(p);
  std::make_unsigned_t<T> bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::make_unsigned_t<T>>(b[i]) << (8 * i);
  return static_cast<T>(bits);
}

template <typename T>
void StoreLE(void* p, T value) {
  static_assert(std::is_integral_v<T>);
  auto* b = static_cast<uint8_t*>(p);
  const auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
}

inline uint16_t LoadLE16(const void* p) { return LoadLE<uint16_t>(p); }
inline uint32_t LoadLE32(const void* p) { return LoadLE<uint32_t>(p); }
inline void StoreLE16(void* p, uint16_t value) { StoreLE(p, value); }
inline void StoreLE32(void* p, uint32_t value) { StoreLE(p, value); }

// The number of set bits: the processors of an affinity mask.
inline uint32_t PopCount32(uint32_t value) { return static_cast<uint32_t>(__builtin_popcount(value)); }

}  // namespace quarvel
