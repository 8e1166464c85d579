/*
 * Gives the host build the struct's default separators, with no locale query.
 */
#include "base/locale.h"

namespace quarvel {

TLocaleSeparators UserLocaleSeparators() { return {}; }

}  // namespace quarvel
