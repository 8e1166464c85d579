/*
 * Maps tag numbers to the names that appear in filer error messages.
 */
#include "persist/filer.h"

#include <array>

namespace quarvel {

namespace {
// Indexed by the TValueType value, so the order must match the enum.
constexpr std::array<const char*, kValueTypeCount> kValueTypeNames = {
    "vaNull",     "vaList", "vaInt8",    "vaInt16", "vaInt32",      "vaExtended", "vaString",     "vaIdent",
    "vaFalse",    "vaTrue", "vaBinary",  "vaSet",   "vaLString",    "vaNil",      "vaCollection", "vaSingle",
    "vaCurrency", "vaDate", "vaWString", "vaInt64", "vaUTF8String", "vaDouble"};
}  // namespace

std::string ValueTypeName(int tag) {
  // kNoValueType, -1, comes out as "-1".
  if (tag >= 0 && tag < kValueTypeCount) return kValueTypeNames[static_cast<size_t>(tag)];
  return std::to_string(tag);
}

}  // namespace quarvel
