// LZRW1-KH: the block compressor under the block stream codec (results files and ZJDBG).
//
// A compressed block is one flag byte and a body:
//   0x80, then the uncompressed bytes (stored), or
//   0x40, then groups: a 16-bit control word, high byte first, and up to 16 items. Bit 15 of the
//         word describes the first item; 0 is a literal byte, 1 a copy or a run. The last word's
//         unused low bits are 0.
// Items:
//   literal  1 byte  : the byte.
//   copy     2 bytes : v = offset * 16 + (length - 3), high byte first; length 3..18 bytes taken
//                      offset (1..4095) bytes back in the output, byte by byte, so an overlapping
//                      copy repeats a pattern.
//   run      4 bytes : 0x00, (r - 16) high byte, (r - 16) low byte, b: r copies of b (the
//                      compressor writes 16..4096; the 12 bits would allow up to 4111).
// A decoder tells a run from a copy by its 12-bit offset: 0 means run.
//
// The compressor's choices (the hash, the match and run limits, when a block is stored) fix the
// exact bytes it writes; keep them, so that the same data always compresses to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarvel {

// Largest number of uncompressed bytes in one block.
inline constexpr size_t kLzrwBlockSize = 32768;
// Largest compressed block the compressor produces: a stored full block.
inline constexpr size_t kLzrwMaxCompressedSize = kLzrwBlockSize + 1;

inline constexpr uint8_t kLzrwStoredFlag = 0x80;
inline constexpr uint8_t kLzrwCompressedFlag = 0x40;

// Compresses one block of 1..kLzrwBlockSize bytes into output, which must hold at least
// block.size() + 1 bytes, and returns the compressed length (at most block.size() + 1). The block
// is stored (0x80 and the bytes) whenever compression would make it longer than the input.
// Compressions share one hash table and run one at a time under its lock; any thread may call.
// Raises EAssertionFailed for an empty or oversized block or a short output buffer.
size_t LzrwCompressBlock(std::span<const uint8_t> block, std::span<uint8_t> output);

enum class TLzrwDecodeStatus {
  Ok,
  // The block's items produce more than kLzrwBlockSize bytes.
  TooLong,
  // The items do not form a valid body: an item or control word is cut off by the end of the
  // block, or a copy reaches back before the start of the output.
  Malformed,
};

struct TLzrwDecodeResult {
  TLzrwDecodeStatus Status;
  size_t Size;  // bytes written to the output; meaningful only with Ok
};

// Decodes one compressed block into output. A block of 0 or 1 bytes decodes to nothing. The
// decoder reads only inside block and writes only inside output, whatever the block holds; when
// the block does not decode, the output's content is unspecified.
TLzrwDecodeResult LzrwDecodeBlock(std::span<const uint8_t> block, std::span<uint8_t, kLzrwBlockSize> output);

// The checksum stored after each block: the sum of the uncompressed bytes, each 0..255.
uint32_t LzrwChecksum(std::span<const uint8_t> data);

}  // namespace quarvel
