/*
 * Tests the single-block LZRW1KH codec directly. LzrwCompressBlock output is compared byte for
 * byte with hand-made expectations. LzrwDecodeBlock is run on encoder output and on hand-built
 * blocks, including blocks that overflow the 32768-byte output, are cut short or point before the
 * output's start. Decode writes into a span followed by guard bytes, so writes past the output are
 * caught, and Compress gives the encoder the input size plus one byte. Other tests cover stored
 * blocks, state left over between calls, argument checks and the checksum.
 */
#include "codec/lzrw1kh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/exceptions.h"

namespace quarvel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// count run items of r bytes of value b each.
Bytes Runs(size_t count, size_t r, uint8_t b) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    // Each item is a zero byte, then r − 16 as two bytes with the high byte first, then the value.
    // Every call passes r of at least 16; for example, r = 4096 gives 00 0F F0 b.
    const size_t v = r - 16;
    out.insert(out.end(), {0x00, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), b});
  }
  return out;
}
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes Compress(const Bytes& input) {
  // One byte more than the input leaves room for a flag byte plus the input stored as is; the
  // returned length then trims the vector.
  Bytes out(input.size() + 1);
  out.resize(LzrwCompressBlock(input, out));
  return out;
}

// Decodes into a buffer followed by guard bytes, and checks that the decoder left them alone.
struct Decoded {
  TLzrwDecodeStatus Status;
  Bytes Data;
};
Decoded Decode(const Bytes& block) {
  // The 64 bytes after the 32768-byte span are filled with 0xA5 and must still hold it after
  // decoding.
  constexpr size_t kGuard = 64;
  Bytes buffer(kLzrwBlockSize + kGuard, 0xA5);
  TLzrwDecodeResult r = LzrwDecodeBlock(block, std::span<uint8_t, kLzrwBlockSize>(buffer.data(), kLzrwBlockSize));
  for (size_t i = kLzrwBlockSize; i < buffer.size(); ++i) {
    if (buffer[i] != 0xA5) {
      ADD_FAILURE() << "decoder wrote past its output at " << i;
      break;
    }
  }
  Decoded d{r.Status, {}};
  // Data is kept only on Ok, so a failed decode compares as empty.
  if (r.Status == TLzrwDecodeStatus::Ok) d.Data.assign(buffer.begin(), buffer.begin() + r.Size);
  return d;
}

std::string Hex(const Bytes& b) {
  std::string s;
  // Room for two hex digits, a space and the terminating NUL.
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

TEST(Lzrw1kh, CompressesToTheExactFormatBytes) {
  Bytes distinct16;
  for (int i = 0; i < 16; ++i) distinct16.push_back(static_cast<uint8_t>(i));
  Bytes distinct85;  // 85 literals, six groups with the run after them: 102 bytes for 101
  for (int i = 1; i <= 85; ++i) distinct85.push_back(static_cast<uint8_t>(i));
  // Twenty bytes, a run long enough to put them again 4095 or 4096 bytes later, the twenty again.
  const Bytes twenty = B("0123456789ABCDEFGHIJ");
  // 20 + 4075 puts the second copy of the twenty bytes 4095 bytes after the first; one more filler
  // byte makes the gap 4096.
  const Bytes offset4095 = Cat({twenty, Repeat('z', 4075), twenty, B("!")});
  const Bytes offset4096 = Cat({twenty, Repeat('z', 4076), twenty, B("!")});
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
  };
  // The cases cover runs, short and long copies, group boundaries, the offset limit, hash
  // collisions and the points where the encoder falls back to storing.
  const Case cases[] = {
      {"a run of 40 equal bytes is one run item", Repeat(0x5A, 40), {0x40, 0x80, 0x00, 0x00, 0x00, 0x18, 0x5A}},
      {"runs stop at 4096 bytes", Repeat(0x51, 5000),
       {0x40, 0xC0, 0x00, 0x00, 0x0F, 0xF0, 0x51, 0x00, 0x03, 0x78, 0x51}},
      {"15 equal bytes are no run: literal then overlapping copy at offset 1", Cat({Repeat('x', 15), B("y")}),
       {0x40, 0x40, 0x00, 'x', 0x00, 0x1B, 'y'}},
      {"a copy never takes the block's last byte", B("abcdabcdabcdabcdabcd"),
       {0x40, 0x08, 0x00, 'a', 'b', 'c', 'd', 0x00, 0x4C, 'd'}},
      {"copies stop at 18 bytes", B("abcabcabcabcabcabcabcabcabcabc"),
       {0x40, 0x18, 0x00, 'a', 'b', 'c', 0x00, 0x3F, 0x01, 0x25, 'c'}},
      {"the 17th item opens a second group", Cat({distinct16, Repeat(0xFF, 40)}),
       Cat({{0x40, 0x00, 0x00}, distinct16, {0x80, 0x00, 0x00, 0x00, 0x18, 0xFF}})},
      {"a compressed form as long as the input is kept", B("abcdeabcdeX"),
       {0x40, 0x04, 0x00, 'a', 'b', 'c', 'd', 'e', 0x00, 0x52, 'X'}},
      {"a copy reaches 4095 bytes back", offset4095,
       Cat({{0x40, 0x00, 0x00}, B("0123456789ABCDEF"), {0x0C, 0x00}, B("GHIJ"), {0x00, 0x0F, 0xDB, 'z'},
            {0xFF, 0xFF}, B("IJ!")})},
      {"but not 4096", offset4096,
       Cat({{0x40, 0x00, 0x00}, B("0123456789ABCDEF"), {0x08, 0x00}, B("GHIJ"), {0x00, 0x0F, 0xDC, 'z'},
            B("0123456789A"), {0x00, 0x00}, B("BCDEFGHIJ!")})},
      // "bju" and "hci" share a hash slot, so "hci" hides the earlier "bju" from the second one.
      {"a hash collision hides a match", B("bjuqrsvwxyzhcibjuqrsvwxyz!"),
       Cat({{0x40, 0x00, 0x01}, B("bjuqrsvwxyzhcib"), {0x00, 0xE7, 0x00, 0x00, '!'}})},
      {"without the collision the match is found", B("bjuqrsvwxyzhcjbjuqrsvwxyz!"),
       Cat({{0x40, 0x00, 0x02}, B("bjuqrsvwxyzhcj"), {0x00, 0xE8, '!'}})},
      {"a compressed form one byte longer than the input is stored", B("abcdabcdX"),
       Cat({{0x80}, B("abcdabcdX")})},
      {"also when it ends in a run", Cat({distinct85, Repeat(0, 16)}), Cat({{0x80}, distinct85, Repeat(0, 16)})},
      {"a new group's control word counts against the block's length", B("abcdeabcdefghijklmnop"),
       Cat({{0x80}, B("abcdeabcdefghijklmnop")})},
      {"a form as long as the block, across a group's start", B("abcdefgabcdefghijklmnoX"),
       Cat({{0x40, 0x01, 0x00}, B("abcdefg"), {0x00, 0x74}, B("hijklmno"), {0x00, 0x00}, B("X")})},
      {"a copy 18 bytes before the block's end leaves its last byte", B("abcdefghijklmnopqrabcdefghijklmnopqr"),
       Cat({{0x40, 0x00, 0x00}, B("abcdefghijklmnop"), {0x20, 0x00}, B("qr"), {0x01, 0x2E}, B("r")})},
      {"one byte is stored", B("q"), {0x80, 'q'}},
      {"two bytes are stored", B("ab"), {0x80, 'a', 'b'}},
      {"four equal bytes do not shrink", B("aaaa"), {0x80, 'a', 'a', 'a', 'a'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Compress(c.input)), Hex(c.expected));
    // Each expectation is also decoded back to its input, so the table checks the decoder too.
    Decoded d = Decode(c.expected);
    EXPECT_EQ(d.Status, TLzrwDecodeStatus::Ok);
    EXPECT_EQ(d.Data, c.input);
  }
}

TEST(Lzrw1kh, RandomFullBlockIsStored) {
  const Bytes input = Random(kLzrwBlockSize, 7);
  const Bytes packed = Compress(input);
  // A block of random bytes does not shrink, so the encoder stores it: the flag byte, then the
  // 32768 input bytes unchanged.
  ASSERT_EQ(packed.size(), kLzrwMaxCompressedSize);
  EXPECT_EQ(packed[0], kLzrwStoredFlag);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), packed.begin() + 1));
}

TEST(Lzrw1kh, EarlierBlocksDoNotChangeTheOutput) {
  // The hash table is shared: leftovers of one block must not leak into the next.
  const Bytes text = B("procedure TMainForm.ACStartExecute(Sender: TObject); begin end; procedure TMainForm");
  const Bytes reference = Compress(text);
  Compress(Random(kLzrwBlockSize, 1));
  EXPECT_EQ(Compress(text), reference);
  // Fifty spaces shift the text, so its substrings sit at new positions, and it appears twice in
  // one block.
  Bytes shifted = Cat({Repeat(' ', 50), text, text});
  Compress(shifted);
  EXPECT_EQ(Compress(text), reference);
}

TEST(Lzrw1kh, RoundTripsVariedBlocks) {
  Bytes allValues;
  for (int i = 0; i < 256; ++i) allValues.push_back(static_cast<uint8_t>(i));
  Bytes text;
  while (text.size() < 20000) {
    // The varied numbers and button indexes give matches of varied lengths and offsets.
    const std::string line = "  0001:" + std::to_string(text.size() * 7919 % 100000) + "  TForm1.Button" +
                              std::to_string(text.size() % 37) + "Click\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes runs;  // runs of every length around the run threshold and the run limit
  for (size_t len : {1, 2, 3, 14, 15, 16, 17, 18, 19, 4095, 4096, 4097, 8200})
    runs.insert(runs.end(), len, static_cast<uint8_t>(len));
  Bytes farCopies = Random(300, 3);  // the same bytes again 4095, 4096 and 4097 bytes later
  // Each round appends filler and then the last 300 bytes again, so those bytes recur 300 + (4095
  // − 300) = 4095, then 4096, then 4097 bytes after their earlier copy.
  for (size_t gap : {4095 - 300, 4096 - 300, 4097 - 300}) {
    Bytes filler = Random(gap, static_cast<uint32_t>(gap));
    Bytes head(farCopies.end() - 300, farCopies.end());
    farCopies = Cat({farCopies, filler, head});
  }
  Bytes periodic;  // overlapping copies with every short offset
  for (size_t period = 2; period <= 9; ++period) {
    // For period p, 100 bytes cycle through p letters starting at 'a' + p.
    for (size_t i = 0; i < 100; ++i) periodic.push_back(static_cast<uint8_t>('a' + period + i % period));
  }
  Bytes sparse(kLzrwBlockSize);
  // Every 97th byte is set and the rest stay zero, giving long zero stretches broken at fixed
  // steps.
  for (size_t i = 0; i < sparse.size(); i += 97) sparse[i] = static_cast<uint8_t>(i);

  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"1 byte", B("x")},
      {"3 bytes", B("xyz")},
      {"all byte values", Cat({allValues, allValues, allValues})},
      {"text", text},
      {"runs", runs},
      {"copies near the offset limit", farCopies},
      {"short periods", periodic},
      {"sparse full block", sparse},
      {"32767 random bytes", Random(kLzrwBlockSize - 1, 11)},
      {"32767 equal bytes", Repeat(0, kLzrwBlockSize - 1)},
      {"32768 equal bytes", Repeat(0xFF, kLzrwBlockSize)},
      {"repetitive, ending with a short run", Cat({Repeat(1, 1000), B("abcabcabc"), Repeat(2, 15)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every input fits in one block, which the encoder requires.
    ASSERT_LE(c.input.size(), kLzrwBlockSize);
    const Bytes packed = Compress(c.input);
    // Storing the block bounds every compressed form at one byte over its input.
    EXPECT_LE(packed.size(), c.input.size() + 1);
    Decoded d = Decode(packed);
    ASSERT_EQ(d.Status, TLzrwDecodeStatus::Ok);
    EXPECT_EQ(d.Data, c.input);
  }
}

TEST(Lzrw1kh, DecodesHandBuiltBlocks) {
  Bytes sixteen = B("0123456789ABCDEF");
  struct Case {
    const char* name;
    Bytes block;
    Bytes expected;
  };
  // The last two cases fill the output exactly: 7 × 4096 + 4079 + 17 and 8 × 4096 both make 32768
  // bytes.
  const Case cases[] = {
      {"empty block", {}, {}},
      {"a lone flag byte", {0x40}, {}},
      {"stored", {0x80, 'a', 'b'}, B("ab")},
      {"overlapping copy repeats a byte", {0x40, 0x40, 0x00, 'a', 0x00, 0x12}, B("aaaaaa")},
      {"overlapping copy repeats a pattern", {0x40, 0x20, 0x00, 'a', 'b', 0x00, 0x25}, B("ababababab")},
      {"control word 0 with 16 bytes after it is 16 literals, then the next group",
       Cat({{0x40, 0x00, 0x00}, sixteen, {0x80, 0x00, 0x00, 0x00, 0x18, 0xFF}}), Cat({sixteen, Repeat(0xFF, 40)})},
      {"control word 0 with fewer bytes is literals up to the block's end",
       Cat({{0x40, 0x00, 0x00}, B("0123456789ABCDE")}), B("0123456789ABCDE")},
      {"longest copy from the farthest offset",
       {0x40, 0x18, 0x00, 'x', 'y', 'z', 0x00, 0x0F, 0xEC, 'a', 0xFF, 0xFF},
       Cat({B("xyz"), Repeat('a', 4092), B("xyz"), Repeat('a', 15)})},
      {"longest run the format can hold", {0x40, 0x80, 0x00, 0x00, 0x0F, 0xFF, 'r'}, Repeat('r', 4111)},
      {"a copy and literals up to the end of the output",
       Cat({{0x40, 0xFF, 0x80}, Runs(7, 4096, 1), Runs(1, 4076, 2), {0x00, 0x80}, B("abcdefg"), {0x00, 0x00},
            B("hijklmnopq")}),
       Cat({Repeat(1, 7 * 4096), Repeat(2, 4076 + 3), B("abcdefghijklmnopq")})},
      {"eight runs of 4096 fill a block exactly", Cat({{0x40, 0xFF, 0x00}, Runs(8, 4096, 1)}),
       Repeat(1, kLzrwBlockSize)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.block);
    ASSERT_EQ(d.Status, TLzrwDecodeStatus::Ok);
    EXPECT_EQ(d.Data, c.expected);
  }
}

TEST(Lzrw1kh, RefusesBlocksThatOverflowOrAreMalformed) {
  // 32758 bytes in one full group of runs, leaving room for 10 more.
  const Bytes nearlyFull = Cat({{0x40, 0xFF, 0xFF}, Runs(7, 4096, 1), Runs(8, 16, 2), Runs(1, 3958, 3)});
  using S = TLzrwDecodeStatus;
  struct Case {
    const char* name;
    Bytes block;
    S expected;
  };
  // Anything that would write past 32768 bytes is TooLong, even by one literal; eleven literals
  // fail where ten would fit. Items cut short, and copies that come before any output or reach
  // before its start, are Malformed.
  const Case cases[] = {
      {"stored block of 32769 bytes", Cat({{0x80}, Repeat(0, kLzrwBlockSize + 1)}), S::TooLong},
      {"a ninth run", Cat({{0x40, 0xFF, 0x80}, Runs(9, 4096, 1)}), S::TooLong},
      {"a literal after a full block", Cat({{0x40, 0xFF, 0x00}, Runs(8, 4096, 1), {'z'}}), S::TooLong},
      {"a copy after a full block", Cat({{0x40, 0xFF, 0x80}, Runs(8, 4096, 1), {0x00, 0x10}}), S::TooLong},
      {"a run passing the end", Cat({nearlyFull, {0x80, 0x00}, Runs(1, 16, 4)}), S::TooLong},
      {"a copy passing the end", Cat({nearlyFull, {0x80, 0x00, 0x00, 0x18}}), S::TooLong},
      {"a literal group passing the end", Cat({nearlyFull, {0x00, 0x00}, Repeat('q', 16)}), S::TooLong},
      {"eleven literals passing the end", Cat({nearlyFull, {0x00, 0x00}, Repeat('q', 11)}), S::TooLong},
      {"a copy before any output", {0x40, 0x80, 0x00, 0x00, 0x10}, S::Malformed},
      {"a copy reaching before the output's start", {0x40, 0x40, 0x00, 'a', 0x00, 0x22}, S::Malformed},
      {"a run cut after 1 byte", {0x40, 0x80, 0x00, 0x00}, S::Malformed},
      {"a run cut after 2 bytes", {0x40, 0x80, 0x00, 0x00, 0x00}, S::Malformed},
      {"a run cut after 3 bytes", {0x40, 0x80, 0x00, 0x00, 0x00, 0x18}, S::Malformed},
      {"a copy cut after 1 byte", {0x40, 0x40, 0x00, 'a', 0x00}, S::Malformed},
      {"a control word cut after 1 byte", {0x40, 0x00}, S::Malformed},
      {"a second control word cut", Cat({{0x40, 0x00, 0x00}, Repeat('a', 16), {0x00}}), S::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.block).Status, c.expected);
  }
}

TEST(Lzrw1kh, RefusesBadArguments) {
  // The output is larger than any block could need, so in the first two calls only the input is at
  // fault.
  Bytes out(kLzrwMaxCompressedSize + 1);
  // An empty input, an input one byte over the block size, and a 10-byte output for 10 input bytes
  // (one short of what Compress provides) are all refused as assertion failures.
  EXPECT_THROW(LzrwCompressBlock({}, out), EAssertionFailed);
  const Bytes tooBig(kLzrwBlockSize + 1);
  EXPECT_THROW(LzrwCompressBlock(tooBig, out), EAssertionFailed);
  const Bytes ten(10);
  EXPECT_THROW(LzrwCompressBlock(ten, std::span<uint8_t>(out.data(), 10)), EAssertionFailed);
}

TEST(Lzrw1kh, ChecksumSumsBytesAsUnsigned) {
  EXPECT_EQ(LzrwChecksum({}), 0u);
  EXPECT_EQ(LzrwChecksum(B("\x01\x02\x03")), 6u);
  // 0xFF × 32768 = 8355840 fits in 32 bits, so a full block's sum does not wrap.
  EXPECT_EQ(LzrwChecksum(Repeat(0xFF, kLzrwBlockSize)), 0xFFu * kLzrwBlockSize);
}

}  // namespace
}  // namespace quarvel
