/*
 * Parses depth names and reads a filter text into module, unit and procedure parts, which Passes
 * then tests locations against. At the lines depth the text is split at the longest unit name it
 * starts with; the names come from one results set, or from two for a comparison.
 */
#include "engine/results_filter.h"

#include "base/strings.h"
#include "engine/profiling_data.h"

namespace quarvel {

bool ParseResultsDepth(std::string_view text, TResultsDepth& depth) {
  static constexpr std::pair<std::string_view, TResultsDepth> kNames[] = {
      {"modules", TResultsDepth::Modules},
      {"units", TResultsDepth::Units},
      {"procedures", TResultsDepth::Procedures},
      {"lines", TResultsDepth::Lines},
  };
  for (const auto& [name, value] : kNames)
    if (text == name) {
      depth = value;
      return true;
    }
  return false;
}

bool TResultsFilter::Passes(const TAddrLocationInfo& location) const {
  // The module is compared ignoring ASCII case; the unit and the procedure must match exactly.
  if (!Module.empty() && !SameTextAscii(Module, location.Module)) return false;
  if (!Unit.empty() && Unit != location.Unit) return false;
  return Proc.empty() || Proc == location.Proc;
}

TResultsFilter ReadResultsFilter(TResultsDepth depth, std::string_view text,
                                 const std::vector<std::string>& unitNames) {
  TResultsFilter filter;
  filter.Depth = depth;
  switch (depth) {
    case TResultsDepth::Modules:
    case TResultsDepth::Units:
      filter.Module = text;
      break;
    case TResultsDepth::Procedures:
      filter.Unit = text;
      break;
    case TResultsDepth::Lines: {
      // The longest unit name that is the whole text, or the text's part before one of its dots.
      size_t unitLength = 0;
      bool found = false;
      for (const std::string& unit : unitNames) {
        // Skips empty names, and after a match skips any name no longer than it, so the longest
        // match wins whatever the list's order or duplicates.
        if (unit.empty() || (found && unit.size() <= unitLength)) continue;
        // Example: with units "Vcl" and "Vcl.Forms", the text "Vcl.Forms.TApplication.Run" matches
        // both; the longer gives Unit "Vcl.Forms" and Proc "TApplication.Run". The size check
        // requires at least one character after the dot.
        if (text == unit || (text.size() > unit.size() + 1 && text.starts_with(unit) && text[unit.size()] == '.')) {
          unitLength = unit.size();
          found = true;
        }
      }
      // When nothing matches, or a unit equals the whole text, the full text becomes the unit and
      // Proc stays empty.
      if (!found || unitLength == text.size()) {
        filter.Unit = text;
      } else {
        filter.Unit = text.substr(0, unitLength);
        filter.Proc = text.substr(unitLength + 1);
      }
      break;
    }
  }
  return filter;
}

namespace {

// The units of the records and of the call stacks' frames (a query over the stacks lists units
// that no record holds).
void AddUnitNames(const TProfilingData& results, std::vector<std::string>& units) {
  const std::vector<std::string> records = results.UnitNames();
  units.insert(units.end(), records.begin(), records.end());
  for (const auto& [address, location] : results.CallStacks.Locations)
    if (!location.Unit.empty() && location.Unit != kUnknownName) units.push_back(location.Unit);
}

}  // namespace

TResultsFilter ReadResultsFilter(TResultsDepth depth, std::string_view text, const TProfilingData& results) {
  std::vector<std::string> units;
  // Only the lines depth uses unit names, so the other depths skip collecting them.
  if (depth == TResultsDepth::Lines) AddUnitNames(results, units);
  return ReadResultsFilter(depth, text, units);
}

TResultsFilter ReadResultsFilter(TResultsDepth depth, std::string_view text, const TProfilingData& base,
                                 const TProfilingData& now) {
  std::vector<std::string> units;
  if (depth == TResultsDepth::Lines) {
    // Both sets add their names, duplicates included, which the reader accepts.
    AddUnitNames(base, units);
    AddUnitNames(now, units);
  }
  return ReadResultsFilter(depth, text, units);
}

}  // namespace quarvel
