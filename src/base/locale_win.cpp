/*
 * Reads the user's decimal, date and time separators from Windows and falls back to ".", "/" or
 * ":" for each query that fails.
 */
#include <windows.h>

#include "base/locale.h"
#include "base/strings.h"

namespace quarvel {

namespace {
std::string LocaleText(LCTYPE type, const char* fallback) {
  wchar_t buffer[16];
  int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 16);
  // n includes the terminator, so n <= 1 means the call failed or the text was empty. Text longer
  // than 15 characters also fails and falls back.
  if (n <= 1) return fallback;
  return Narrow(std::wstring_view(buffer, static_cast<size_t>(n - 1)));
}
}  // namespace

TLocaleSeparators UserLocaleSeparators() {
  TLocaleSeparators s;
  s.Decimal = LocaleText(LOCALE_SDECIMAL, ".");
  s.Date = LocaleText(LOCALE_SDATE, "/");
  s.Time = LocaleText(LOCALE_STIME, ":");
  return s;
}

}  // namespace quarvel
