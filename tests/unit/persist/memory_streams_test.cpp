/*
 * Tests the in-memory streams: a block-buffered stream that keeps its content in fixed-size
 * blocks, its string variant, and a read-only stream over caller-owned bytes. The block stream is
 * checked for block allocation, clamped seeking and resizing, and in a long random run for
 * byte-for-byte agreement with a plain string. The read-only stream is checked for its view bounds
 * and for refusing writes, resizing and out-of-range seeks.
 */
#include "persist/memory_streams.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace quarvel {
namespace {

// Makes repeatable content where byte i is (i * 131 + seed) >> 3 cut to a char, so seed 5 gives 0
// and then 17 for i = 0 and 1. A shorter pattern is a prefix of a longer one with the same seed,
// and the resize test relies on this.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
  return bytes;
}

TEST(BlockBufferedStreamTest, SingleByteWritesFillBlocksInOrder) {
  // 16385 is one byte past the 16384-byte default block, so the last single-byte write has to open
  // a second block.
  const std::string content = Pattern(16385, 5);
  TBlockStringStream stream;
  EXPECT_EQ(stream.BlockCount(), 0u);
  for (char c : content) ASSERT_EQ(stream.Write(&c, 1), 1u);
  EXPECT_EQ(stream.BlockCount(), 2u);
  EXPECT_EQ(stream.Size(), 16385);
  EXPECT_EQ(stream.Position(), 16385);
  EXPECT_EQ(stream.AsAnsiString(), content);
}

TEST(BlockBufferedStreamTest, BlockSizeIsNeverBelowTheDefault) {
  EXPECT_EQ(TBlockBufferedStream(100).BlockSize(), 16384u);
  EXPECT_EQ(TBlockBufferedStream(16384).BlockSize(), 16384u);
  EXPECT_EQ(TBlockBufferedStream(20000).BlockSize(), 20000u);
  TBlockBufferedStream stream(20000);
  // 40001 bytes in 20000-byte blocks need three blocks, and capacity counts whole blocks: 3 *
  // 20000 = 60000.
  stream.SetSize(40001);
  EXPECT_EQ(stream.BlockCount(), 3u);
  EXPECT_EQ(stream.Capacity(), 60000u);
}

TEST(BlockBufferedStreamTest, InitialContentIsReadFromTheStart) {
  const std::string content = Pattern(40000, 9);
  // 40000 bytes span three default blocks, so the single read below crosses two block boundaries.
  TBlockStringStream stream(content);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Size(), 40000);
  std::string back(40000, '\0');
  // A request for 10 bytes more than exist returns only the 40000 available, and the next read, at
  // the end, returns 0.
  EXPECT_EQ(stream.Read(back.data(), back.size() + 10), back.size());
  EXPECT_EQ(back, content);
  EXPECT_EQ(stream.Read(back.data(), 1), 0u);
}

TEST(BlockBufferedStreamTest, SeekClampsToTheContent) {
  TBlockBufferedStream stream(std::string_view("0123456789"));
  struct Case {
    int64_t offset;
    TSeekOrigin origin;
    int64_t expected;
  };
  // The cases run in order on one stream, so each Current row starts from the position the row
  // before it left. Every result is clamped to 0..10, including the INT64_MIN and INT64_MAX rows.
  const Case cases[] = {
      {-5, TSeekOrigin::Beginning, 0},  {4, TSeekOrigin::Beginning, 4},
      {3, TSeekOrigin::Current, 7},     {100, TSeekOrigin::Current, 10},
      {-3, TSeekOrigin::End, 7},        {5, TSeekOrigin::End, 10},
      {INT64_MIN, TSeekOrigin::End, 0}, {INT64_MAX, TSeekOrigin::Current, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected);
    EXPECT_EQ(stream.Position(), c.expected);
  }
}

TEST(BlockBufferedStreamTest, SetSizeKeepsBlocksAndHidesOldBytes) {
  TBlockStringStream stream(Pattern(20000, 1));
  // With the position left at the end, the check below shows that shrinking pulls it back to the
  // new size.
  stream.Seek(0, TSeekOrigin::End);
  stream.SetSize(10);
  EXPECT_EQ(stream.Position(), 10);
  EXPECT_EQ(stream.BlockCount(), 2u);
  EXPECT_EQ(stream.AsAnsiString(), Pattern(10, 1));
  // Growing again shows zeros, not the 19990 bytes the shrink cut off, and the position stays at
  // 10.
  stream.SetSize(20000);
  EXPECT_EQ(stream.AsAnsiString(), Pattern(10, 1) + std::string(19990, '\0'));
  EXPECT_EQ(stream.Position(), 10);
  // A negative size is treated as zero.
  stream.SetSize(-1);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.AsAnsiString(), "");
}

// Random writes, reads, seeks and resizes against a plain string holding the same content.
TEST(BlockBufferedStreamTest, BehavesLikeAContiguousBuffer) {
  // The fixed seed makes a failure repeatable. The model string and position mirror every
  // operation the stream sees.
  std::mt19937 random(77);
  TBlockStringStream stream;
  std::string model;
  size_t position = 0;
  for (int step = 0; step < 3000; ++step) {
    switch (random() % 4) {
      case 0: {
        const std::string bytes = Pattern(random() % 40000, static_cast<unsigned>(step));
        ASSERT_EQ(stream.Write(bytes.data(), bytes.size()), bytes.size());
        if (position + bytes.size() > model.size()) model.resize(position + bytes.size());
        model.replace(position, bytes.size(), bytes);
        position += bytes.size();
        break;
      }
      case 1: {
        std::string bytes(random() % 40000, '\0');
        // A read returns at most the bytes between the position and the end.
        const size_t n = std::min(bytes.size(), model.size() - position);
        ASSERT_EQ(stream.Read(bytes.data(), bytes.size()), n);
        ASSERT_EQ(bytes.substr(0, n), model.substr(position, n));
        position += n;
        break;
      }
      case 2:
        position = model.empty() ? 0 : random() % (model.size() + 1);
        stream.SetPosition(static_cast<int64_t>(position));
        break;
      default: {
        // Sizes up to 100000 shrink and grow the stream across many block boundaries.
        const size_t size = random() % 100000;
        stream.SetSize(static_cast<int64_t>(size));
        model.resize(size);
        // A position beyond the new size is pulled back to it, as the resize test showed.
        position = std::min(position, size);
        break;
      }
    }
    ASSERT_EQ(stream.Position(), static_cast<int64_t>(position));
    ASSERT_EQ(stream.Size(), static_cast<int64_t>(model.size()));
  }
  EXPECT_EQ(stream.AsAnsiString(), model);
}

TEST(BlockStringStreamTest, AsStringReadsUtf16LittleEndian) {
  // AsString pairs bytes low byte first: 'a',0 gives 'a' and 0xAC,0x20 gives U+20AC. The odd
  // trailing 'z' yields no character.
  TBlockStringStream stream(std::string_view("a\0\xAC\x20z", 5));
  EXPECT_EQ(stream.AsString(), u"a\u20AC");
  EXPECT_EQ(TBlockStringStream().AsString(), u"");
}

TEST(ReadOnlyStreamTest, ReadsTheStringItViews) {
  const std::string text = "abcdef";
  struct Case {
    std::function<std::unique_ptr<TReadOnlyStream>()> make;
    std::string expected;
  };
  // The second argument picks the first character, counting from 1. So 1 gives the whole text, 3
  // skips two characters, and 7, one past the last, gives nothing.
  const Case cases[] = {
      {[&] { return std::make_unique<TReadOnlyStream>(text); }, "abcdef"},
      {[&] { return std::make_unique<TReadOnlyStream>(text, 1); }, "abcdef"},
      {[&] { return std::make_unique<TReadOnlyStream>(text, 3); }, "cdef"},
      {[&] { return std::make_unique<TReadOnlyStream>(text, 7); }, ""},
      {[&] { return std::make_unique<TReadOnlyStream>(text.data() + 1, 2); }, "bc"},
  };
  for (const Case& c : cases) {
    auto stream = c.make();
    EXPECT_EQ(stream->Size(), static_cast<int64_t>(c.expected.size()));
    std::string back(10, '\0');
    back.resize(stream->Read(back.data(), back.size()));
    EXPECT_EQ(back, c.expected);
  }
  // Start positions 0 and 8 fall outside 1..7, and the constructor refuses them.
  EXPECT_THROW(TReadOnlyStream(text, 0), EAssertionFailed);
  EXPECT_THROW(TReadOnlyStream(text, 8), EAssertionFailed);
}

TEST(ReadOnlyStreamTest, RefusesChanges) {
  const std::string text = "abc";
  TReadOnlyStream stream(text);
  // Write reports zero bytes accepted, while WriteBuffer turns this into EWriteError. The viewed
  // string is unchanged either way.
  EXPECT_EQ(stream.Write("x", 1), 0u);
  EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
  EXPECT_EQ(text, "abc");
  try {
    stream.SetSize(1);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EAssertionFailed");  // a wrong call, not bad data
    EXPECT_EQ(e.Message(), "SetSize no supported");
  }
}

TEST(ReadOnlyStreamTest, SeekingOutsideTheContentIsACallerError) {
  const std::string text = "0123456789";
  TReadOnlyStream stream(text);
  stream.SetPosition(4);
  struct Case {
    int64_t offset;
    TSeekOrigin origin;
    int64_t expected;  // -1: refused
  };
  // Each case first resets the position to 4, so Current offsets count from 4. The allowed range
  // is 0..10 inclusive. Unlike the block stream, which clamps, a refused seek throws and must
  // leave the position at 4.
  const Case cases[] = {
      {0, TSeekOrigin::Beginning, 0},        {10, TSeekOrigin::Beginning, 10}, {11, TSeekOrigin::Beginning, -1},
      {-1, TSeekOrigin::Beginning, -1},      {-4, TSeekOrigin::Current, 0},    {-5, TSeekOrigin::Current, -1},
      {6, TSeekOrigin::Current, 10},         {7, TSeekOrigin::Current, -1},    {-10, TSeekOrigin::End, 0},
      {-11, TSeekOrigin::End, -1},           {1, TSeekOrigin::End, -1},        {INT64_MIN, TSeekOrigin::End, -1},
      {INT64_MAX, TSeekOrigin::Current, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    stream.SetPosition(4);
    if (c.expected < 0) {
      EXPECT_THROW(stream.Seek(c.offset, c.origin), EAssertionFailed);
      EXPECT_EQ(stream.Position(), 4);
    } else {
      EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected);
    }
  }
}

}  // namespace
}  // namespace quarvel
