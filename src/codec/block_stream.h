// The block stream codec: the compression of results files and the "RW1" payload of ZJDBG.
//
// Stream layout, numbers little-endian:
//   4 bytes            total uncompressed length, signed 32-bit
//   per block          2 bytes: unsigned length c of the compressed block (LZRW1-KH)
//                      c bytes: the compressed block
//                      4 bytes: checksum of the uncompressed block (LzrwChecksum)
// Blocks hold kLzrwBlockSize uncompressed bytes each, the last one the remainder.
#pragma once

#include <cstdint>

#include "base/stream.h"

namespace quarvel {

// The codec's messages. Every failure of the two functions below is a quarvel::Exception (the base
// class) with one of these texts; failures of the streams themselves pass through unchanged.
inline constexpr const char* kNilStreamMessage = "CompressStream got nil TStream";
inline constexpr const char* kTotalSizeTestMessage = "DeCompressStream : data corrupt, failed total size test !";
inline constexpr const char* kSizeTestMessage = "DeCompressStream : data corrupt, failed size test !";
inline constexpr const char* kCrcTestMessage = "DeCompressStream : data corrupt, failed CRC test !";

// Called after each block written by CompressStream, with the user value given to it, the
// destination, the source's size, the destination's size and the number of source bytes done.
using TCompressProgress = void (*)(void* user, TStream* destination, int64_t sourceSize, int64_t destinationSize,
                                   int64_t done);

// Compresses the whole source, from its start whatever its position, onto destination at the
// destination's position. The source must be shorter than 2 GiB (EAssertionFailed otherwise).
// Block compression takes the compressor's lock, so any thread may call this.
void CompressStream(TStream* source, TStream* destination, TCompressProgress progress = nullptr,
                    void* user = nullptr);

// Reads one block stream at the source's position and writes the uncompressed bytes at the
// destination's position; the source is left after the last block read.
//
// Damaged data raises one of the three "data corrupt" messages, never reads or writes outside the
// codec's buffers and always ends:
//   total size test  the total is negative; the source ends inside the total, a block's header,
//                    body or checksum; or a block decodes to nothing while bytes are still due.
//   size test        a block decodes to more than kLzrwBlockSize bytes (raised as soon as known).
//   CRC test         the decoded bytes do not match the block's checksum, or the block's items are
//                    malformed (cut off by the block's end, or copying from before its start):
//                    either way the block cannot hold the data its checksum describes.
// Bytes of the blocks decoded before the failure are left written in the destination.
//
// Before decoding, the destination is grown to its position plus the total when it is shorter,
// but only when the remaining source could produce that many bytes, so that a damaged total does
// not make it allocate gigabytes.
void DeCompressStream(TStream* source, TStream* destination);

}  // namespace quarvel
