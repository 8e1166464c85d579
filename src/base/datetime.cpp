/*
 * Converts between TDateTime and calendar parts by counting days from 1970-01-01 with the
 * era-based civil algorithms, then shifting by 25569 days to the 1899-12-30 epoch. EncodeDateTime
 * and DecodeDateTime both keep the time of day as the magnitude of the fraction, so negative dates
 * subtract it. Now reads the local wall clock and encodes it.
 */
#include "base/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace quarvel {

namespace {
// Days from 1970-01-01 to the civil date (the well-known era-based algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so a leap day falls at the end of
  // the shifted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  // Moves the count from 1970-01-01 to the start of the 400-year cycle the algorithm uses.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

constexpr int64_t kUnixEpochIn1899Days = 25569;  // 1970-01-01 as a TDateTime
constexpr int64_t kMsPerDay = 86400000;
}  // namespace

int64_t DaysSinceEpoch1899(int year, int month, int day) {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochIn1899Days;
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
  double days = static_cast<double>(DaysSinceEpoch1899(p.year, p.month, p.day));
  double time = (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond) / kMsPerDay;
  // Before the epoch the fraction still counts forward in the day, so it is subtracted.
  return days >= 0 ? days + time : days - time;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  TDateTimeParts p;
  // Non-finite or far-out values give the default parts, 1899-12-30 00:00:00.000.
  if (!std::isfinite(value) || std::fabs(value) > 1e8) return p;
  double whole = std::trunc(value);
  int64_t ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  int64_t days = static_cast<int64_t>(whole);
  // Rounding can reach a whole day: a value of 0.9999999999 gives 86400000 ms, so the result is
  // the next day at 00:00. A negative value moves one day further back.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += value >= 0 ? 1 : -1;
  }
  // Example: 25569.5 gives day 0 from 1970, which is 1970-01-01, and 43200000 ms, which is
  // 12:00:00.000.
  CivilFromDays(days - kUnixEpochIn1899Days, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

TDateTime UnixSecondsToDateTime(int64_t seconds, int32_t nanoseconds) {
  // Example: 86400 seconds adds one day, giving 25570.0, which is 1970-01-02.
  return static_cast<double>(kUnixEpochIn1899Days) + (static_cast<double>(seconds) + nanoseconds / 1e9) / 86400.0;
}

TDateTime Now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  TDateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec;
  // The milliseconds come from the same clock reading as the seconds, so the encoded time stays
  // consistent.
  p.millisecond = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return EncodeDateTime(p);
}

}  // namespace quarvel
