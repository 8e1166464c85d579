// Lists of strings with an optional 32-bit value per entry, as objects store them among their own
// values: a flag telling whether the values are stored, the count, then per entry the text and,
// when stored, the value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "persist/filer.h"

namespace quarvel {

struct TStringListEntry {
  std::string Text;  // UTF-8
  int32_t Value = 0;
  bool operator==(const TStringListEntry&) const = default;
};
using TStringEntries = std::vector<TStringListEntry>;

// Writes the flag storeValues, the count and the entries (the values only when storeValues).
void WriteStringList(TVirtualWriter& writer, const TStringEntries& entries, bool storeValues);

// Replaces entries by the stored ones and returns the stored flag; entries read without values get
// the value 0. Raises EReadError when the count is negative or larger than the stream can hold,
// and the reader's errors; entries is then left partly read.
bool ReadStringList(TVirtualReader& reader, TStringEntries& entries);

}  // namespace quarvel
