/*
 * Keeps a row when its lowered name or title contains the lowered text, or when its decimal id
 * equals the text exactly, so "12" selects id 12 but not id 123.
 */
#include "engine/process_list.h"

#include "base/strings.h"

namespace quarvel {

std::vector<TProcessRow> FilterProcesses(const std::vector<TProcessRow>& processes, std::string_view text) {
  const std::string wanted = AsciiLower(text);
  std::vector<TProcessRow> out;
  for (const TProcessRow& row : processes) {
    if (wanted.empty() || AsciiLower(row.Name).find(wanted) != std::string::npos ||
        AsciiLower(row.Title).find(wanted) != std::string::npos || std::to_string(row.Id) == wanted)
      out.push_back(row);
  }
  return out;
}

}  // namespace quarvel
