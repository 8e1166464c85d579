/*
 * Tests the string codec, which puts a three-byte method tag in front of the data and XORs every
 * output byte with a key taken from a scramble byte and the byte's position. Seeded generators
 * build random, text-like and run-heavy inputs. CompressString is checked byte for byte on stored
 * data, on the savings thresholds that decide whether a compressed form is kept, and on which
 * candidate the shortest method returns. DeCompressString is checked on each tag's payload, on
 * round trips and on malformed input, whose exceptions FailureOf turns into comparable strings.
 * The UCL wrapper, a Le32 length followed by packed or stored bytes, is tested on its own at the
 * end.
 */
#include "codec/string_codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/stream.h"
#include "codec/block_stream.h"
#include "codec/ucl_wrapper.h"
#include "test_support.h"

namespace quarvel {
namespace {

// Every valid method number; the loops over it check that a behaviour holds whichever method is
// asked for.
constexpr int kAllMethods[] = {kCompressStored, kCompressBlockStream, kCompressUclFast, kCompressUclBest,
                               kCompressShortest};

// Bytes from a fixed seed, so a failure repeats; each byte is the low eight bits of one generator
// output, which leaves the data nearly incompressible.
std::string Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Words of a small alphabet: compresses well with either codec, best with UCL.
std::string Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"Unit", "Proc", "TForm", "Create", "Destroy", "Click", "Button", "Edit"};
  std::mt19937 rng(seed);
  std::string out;
  // Appends two words and a space until there are at least n bytes, then cuts to exactly n, so the
  // last word may be broken.
  while (out.size() < n) {
    out += kWords[rng() % 8];
    out += kWords[rng() % 8];
    out += ' ';
  }
  out.resize(n);
  return out;
}

// Runs of 4096 equal bytes, a different byte each: LZRW1-KH's 4-byte runs beat UCL's matches.
std::string Runs(size_t count) {
  std::string out;
  // Run i repeats 'A' + i, so Runs(20) uses 'A' to 'T' and Runs(8) gives 32768 bytes.
  for (size_t i = 0; i < count; ++i) out.append(4096, static_cast<char>('A' + i));
  return out;
}

// The block stream exactly as CompressStream writes it, without the "RW1" tag, so tests can build
// tagged inputs by hand.
std::string BlockStreamOf(const std::string& data) {
  TMemoryStream source(data);
  TMemoryStream packed;
  CompressStream(&source, &packed);
  return packed.AsString();
}

// The method tag of a CompressString result made with scramble byte k.
std::string TagOf(std::string compressed, uint8_t k) {
  // Scrambling undoes itself: each byte is XORed with a key fixed by k and its position, so a
  // second pass with the same k restores the plain tag.
  ScrambleString(compressed, k);
  return compressed.substr(0, 3);
}

// "Class: message" of the exception fn raises, or "" when it raises nothing.
std::string FailureOf(const std::function<void()>& fn) {
  // Only Exception and its subclasses are caught; any other throw ends the test as an error.
  try {
    fn();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "";
}

TEST(StringCodec, ShortDataIsStoredWithAnyMethodAndScrambledByPosition) {
  const std::string data = "0123456789ABCDE";  // 15 bytes: too short to compress
  const std::string stored = "RAW" + data;
  // 0xF8 makes the key wrap from 0xFF to 0x00 inside the 18 bytes.
  for (const uint8_t k : {uint8_t{0}, uint8_t{0x01}, uint8_t{0xF8}, kZJDBGScrambleByte}) {
    for (const int method : kAllMethods) {
      SCOPED_TRACE("k=" + std::to_string(k) + " method=" + std::to_string(method));
      const std::string out = CompressString(data, k, method);
      // 15 data bytes plus the three-byte tag, whichever method was asked for.
      ASSERT_EQ(out.size(), 18u);
      for (size_t i = 0; i < out.size(); ++i) {
        // With k = 0 nothing is scrambled; otherwise byte i takes key (k + i) mod 256, e.g. for k
        // = 0xF8 byte 8 takes 0x00 and byte 17 takes 0x09.
        const uint8_t key = k == 0 ? 0 : static_cast<uint8_t>((k + i) % 256);
        EXPECT_EQ(static_cast<uint8_t>(out[i]) ^ key, static_cast<uint8_t>(stored[i])) << "byte " << i;
      }
      EXPECT_EQ(DeCompressString(out, k), data);
    }
  }
  // The tag's bytes for k = 0xFE: 'R' ^ 0xFE, 'A' ^ 0xFF, 'W' ^ 0x00.
  EXPECT_EQ(CompressString(data, 0xFE, kCompressStored).substr(0, 3), "\xAC\xBE\x57");
}

TEST(StringCodec, EmptyDataGivesEmptyOutputBothWays) {
  // Empty input gives no tag at all. Decoding "" gives "" with or without a scramble byte, while a
  // non-empty input shorter than a tag fails, as the failure test shows.
  for (const int method : kAllMethods) EXPECT_EQ(CompressString("", 0x33, method), "");
  EXPECT_EQ(DeCompressString("", 0), "");
  EXPECT_EQ(DeCompressString("", 0x33), "");
}

TEST(StringCodec, DecodesEachTagsPayload) {
  const std::string data = Text(300, 4);
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"stored", "RAWabc", "abc"},
      {"stored, nothing after the tag", "RAW", ""},
      {"block stream, bytes after it ignored", "RW1" + BlockStreamOf(data) + "junk", data},
      {"UCL wrapper holding stored data", "UCL" + Le32(0) + "hello", "hello"},
      {"UCL wrapper, compressed", "UCL" + UclCompress(data, kUclLevelFast), data},
  };
  // With k = 0 the inputs are unscrambled, so plain tags can be written directly. Bytes after a
  // block stream are ignored, unlike bytes after a UCL wrapper, which the failure test rejects; a
  // wrapper of length 0 holds stored bytes.
  for (const auto& c : cases) EXPECT_EQ(DeCompressString(c.input, 0), c.expected) << c.name;
}

TEST(StringCodec, FailuresCarryTheProgramsMessages) {
  const std::string unknown = std::string("EBadData: ") + kUnknownCompressionMessage;
  const std::string ucl = std::string("EBadData: ") + kUclDecompressionFailedMessage;
  const std::string data = Text(2000, 9);
  const std::string wrapper = UclCompress(data, kUclLevelBest);
  // The wrapper begins with the original length, so the cases below can pair other lengths with
  // the compressed bytes at substr(4).
  ASSERT_EQ(wrapper.substr(0, 4), Le32(2000));
  std::string badChecksum = BlockStreamOf(data);
  // Flips the lowest bit of the last byte; the decoder must report this as a CRC failure.
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
  const struct {
    const char* name;
    std::string input;
    uint8_t k;
    std::string expected;
  } cases[] = {
      {"unknown tag", "ZIPabcdefghijklmnop", 0, unknown},
      {"tags are compared exactly", "raw" + data, 0, unknown},
      {"shorter than a tag", "RA", 0, unknown},
      {"scrambled with another byte", CompressString(data, 0x11, kCompressStored), 0x12, unknown},
      {"UCL, no wrapper", "UCL", 0, ucl},
      {"UCL, wrapper cut inside its length", "UCL\x05", 0, ucl},
      {"UCL, stored wrapper of nothing", "UCL" + Le32(0), 0, ucl},
      {"UCL, compressed data cut short", "UCL" + wrapper.substr(0, wrapper.size() - 1), 0, ucl},
      {"UCL, bytes after the compressed data", "UCL" + wrapper + "x", 0, ucl},
      {"UCL, length one too large", "UCL" + Le32(2001) + wrapper.substr(4), 0, ucl},
      {"UCL, length one too small", "UCL" + Le32(1999) + wrapper.substr(4), 0, ucl},
      {"UCL, huge length", "UCL" + Le32(0xFFFFFFFF) + wrapper.substr(4), 0, ucl},
      {"UCL, length but no data", "UCL" + Le32(100), 0, ucl},
      {"block stream with a wrong checksum", "RW1" + badChecksum, 0, std::string("EBadData: ") + kCrcTestMessage},
  };
  // Every malformed UCL payload ends in the same message, whether the wrapper is short or empty,
  // has trailing bytes, or its length is off by one either way. A stored wrapper of nothing fails
  // here, though a stored wrapper with bytes decodes.
  for (const auto& c : cases) {
    // The decoded result is thrown away; only the exception's class and message are compared.
    EXPECT_EQ(FailureOf([&] { DeCompressString(c.input, c.k); }), c.expected) << c.name;
  }
  // A method outside the valid range fails as an assertion at compression time, not as bad data.
  for (const int method : {5, -1, 100}) {
    EXPECT_EQ(FailureOf([&] { CompressString(data, 0, method); }),
              std::string("EAssertionFailed: ") + kInvalidCompressionFormatMessage)
        << method;
  }
}

TEST(StringCodec, BlockStreamIsKeptOnlyWhenItSavesSeventeenBytes) {
  // A run of 16 to 4096 equal bytes is one 7-byte block (flag, control word, run item): with the
  // total, the block's length and checksum and the tag, "RW1" output is always 20 bytes.
  for (const size_t n : {36u, 37u, 38u, 4096u}) {
    const std::string data(n, 'z');
    const std::string out = CompressString(data, 0, kCompressBlockStream);
    // n - 17 is the longest output allowed, so n = 36 is stored (20 > 19, giving 39 bytes) and n =
    // 37 keeps the 20-byte block stream (20 <= 20).
    const bool kept = 20 <= n - 17;
    EXPECT_EQ(out.substr(0, 3), kept ? "RW1" : "RAW") << n;
    EXPECT_EQ(out.size(), kept ? 20u : n + 3) << n;
    EXPECT_EQ(DeCompressString(out, 0), data) << n;
  }
}

TEST(StringCodec, UclIsKeptOnlyWhenItsWrapperSavesSeventeenBytes) {
  // The UCL wrapper of a run barely grows with its length, so some length leaves it exactly 16
  // bytes shorter than the data (stored) and the next exactly 17 shorter (used). The tag does not
  // count here, unlike for the block stream.
  for (const int method : {kCompressUclFast, kCompressUclBest}) {
    const int level = method == kCompressUclFast ? kUclLevelFast : kUclLevelBest;
    bool sawStored = false;
    bool sawUsed = false;
    // Which lengths hit each boundary depends on the UCL encoder, so lengths 16 to 79 are scanned
    // and the test only asks that both boundaries occur.
    for (size_t n = 16; n < 80; ++n) {
      const std::string data(n, 'q');
      const size_t wrapper = UclCompress(data, level).size();
      const std::string out = CompressString(data, 0, method);
      // With a hypothetical 40-byte wrapper, n = 56 saves 16 bytes and must be stored, while n =
      // 57 saves 17 and keeps the wrapper.
      if (wrapper + 16 == n) {
        sawStored = true;
        EXPECT_EQ(out, "RAW" + data) << n;
      } else if (wrapper + 17 == n) {
        sawUsed = true;
        EXPECT_EQ(out, "UCL" + UclCompress(data, level)) << n;
      }
      // Whichever form is chosen, decoding must give back the run.
      EXPECT_EQ(DeCompressString(out, 0), data) << n;
    }
    EXPECT_TRUE(sawStored && sawUsed) << "no boundary length found for method " << method;
  }
}

TEST(StringCodec, ShortestMethodKeepsTheFirstShortestCandidate) {
  const struct {
    const char* name;
    std::string data;
    const char* tag;
    int winner;  // the method whose result method 4 must return
  } cases[] = {
      {"random bytes", Random(5000, 1), "RAW", kCompressStored},
      {"runs of changing bytes", Runs(8), "RW1", kCompressBlockStream},
      {"text", Text(20000, 1), "UCL", kCompressUclBest},
  };
  for (const auto& c : cases) {
    std::vector<size_t> sizes;
    // Lengths of each single method's output, unscrambled, collected in method order.
    for (int m = kCompressStored; m <= kCompressUclBest; ++m) sizes.push_back(CompressString(c.data, 0, m).size());
    // The input really makes the winner the first shortest: earlier methods longer, none shorter.
    for (int m = kCompressStored; m <= kCompressUclBest; ++m) {
      if (m < c.winner) {
        EXPECT_LT(sizes[c.winner], sizes[m]) << c.name << ": method " << m;
      } else {
        EXPECT_LE(sizes[c.winner], sizes[m]) << c.name << ": method " << m;
      }
    }
    // The shortest method runs with a nonzero scramble byte, so matching the winner's direct
    // output also shows it scrambles its choice the same way.
    const std::string out = CompressString(c.data, 0x5C, kCompressShortest);
    EXPECT_EQ(TagOf(out, 0x5C), c.tag) << c.name;
    EXPECT_EQ(out, CompressString(c.data, 0x5C, c.winner)) << c.name;
    EXPECT_EQ(DeCompressString(out, 0x5C), c.data) << c.name;
  }

  // Between the two UCL levels: a tie keeps level 3's bytes, a strictly shorter level 10 wins.
  bool sawTie = false;
  bool sawBetter = false;
  std::mt19937 rng(7);
  std::string data;
  // Grows one string a byte at a time from a three-letter alphabet, testing lengths 64 to 127 and
  // stopping once both cases have been seen.
  for (size_t n = 1; n < 128 && !(sawTie && sawBetter); ++n) {
    data.push_back(static_cast<char>('a' + rng() % 3));
    if (n < 64) continue;
    const std::string fast = CompressString(data, 0, kCompressUclFast);
    const std::string best = CompressString(data, 0, kCompressUclBest);
    // Inputs where the fast level fell back to stored data, or beat the best level, say nothing
    // about how ties are broken.
    if (TagOf(fast, 0) != "UCL" || fast.size() < best.size()) continue;
    // Equal lengths with different bytes are needed, since equal bytes would not show which
    // candidate was picked.
    if (fast.size() == best.size() && fast != best && !sawTie) {
      sawTie = true;
      EXPECT_EQ(CompressString(data, 0, kCompressShortest), fast) << n;
    } else if (best.size() < fast.size() && !sawBetter) {
      sawBetter = true;
      EXPECT_EQ(CompressString(data, 0, kCompressShortest), best) << n;
    }
  }
  EXPECT_TRUE(sawTie) << "no input where the UCL levels tie with different bytes";
  EXPECT_TRUE(sawBetter) << "no input where level 10 is shorter";
}

TEST(StringCodec, RoundTripsWithEveryMethodAndScrambleByte) {
  const struct {
    const char* name;
    std::string data;
    // Whether every compressing method is expected to beat storing.
    bool compressible;
  } inputs[] = {
      {"one byte", "x", false},
      {"16 bytes", "0123456789ABCDEF", false},
      {"random", Random(3000, 2), false},
      {"text", Text(5000, 3), true},
      {"several blocks of runs", Runs(20) + Text(1000, 5), true},
      {"zeros", std::string(100000, '\0'), true},
  };
  const uint8_t keys[] = {0x01, 0x80, 0xFF, kZJDBGScrambleByte};
  size_t round = 0;
  for (const auto& input : inputs) {
    for (const int method : kAllMethods) {
      // Each input and method pair runs unscrambled and with one nonzero key, and round rotates
      // through the four keys, so each key meets several inputs and methods.
      for (const uint8_t k : {uint8_t{0}, keys[round++ % std::size(keys)]}) {
        SCOPED_TRACE(std::string(input.name) + " method=" + std::to_string(method) + " k=" + std::to_string(k));
        const std::string out = CompressString(input.data, k, method);
        const std::string tag = TagOf(out, k);
        // "RAW" only for incompressible inputs or the stored method; e.g. 16 bytes stay stored
        // under every method.
        EXPECT_EQ(tag == "RAW", !input.compressible || method == kCompressStored) << tag;
        EXPECT_EQ(DeCompressString(out, k), input.data);
      }
    }
  }
}

TEST(StringCodec, ZjdbgOfRealJdbgDataRoundTrips) {
  const std::string dir = RealDataDir();
  // Without the real-data directory or the file, the test is skipped rather than failed.
  if (dir.empty()) GTEST_SKIP() << "QUARVEL_REALDATA_DIR not set";
  std::ifstream file(dir + "/ddev_XE2.dll", std::ios::binary);
  if (!file) GTEST_SKIP() << "ddev_XE2.dll not found";
  const std::string dll((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The DLL's "JCLDEBUG" section.
  ASSERT_GE(dll.size(), 0x8B200u + 86528u);
  // Takes a fixed slice of the file; the size check above keeps substr inside a shorter file.
  const std::string jdbg = dll.substr(0x8B200, 86528);
  const std::string zjdbg = CompressString(jdbg, kZJDBGScrambleByte, kCompressUclFast);
  EXPECT_EQ(TagOf(zjdbg, kZJDBGScrambleByte), "UCL");
  // Real debug data must shrink to under half its size with the fast UCL method.
  EXPECT_LT(zjdbg.size(), jdbg.size() / 2);
  EXPECT_EQ(DeCompressString(zjdbg, kZJDBGScrambleByte), jdbg);
}

TEST(UclWrapper, FramesCompressedOrStoredData) {
  const std::string text = Text(1000, 6);
  for (const int level : {kUclLevelFast, kUclLevelBest}) {
    const std::string wrapper = UclCompress(text, level);
    // The wrapper's first four bytes are the uncompressed length, here 1000.
    EXPECT_EQ(wrapper.substr(0, 4), Le32(1000)) << level;
    EXPECT_LT(wrapper.size(), 1000u) << level;
    EXPECT_EQ(UclDecompress(wrapper), text) << level;

    // Data that does not shrink is stored behind a zero length.
    const std::string random = Random(1000, 8);
    // Random bytes do not shrink, so the wrapper is a zero length followed by the data; empty
    // input leaves the zero length alone.
    EXPECT_EQ(UclCompress(random, level), Le32(0) + random) << level;
    EXPECT_EQ(UclDecompress(Le32(0) + random), random) << level;
    EXPECT_EQ(UclCompress("", level), Le32(0)) << level;
  }
  // The compressor's densest output is still accepted by the decoder's expansion limit.
  const std::string zeros(1 << 20, '\0');
  const std::string dense = UclCompress(zeros, kUclLevelFast);
  // 1 MiB of zeros must pack to 2097 bytes or less (1048576 / 500), and decoding that must still
  // stay within the limit.
  EXPECT_LT(dense.size(), zeros.size() / 500);
  EXPECT_EQ(UclDecompress(dense), zeros);
}

TEST(UclWrapper, UndecodableWrappersGiveNothing) {
  // A long run, so the wrapper is compressed and its length 5000 can be recombined with the packed
  // part below.
  const std::string wrapper = UclCompress(std::string(5000, 'k'), kUclLevelFast);
  ASSERT_EQ(wrapper.substr(0, 4), Le32(5000));
  const std::string packed = wrapper.substr(4);
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"three bytes", "\x10\x00\x00"},
      {"length without data", Le32(5000)},
      {"data cut short", wrapper.substr(0, wrapper.size() - 2)},
      {"length too large", Le32(5001) + packed},
      {"length too small", Le32(4999) + packed},
      // A length beyond what the compressed bytes could stand for is refused before allocating.
      {"forged length", Le32(static_cast<uint32_t>(packed.size() * kUclMaxExpansion + 1)) + packed},
      {"random data", Le32(5000) + Random(64, 3)},
  };
  // UclDecompress reports each failure by returning an empty string, not by throwing.
  for (const auto& c : cases) EXPECT_EQ(UclDecompress(c.input), "") << c.name;
}

}  // namespace
}  // namespace quarvel
