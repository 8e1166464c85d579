// The options that narrow what the results commands count, shared by report, tree, callers, diff
// and export:
//   --thread ID|NAME      one thread's samples (results with call stacks)
//   --scope all|mine      all code (the default), or the user's code (user_code.h)
//   --mine PATTERN        units that are the user's; --not-mine PATTERN units that are not. Each
//                         may be repeated and may hold several patterns separated by ',' or ';'.
//   --paths DIRS, --project FILE
//                         where the user's source files are looked for, with the folder of the
//                         run's executable (and the project folder above a Win32\Debug-style
//                         output folder); a unit whose source is found there is the user's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/results_query.h"

namespace quarvel {

class TCliArgs;
class TProfilingData;
class TRegistryReader;

struct TScopeOptions {
  std::optional<std::string> Thread;
  TCodeScope Scope = TCodeScope::All;
  std::vector<std::string> Mine;
  std::vector<std::string> NotMine;
  std::optional<std::string> Paths;
  std::optional<std::string> Project;
};

// Takes the options above out of args (EUsageError for a wrong value).
TScopeOptions TakeScopeOptions(TCliArgs& args);

// The thread number of the results that a thread's id or name gives; ECommandError when the results
// hold no threads or not that one.
uint32_t FindThread(const TProfilingData& results, const std::string& wanted);

// What is the user's code in results under the options: their patterns, then the units whose source
// files are found in the folders of --paths, the project's search paths and the folder of the run's
// executable (results files of version 1 record it).
TUserCode UserCodeOf(const TScopeOptions& options, const TProfilingData& results, const TRegistryReader& registry);

// The query's thread and scope from the options, for results.
void ApplyScope(const TScopeOptions& options, const TProfilingData& results, TResultsQuery& query);
// The thread alone (views that take the scope their own way).
void ApplyScope(const TScopeOptions& options, const TProfilingData& results, std::optional<uint32_t>& thread);

}  // namespace quarvel
