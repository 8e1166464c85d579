/*
 * Writes and reads string lists in the layout the header describes: the flag, the count, then each
 * entry. ReadStringList checks the count against the bytes left in the stream before it reserves
 * any room.
 */
#include "persist/string_lists.h"

#include "persist/persistent.h"

namespace quarvel {

void WriteStringList(TVirtualWriter& writer, const TStringEntries& entries, bool storeValues) {
  writer.WriteBoolean("StoreObject", storeValues);
  writer.WriteInteger("Count", static_cast<int32_t>(entries.size()));
  for (const TStringListEntry& entry : entries) {
    writer.WriteString("String", entry.Text);
    if (storeValues) writer.WriteInteger("Object", entry.Value);
  }
}

bool ReadStringList(TVirtualReader& reader, TStringEntries& entries) {
  const bool storeValues = reader.ReadBoolean("StoreObjects");
  const int32_t count = reader.ReadInteger("Count");
  // The shortest string value is two bytes (an empty 8-bit string), the shortest integer two more.
  CheckReadCount(reader, "StringList", count, storeValues ? 4 : 2);
  // The list is cleared only after the count has passed the check, so a rejected count leaves the
  // caller's entries as they were.
  entries.clear();
  entries.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TStringListEntry entry;
    entry.Text = reader.ReadString("String");
    if (storeValues) entry.Value = reader.ReadInteger("Object");
    entries.push_back(std::move(entry));
  }
  return storeValues;
}

}  // namespace quarvel
