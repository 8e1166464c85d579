/*
 * Drives the calculator as a key-by-key state machine: Press clears an error first, then routes
 * each key to Digit, Point, Operator, Equals, Clear or Backspace. The private steps share typing_,
 * which says whether display_ is text being typed or a formatted result whose unrounded value is
 * in shown_; DisplayValue reads whichever of the two applies. Operator and Equals combine
 * accumulator_ with that value through Apply. Apply either formats the result or resets every
 * field and raises error_.
 */
#include "ui/model/calculator.h"

#include <charconv>
#include <cmath>

namespace quarvel {

namespace {

bool IsOperator(char key) { return key == '+' || key == '-' || key == '*' || key == '/'; }

// The digits of a typed number that count against the limit: a lone leading zero does not.
int TypedDigits(std::string_view text) {
  int digits = 0;
  for (char c : text) digits += c >= '0' && c <= '9';
  // The leading zero is not counted, so a lone "0" counts as no digit and "0.123456789012345"
  // still holds 15 digits after the point.
  if (text.starts_with("0")) --digits;
  return digits;
}

}  // namespace

void TCalculator::Clear() { *this = TCalculator(); }

void TCalculator::Press(char key) {
  // After an error only a digit or a point goes on past the clear; an operator, '=', 'C' or
  // backspace does nothing more than clear.
  if (error_) {
    Clear();
    bool startsNumber = (key >= '0' && key <= '9') || key == '.';
    if (!startsNumber) return;
  }
  if (key >= '0' && key <= '9') {
    Digit(key);
  } else if (key == '.') {
    Point();
  } else if (IsOperator(key)) {
    Operator(key);
  } else if (key == '=') {
    Equals();
  } else if (key == 'C') {
    Clear();
  } else if (key == '\b') {
    Backspace();
  }
}

std::string TCalculator::Pending() const {
  if (!pending_) return {};
  return FormatNumber(accumulator_) + " " + pending_;
}

std::string TCalculator::FormatNumber(double value) {
  // -0 compares equal to 0, so this assignment drops the sign.
  if (value == 0) value = 0;  // no "-0"
  char text[64];
  // The general format with precision kMaxDigits gives at most 15 significant digits and no
  // trailing zeros; the overflow text is returned only when to_chars reports a failure.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, kMaxDigits);
  if (ec != std::errc()) return kCalcOverflowText;
  return std::string(text, end);
}

void TCalculator::Digit(char digit) {
  if (!typing_) {
    display_ = "0";
    typing_ = true;
  }
  // The limit is checked before the digit is added, so a 16th counted digit is dropped.
  if (TypedDigits(display_) >= kMaxDigits) return;
  // A display of exactly "0" is replaced rather than extended, so leading zeros never pile up;
  // "0." is extended.
  if (display_ == "0") {
    display_ = digit;
  } else {
    display_ += digit;
  }
}

void TCalculator::Point() {
  if (!typing_) {
    display_ = "0";
    typing_ = true;
  }
  // A second point in the same number is ignored.
  if (display_.find('.') == std::string::npos) display_ += '.';
}

void TCalculator::Operator(char op) {
  if (typing_) {
    double value = DisplayValue();
    typing_ = false;
    if (pending_) {
      // A failed Apply has already reset the calculator to show its error, so the operator is not
      // recorded.
      if (!Apply(pending_, accumulator_, value)) return;
      // Apply left the result in shown_: "2 + 3 *" makes the accumulator 5.
      accumulator_ = shown_;
    } else {
      accumulator_ = value;
      shown_ = value;
    }
  } else if (!pending_) {
    // A result with nothing pending, as after '=', becomes the left operand.
    accumulator_ = shown_;
  }
  // Otherwise an operator right after another one replaces it.
  pending_ = op;
}

void TCalculator::Equals() {
  // When typing_ is false this is the shown result, so "5 + =" takes 5 as the right operand and
  // shows 10.
  double value = DisplayValue();
  typing_ = false;
  if (pending_) {
    char op = pending_;
    pending_ = 0;
    if (!Apply(op, accumulator_, value)) return;
    lastOp_ = op;
    lastOperand_ = value;
  } else if (lastOp_) {
    // The display becomes the left operand and the remembered one the right: "2 + 3 = =" gives 5 +
    // 3 = 8, and lastOperand_ stays 3.
    Apply(lastOp_, value, lastOperand_);
  } else {
    shown_ = value;
    display_ = FormatNumber(value);
  }
}

void TCalculator::Backspace() {
  // display_ is never empty while typing, because typing starts from "0" and erasing the last
  // character puts "0" back.
  if (!typing_) return;
  display_.pop_back();
  if (display_.empty()) display_ = "0";
}

double TCalculator::DisplayValue() const {
  if (!typing_) return shown_;
  double value = 0;
  // from_chars reads the typed text, and a final point, as in "12.", still reads as 12.
  std::from_chars(display_.data(), display_.data() + display_.size(), value);
  return value;
}

bool TCalculator::Apply(char op, double left, double right) {
  double result = 0;
  const char* error = nullptr;
  switch (op) {
    case '+':
      result = left + right;
      break;
    case '-':
      result = left - right;
      break;
    case '*':
      result = left * right;
      break;
    // Any other operator divides; pending_ only ever holds '+', '-', '*' or '/'.
    default:
      if (right == 0)
        error = kCalcDivideByZeroText;
      else
        result = left / right;
      break;
  }
  // For example, 1e308 * 10 gives infinity and shows the overflow text.
  if (!error && !std::isfinite(result)) error = kCalcOverflowText;
  if (error) {
    *this = TCalculator();
    display_ = error;
    error_ = true;
    return false;
  }
  shown_ = result;
  display_ = FormatNumber(result);
  return true;
}

}  // namespace quarvel
