// Row comparison of the column tree and grid. Free of Win32 so that it is tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

enum class TITVSortKind {
  iskNoSort,
  iskText,
  iskNumeric,
  iskDateTime,
  iskSmartText,
  iskTag,
  iskCustom,
  iskImageIndex,
  iskHTMLText,
  iskHTMLNumeric
};

enum class TITVSortDirection { sdAscending, sdDescending };

// What a comparison looks at in one row: the text of the sort column, the row's tag and its image index.
struct TITVSortKey {
  std::string_view Text;
  int32_t Tag = 0;
  int ImageIndex = -1;
};

// Negative, zero or positive as A sorts before, with or after B in ascending order.
int CompareSortKeys(TITVSortKind kind, const TITVSortKey& a, const TITVSortKey& b);

// The whole text as a decimal integer (optional sign, surrounding blanks allowed); false otherwise.
bool TryTextToInt(std::string_view text, int64_t& value);
// The whole text as a decimal number with an optional fraction ("." or ","); false otherwise.
bool TryTextToNumber(std::string_view text, double& value);
// A date "d/m/y", a time "h:m[:s]" or both separated by blanks ("-" allowed between them, as in
// "hh:nn:ss - dd/mm/yyyy"); '/', '.' and '-' separate date parts. Days since 1899-12-30; false
// when the text is not a valid date or time.
bool TryTextToDateTime(std::string_view text, double& value);
// The text with everything between '<' and '>' removed.
std::string StripMarkup(std::string_view text);

}  // namespace quarvel
