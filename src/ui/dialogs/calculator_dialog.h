// The calculator of the Tools menu: a modal dialog titled "Calculator" over a TCalculator.
//
// Keys: the buttons, or the keyboard: digits, '.' (or ','), '+', '-', '*', '/', '=' or Enter,
// Backspace, Delete or 'C' to clear, Ctrl+C or Ctrl+Insert (or the "Copy" button) to copy the
// display's text, Esc to close.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quarvel::ui {

inline constexpr char kCalculatorTitle[] = "Calculator";

// Control ids, for the tests: the display (its window text is the calculator's display), the copy
// button, and the button of each key of TCalculator::Press (0 for a character without a button).
inline constexpr WORD kCalculatorDisplayId = 200;
inline constexpr WORD kCalculatorCopyId = 201;
WORD CalculatorKeyId(char key);

// Shows the calculator over `owner` until the user closes it.
void ShowCalculator(HWND owner);

}  // namespace quarvel::ui
