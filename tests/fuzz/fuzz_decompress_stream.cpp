// The block stream decoder fed with arbitrary bytes: it must end with data or with EBadData (any
// other exception is a bug and ends the run), never read or write out of bounds, never loop.
//
// The input also drives differential checks of the block functions against the slow, plain
// versions below (same status, same bytes), and must survive a compression round trip unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/stream.h"
#include "codec/block_stream.h"
#include "codec/lzrw1kh.h"

using namespace quarvel;

namespace {

using Bytes = std::vector<uint8_t>;

// One item at a time, as the format reads.
TLzrwDecodeStatus PlainDecode(const uint8_t* b, size_t c, Bytes& out) {
  out.clear();
  if (c <= 1) return TLzrwDecodeStatus::Ok;
  if (b[0] == kLzrwStoredFlag) {
    if (c - 1 > kLzrwBlockSize) return TLzrwDecodeStatus::TooLong;
    out.assign(b + 1, b + c);
    return TLzrwDecodeStatus::Ok;
  }
  size_t ip = 1;
  while (ip < c) {
    if (c - ip < 2) return TLzrwDecodeStatus::Malformed;
    unsigned control = b[ip] << 8 | b[ip + 1];
    ip += 2;
    for (int k = 0; k < 16 && ip < c; ++k, control <<= 1) {
      if ((control & 0x8000) == 0) {
        if (out.size() == kLzrwBlockSize) return TLzrwDecodeStatus::TooLong;
        out.push_back(b[ip++]);
        continue;
      }
      if (c - ip < 2) return TLzrwDecodeStatus::Malformed;
      const size_t offset = b[ip] * 16u + b[ip + 1] / 16u;
      if (offset == 0) {
        if (c - ip < 4) return TLzrwDecodeStatus::Malformed;
        const size_t run = b[ip + 1] * 256u + b[ip + 2] + 16u;
        if (out.size() + run > kLzrwBlockSize) return TLzrwDecodeStatus::TooLong;
        out.insert(out.end(), run, b[ip + 3]);
        ip += 4;
      } else {
        const size_t length = (b[ip + 1] & 15u) + 3u;
        ip += 2;
        if (offset > out.size()) return TLzrwDecodeStatus::Malformed;
        if (out.size() + length > kLzrwBlockSize) return TLzrwDecodeStatus::TooLong;
        for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
      }
    }
  }
  return TLzrwDecodeStatus::Ok;
}

// Position by position, as the compressor decides: run, else hashed match, else literal.
Bytes PlainCompress(const uint8_t* in, size_t n) {
  std::vector<int> table(4096, -1);
  Bytes out = {kLzrwCompressedFlag, 0, 0};
  size_t controlAt = 1;
  unsigned control = 0;
  int items = 0;
  size_t p = 0;
  while (p < n && out.size() <= n) {
    if (items == 16) {
      out[controlAt] = static_cast<uint8_t>(control >> 8);
      out[controlAt + 1] = static_cast<uint8_t>(control);
      controlAt = out.size();
      out.insert(out.end(), 2, 0);
      control = 0;
      items = 0;
    }
    size_t run = 1;
    while (run <= std::min<size_t>(n - p - 1, 4095) && in[p + run] == in[p]) ++run;
    if (run >= 16) {
      out.insert(out.end(), {0, static_cast<uint8_t>((run - 16) >> 8), static_cast<uint8_t>(run - 16), in[p]});
      control = control << 1 | 1;
      p += run;
    } else {
      size_t match = 0;
      int q = -1;
      if (p + 2 < n) {
        const uint32_t key = ((in[p] * 16u) ^ in[p + 1]) * 16u ^ in[p + 2];
        const size_t h = (key * 40543u) >> 4 & 0xFFF;
        q = table[h];
        table[h] = static_cast<int>(p);
        if (q != -1 && p < static_cast<size_t>(q) + 4096) {
          while (match < std::min<size_t>(n - p - 1, 18) && in[p + match] == in[q + match]) ++match;
        }
      }
      if (match >= 3) {
        const size_t v = (p - q) * 16 + match - 3;
        out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        control = control << 1 | 1;
        p += match;
      } else {
        out.push_back(in[p]);
        control <<= 1;
        p += 1;
      }
    }
    ++items;
  }
  control <<= 16 - items;
  out[controlAt] = static_cast<uint8_t>(control >> 8);
  out[controlAt + 1] = static_cast<uint8_t>(control);
  if (out.size() > n) {
    out.assign(1, kLzrwStoredFlag);
    out.insert(out.end(), in, in + n);
  }
  return out;
}

void CheckCompression(const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size; at += kLzrwBlockSize) {
    const size_t n = std::min(kLzrwBlockSize, size - at);
    Bytes packed(n + 1);
    packed.resize(LzrwCompressBlock(std::span<const uint8_t>(data + at, n), packed));
    if (packed != PlainCompress(data + at, n)) std::abort();
  }
}

std::string RoundTrip(const std::string& input) {
  TMemoryStream plain(input);
  TMemoryStream packed;
  CompressStream(&plain, &packed);
  packed.SetPosition(0);
  TMemoryStream back;
  DeCompressStream(&packed, &back);
  if (packed.Position() != packed.Size()) std::abort();
  return back.AsString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  {
    TMemoryStream source(input);
    TMemoryStream destination;
    try {
      DeCompressStream(&source, &destination);
    } catch (const EBadData&) {
    }
  }

  // The input as one compressed block, without the stream's framing.
  if (size <= 0xFFFF) {
    Bytes plain(kLzrwBlockSize);
    const TLzrwDecodeResult r = LzrwDecodeBlock(std::span<const uint8_t>(data, size),
                                                std::span<uint8_t, kLzrwBlockSize>(plain.data(), kLzrwBlockSize));
    Bytes expected;
    if (r.Status != PlainDecode(data, size, expected)) std::abort();
    if (r.Status == TLzrwDecodeStatus::Ok) {
      plain.resize(r.Size);
      if (plain != expected) std::abort();
      // Decoded blocks are rich in runs and repeats: good material for the compressor.
      CheckCompression(plain.data(), plain.size());
      const std::string decoded(plain.begin(), plain.end());
      if (RoundTrip(decoded) != decoded) std::abort();
    }
  }

  CheckCompression(data, size);
  if (RoundTrip(input) != input) std::abort();
  return 0;
}
