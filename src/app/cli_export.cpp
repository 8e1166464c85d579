// The export of results to the profile viewers people already use (callgrind, pprof, speedscope,
// folded stacks); the formats are described in engine/profile_exports.h.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_platform.h"
#include "app/results_scope.h"
#include "base/files.h"
#include "base/strings.h"
#include "engine/profile_exports.h"
#include "engine/profiler.h"

namespace quarvel {

namespace {

// This text is printed after the usage line by "export --help".
constexpr const char* kExportDetails =
    "Results without call stacks hold only the nearest caller of each sample: for them every format\n"
    "is two levels deep, caller and callee.\n"
    "  callgrind   KCachegrind, QCachegrind, callgrind_annotate: self samples per line, calls per call site\n"
    "  pprof       go tool pprof (gzip-compressed profile.proto)\n"
    "  speedscope  speedscope's JSON file format (a sampled profile)\n"
    "  collapsed   folded stacks \"caller;callee count\" for flame-graph tools\n"
    "--raw-names writes the procedure names as the results store them rather than their readable form.\n"
    "--frequency gives the run's samples per second (results files of version 1 record it, older ones\n"
    "do not): pprof then counts CPU time, speedscope microseconds. For results with call stacks,\n"
    "collapsed and pprof write whole stacks (pprof labels each sample with its thread) and speedscope\n"
    "a profile per thread with whole stacks, and callgrind every call of the stacks with its inclusive cost.\n"
    "--thread ID|NAME exports one thread's stacks; --scope mine reduces each stack to its frames in the\n"
    "user's code (--mine, --not-mine, --paths and --project as for report).\n";

// "-o FILE" or "--output FILE", taken out of the arguments.
std::optional<std::string> TakeOutput(TCliArgs& args) {
  // --output is read first, then the first "-o VALUE" pair overrides it. "-o" has to be taken out
  // here: Positional rejects only arguments starting with "--", so a leftover "-o" would count as
  // a positional argument.
  std::optional<std::string> output = args.Option("output");
  std::vector<std::string> rest = args.Remaining();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != "-o") continue;
    if (i + 1 >= rest.size()) throw EUsageError("option -o needs a value");
    output = rest[i + 1];
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  // The remaining arguments are rebuilt because TCliArgs cannot remove an argument by position.
  args = TCliArgs(std::move(rest));
  return output;
}

// Every option is taken out before Positional. Then the checks run in order: one file, a format, a
// non-empty output, a known format, and a frequency within range.
int Export(TCliArgs& args) {
  const std::optional<std::string> format = args.Option("format");
  const std::optional<std::string> output = TakeOutput(args);
  const std::optional<std::string> frequency = args.Option("frequency");
  const bool rawNames = args.Flag("raw-names");
  const TScopeOptions scope = TakeScopeOptions(args);
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("one results file expected");
  if (!format) throw EUsageError("--format expected");
  if (!output || output->empty()) throw EUsageError("-o FILE expected");
  TExportOptions options;
  const std::optional<TExportFormat> named = ExportFormatNamed(*format);
  if (!named) throw EUsageError("--format takes callgrind, pprof, speedscope or collapsed, not \"" + *format + "\"");
  options.Format = *named;
  options.RawNames = rawNames;
  if (frequency) {
    // ParseCount accepts at most nine digits, so the value fits in an int before this range check.
    options.Frequency = ParseCount(*frequency, "--frequency");
    if (options.Frequency < kMinFrequency || options.Frequency > kMaxFrequency)
      throw EUsageError(Format("--frequency takes %d to %d", kMinFrequency, kMaxFrequency));
  }
  options.Title = ExtractFileName(positional[0]);

  auto results = LoadResults(positional[0]);
  TCallStacks scoped;
  // Stacks are replaced only for a chosen thread or the "mine" scope; otherwise the results' own
  // stacks are exported. scoped is declared at function level because options keeps its address
  // until the export is done.
  if (scope.Thread || scope.Scope == TCodeScope::Mine) {
    // The stacks the scope keeps (two-level ones for results without call stacks) are written in
    // place of the results' own.
    const std::optional<uint32_t> thread =
        scope.Thread ? std::optional<uint32_t>(FindThread(*results, *scope.Thread)) : std::nullopt;
    scoped = ScopedStacksOf(*results, thread, scope.Scope, UserCodeOf(scope, *results, UserRegistry()));
    options.Stacks = &scoped;
  }
  // A summary of the counts written is printed to standard output after the file is written.
  const TExportSummary summary = ExportProfileToFile(*results, options, *output);
  Out(Format("%s: %lld samples, %lld functions, %lld stacks\n", output->c_str(),
             static_cast<long long>(summary.Samples), static_cast<long long>(summary.Functions),
             static_cast<long long>(summary.Stacks)));
  return 0;
}

}  // namespace

std::vector<TCliCommand> ExportCommands() {
  return {
      {"export",
       "FILE.krs --format callgrind|pprof|speedscope|collapsed -o OUT [--raw-names] [--frequency HZ] "
       "[--thread ID|NAME] [--scope all|mine]",
       "exports a results file for KCachegrind/QCachegrind (callgrind), go tool pprof, speedscope or flame "
       "graphs (collapsed); whole call stacks where the results have them",
       Export, kExportDetails},
  };
}

}  // namespace quarvel
