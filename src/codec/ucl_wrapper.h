// The UCL wrapper: NRV2E compression (UCL library, byte-oriented bit buffer) framed with the
// length of the uncompressed data. It is the payload of the string codec's "UCL" method.
//
// Layout, numbers little-endian:
//   4 bytes   unsigned length n of the uncompressed data, or 0
//   n != 0:   the NRV2E compressed data
//   0:        the uncompressed data itself (compression did not shrink it)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

// NRV2E compression levels of the string codec (1 fastest .. 10 best).
inline constexpr int kUclLevelFast = 3;
inline constexpr int kUclLevelBest = 10;

// The most uncompressed bytes one compressed byte may stand for before the decoder gives up. The
// UCL compressor's matches are at most 2048 bytes and cost at least about 25 bits each, so its
// densest output (long runs of one byte) stands for about 655 bytes per byte; four times that
// leaves room while refusing a forged length long before it becomes a huge allocation.
inline constexpr uint64_t kUclMaxExpansion = 4096;

// Wraps data compressed by NRV2E at level (1..10). When compression fails or does not make the
// data shorter, the wrapper holds the length 0 and the data stored. Data must be shorter than
// 2 GiB (EAssertionFailed otherwise).
std::string UclCompress(std::string_view data, int level);

// Unwraps a UCL wrapper. Returns the empty string for anything that does not decode: fewer than 4
// bytes, NRV2E data that the safe decoder rejects, data that decodes to fewer or more bytes than
// its length says, or a length more than kUclMaxExpansion times the compressed bytes. A stored
// wrapper gives the bytes after its length. Reads only inside wrapper, whatever it holds.
std::string UclDecompress(std::string_view wrapper);

}  // namespace quarvel
