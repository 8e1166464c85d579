/*
 * Tests CompressStream and DeCompressStream, which wrap LZRW1KH blocks in a stream. The stream
 * holds a little-endian 32-bit total size, then for each block a 16-bit compressed length, the
 * block's bytes and a 32-bit sum of its plain bytes. Helpers build random and text-like inputs,
 * run them through memory streams in both directions and turn exceptions into "Class: message"
 * strings. The tests pin exact bytes, block splitting, stream positions, progress callbacks and
 * the three messages for damaged or cut input. They also check presizing of the destination and
 * that concurrent compressions match sequential ones.
 */
#include "codec/block_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "codec/lzrw1kh.h"

namespace quarvel {
namespace {

using Bytes = std::vector<uint8_t>;

// These are the three EBadData messages. kTotalSize goes with bad or unmet totals, kSize with
// blocks that decode past 32768 bytes, and kCrc with checksum mismatches and malformed blocks.
const std::string kTotalSize = kTotalSizeTestMessage;
const std::string kSize = kSizeTestMessage;
const std::string kCrc = kCrcTestMessage;

// The same seed gives the same bytes, so failures can be reproduced.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Text-like data that compresses with literals, copies and runs; seeds give different texts.
Bytes Mixed(size_t n, size_t seed = 0) {
  Bytes out;
  for (size_t i = 0; out.size() < n; ++i) {
    // The seed changes both the address stride and the number of unit names, so different seeds
    // give different texts.
    std::string line = "  0001:" + std::to_string(0x401000 + i * (37 + seed) % 5000) + "       Unit" +
                       std::to_string(i % (23 + seed)) + ".Proc" + std::to_string(i % 101) + "\r\n";
    // Every 50th line gets 40 NUL bytes, long enough to become a run item.
    if (i % 50 == 0) line.append(40, '\0');
    out.insert(out.end(), line.begin(), line.end());
  }
  // The last line is cut so the result has exactly n bytes.
  out.resize(n);
  return out;
}

Bytes Compressed(const Bytes& input) {
  TMemoryStream source(std::string(input.begin(), input.end()));
  TMemoryStream destination;
  CompressStream(&source, &destination);
  return destination.Bytes();
}

Bytes Decompressed(const Bytes& stream) {
  TMemoryStream source(std::string(stream.begin(), stream.end()));
  TMemoryStream destination;
  DeCompressStream(&source, &destination);
  return destination.Bytes();
}

// "Class: message" of the exception fn raises, or "" when it raises nothing.
std::string FailureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    // Only exceptions derived from Exception are caught; any other exception escapes and fails the
    // test.
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "";
}

std::string DecompressFailure(const Bytes& stream) {
  return FailureOf([&] { Decompressed(stream); });
}

uint32_t U32At(const Bytes& b, size_t at) {
  // The top byte is widened first because uint8_t promotes to int, and a byte of 0x80 or more
  // shifted left by 24 does not fit in int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void PutU32At(Bytes& b, size_t at, uint32_t v) { StoreLE32(b.data() + at, v); }
// Gives the four little-endian bytes of v, used for hand-built totals.
Bytes Le32(uint32_t v) {
  Bytes b(4);
  PutU32At(b, 0, v);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BlockStream, FortyEqualBytesGiveTheExactStream) {
  // 0xC8 has its high bit set: the checksum adds bytes as 0..255.
  const Bytes expected = {0x28, 0x00, 0x00, 0x00, 0x07, 0x00, 0x40, 0x80, 0x00,
                          0x00, 0x00, 0x18, 0xC8, 0x40, 0x1F, 0x00, 0x00};
  // The checksum is 40 × 200 = 8000; with signed bytes it would have been 40 × -56.
  EXPECT_EQ(Compressed(Bytes(40, 0xC8)), expected);
  EXPECT_EQ(Decompressed(expected), Bytes(40, 0xC8));
}

TEST(BlockStream, EmptyInputIsAZeroTotalAndNoBlock) {
  // Empty input gives a zero total and no blocks, and decoding that writes nothing.
  EXPECT_EQ(Compressed({}), Bytes(4, 0));
  EXPECT_EQ(Decompressed(Bytes(4, 0)), Bytes());
}

TEST(BlockStream, RandomBlockIsStoredWithItsLengthAndChecksum) {
  const Bytes input = Random(kLzrwBlockSize, 5);
  const Bytes stream = Compressed(input);
  // Random data does not shrink, so the block is stored: the total, the length, a flag byte plus
  // the 32768 bytes, then the checksum.
  ASSERT_EQ(stream.size(), 4u + 2u + 32769u + 4u);
  EXPECT_EQ(U32At(stream, 0), kLzrwBlockSize);
  EXPECT_EQ(stream[4] | stream[5] << 8, 32769);
  EXPECT_EQ(stream[6], kLzrwStoredFlag);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), stream.begin() + 7));
  uint32_t sum = 0;
  for (uint8_t b : input) sum += b;
  EXPECT_EQ(U32At(stream, stream.size() - 4), sum);
}

TEST(BlockStream, LongInputIsSplitIntoFullBlocksAndTheRemainder) {
  const Bytes input = Mixed(2 * kLzrwBlockSize + 100);
  const Bytes stream = Compressed(input);
  ASSERT_EQ(U32At(stream, 0), input.size());
  std::vector<size_t> sizes;
  size_t at = 4;
  size_t consumed = 0;
  Bytes plain(kLzrwBlockSize);
  // Walks the stream block by block, decodes each block with the block decoder, and checks each
  // checksum against the matching slice of the input.
  while (at < stream.size()) {
    // The bounds are checked before the length is read and before the data and checksum, so a
    // wrong length fails the test instead of reading past the vector.
    ASSERT_LE(at + 2, stream.size());
    const size_t c = stream[at] | stream[at + 1] << 8;
    ASSERT_LE(at + 2 + c + 4, stream.size());
    const TLzrwDecodeResult r = LzrwDecodeBlock(std::span<const uint8_t>(stream.data() + at + 2, c),
                                                std::span<uint8_t, kLzrwBlockSize>(plain.data(), kLzrwBlockSize));
    ASSERT_EQ(r.Status, TLzrwDecodeStatus::Ok);
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + r.Size, input.begin() + consumed));
    uint32_t sum = 0;
    for (size_t i = 0; i < r.Size; ++i) sum += input[consumed + i];
    EXPECT_EQ(U32At(stream, at + 2 + c), sum);
    sizes.push_back(r.Size);
    consumed += r.Size;
    at += 2 + c + 4;
  }
  // The 65636 bytes split into two full blocks and a 100-byte remainder.
  EXPECT_EQ(sizes, (std::vector<size_t>{kLzrwBlockSize, kLzrwBlockSize, 100}));
}

TEST(BlockStream, RoundTripsAroundBlockBoundaries) {
  struct Case {
    const char* name;
    Bytes input;
  };
  Bytes allValues(3 * 256);
  for (size_t i = 0; i < allValues.size(); ++i) allValues[i] = static_cast<uint8_t>(i);
  // The sizes sit one below, at and one above the block size; the last case switches from stored
  // to compressed blocks.
  const Case cases[] = {
      {"1 byte", {0x7F}},
      {"2 bytes", {0xFF, 0x00}},
      {"3 bytes", {'a', 'b', 'c'}},
      {"all byte values", allValues},
      {"32767 mixed", Mixed(kLzrwBlockSize - 1)},
      {"32768 mixed", Mixed(kLzrwBlockSize)},
      {"32769 mixed", Mixed(kLzrwBlockSize + 1)},
      {"32769 random", Random(kLzrwBlockSize + 1, 9)},
      {"100000 zero bytes", Bytes(100000, 0)},
      {"random then repetitive", Cat({Random(40000, 3), Mixed(60000)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decompressed(Compressed(c.input)), c.input);
  }
}

TEST(BlockStream, UsesTheStreamsPositions) {
  const Bytes input = Mixed(40000);
  // The source is compressed from its start whatever its position; the destination is written at
  // its position.
  TMemoryStream source(std::string(input.begin(), input.end()));
  source.SetPosition(1234);
  // The destination already holds 4 bytes that must survive.
  TMemoryStream packed(std::string("HEAD"));
  packed.SetPosition(4);
  CompressStream(&source, &packed);
  const std::string tail = "TAIL";
  // These bytes follow the block stream, and decompression must leave them unread.
  packed.WriteBuffer(tail.data(), tail.size());

  // Decompression starts at the source's position, stops after the block stream and writes at the
  // destination's position.
  packed.SetPosition(4);
  TMemoryStream plain(std::string("prefix"));
  plain.SetPosition(6);
  DeCompressStream(&packed, &plain);
  EXPECT_EQ(plain.AsString(), "prefix" + std::string(input.begin(), input.end()));
  char rest[4];
  // Reading TAIL here shows that the source was left right after the last block.
  packed.ReadBuffer(rest, sizeof rest);
  EXPECT_EQ(std::string(rest, 4), tail);
}

TEST(BlockStream, ReportsProgressAfterEachBlock) {
  struct Call {
    TStream* destination;
    int64_t sourceSize, destinationSize, done;
  };
  std::vector<Call> calls;
  // The callback gets the user pointer, the destination, the source size, the destination size so
  // far and the number of source bytes consumed.
  auto record = [](void* user, TStream* destination, int64_t sourceSize, int64_t destinationSize, int64_t done) {
    static_cast<std::vector<Call>*>(user)->push_back({destination, sourceSize, destinationSize, done});
  };
  const Bytes input = Random(2 * kLzrwBlockSize + 100, 1);
  TMemoryStream source(std::string(input.begin(), input.end()));
  TMemoryStream destination;
  CompressStream(&source, &destination, record, &calls);
  ASSERT_EQ(calls.size(), 3u);
  // Random blocks are stored, so each takes 2 + 32769 + 4 = 32775 bytes after the 4-byte total.
  const int64_t blockBytes = 2 + 32769 + 4;
  const int64_t done[] = {32768, 65536, 65636};
  const int64_t written[] = {4 + blockBytes, 4 + 2 * blockBytes, destination.Size()};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].destination, &destination);
    EXPECT_EQ(calls[i].sourceSize, 65636);
    EXPECT_EQ(calls[i].destinationSize, written[i]);
    EXPECT_EQ(calls[i].done, done[i]);
  }
}

TEST(BlockStream, MissingStreamsAreRefused) {
  TMemoryStream s;
  const std::string expected = std::string("EAssertionFailed: ") + kNilStreamMessage;  // a wrong call
  // A null stream is treated as a wrong call and raises EAssertionFailed instead of EBadData.
  EXPECT_EQ(FailureOf([&] { CompressStream(nullptr, &s); }), expected);
  EXPECT_EQ(FailureOf([&] { CompressStream(&s, nullptr); }), expected);
  EXPECT_EQ(FailureOf([&] { DeCompressStream(nullptr, &s); }), expected);
  EXPECT_EQ(FailureOf([&] { DeCompressStream(&s, nullptr); }), expected);
}

TEST(BlockStream, DamagedStreamsRaiseTheirMessage) {
  const Bytes good = Compressed(Bytes(40, 'a'));  // one block: 7 compressed bytes at offset 6
  Bytes badChecksum = good;
  // Offset 13 = 4 + 2 + 7 is the first byte of the checksum.
  badChecksum[13] ^= 1;
  Bytes storedFlipped = Compressed(Random(100, 2));
  // For 100 random bytes the block is stored, so offset 50 lies among the plain bytes and only the
  // checksum can catch the change.
  storedFlipped[50] ^= 0x10;
  Bytes totalShort = good;
  PutU32At(totalShort, 0, 41);  // one byte more than the block gives, and no second block

  struct Case {
    const char* name;
    Bytes stream;
    std::string message;
  };
  // Malformed blocks give the checksum message, and blocks that decode past 32768 bytes give the
  // size message. An empty or one-byte block while bytes are still due, a total beyond the blocks,
  // or a total read as negative all give the total-size message.
  const Case cases[] = {
      {"negative total", Le32(0xFFFFFFFF), kTotalSize},
      {"most negative total", Cat({Le32(0x80000000), Bytes(good.begin() + 4, good.end())}), kTotalSize},
      {"changed checksum", badChecksum, kCrc},
      {"changed stored byte", storedFlipped, kCrc},
      {"stored block of 32769 bytes",
       Cat({Le32(40000), {0x02, 0x80, 0x80}, Bytes(kLzrwBlockSize + 1, 0), Le32(0)}), kSize},
      {"runs beyond 32768 bytes",
       Cat({Le32(40000), {0x27, 0x00, 0x40, 0xFF, 0x80}, Cat({{0, 0x0F, 0xF0, 'r'}, {0, 0x0F, 0xF0, 'r'},
                                                              {0, 0x0F, 0xF0, 'r'}, {0, 0x0F, 0xF0, 'r'},
                                                              {0, 0x0F, 0xF0, 'r'}, {0, 0x0F, 0xF0, 'r'},
                                                              {0, 0x0F, 0xF0, 'r'}, {0, 0x0F, 0xF0, 'r'},
                                                              {0, 0x00, 0x00, 'r'}}),
            Le32(0)}),
       kSize},
      {"copy from before the output's start", Cat({Le32(6), {0x06, 0x00, 0x40, 0x40, 0x00, 'a', 0x00, 0x22}, Le32(0)}),
       kCrc},
      {"run cut by the block's end", Cat({Le32(40), {0x05, 0x00, 0x40, 0x80, 0x00, 0x00, 0x00}, Le32(0)}), kCrc},
      {"empty block while bytes are due", Cat({Le32(5), {0x00, 0x00}, Le32(0)}), kTotalSize},
      {"empty block before a good one", Cat({Le32(40), {0x00, 0x00}, Le32(0), Bytes(good.begin() + 4, good.end())}),
       kTotalSize},
      {"one-byte block while bytes are due", Cat({Le32(5), {0x01, 0x00, 0x40}, Le32(0)}), kTotalSize},
      {"total beyond the blocks", totalShort, kTotalSize},
      {"no total", {0x28, 0x00}, kTotalSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecompressFailure(c.stream), "EBadData: " + c.message);
  }
}

TEST(BlockStream, CutStreamsAlwaysRaiseTheTotalSizeMessage) {
  // Compressed and stored blocks, so cuts fall into items, stored bytes, lengths and checksums.
  const Bytes stream = Compressed(Cat({Mixed(kLzrwBlockSize + 10), Random(300, 4)}));
  ASSERT_LT(stream.size(), 12000u);  // keeps the test quick
  // Every prefix, from no bytes to one short of the whole stream, must give the total-size
  // message, whether the cut lands in the total, a length, block data or a checksum.
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(DecompressFailure(Bytes(stream.begin(), stream.begin() + cut)), "EBadData: " + kTotalSize);
  }
}

TEST(BlockStream, AnyChangedByteEndsInDataOrACorruptionMessage) {
  const Bytes stream = Compressed(Cat({Mixed(3000), Random(200, 6), Bytes(5000, 7)}));
  for (size_t at = 0; at < stream.size(); ++at) {
    // For each byte in turn, this flips the lowest bit, the highest bit and all bits.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes damaged = stream;
      damaged[at] ^= flip;
      const std::string failure = DecompressFailure(damaged);
      // A change that still decodes without raising is accepted; the test checks only the kind of
      // failure.
      if (failure.empty()) continue;
      ASSERT_TRUE(failure == "EBadData: " + kTotalSize || failure == "EBadData: " + kSize ||
                  failure == "EBadData: " + kCrc)
          << "byte " << at << " flip " << int(flip) << ": " << failure;
    }
  }
}

TEST(BlockStream, DestinationIsPresizedOnlyForAPlausibleTotal) {
  const Bytes good = Compressed(Bytes(40, 'a'));
  struct Case {
    uint32_t total;
    int64_t size;  // of the destination after the failed decompression
  };
  // 1000 bytes could come from the 13 bytes left; 2^31 - 1 could not.
  const Case cases[] = {{1000, 1000}, {0x7FFFFFFF, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    Bytes stream = good;
    PutU32At(stream, 0, c.total);
    TMemoryStream source(std::string(stream.begin(), stream.end()));
    TMemoryStream destination;
    EXPECT_EQ(FailureOf([&] { DeCompressStream(&source, &destination); }), "EBadData: " + kTotalSize);
    // A size of 1000 shows the destination was grown to the total before decoding, even though
    // decoding then failed. With a total of 2^31 - 1, the destination holds only the 40 decoded
    // bytes.
    EXPECT_EQ(destination.Size(), c.size);
    // In both cases the decoded bytes were written before the failure.
    EXPECT_EQ(destination.Bytes()[39], 'a');
  }
}

TEST(BlockStream, ConcurrentCompressionsGiveTheSequentialResults) {
  constexpr int kThreads = 4;
  std::vector<Bytes> inputs, expected(kThreads), results(kThreads);
  for (int i = 0; i < kThreads; ++i) inputs.push_back(Cat({Mixed(50000 + 1000 * i, i), Random(1000, i)}));
  // The expected outputs are made on this thread before any other thread starts.
  for (int i = 0; i < kThreads; ++i) expected[i] = Compressed(inputs[i]);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread waits here until all have started, so the compressions overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 50; ++round) {
        Bytes r = Compressed(inputs[i]);
        // The first round's output is kept, and any later output that differs replaces it, so a
        // mismatch in any round reaches the final check.
        if (round == 0 || r != expected[i]) results[i] = r;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], expected[i]) << i;
}

}  // namespace
}  // namespace quarvel
