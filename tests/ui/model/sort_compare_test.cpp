/*
 * Tests CompareSortKeys, which orders two rows by a sort kind, and the readers it parses text
 * with. A key holds the cell text, a tag and an image index; most kinds order by the text, read as
 * plain text, numbers, dates or with markup removed, while iskTag and iskImageIndex order by the
 * other two fields. Only the sign of the comparison result is checked.
 */
#include "ui/model/sort_compare.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// Reduces any result to its sign, so cases can list −1, 0 or 1; every key here is given image
// index −1.
int Cmp(TITVSortKind kind, std::string_view a, std::string_view b, int32_t tagA = 0, int32_t tagB = 0) {
  int c = CompareSortKeys(kind, {a, tagA, -1}, {b, tagB, -1});
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(SortCompare, EachKindOrdersAsItsNameSays) {
  using K = TITVSortKind;
  struct Case {
    K kind;
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {K::iskText, "alpha", "BETA", -1},          {K::iskText, "Unit", "unit", 0},
      {K::iskNumeric, "9", "10", -1},             {K::iskNumeric, "abc", "-1", 1},  // non-numbers are 0
      {K::iskNumeric, "abc", "0", 0},             {K::iskDateTime, "02/01/2024", "01/02/2024", -1},
      {K::iskDateTime, "10:00:00", "9:59:59", 1}, {K::iskDateTime, "garbage", "01/01/1900", -1},
      {K::iskSmartText, "9", "10", -1},           {K::iskSmartText, "2.5", "10", -1},
      {K::iskSmartText, "31/12/2023", "01/01/2024", -1},
      {K::iskSmartText, "10", "9x", -1},          // not both numbers: text
      {K::iskHTMLText, "<b>b</b>", "a", 1},       {K::iskHTMLNumeric, "<i>9</i>", "<b>10</b>", -1},
      {K::iskCustom, "b", "a", 0},                {K::iskNoSort, "b", "a", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cmp(c.kind, c.a, c.b), c.expected) << static_cast<int>(c.kind) << " " << c.a << " vs " << c.b;
    // The reversed pair must give the opposite sign. The cases show that non-numbers read as 0 and
    // that dates are day first (2 Jan before 1 Feb). An unreadable date sorts before 1900. Smart
    // text compares as numbers only when both sides parse, otherwise as text. Custom and NoSort
    // give 0.
    EXPECT_EQ(Cmp(c.kind, c.b, c.a), -c.expected) << static_cast<int>(c.kind) << " " << c.b << " vs " << c.a;
  }
}

TEST(SortCompare, TagAndImageIndexCompareTheRowsNotTheText) {
  // The tags are compared as numbers, whatever the text.
  EXPECT_LT(CompareSortKeys(TITVSortKind::iskTag, {"z", -5, 0}, {"a", 3, 0}), 0);
  // Extreme tags must not overflow into the wrong sign.
  EXPECT_LT(CompareSortKeys(TITVSortKind::iskTag, {"", INT32_MIN, 0}, {"", INT32_MAX, 0}), 0);
  // Image index 4 sorts after 2.
  EXPECT_GT(CompareSortKeys(TITVSortKind::iskImageIndex, {"a", 0, 4}, {"b", 0, 2}), 0);
}

TEST(SortCompare, DateAndNumberReading) {
  double v;
  // A time, " - " and a date are accepted; 31 February and hour 25 are rejected.
  EXPECT_TRUE(TryTextToDateTime("14:02:37 - 03/05/2024", v));
  EXPECT_FALSE(TryTextToDateTime("31/02/2024", v));
  EXPECT_FALSE(TryTextToDateTime("25:00", v));
  // A comma counts as the decimal point, but trailing " %" text makes the reading fail.
  EXPECT_TRUE(TryTextToNumber("1,5", v));
  EXPECT_DOUBLE_EQ(v, 1.5);
  EXPECT_FALSE(TryTextToNumber("12 %", v));
  // Tags are removed and the text around them is kept.
  EXPECT_EQ(StripMarkup("<font color=red>12</font> ms"), "12 ms");
}

}  // namespace
}  // namespace quarvel
