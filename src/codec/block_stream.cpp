/*
 * Implements the block stream codec on top of the LZRW1-KH block functions. CompressStream writes
 * a 4-byte total, then cuts the source into kLzrwBlockSize pieces and writes each one framed with
 * its compressed length and checksum. DeCompressStream reads those frames back until the total is
 * met. Damaged input is mapped to one of the header's three messages through Corrupt and
 * ReadOrCorrupt, so a source that ends early raises a data error instead of a stream read error.
 */
#include "codec/block_stream.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/bytes.h"
#include "base/exceptions.h"
#include "codec/lzrw1kh.h"

namespace quarvel {
namespace {

constexpr size_t kBlockHeaderSize = 2;
constexpr size_t kChecksumSize = 4;

// The most uncompressed bytes one source byte of a block stream can stand for. The densest block
// is eight runs of 4096 bytes or more filling 32768 bytes: flag, one control word and eight 4-byte
// runs are 35 bytes, 41 with the block's length and checksum, about 799 output bytes per byte.
// Copies (18 bytes for 2) and smaller blocks do worse.
constexpr int64_t kMaxExpansion = 800;

[[noreturn]] void Corrupt(const char* message) { throw EBadData(message); }

// Reads exactly count bytes; running out of source means the stream was cut short.
void ReadOrCorrupt(TStream& source, uint8_t* buffer, size_t count) {
  size_t done = 0;
  // Read may return fewer bytes than asked, so the loop collects them; only a zero return, the end
  // of the source, is an error.
  while (done < count) {
    const size_t n = source.Read(buffer + done, count - done);
    if (n == 0) Corrupt(kTotalSizeTestMessage);
    done += n;
  }
}

}  // namespace

void CompressStream(TStream* source, TStream* destination, TCompressProgress progress, void* user) {
  if (source == nullptr || destination == nullptr) throw EAssertionFailed(kNilStreamMessage);
  const int64_t total = source->Size();
  // The total must fit the header's signed 32-bit field.
  Check(total >= 0 && total <= std::numeric_limits<int32_t>::max(), "CompressStream: source too large");
  // The source is rewound whatever its position, so the whole stream is compressed.
  source->SetPosition(0);

  uint8_t header[4];
  StoreLE32(header, static_cast<uint32_t>(total));
  destination->WriteBuffer(header, sizeof header);

  std::vector<uint8_t> block(kLzrwBlockSize);
  // The packed buffer holds one block's frame (length field, compressed form and checksum), so
  // each frame goes out in a single write.
  std::vector<uint8_t> packed(kBlockHeaderSize + kLzrwMaxCompressedSize + kChecksumSize);
  int64_t done = 0;
  while (done < total) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(total - done, static_cast<int64_t>(kLzrwBlockSize)));
    source->ReadBuffer(block.data(), n);
    const std::span<const uint8_t> data(block.data(), n);
    const size_t c =
        LzrwCompressBlock(data, std::span<uint8_t>(packed.data() + kBlockHeaderSize, kLzrwMaxCompressedSize));
    // The length and checksum are filled in around the compressed form once its size c is known.
    StoreLE16(packed.data(), static_cast<uint16_t>(c));
    StoreLE32(packed.data() + kBlockHeaderSize + c, LzrwChecksum(data));
    destination->WriteBuffer(packed.data(), kBlockHeaderSize + c + kChecksumSize);
    done += static_cast<int64_t>(n);
    if (progress != nullptr) progress(user, destination, total, destination->Size(), done);
  }
}

void DeCompressStream(TStream* source, TStream* destination) {
  if (source == nullptr || destination == nullptr) throw EAssertionFailed(kNilStreamMessage);

  uint8_t word[4];
  ReadOrCorrupt(*source, word, sizeof word);
  // The total is read as signed, so a field with the top bit set is negative and fails the test
  // below.
  int64_t left = static_cast<int32_t>(LoadLE32(word));

  const int64_t start = destination->Position();
  if (left >= 0 && start + left > destination->Size()) {
    const int64_t available = std::max<int64_t>(source->Size() - source->Position(), 0);
    // Growing is skipped unless the remaining source could yield the total: with 100 source bytes
    // left, at most 80000 bytes qualify. The destination still grows as blocks are written.
    if (left <= available * kMaxExpansion) {
      destination->SetSize(start + left);
      // The position is set back to start, so the bytes are written where the destination stood.
      destination->SetPosition(start);
    }
  }
  if (left < 0) Corrupt(kTotalSizeTestMessage);

  // The buffer takes the largest length a 16-bit field can give plus the checksum, so no header
  // value can overrun it.
  std::vector<uint8_t> packed(std::numeric_limits<uint16_t>::max() + kChecksumSize);
  std::vector<uint8_t> plain(kLzrwBlockSize);
  while (left > 0) {
    ReadOrCorrupt(*source, word, kBlockHeaderSize);
    const size_t c = LoadLE16(word);
    ReadOrCorrupt(*source, packed.data(), c + kChecksumSize);

    const TLzrwDecodeResult decoded = LzrwDecodeBlock(std::span<const uint8_t>(packed.data(), c),
                                                      std::span<uint8_t, kLzrwBlockSize>(plain.data(), kLzrwBlockSize));
    if (decoded.Status == TLzrwDecodeStatus::TooLong) Corrupt(kSizeTestMessage);
    if (decoded.Status == TLzrwDecodeStatus::Malformed) Corrupt(kCrcTestMessage);
    const std::span<const uint8_t> data(plain.data(), decoded.Size);
    if (LzrwChecksum(data) != LoadLE32(packed.data() + c)) Corrupt(kCrcTestMessage);
    // A block that decodes to nothing would leave left unchanged and the loop would never end, so
    // it is reported instead.
    if (data.empty()) Corrupt(kTotalSizeTestMessage);

    destination->WriteBuffer(data.data(), data.size());
    left -= static_cast<int64_t>(data.size());
  }
}

}  // namespace quarvel
