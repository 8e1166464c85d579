// TDateTime: days since 1899-12-30 as a double, the fraction being the time of day. This is the
// date form of the results files and of file dates shown to the user.
#pragma once

#include <cstdint>

namespace quarvel {

using TDateTime = double;

struct TDateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
int64_t DaysSinceEpoch1899(int year, int month, int day);
TDateTime EncodeDateTime(const TDateTimeParts& parts);
// Splits a date-time, rounding to the nearest millisecond. Negative values count backwards for the
// date while the fraction's magnitude stays the time of day, as the format defines.
TDateTimeParts DecodeDateTime(TDateTime value);
// Seconds since 1970-01-01 (UTC or local, as given) to TDateTime.
TDateTime UnixSecondsToDateTime(int64_t seconds, int32_t nanoseconds = 0);
// The current local date and time.
TDateTime Now();

}  // namespace quarvel
