// What counts as the user's own code, for the "my code" scope of the results: each sample is then
// charged to the innermost frame of its stack in the user's code, and the library and system
// frames inside it are folded into that frame.
//
// A location is the user's when its unit is, and a unit is the user's when, in this order:
// - it matches a pattern given as not the user's: no;
// - it matches a pattern given as the user's: yes;
// - it is a unit of the run-time library or of a framework shipped with the compiler (System,
//   SysUtils, Classes, Forms and the other units of the RTL, VCL, CLX and FireMonkey, with their
//   unit-scoped names of XE2 and later: System.*, Vcl.*, Winapi.*, Data.*, FMX.*, ...): no;
// - source files were found for some units: whether it is one of them;
// - otherwise (no source file was looked for, or none was found): yes, so that a run whose
//   sources are not at hand still tells the program's units from the library's.
// Code outside every unit (system DLLs, code without debug information) is never the user's.
// Patterns are unit names with the wildcards '*' and '?', matched without regard to ASCII letter
// case, as Delphi matches unit names.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "debuginfo/location_info.h"

namespace quarvel {

class TProfilingData;

// The row of the samples whose stacks hold no frame of the user's code, in the "my code" scope.
inline constexpr char kNotMyCodeName[] = "(not my code)";

// A unit of the run-time library or of a framework shipped with the compiler.
bool IsLibraryUnit(std::string_view unit);
// Whether name matches pattern ('*' any run of characters, '?' any one), ASCII case ignored.
bool UnitPatternMatches(std::string_view pattern, std::string_view name);

class TUserCode {
 public:
  void AddMine(std::string pattern) { mine_.push_back(std::move(pattern)); }
  void AddNotMine(std::string pattern) { notMine_.push_back(std::move(pattern)); }
  // Patterns as a project keeps them: separated by ';', blanks around each ignored, those that
  // begin with '-' not the user's ("MyApp*;Shared*;-SharedVendor*").
  void AddPatterns(std::string_view text);
  // The units whose source files were found in the project's folders.
  void SetUnitsWithSource(std::set<std::string> units) { withSource_ = std::move(units); }

  bool IsMineUnit(std::string_view unit) const;
  bool IsMine(const TAddrLocationInfo& location) const;

 private:
  std::vector<std::string> mine_;
  std::vector<std::string> notMine_;
  std::optional<std::set<std::string>> withSource_;
};

// The units of results (their procedures and their stacks' frames) whose source files sourceFound
// finds, for TUserCode::SetUnitsWithSource: each unit is looked for by the source file name its
// debug information records, or as "<unit>.pas" when it records none. Units of the library are
// never looked for.
std::set<std::string> UnitsWithSource(const TProfilingData& results,
                                      const std::function<bool(const std::string& source)>& sourceFound);

}  // namespace quarvel
