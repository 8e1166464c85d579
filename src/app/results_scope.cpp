/*
 * Turns the command-line options that narrow the results commands into what the queries use.
 * TakeScopeOptions consumes the options from the argument list, and the other functions read only
 * the resulting TScopeOptions. FindThread turns a thread id or name into the thread's index in the
 * results. UserCodeOf builds the user's code from the patterns and, only under --scope mine, from
 * the units whose sources are found on disk. ApplyScope copies the scope and the resolved thread
 * into a query, or the thread alone into a view's optional thread.
 */
#include "app/results_scope.h"

#include <set>
#include <string_view>

#include "app/annotate.h"
#include "app/cli.h"
#include "base/files.h"
#include "base/strings.h"
#include "engine/profiling_data.h"
#include "ui/model/source_paths.h"

namespace quarvel {

namespace {

// Every value of a repeatable option, each split at ',' and ';'.
std::vector<std::string> Patterns(TCliArgs& args, const std::string& name) {
  std::vector<std::string> out;
  // Each call of Option takes one occurrence, so the loop gathers every repetition of the option.
  while (const std::optional<std::string> value = args.Option(name)) {
    size_t from = 0;
    // The bound runs one past the end, so the last piece is emitted without a trailing separator:
    // "Unit1, MyLib*;" gives "Unit1" and "MyLib*", and the empty piece after ';' is dropped.
    for (size_t i = 0; i <= value->size(); ++i) {
      if (i < value->size() && (*value)[i] != ',' && (*value)[i] != ';') continue;
      std::string_view piece = std::string_view(*value).substr(from, i - from);
      while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
      while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
      if (!piece.empty()) out.emplace_back(piece);
      from = i + 1;
    }
    if (out.empty()) throw EUsageError("--" + name + " takes unit names or patterns such as Unit1 or MyLib*");
  }
  return out;
}

}  // namespace

TScopeOptions TakeScopeOptions(TCliArgs& args) {
  TScopeOptions options;
  // Unlike --scope, the thread is kept as text, because it can only be resolved once the results
  // are loaded.
  options.Thread = args.Option("thread");
  if (const std::optional<std::string> scope = args.Option("scope")) {
    if (*scope == "mine")
      options.Scope = TCodeScope::Mine;
    else if (*scope != "all")
      throw EUsageError("--scope takes all or mine, not \"" + *scope + "\"");
  }
  options.Mine = Patterns(args, "mine");
  options.NotMine = Patterns(args, "not-mine");
  options.Paths = args.Option("paths");
  options.Project = args.Option("project");
  return options;
}

uint32_t FindThread(const TProfilingData& results, const std::string& wanted) {
  const std::vector<TThreadInfo>& threads = results.CallStacks.Threads;
  if (threads.empty()) throw ECommandError("The results hold no threads: they were written without call stacks");
  // A name made of digits is also tried as an id, so "12" matches a thread with Id 12 or one named
  // "12", whichever comes first.
  const std::optional<uint32_t> id = ParseUnsigned(wanted, 10);
  for (size_t i = 0; i < threads.size(); ++i)
    if ((id && threads[i].Id == *id) || threads[i].Name == wanted) return static_cast<uint32_t>(i);
  throw ECommandError("No thread \"" + wanted + "\" in the results");
}

TUserCode UserCodeOf(const TScopeOptions& options, const TProfilingData& results, const TRegistryReader& registry) {
  TUserCode userCode;
  // The patterns apply in both scopes; only the search for source files below is limited to mine.
  for (const std::string& pattern : options.Mine) userCode.AddMine(pattern);
  for (const std::string& pattern : options.NotMine) userCode.AddNotMine(pattern);
  if (options.Scope != TCodeScope::Mine) return userCode;

  std::vector<std::string> folders = SearchFolders(options.Project, options.Paths, std::nullopt, registry);
  if (!results.RunFacts.Target.empty()) {
    const std::string exeFolder = ExtractFileDir(results.RunFacts.Target);
    folders.push_back(exeFolder);
    // Delphi XE2 and later build into <project>\<platform>\<configuration> by default (Win32\Debug):
    // the sources are two folders up.
    const std::string platformFolder = ExtractFileDir(exeFolder);
    const std::string configuration = ExtractFileName(exeFolder), platform = ExtractFileName(platformFolder);
    if ((SameTextAscii(platform, "Win32") || SameTextAscii(platform, "Win64")) &&
        (SameTextAscii(configuration, "Debug") || SameTextAscii(configuration, "Release")))
      folders.push_back(ExtractFileDir(platformFolder));
  }
  // Empty folders are removed before the locator is built; if none remain, the patterns alone
  // decide.
  std::erase_if(folders, [](const std::string& folder) { return folder.empty(); });
  if (folders.empty()) return userCode;
  TSourceLocator locator(folders, RealFileSystem());
  userCode.SetUnitsWithSource(
      UnitsWithSource(results, [&](const std::string& source) { return !locator.FindSource(source).empty(); }));
  return userCode;
}

void ApplyScope(const TScopeOptions& options, const TProfilingData& results, TResultsQuery& query) {
  query.Scope = options.Scope;
  // The thread part is shared with the overload below, so both resolve --thread the same way.
  ApplyScope(options, results, query.Thread);
}

void ApplyScope(const TScopeOptions& options, const TProfilingData& results, std::optional<uint32_t>& thread) {
  // Without --thread, the caller's thread is left as it was.
  if (options.Thread) thread = FindThread(results, *options.Thread);
}

}  // namespace quarvel
