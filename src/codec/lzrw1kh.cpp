#include "codec/lzrw1kh.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/exceptions.h"

namespace quarvel {
namespace {

constexpr size_t kHashSize = 4096;
constexpr size_t kMaxOffset = 4095;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 18;
constexpr size_t kMinRun = 16;
constexpr size_t kMaxRun = 4096;
constexpr int kGroupItems = 16;

// The compressor's hash table, shared by every compression and allocated on first use. Its lock
// makes block compressions run one at a time, whichever thread asks.
struct TSharedHashTable {
  std::mutex Lock;
  std::unique_ptr<int16_t[]> Entries;
};

TSharedHashTable& SharedHashTable() {
  static TSharedHashTable table;
  return table;
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Number of equal leading bytes of a and b, at most limit.
inline size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t m = 0;
  while (m < limit && a[m] == b[m]) ++m;
  return m;
}

// MatchLength(a, b, 18) without branches, for the middle of a block where 18 bytes can be read
// at both places.
inline size_t MatchLength18(const uint8_t* a, const uint8_t* b) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t a16, b16;
    std::memcpy(&a16, a + 16, 2);
    std::memcpy(&b16, b + 16, 2);
    const size_t m1 = static_cast<size_t>(std::countr_zero(Load64(a) ^ Load64(b))) >> 3;
    const size_t m2 = static_cast<size_t>(std::countr_zero(Load64(a + 8) ^ Load64(b + 8))) >> 3;
    const size_t m3 = static_cast<size_t>(std::countr_zero(static_cast<uint16_t>(a16 ^ b16))) >> 3;
    return m1 < 8 ? m1 : m2 < 8 ? 8 + m2 : 16 + m3;
  } else {
    return MatchLength(a, b, kMaxMatch);
  }
}

// Number of bytes equal to data[0] from data[0] on, at most limit (limit >= 1).
inline size_t RunLength(const uint8_t* data, size_t limit) {
  const uint8_t b = data[0];
  size_t r = 1;
  if (limit < 2 || data[1] != b) return r;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t pattern = 0x0101010101010101ull * b;
    while (r + 8 <= limit) {
      uint64_t x = Load64(data + r) ^ pattern;
      if (x != 0) return r + (static_cast<size_t>(std::countr_zero(x)) >> 3);
      r += 8;
    }
  }
  while (r < limit && data[r] == b) ++r;
  return r;
}

// The compressed form of a block as it is written: flag, control words and items. Each Put
// returns false when the item would make the form longer than the block; the block is then stored
// instead, whatever follows (the form only grows), so nothing is ever written past its n bytes.
class TItemWriter {
 public:
  TItemWriter(uint8_t* out, size_t n) : out_(out), n_(n) { out_[0] = kLzrwCompressedFlag; }

  // False when even the flag and the first control word do not fit.
  bool Fits() const { return o_ <= n_; }

  bool PutRun(size_t length, uint8_t value) {
    if (!Start(4, 1)) return false;
    const size_t v = length - kMinRun;
    out_[o_] = 0;
    out_[o_ + 1] = static_cast<uint8_t>(v >> 8);
    out_[o_ + 2] = static_cast<uint8_t>(v);
    out_[o_ + 3] = value;
    o_ += 4;
    return true;
  }

  bool PutCopy(size_t offset, size_t length) {
    if (!Start(2, 1)) return false;
    const size_t v = offset << 4 | (length - kMinMatch);
    out_[o_] = static_cast<uint8_t>(v >> 8);
    out_[o_ + 1] = static_cast<uint8_t>(v);
    o_ += 2;
    return true;
  }

  bool PutLiteral(uint8_t value) {
    if (!Start(1, 0)) return false;
    out_[o_++] = value;
    return true;
  }

  // Stores the last control word, its used bits high; returns the length of the form.
  size_t Finish() {
    StoreControl(control_ << (kGroupItems - items_));
    return o_;
  }

 private:
  // Makes room for an item of size bytes with its control bit: after a full group, its word is
  // stored and two bytes are reserved for the next group's word.
  bool Start(size_t size, uint32_t bit) {
    if (items_ == kGroupItems) {
      if (o_ + 2 + size > n_) return false;
      StoreControl(control_);
      controlAt_ = o_;
      o_ += 2;
      control_ = 0;
      items_ = 0;
    } else if (o_ + size > n_) {
      return false;
    }
    control_ = control_ << 1 | bit;
    ++items_;
    return true;
  }
  void StoreControl(uint32_t word) {
    out_[controlAt_] = static_cast<uint8_t>(word >> 8);
    out_[controlAt_ + 1] = static_cast<uint8_t>(word);
  }

  uint8_t* out_;
  size_t n_;
  size_t o_ = 3;
  size_t controlAt_ = 1;
  uint32_t control_ = 0;
  int items_ = 0;
};

inline size_t Hash(const uint8_t* p) {
  const uint32_t key = static_cast<uint32_t>(p[0]) << 8 ^ static_cast<uint32_t>(p[1]) << 4 ^ p[2];
  return (key * 40543u >> 4) & (kHashSize - 1);
}

// Compresses in[0, n) into out, which holds n + 1 bytes, with the hash table of the caller.
size_t CompressWithTable(const uint8_t* in, size_t n, uint8_t* out, int16_t* table) {
  std::fill(table, table + kHashSize, static_cast<int16_t>(-1));
  TItemWriter writer(out, n);
  size_t p = 0;
  if (!writer.Fits()) goto stored;

  // The middle of the block, where every read of the step below stays inside it: a match may take
  // its full 18 bytes, and a run is ruled out by looking at 16 bytes at once. Same choices as the
  // loop after it, in fewer steps.
  while (p + kMaxMatch + 1 <= n) {
    const uint64_t head = Load64(in + p);
    if (head == (head & 0xFF) * 0x0101010101010101ull && Load64(in + p + 8) == head) {
      const size_t run = RunLength(in + p, std::min(n - p, kMaxRun));
      if (!writer.PutRun(run, in[p])) goto stored;
      p += run;
      continue;
    }
    const size_t h = Hash(in + p);
    const int32_t q = table[h];
    table[h] = static_cast<int16_t>(p);
    const size_t offset = p - static_cast<size_t>(q);
    const bool near = q >= 0 && offset <= kMaxOffset;
    const size_t match = MatchLength18(in + p, in + (near ? static_cast<size_t>(q) : 0));
    if (near && match >= kMinMatch) {
      if (!writer.PutCopy(offset, match)) goto stored;
      p += match;
    } else {
      if (!writer.PutLiteral(in[p])) goto stored;
      p += 1;
    }
  }

  // The last bytes, where runs, matches and the hash's three bytes are cut by the block's end.
  // A copy needs three bytes and never takes the block's last byte, so from p = n - 3 on no match
  // is possible and the table is neither read nor updated.
  while (p < n) {
    const size_t run = RunLength(in + p, std::min(n - p, kMaxRun));
    if (run >= kMinRun) {
      if (!writer.PutRun(run, in[p])) goto stored;
      p += run;
      continue;
    }
    size_t match = 0;
    size_t offset = 0;
    if (p + kMinMatch < n) {
      const size_t h = Hash(in + p);
      const int32_t q = table[h];
      table[h] = static_cast<int16_t>(p);
      if (q >= 0 && p - static_cast<size_t>(q) <= kMaxOffset) {
        offset = p - static_cast<size_t>(q);
        match = MatchLength(in + p, in + q, std::min(n - p - 1, kMaxMatch));
      }
    }
    if (match >= kMinMatch) {
      if (!writer.PutCopy(offset, match)) goto stored;
      p += match;
    } else {
      if (!writer.PutLiteral(in[p])) goto stored;
      p += 1;
    }
  }
  return writer.Finish();

stored:
  out[0] = kLzrwStoredFlag;
  std::memcpy(out + 1, in, n);
  return n + 1;
}

TLzrwDecodeResult TooLong() { return {TLzrwDecodeStatus::TooLong, 0}; }
TLzrwDecodeResult Malformed() { return {TLzrwDecodeStatus::Malformed, 0}; }

}  // namespace

size_t LzrwCompressBlock(std::span<const uint8_t> block, std::span<uint8_t> output) {
  Check(!block.empty() && block.size() <= kLzrwBlockSize, "LzrwCompressBlock: block size out of range");
  Check(output.size() > block.size(), "LzrwCompressBlock: output buffer too small");
  TSharedHashTable& shared = SharedHashTable();
  std::lock_guard<std::mutex> guard(shared.Lock);
  if (!shared.Entries) shared.Entries = std::make_unique<int16_t[]>(kHashSize);
  return CompressWithTable(block.data(), block.size(), output.data(), shared.Entries.get());
}

TLzrwDecodeResult LzrwDecodeBlock(std::span<const uint8_t> block, std::span<uint8_t, kLzrwBlockSize> output) {
  const size_t c = block.size();
  if (c <= 1) return {TLzrwDecodeStatus::Ok, 0};
  const uint8_t* const in = block.data();
  uint8_t* const out = output.data();
  constexpr size_t kOut = kLzrwBlockSize;

  if (in[0] == kLzrwStoredFlag) {
    if (c - 1 > kOut) return TooLong();
    std::memcpy(out, in + 1, c - 1);
    return {TLzrwDecodeStatus::Ok, c - 1};
  }

  size_t ip = 1;
  size_t op = 0;
  while (ip < c) {
    if (c - ip < 2) return Malformed();
    uint32_t control = static_cast<uint32_t>(in[ip]) << 8 | in[ip + 1];
    ip += 2;
    int left = kGroupItems;

    // Fast steps, while the block has 20 more bytes and the output 40 more: a stretch of literals
    // (up to 16) copied as one 16-byte move, then the copy or run that ends it. Both moves may
    // write a little past their end, into room that the checks keep inside the output; the bytes
    // there are overwritten by the items that follow or lie past the result.
    while (left > 0 && c - ip >= 20 && kOut - op >= 40) {
      const int literals = std::min(std::countl_zero(static_cast<uint16_t>(control)), left);
      std::memcpy(out + op, in + ip, 16);
      op += static_cast<size_t>(literals);
      ip += static_cast<size_t>(literals);
      left -= literals;
      if (left == 0) break;
      control <<= literals + 1;
      --left;
      const size_t offset = static_cast<size_t>(in[ip]) << 4 | in[ip + 1] >> 4;
      if (offset == 0) {
        const size_t run = (static_cast<size_t>(in[ip + 1]) << 8 | in[ip + 2]) + kMinRun;
        if (run > kOut - op) return TooLong();
        std::memset(out + op, in[ip + 3], run);
        op += run;
        ip += 4;
        continue;
      }
      const size_t length = (in[ip + 1] & 15u) + kMinMatch;  // fits: 24 bytes of room are left
      ip += 2;
      if (offset > op) return Malformed();
      uint8_t* to = out + op;
      const uint8_t* from = to - offset;
      op += length;
      if (offset >= 8) {
        // Each 8-byte step reads only bytes already in place, as the byte-by-byte copy would.
        std::memcpy(to, from, 8);
        std::memcpy(to + 8, from + 8, 8);
        std::memcpy(to + 16, from + 16, 8);
      } else {
        for (size_t i = 0; i < length; ++i) to[i] = from[i];
      }
    }

    // The rest of the group, item by item, near the end of the block or of the output.
    for (; left > 0 && ip < c; --left, control <<= 1) {
      if ((control & 0x8000) == 0) {
        if (op == kOut) return TooLong();
        out[op++] = in[ip++];
        continue;
      }
      if (c - ip < 2) return Malformed();
      const size_t offset = static_cast<size_t>(in[ip]) << 4 | in[ip + 1] >> 4;
      if (offset == 0) {
        if (c - ip < 4) return Malformed();
        const size_t run = (static_cast<size_t>(in[ip + 1]) << 8 | in[ip + 2]) + kMinRun;
        if (run > kOut - op) return TooLong();
        std::memset(out + op, in[ip + 3], run);
        op += run;
        ip += 4;
        continue;
      }
      const size_t length = (in[ip + 1] & 15u) + kMinMatch;
      ip += 2;
      if (offset > op) return Malformed();
      if (length > kOut - op) return TooLong();
      for (size_t i = 0; i < length; ++i) out[op + i] = out[op - offset + i];
      op += length;
    }
  }
  return {TLzrwDecodeStatus::Ok, op};
}

uint32_t LzrwChecksum(std::span<const uint8_t> data) {
  // Eight bytes at a time, summed in four 16-bit lanes; each step adds at most 2 * 255 to a lane,
  // so the lanes are folded into the total every 128 steps, before they can overflow.
  constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  const uint8_t* p = data.data();
  size_t left = data.size();
  uint32_t sum = 0;
  while (left >= 8) {
    const size_t steps = std::min<size_t>(left / 8, 128);
    uint64_t lanes = 0;
    for (size_t i = 0; i < steps; ++i, p += 8) {
      const uint64_t x = Load64(p);
      lanes += (x & kEvenBytes) + (x >> 8 & kEvenBytes);
    }
    sum += static_cast<uint32_t>((lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) + (lanes >> 32 & 0xFFFF) + (lanes >> 48));
    left -= steps * 8;
  }
  for (; left > 0; --left) sum += *p++;
  return sum;
}

}  // namespace quarvel
