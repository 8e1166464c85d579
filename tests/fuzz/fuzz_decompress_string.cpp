// The string decoder fed with arbitrary bytes (ZJDBG files and resources are untrusted): the first
// byte is the scramble byte, the rest the data. Decoding must end with data or with EBadData (any
// other exception is a bug and ends the run), never read or write out of bounds, never allocate
// without bound.
//
// The same bytes also go straight to the UCL wrapper's decoder, and whatever decodes must survive a
// compression round trip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/exceptions.h"
#include "codec/string_codec.h"
#include "codec/ucl_wrapper.h"

using namespace quarvel;

namespace {

// Round trips use the stored and block stream methods only: UCL compression costs milliseconds per
// call however small the data (the compressor sets up megabytes of match tables), which would
// starve the decoders of runs; the unit tests cover it.
constexpr size_t kMaxRoundTrip = 1 << 16;

void CheckRoundTrip(const std::string& data, uint8_t k, int method) {
  if (data.size() > kMaxRoundTrip) return;
  const std::string packed = CompressString(data, k, method);
  if (DeCompressString(packed, k) != data) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const uint8_t k = bytes[0];
  const std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const int method = k % 2 == 0 ? kCompressStored : kCompressBlockStream;

  std::string plain;
  bool decoded = false;
  try {
    plain = DeCompressString(data, k);
    decoded = true;
  } catch (const EBadData&) {
  }
  if (decoded) CheckRoundTrip(plain, k, method);

  const std::string unwrapped = UclDecompress(data);
  // A wrapper that decodes holds its uncompressed length (or 0 and the data stored).
  if (!unwrapped.empty() && data.size() >= 4) {
    const uint32_t length = static_cast<uint8_t>(data[0]) | static_cast<uint8_t>(data[1]) << 8 |
                            static_cast<uint8_t>(data[2]) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24;
    if (length != 0 && unwrapped.size() != length) std::abort();
  }
  CheckRoundTrip(std::string(data), k, method);
  return 0;
}
