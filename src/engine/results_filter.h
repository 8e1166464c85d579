// What a results view lists (its depth) and how a filter text narrows it. The window's results
// tree, `quarvel-cli report`, `diff` and the exports all read a filter here, so the same text
// means the same records everywhere.
//
// A filter text at each depth:
// - modules and units: a module's file name, without regard to ASCII letter case (Windows file
//   names; the loader spells one DLL differently from run to run);
// - procedures: a unit's name, exactly;
// - lines: a unit's name, or "Unit.Procedure". Unit names may hold dots themselves
//   ("Vcl.Forms"), and so may procedure names ("TApplication.Run"): the text is read with the
//   longest unit name of the results that it equals or that it begins with followed by a dot, and
//   what follows that dot is the procedure. A text that names no unit of the results is taken
//   whole as a unit's name, and so passes nothing.
// An empty text passes everything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "debuginfo/location_info.h"

namespace quarvel {

class TProfilingData;

// In the order of the window's depth list.
enum class TResultsDepth { Modules = 0, Units = 1, Procedures = 2, Lines = 3 };

// Parses "modules", "units", "procedures" or "lines"; false for anything else.
bool ParseResultsDepth(std::string_view text, TResultsDepth& depth);

struct TResultsFilter {
  TResultsDepth Depth = TResultsDepth::Procedures;
  // What a record must match; an empty part matches anything.
  std::string Module;  // modules and units
  std::string Unit;    // procedures and lines
  std::string Proc;    // lines

  bool PassesAll() const { return Module.empty() && Unit.empty() && Proc.empty(); }
  bool Passes(const TAddrLocationInfo& location) const;
};

// Reads a filter text at a depth against the unit names the results hold (any order, duplicates
// allowed).
TResultsFilter ReadResultsFilter(TResultsDepth depth, std::string_view text, const std::vector<std::string>& unitNames);
// The same against the unit names of one results set, or of two (a comparison).
TResultsFilter ReadResultsFilter(TResultsDepth depth, std::string_view text, const TProfilingData& results);
TResultsFilter ReadResultsFilter(TResultsDepth depth, std::string_view text, const TProfilingData& base,
                                 const TProfilingData& now);

}  // namespace quarvel
