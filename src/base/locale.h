// The user's regional separators, used wherever the program formats numbers and dates for people
// (the XML export, date patterns of the results page).
#pragma once

#include <string>

namespace quarvel {

struct TLocaleSeparators {
  std::string Decimal = ".";
  std::string Date = "/";
  std::string Time = ":";
};

// The separators of the user's locale in the windows build; ".", "/" and ":" in the host build.
TLocaleSeparators UserLocaleSeparators();

}  // namespace quarvel
