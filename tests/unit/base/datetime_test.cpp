/*
 * Tests conversion in both directions between calendar parts and doubles that count whole days
 * from an epoch that encodes as 0, with the time of day as the fraction. It also covers conversion
 * from Unix seconds and a sanity range for the current time.
 */
#include <gtest/gtest.h>

#include "base/datetime.h"

namespace quarvel {
namespace {

TEST(DateTime, EncodesKnownDates) {
  struct Case {
    TDateTimeParts parts;
    double expected;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
      {{2026, 12, 16, 18, 0, 0, 0}, 46372.75},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the time of day is subtracted
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.expected) << c.parts.year;
    TDateTimeParts back = DecodeDateTime(c.expected);
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
  }
}

TEST(DateTime, DecodesMillisecondsAndRoundsUpAcrossMidnight) {
  // A leap day just before midnight keeps its date and its 999 milliseconds through the round
  // trip.
  TDateTimeParts p = DecodeDateTime(EncodeDateTime({2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.millisecond, 999);
  // A value 1e-10 short of a whole day rounds up to midnight of that day instead of decoding as
  // the last millisecond of the day before.
  TDateTimeParts next = DecodeDateTime(46000.0 - 1e-10);
  EXPECT_EQ(next.hour, 0);
  EXPECT_EQ(DecodeDateTime(46000.0).day, next.day);
}

TEST(DateTime, UnixSecondsAndNow) {
  // One day of Unix seconds adds 1 to the Unix epoch's value, 25569, from the first test.
  EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(86400), 25570.0);
  double now = Now();
  EXPECT_GT(now, 45000.0);  // after 2023
  EXPECT_LT(now, 80000.0);
}

}  // namespace
}  // namespace quarvel
