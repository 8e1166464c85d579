// The tagged string codec: the compression of ZJDBG debug information.
//
// Output of CompressString (empty for empty input):
//   3 bytes   method tag: "RAW" (stored), "RW1" (block stream codec) or "UCL" (UCL wrapper)
//   rest      the input itself, a block stream (block_stream.h) or a UCL wrapper (ucl_wrapper.h)
// With a scramble byte k other than 0 the whole output, tag included, is then scrambled: byte i is
// XORed with (k + i) mod 256.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

// Compression methods of CompressString.
inline constexpr int kCompressStored = 0;
inline constexpr int kCompressBlockStream = 1;
inline constexpr int kCompressUclFast = 2;   // UCL at kUclLevelFast
inline constexpr int kCompressUclBest = 3;   // UCL at kUclLevelBest
inline constexpr int kCompressShortest = 4;  // the first shortest result of methods 0 to 3

// The scramble byte of every ZJDBG file and resource, written and read alike; changing it makes
// existing ZJDBG data unreadable.
inline constexpr uint8_t kZJDBGScrambleByte = 0xA7;

inline constexpr const char* kUnknownCompressionMessage = "DeCompressString : unknown compression.";
inline constexpr const char* kUclDecompressionFailedMessage = "UCL decompression failed";
inline constexpr const char* kInvalidCompressionFormatMessage = "Invalid compression format";

// Compresses data with method and scrambles the result with k. A compressed form is kept only when
// it saves at least 17 bytes: the tagged block stream, or the UCL wrapper without its tag, must be
// shorter than the data's length minus 16; otherwise, and for data shorter than 16 bytes, the
// result is "RAW" and the data. Methods other than 0 to 4 raise EAssertionFailed "Invalid
// compression format" (checked only where the data is long enough to be compressed).
std::string CompressString(std::string_view data, uint8_t k, int method);

// Unscrambles data with k and decodes it by its tag. Raises Exception
// "DeCompressString : unknown compression." for an unknown tag, "UCL decompression failed" for a
// UCL payload that decodes to nothing, and the block stream codec's messages for a damaged "RW1"
// payload. Bytes after a "RW1" block stream are ignored.
std::string DeCompressString(std::string_view data, uint8_t k);

// XORs byte i of bytes with (k + i) mod 256; applied twice it restores the bytes. k = 0 is a
// no-op.
void ScrambleString(std::string& bytes, uint8_t k);

}  // namespace quarvel
