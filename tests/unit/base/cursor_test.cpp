/*
 * Tests TByteCursor reading fixed-width integers in both byte orders. It also checks that reads,
 * skips, seeks, slices and counts that would pass the end of the buffer raise ETruncatedData and
 * leave the position where it was.
 */
#include <gtest/gtest.h>

#include "base/cursor.h"

namespace quarvel {
namespace {

TEST(ByteCursor, ReadsLittleAndBigEndianNumbers) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0x12, 0x34};
  TByteCursor c(data, sizeof data);
  // Little-endian: bytes 01 02 03 04 give 0x04030201. Later, I16 takes 08 FF as 0xFF08, and U16BE
  // takes 12 34 in order as 0x1234.
  EXPECT_EQ(c.U32(), 0x04030201u);
  EXPECT_EQ(c.U16(), 0x0605u);
  EXPECT_EQ(c.U8(), 7);
  EXPECT_EQ(c.I16(), static_cast<int16_t>(0xFF08));
  EXPECT_EQ(c.U16BE(), 0x1234);
  EXPECT_TRUE(c.AtEnd());
}

TEST(ByteCursor, ShortReadsRaiseAndLeaveThePositionAlone) {
  const uint8_t data[] = {1, 2, 3};
  TByteCursor c(data, sizeof data);
  c.Skip(1);
  EXPECT_THROW(c.U32(), ETruncatedData);
  EXPECT_THROW(c.Bytes(3), ETruncatedData);
  EXPECT_THROW(c.Skip(3), ETruncatedData);
  EXPECT_THROW(c.Seek(4), ETruncatedData);
  EXPECT_EQ(c.Position(), 1u);
  EXPECT_EQ(c.U16(), 0x0302);
  uint8_t b;
  EXPECT_FALSE(c.Peek(b));
}

TEST(ByteCursor, CountsAreCheckedBeforeAllocationWithoutOverflow) {
  const uint8_t data[16] = {};
  TByteCursor c(data, sizeof data);
  EXPECT_EQ(c.CheckedCount(4, 4), 4u);
  // Sixteen bytes hold four 4-byte items but not five.
  EXPECT_THROW(c.CheckedCount(5, 4), ETruncatedData);
  // A count that would wrap when multiplied must not pass.
  EXPECT_THROW(c.CheckedCount(0x4000000000000001ull, 4), ETruncatedData);
  EXPECT_THROW(c.Slice(10, 7), ETruncatedData);
  // SIZE_MAX plus a length of 2 would wrap to 1, yet the slice must still be refused.
  EXPECT_THROW(c.Slice(SIZE_MAX, 2), ETruncatedData);
  TByteCursor s = c.Slice(10, 6);
  EXPECT_EQ(s.Size(), 6u);
}

}  // namespace
}  // namespace quarvel
