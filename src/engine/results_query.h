// One query of results, and its answer as rows: what the results views, `quarvel-cli report`,
// `diff` and the exports list. The query holds the depth and the filter text (read as
// results_filter.h reads them), the thread, the scope of code and whether totals are counted; the
// rows hold the entity at that depth with its samples. No consumer counts samples itself.
//
// Where the rows come from:
// - the records (what version 0 of results files holds): for all threads, all code, self counts;
//   the rows are then exactly what the records' queries list (TProfilingData::ListModules and the
//   others);
// - the call stacks: for one thread, for the "my code" scope or with totals. Results without call
//   stacks give two-level stacks from their records (the nearest caller, then the sampled place),
//   so that totals and the scope answer with what they hold; they know no threads.
//
// Counting from stacks:
// - self: the samples whose innermost frame is the entity's;
// - total: the samples with the entity anywhere on their stack, each once however often the
//   entity recurs there;
// - "my code" scope (user_code.h): only frames of the user's code are entities. A sample is charged
//   to its innermost frame in the user's code, and the frames inside that one are folded into it
//   and listed as its "of which", by the procedure it called out of the user's code. A sample
//   without any frame of the user's code counts in one row named kNotMyCodeName, its "of which"
//   by the outermost frame of its stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/profiling_data.h"
#include "engine/results_filter.h"
#include "engine/user_code.h"

namespace quarvel {

enum class TCodeScope { All, Mine };

struct TResultsQuery {
  TResultsDepth Depth = TResultsDepth::Procedures;
  std::string Filter;              // a filter text; empty passes everything
  std::optional<uint32_t> Thread;  // a thread number of the results' call stacks
  TCodeScope Scope = TCodeScope::All;
  bool Totals = false;  // count total samples as well as self (from the stacks)
  // The filter by its parts rather than a text, when set (Filter is then not read): the entities
  // within a module, a unit or a unit's procedure, as a tree lists what is below one of its nodes.
  std::optional<TResultsFilter> Within;
};

struct TOfWhich {
  std::string Procedure;  // as FrameProcedure names it
  int64_t Samples = 0;
};

struct TResultsRow {
  // The entity's names down to the depth: the module at every depth (but units and procedures
  // from the records, which fold by unit name), the unit from the units depth, the procedure and
  // its first known line from the procedures depth, the line at the lines depth; finer parts
  // empty, Line 0. Source is the unit's source file where known.
  TAddrLocationInfo Location;
  int64_t Self = 0;
  int64_t Total = 0;              // Self when totals are not counted
  std::vector<TOfWhich> OfWhich;  // the "my code" scope's folded frames, largest first
};

struct TResultsAnswer {
  // By total (with totals, then by self) or self, largest first, then by name.
  std::vector<TResultsRow> Rows;
  // Every sample the query counts before the filter (one thread's when given): the whole that
  // shares are taken of.
  int64_t Samples = 0;
  bool FromStacks = false;
  bool TwoLevels = false;  // stacks made from the records of results without call stacks
};

TResultsAnswer QueryResults(const TProfilingData& results, const TResultsQuery& query, const TUserCode& userCode = {});

// The callers of a unit, or of a procedure of a unit, through the call stacks (two-level stacks for
// results without them): for each sample with the subject on its stack, the frame that called into
// the subject's innermost run of frames (a recursion counts where it was entered). In the "my code"
// scope the caller is the innermost frame of the user's code outside the subject. Rows are
// procedures (the query's depth and filter are not used), largest first.
struct TCallersAnswer {
  std::vector<TResultsRow> Rows;
  int64_t Subject = 0;  // the samples with the subject on their stack
  int64_t Unknown = 0;  // of those, the samples without a caller
  int64_t Samples = 0;  // every sample the query counts (one thread's when given)
};
TCallersAnswer QueryCallers(const TProfilingData& results, const TResultsQuery& query, const std::string& unit,
                            const std::string& proc, const TUserCode& userCode = {});

// The stacks a query keeps, for the exports: one thread's (then the only thread, numbered 0), and in
// the "my code" scope each stack reduced to its frames in the user's code, a stack without any
// becoming the one frame kNotMyCodeAddress, located as module kNotMyCodeName.
inline constexpr uint64_t kNotMyCodeAddress = 0xFFFFFFFFFFFFFFFFull;
TCallStacks ScopedStacks(const TCallStacks& stacks, std::optional<uint32_t> thread, TCodeScope scope,
                         const TUserCode& userCode = {});
// The same of the results' own stacks, or of their two-level stacks (TwoLevelStacks) when they
// have none.
TCallStacks ScopedStacksOf(const TProfilingData& results, std::optional<uint32_t> thread, TCodeScope scope,
                           const TUserCode& userCode = {});

// The name a row shows at its depth: the module, the unit ("module!???" for code outside every
// unit when from stacks), "Unit.Procedure" (FrameProcedure), or "Unit.Procedure:Line".
std::string RowName(const TResultsRow& row, TResultsDepth depth);

// The call stacks of results without them: one per record and caller, the caller's call site
// (where found) and the sampled place, all in one thread. Leaf addresses are numbers beyond any
// 64-bit program's code.
TCallStacks TwoLevelStacks(const TProfilingData& results);

}  // namespace quarvel
