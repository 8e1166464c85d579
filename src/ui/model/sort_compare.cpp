/*
 * Compares two rows' sort keys by the column's sort kind, parsing text as integers, decimal
 * numbers or date-times on every call, with nothing cached or shared. The Try… parsers return
 * false rather than throw. CompareSortKeys treats a failed parse as 0 for the numeric and date
 * kinds, while smart text falls back from number to date-time to plain text. Date and time words
 * are split by the local Split helper and combined into days plus a fraction of a day.
 */
#include "ui/model/sort_compare.h"

#include <cstdlib>
#include <vector>

#include "base/datetime.h"
#include "base/strings.h"

namespace quarvel {

namespace {

// Only blanks and tabs are trimmed; any other control character makes the parsers fail.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
int SignD(double v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }


// Splits on any of the separators; empty parts are kept so that "1//2" fails later.
std::vector<std::string_view> Split(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || separators.find(s[i]) != std::string_view::npos) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool AllDigits(std::string_view s, int& value) {
  // At most four digits are accepted, so the value never exceeds 9999 and cannot overflow; value
  // may be partly written when false is returned.
  if (s.empty() || s.size() > 4) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool TryDate(std::string_view s, double& days) {
  std::vector<std::string_view> parts = Split(s, "/.-");
  if (parts.size() != 3) return false;
  int d, m, y;
  if (!AllDigits(parts[0], d) || !AllDigits(parts[1], m) || !AllDigits(parts[2], y)) return false;
  // One- and two-digit years pivot at 50: "05" is 2005 and "99" is 1999, while a four-digit "0005"
  // stays year 5.
  if (parts[2].size() <= 2) y += y < 50 ? 2000 : 1900;
  // February allows 29 here; the leap test below then rejects 29 February of other years, e.g.
  // 29/02/1900, which is divisible by 100 but not by 400.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return false;
  days = static_cast<double>(DaysSinceEpoch1899(y, m, d));
  return true;
}

bool TryTime(std::string_view s, double& fraction) {
  std::vector<std::string_view> parts = Split(s, ":");
  if (parts.size() < 2 || parts.size() > 3) return false;
  int h, n, sec = 0;
  if (!AllDigits(parts[0], h) || !AllDigits(parts[1], n)) return false;
  if (parts.size() == 3 && !AllDigits(parts[2], sec)) return false;
  if (h > 23 || n > 59 || sec > 59) return false;
  // A fraction of a day: 12:00 gives 0.5 and 06:30:15 gives 23415/86400.
  fraction = (h * 3600 + n * 60 + sec) / 86400.0;
  return true;
}

}  // namespace

bool TryTextToInt(std::string_view text, int64_t& value) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Eighteen digits stay below the int64 maximum, so the accumulation cannot overflow; a lone sign
  // leaves s empty and fails.
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

bool TryTextToNumber(std::string_view text, double& value) {
  std::string s(Trim(text));
  if (s.empty()) return false;
  bool digit = false;
  for (char& c : s) {
    // A comma counts as the decimal point, so "1,5" reads as 1.5.
    if (c == ',') c = '.';
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != '-' && c != '+') return false;
  }
  if (!digit) return false;
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  // strtod must consume every character, so "1.2.3" or "1-2" pass the character check above but
  // still fail here.
  return end == s.c_str() + s.size();
}

bool TryTextToDateTime(std::string_view text, double& value) {
  std::string_view s = Trim(text);
  if (s.empty()) return false;
  std::vector<std::string_view> words;
  // Single blanks split the words; runs of blanks give empty words, which are dropped here along
  // with the "-" between a time and a date. Example: "10:30 - 01/02/2024" yields the date's days
  // plus 0.4375.
  for (std::string_view w : Split(s, " ")) {
    if (!w.empty() && w != "-") words.push_back(w);
  }
  if (words.empty() || words.size() > 2) return false;
  double date = 0, time = 0;
  bool hasDate = false, hasTime = false;
  for (std::string_view w : words) {
    double v;
    // A word containing ':' is never read as a date. Date and time may each appear once, in either
    // order, and a time alone gives just its fraction.
    if (!hasDate && w.find(':') == std::string_view::npos && TryDate(w, v)) {
      date = v;
      hasDate = true;
    } else if (!hasTime && TryTime(w, v)) {
      time = v;
      hasTime = true;
    } else {
      return false;
    }
  }
  value = date + time;
  return true;
}

std::string StripMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inTag = false;
  for (char c : text) {
    // A '>' outside a tag is kept, and an unclosed '<' drops the rest: "a<b" gives "a".
    if (c == '<') inTag = true;
    else if (c == '>' && inTag) inTag = false;
    else if (!inTag) out += c;
  }
  return out;
}

int CompareSortKeys(TITVSortKind kind, const TITVSortKey& a, const TITVSortKey& b) {
  switch (kind) {
    case TITVSortKind::iskNoSort:
    case TITVSortKind::iskCustom:
      // These kinds report every pair of rows as equal.
      return 0;
    case TITVSortKind::iskText:
      return CompareTextAscii(a.Text, b.Text);
    case TITVSortKind::iskNumeric: {
      int64_t x = 0, y = 0;
      // Unparsable texts count as 0, so "abc" sorts together with "0".
      if (!TryTextToInt(a.Text, x)) x = 0;
      if (!TryTextToInt(b.Text, y)) y = 0;
      return Sign(x - y);
    }
    case TITVSortKind::iskDateTime: {
      double x = 0, y = 0;
      if (!TryTextToDateTime(a.Text, x)) x = 0;
      if (!TryTextToDateTime(b.Text, y)) y = 0;
      return SignD(x - y);
    }
    case TITVSortKind::iskSmartText: {
      double x, y;
      // Numbers are compared only when both texts parse as numbers, then date-times, and otherwise
      // plain text. "12:00" is not a number because ':' is rejected, so it compares as a time.
      if (TryTextToNumber(a.Text, x) && TryTextToNumber(b.Text, y)) return SignD(x - y);
      if (TryTextToDateTime(a.Text, x) && TryTextToDateTime(b.Text, y)) return SignD(x - y);
      return CompareTextAscii(a.Text, b.Text);
    }
    case TITVSortKind::iskTag:
      // Widened before subtracting so that extreme int32 tags cannot overflow.
      return Sign(static_cast<int64_t>(a.Tag) - b.Tag);
    case TITVSortKind::iskImageIndex:
      return Sign(static_cast<int64_t>(a.ImageIndex) - b.ImageIndex);
    case TITVSortKind::iskHTMLText:
      return CompareTextAscii(StripMarkup(a.Text), StripMarkup(b.Text));
    case TITVSortKind::iskHTMLNumeric: {
      int64_t x = 0, y = 0;
      if (!TryTextToInt(StripMarkup(a.Text), x)) x = 0;
      if (!TryTextToInt(StripMarkup(b.Text), y)) y = 0;
      return Sign(x - y);
    }
  }
  return 0;
}

}  // namespace quarvel
