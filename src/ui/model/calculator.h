// The calculator of the Tools menu, free of Win32 so that it is tested natively.
//
// An immediate-execution calculator, as the standard one of Windows: an operator applies the
// pending operation at once ("2 + 3 *" shows 5), '=' applies it and remembers it, and a '=' with
// nothing pending repeats the last operation on what the display shows ("2 + 3 = =" shows 8; after
// "2 + 3 =", typing "10 =" shows 13). Pressing a second operator right after another replaces it;
// "5 + =" uses the display as the operand (10).
//
// The display holds the number being typed as typed (trailing zeros and a final point included),
// or a result formatted with at most 15 significant digits and no trailing zeros ("0.3", "-12.5",
// "1e+20"). A division by zero or a result out of the range of doubles shows an error text; the
// next key clears it first (a digit or a point then starts a new number).
#pragma once

#include <string>
#include <string_view>

namespace quarvel {

inline constexpr char kCalcDivideByZeroText[] = "Cannot divide by zero";
inline constexpr char kCalcOverflowText[] = "Overflow";

class TCalculator {
 public:
  // The keys: '0'..'9', '.', '+', '-', '*', '/', '=', 'C' (clear all) and '\b' (erase the last
  // typed character; nothing on a result). Any other character is ignored.
  void Press(char key);
  void Press(std::string_view keys) {
    for (char key : keys) Press(key);
  }
  void Clear();

  const std::string& Display() const { return display_; }
  // The operation waiting for its second operand, as "12 +" ("" when none); shown above the display.
  std::string Pending() const;
  bool HasError() const { return error_; }

  // The most digits a typed number and a result show.
  static constexpr int kMaxDigits = 15;
  // A number as the display shows a result: at most 15 significant digits, no trailing zeros,
  // exponent form ("1e+20") beyond that range, never "-0".
  static std::string FormatNumber(double value);

 private:
  void Digit(char digit);
  void Point();
  void Operator(char op);
  void Equals();
  void Backspace();
  double DisplayValue() const;
  // Applies `op` and shows the result or the error; false on an error.
  bool Apply(char op, double left, double right);

  std::string display_ = "0";
  bool typing_ = false;  // the display is a number being typed
  bool error_ = false;
  double shown_ = 0;        // the value of a result on the display, unrounded
  double accumulator_ = 0;  // the left operand of the pending operation
  char pending_ = 0;        // the pending operator, 0 when none
  char lastOp_ = 0;         // the operation '=' repeats, 0 when none
  double lastOperand_ = 0;
};

}  // namespace quarvel
