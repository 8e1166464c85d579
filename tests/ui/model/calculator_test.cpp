#include "ui/model/calculator.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarvel {
namespace {

TEST(Calculator, KeySequencesGiveTheDisplayOfAStandardCalculator) {
  const std::string overflow = "100000000000000*" + std::string(22, '=');
  struct Case {
    std::string keys;
    const char* display;
  } cases[] = {
      {"", "0"},
      // Typing: as typed, leading zeros dropped, one point, at most 15 digits.
      {"0007", "7"},
      {"12.50", "12.50"},
      {"1..2", "1.2"},
      {".5", "0.5"},
      {"1234567890123456789", "123456789012345"},
      {"0.1234567890123456", "0.123456789012345"},
      {"3.=", "3"},
      {"12.50=", "12.5"},
      // Immediate execution: an operator applies the pending operation at once.
      {"2+3*", "5"},
      {"2+3*4=", "20"},
      {"9-12=", "-3"},
      {"-5=", "-5"},
      {"5+*3=", "15"},  // the second operator replaces the first
      {"5+=", "10"},    // the display is the operand
      {"2*==", "8"},
      // '=' again repeats the last operation, also on a newly typed number.
      {"2+3==", "8"},
      {"2+3=10=", "13"},
      {"2+3=*4==", "80"},
      {"2+3=+", "5"},
      {"2+3=+=", "10"},
      // Results: full precision kept, at most 15 significant digits shown, no trailing zeros.
      {"0.1+0.2=", "0.3"},
      {"1/3=", "0.333333333333333"},
      {"2/3=", "0.666666666666667"},
      {"1/3*3=", "1"},
      {"1/3=*3=", "1"},
      {"99999999*99999999=", "9.9999998e+15"},
      {"1000000*1000000*1000000=", "1e+18"},
      {"0-0=", "0"},
      // Errors, and the key after an error clears it first.
      {"5/0=", kCalcDivideByZeroText},
      {"5/0+", kCalcDivideByZeroText},
      {"0/0=", kCalcDivideByZeroText},
      {"5/0=7", "7"},
      {"5/0=.5", "0.5"},
      {"5/0=+", "0"},
      {"5/0=7+1=", "8"},
      {"5/0==", "0"},
      {overflow, kCalcOverflowText},
      {overflow + "4", "4"},
      // Clear and backspace.
      {"12+3C", "0"},
      {"12+3C4=", "4"},
      {"123\b", "12"},
      {"1\b", "0"},
      {"1\b\b5", "5"},
      {"1.\b", "1"},
      {"2+3=\b", "5"},  // a result is not edited
      {"2+3=\b4", "4"},
      {"12x?3", "123"},  // other characters are ignored
  };
  for (const Case& c : cases) {
    TCalculator calc;
    calc.Press(c.keys);
    EXPECT_EQ(calc.Display(), c.display) << "keys: " << c.keys;
    bool isError = std::string(c.display) == kCalcDivideByZeroText || std::string(c.display) == kCalcOverflowText;
    EXPECT_EQ(calc.HasError(), isError) << "keys: " << c.keys;
  }
}

TEST(Calculator, PendingShowsTheOperationWaitingForItsOperand) {
  struct Case {
    const char* keys;
    const char* pending;
  } cases[] = {
      {"12", ""},
      {"12+", "12 +"},
      {"12+3", "12 +"},
      {"12+3*", "15 *"},
      {"12+*", "12 *"},
      {"12+3=", ""},
      {"1/3*", "0.333333333333333 *"},
      {"12+C", ""},
      {"5/0+", ""},
  };
  for (const auto& c : cases) {
    TCalculator calc;
    calc.Press(c.keys);
    EXPECT_EQ(calc.Pending(), c.pending) << "keys: " << c.keys;
  }
}

TEST(Calculator, FormatNumberKeepsFifteenDigitsAndNoNegativeZero) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {-1234.5, "-1234.5"},
      {100, "100"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346e+15"},
      {1e-7, "1e-07"},
      {std::numeric_limits<double>::max(), "1.79769313486232e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(TCalculator::FormatNumber(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace quarvel
