// Comparing two runs: for each entity (module, unit, procedure or source line) sampled in either
// results set, its samples and its share of all samples in each run and the change of that share
// in percentage points. Shares, not counts, are compared, so that runs of different lengths
// compare fairly. This is what `quarvel-cli diff` prints and gates a CI job on.
//
// Matching. Entities are matched by their stored names: a module by its file name, a unit by
// module and unit, a procedure by module, unit and procedure, a line by those and the line number.
// Module names are file names, and Windows compares file names without regard to case; the loader
// reports the same DLL as "KERNEL32.dll" in one run and "kernel32.dll" in another, so module names
// match with ASCII letters folded (the row shows the newer run's spelling). Unit and procedure
// names come from the compiler's debug information and match exactly: C++Builder's names are case
// sensitive, and one compiler spells a Delphi name the same way in both builds. Samples without
// debug information count as the "???" unit and procedure of their module, so time that moves into
// a system DLL shows as such.
//
// Shares. A run's share of an entity is its samples over the run's total samples (the results'
// TotalProfilingSamples, or the sum of its records' samples when the total is not positive), in
// percent; an entity a run lacks has 0 samples and share 0 there.
//
// Noise floor. A share measured from a handful of samples says nothing: a sample count is a
// Poisson-like count with a standard error near its square root, and a comparison of two
// proportions is only trustworthy when each count is at least 5 (the usual rule for the normal
// approximation of a two-sample proportion test). An entity with fewer than kDiffNoiseFloor
// samples in each run is under the noise floor: it is listed after all the others and never counts
// as a regression, however much its share changed.
//
// Order. Entities above the floor first, then those under it; within each group by change, largest
// increase first, ties by the newer run's samples (more first) and then by name (module, unit,
// procedure, line), so that the order never depends on the order of records in the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/profiling_data.h"
#include "engine/results_filter.h"
#include "engine/results_query.h"

namespace quarvel {

// Fewer samples than this in each run: under the noise floor.
inline constexpr int64_t kDiffNoiseFloor = 5;

struct TDiffOptions {
  TResultsDepth Depth = TResultsDepth::Procedures;
  // Empty passes everything. Otherwise read as every results view reads it (ReadResultsFilter),
  // against the unit names of both runs.
  std::string Filter;
  // Shows procedure names as stored instead of their readable form.
  bool RawNames = false;
  // One thread of each run (thread numbers of the runs' call stacks; each run numbers its own), and
  // the scope of code with what is the user's code in each run. Given a thread or the "my code"
  // scope, a run's entities and samples are the rows and samples of its query (results_query.h):
  // one thread's samples, or each sample charged to its innermost frame of the user's code, with
  // those whose stacks hold none as the entity kNotMyCodeName.
  std::optional<uint32_t> BaseThread;
  std::optional<uint32_t> NewThread;
  TCodeScope Scope = TCodeScope::All;
  TUserCode BaseCode;
  TUserCode NewCode;
};

enum class TDiffPresence { Both, New, Gone };  // New: only in the newer run; Gone: only in the base

struct TDiffRow {
  // The entity's stored names; those finer than the depth are empty, Line is -1 but at the lines
  // depth. Where the runs spell the module differently, the newer run's spelling.
  std::string Module;
  std::string Unit;
  std::string Procedure;
  int32_t Line = -1;
  // Procedure as shown: its readable form, or the stored name with RawNames. Empty above the
  // procedures depth.
  std::string ShownProcedure;
  int64_t BaseSamples = 0;
  int64_t NewSamples = 0;
  double BaseShare = 0;  // percent of all samples of the run
  double NewShare = 0;
  double Change = 0;  // NewShare - BaseShare, in percentage points
  TDiffPresence Presence = TDiffPresence::Both;
  bool UnderNoiseFloor = false;
};

struct TResultsDiff {
  int64_t BaseTotal = 0;  // the denominators of the shares
  int64_t NewTotal = 0;
  std::vector<TDiffRow> Rows;  // in the order described above
};

// Compares base (the earlier run) with now (the newer one).
TResultsDiff DiffResults(const TProfilingData& base, const TProfilingData& now, const TDiffOptions& options);

// The rows above the noise floor whose share grew by more than points (a change equal to points
// but for the rounding of the shares' arithmetic does not count), in the order of the diff.
std::vector<const TDiffRow*> RowsGrownAbove(const TResultsDiff& diff, double points);

}  // namespace quarvel
