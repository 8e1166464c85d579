/*
 * Implements the tagged string codec on top of the block stream codec and the UCL wrapper.
 * CompressUnscrambled builds one method's tagged result and falls back to "RAW" when the data is
 * short or the saving is too small. CompressString either runs one method or tries methods 0 to 3
 * and keeps the shortest, then scrambles the whole result. DeCompressString does the reverse on a
 * copy: it unscrambles, splits off the 3-byte tag and dispatches on it.
 */
#include "codec/string_codec.h"

#include "base/exceptions.h"
#include "base/stream.h"
#include "codec/block_stream.h"
#include "codec/ucl_wrapper.h"

namespace quarvel {
namespace {

constexpr std::string_view kRawTag = "RAW";
constexpr std::string_view kBlockStreamTag = "RW1";
constexpr std::string_view kUclTag = "UCL";
constexpr size_t kTagSize = 3;

// Shorter data is always stored, and a compressed form must be shorter than the data minus this.
constexpr size_t kMinSaving = 16;

std::string Tagged(std::string_view tag, std::string_view payload) {
  std::string out;
  out.reserve(tag.size() + payload.size());
  out.append(tag);
  out.append(payload);
  return out;
}

std::string BlockStreamOf(std::string_view data) {
  TMemoryStream source{std::string(data)};
  TMemoryStream packed;
  CompressStream(&source, &packed);
  return packed.AsString();
}

// The result of one method before scrambling; method 4 is handled by the caller.
std::string CompressUnscrambled(std::string_view data, int method) {
  // Testing the size first keeps data.size() - kMinSaving below from wrapping around as size_t; it
  // also means short data with an invalid method returns "RAW" instead of throwing.
  if (data.size() < kMinSaving || method == kCompressStored) return Tagged(kRawTag, data);
  if (method == kCompressBlockStream) {
    std::string out = Tagged(kBlockStreamTag, BlockStreamOf(data));
    // Here the 3-byte tag counts against the saving, unlike the UCL case; for 100 bytes of data
    // the tagged stream must be under 84 bytes.
    return out.size() < data.size() - kMinSaving ? out : Tagged(kRawTag, data);
  }
  if (method == kCompressUclFast || method == kCompressUclBest) {
    const std::string wrapper = UclCompress(data, method == kCompressUclFast ? kUclLevelFast : kUclLevelBest);
    return wrapper.size() < data.size() - kMinSaving ? Tagged(kUclTag, wrapper) : Tagged(kRawTag, data);
  }
  throw EAssertionFailed(kInvalidCompressionFormatMessage);
}

}  // namespace

void ScrambleString(std::string& bytes, uint8_t k) {
  if (k == 0) return;
  uint8_t key = k;
  // key is uint8_t, so it wraps mod 256: with k = 0xFF byte 0 is XORed with 0xFF and byte 1 with
  // 0x00.
  for (char& c : bytes) c = static_cast<char>(static_cast<uint8_t>(c) ^ key++);
}

std::string CompressString(std::string_view data, uint8_t k, int method) {
  if (data.empty()) return {};
  std::string result;
  if (method == kCompressShortest) {
    // Scrambling keeps lengths, so the candidates compare alike before and after it.
    for (int candidate = kCompressStored; candidate <= kCompressUclBest; ++candidate) {
      std::string out = CompressUnscrambled(data, candidate);
      // Method 0 always fills result first, so later candidates compare against a real length; the
      // strict < keeps the earliest method on ties.
      if (candidate == kCompressStored || out.size() < result.size()) result = std::move(out);
    }
  } else {
    result = CompressUnscrambled(data, method);
  }
  ScrambleString(result, k);
  return result;
}

std::string DeCompressString(std::string_view data, uint8_t k) {
  if (data.empty()) return {};
  std::string plain(data);
  ScrambleString(plain, k);
  // For input shorter than 3 bytes, substr yields a shorter tag that matches none of the tags and
  // ends in the unknown-compression exception.
  const std::string_view tag = std::string_view(plain).substr(0, kTagSize);
  const std::string_view payload = std::string_view(plain).substr(tag.size());
  if (tag == kRawTag) return std::string(payload);
  if (tag == kBlockStreamTag) {
    TMemoryStream source{std::string(payload)};
    TMemoryStream unpacked;
    DeCompressStream(&source, &unpacked);
    return unpacked.AsString();
  }
  if (tag == kUclTag) {
    std::string out = UclDecompress(payload);
    // UclDecompress reports every failure as an empty string.
    if (out.empty()) throw EBadData(kUclDecompressionFailedMessage);
    return out;
  }
  throw EBadData(kUnknownCompressionMessage);
}

}  // namespace quarvel
