#include "codec/ucl_wrapper.h"

#include <ucl/ucl.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "base/exceptions.h"

namespace quarvel {
namespace {

constexpr size_t kLengthSize = 4;

// The safe NRV2E decoder checks its input position only every few bits, so it may fetch up to one
// byte past the end of its input before it notices and fails; this much zero padding behind a copy
// of the input keeps that fetch inside our buffer. The padding never changes a result: success
// requires the input to be consumed exactly.
constexpr size_t kDecoderInputPadding = 8;

void InitUcl() {
  static std::once_flag once;
  static int status = UCL_E_ERROR;
  std::call_once(once, [] { status = ucl_init(); });
  Check(status == UCL_E_OK, "UCL library initialisation failed");
}

std::string Stored(std::string_view data) {
  std::string out(kLengthSize, '\0');
  out.append(data);
  return out;
}

}  // namespace

std::string UclCompress(std::string_view data, int level) {
  Check(level >= 1 && level <= 10, "UclCompress: invalid level");
  Check(data.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()), "UclCompress: data too large");
  InitUcl();
  const auto n = static_cast<ucl_uint>(data.size());
  if (n == 0) return Stored(data);

  // NRV2E's worst case for incompressible data; the compressor never needs more.
  ucl_uint capacity = n + n / 8 + 256;
  std::string out(kLengthSize + capacity, '\0');
  ucl_uint packed = capacity;
  const int status = ucl_nrv2e_99_compress(reinterpret_cast<const ucl_bytep>(data.data()), n,
                                           reinterpret_cast<ucl_bytep>(out.data() + kLengthSize), &packed, nullptr,
                                           level, nullptr, nullptr);
  if (status != UCL_E_OK || packed >= n) return Stored(data);
  StoreLE32(out.data(), n);
  out.resize(kLengthSize + packed);
  return out;
}

std::string UclDecompress(std::string_view wrapper) {
  if (wrapper.size() < kLengthSize) return {};
  const uint32_t length = LoadLE32(wrapper.data());
  const std::string_view packed = wrapper.substr(kLengthSize);
  if (length == 0) return std::string(packed);
  constexpr auto kLimit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (packed.size() > kLimit || length > kLimit || length > packed.size() * kUclMaxExpansion) return {};
  InitUcl();

  std::vector<unsigned char> input(packed.size() + kDecoderInputPadding, 0);
  std::memcpy(input.data(), packed.data(), packed.size());
  std::string out(length, '\0');
  ucl_uint produced = length;
  const int status = ucl_nrv2e_decompress_safe_8(input.data(), static_cast<ucl_uint>(packed.size()),
                                                 reinterpret_cast<ucl_bytep>(out.data()), &produced, nullptr);
  if (status != UCL_E_OK || produced != length) return {};
  return out;
}

}  // namespace quarvel
