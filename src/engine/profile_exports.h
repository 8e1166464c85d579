// Exports of results to the profile viewers people already use: callgrind (KCachegrind,
// QCachegrind, callgrind_annotate), pprof's gzip-compressed protocol buffer (go tool pprof),
// speedscope's JSON file and the folded stacks that flame-graph tools read.
//
// Results files of version 0 keep, for each sample, the place sampled and the nearest caller the
// stack search found, not the whole stack. Every export of such results is therefore two levels
// deep: a stack is (caller, callee) where a caller is known, else the callee alone. What counts as an unknown caller:
// the caller value 0, a call-site address without an entry in the caller map, a caller located nowhere (module, unit
// and procedure all "???"), and the samples of a record that its caller statistics do not account for.
//
// A function is a procedure of a unit of a module. It is named "Unit.Procedure", the procedure in
// its readable form (ReadableProcedureName) unless the raw names are asked for; a place without
// unit information is named after its procedure when that is known, else after its module, and
// "???" when even that is unknown. A function's file and first line are those of the smallest
// line known for it (sampled or calling). Lines in other files than the function's own (include
// files) keep their file in callgrind only.
//
// What each format gets:
//   - callgrind: event "Samples"; each function's self cost per source line, and at each call site
//     a call to the callee whose inclusive cost is the samples taken under that call site.
//     Results with call stacks give every call of their whole stacks, each counted once per
//     stack however often it recurs there. Calls are not counted by sampling, so a call's count
//     is its samples.
//   - pprof: sample type samples/count, one mapping per module, a location per (function, line),
//     stacks leaf first; results with call stacks give their whole stacks, each sample labelled
//     "thread" with its thread's name. When the sampling frequency is known, the period type is cpu/nanoseconds
//     with the period of one sample; otherwise samples/count with period 1.
//   - speedscope: one "sampled" profile; a frame per function (with its file and first line), one
//     weighted stack per (caller, callee), root first; weights count samples ("none"), or
//     microseconds when the frequency is known. Results with call stacks give one profile per
//     thread instead, named after the thread, with their whole stacks.
//   - collapsed: "caller;callee count" lines (or "callee count"), sorted; a ';' in a name
//     becomes ':' since it separates frames. Results with call stacks give their whole stacks
//     instead, one line per sequence of functions from the outermost frame to the sampled one.
// Names and file names are written as UTF-8: byte sequences that are not UTF-8 (damaged or hostile
// debug information) become U+FFFD, and control characters blanks, so every export is valid
// UTF-8 text (JSON included) whatever the results hold. Counts that are not positive are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/profiling_data.h"

namespace quarvel {

enum class TExportFormat { Callgrind, Pprof, Speedscope, Collapsed };

// The format of a name as the command line gives it ("callgrind", "pprof", "speedscope",
// "collapsed"), or nothing.
std::optional<TExportFormat> ExportFormatNamed(std::string_view name);

struct TExportOptions {
  TExportFormat Format = TExportFormat::Callgrind;
  bool RawNames = false;  // the procedure names as the results store them
  // Samples per second of the run; 0: the results' own sampling rate (results files of version 1
  // record it), or none known.
  int32_t Frequency = 0;
  std::string Title;  // the profile's name in the viewers, e.g. the results file's name
  // The call stacks written in place of the results' own (one thread's of them, or their "my code"
  // scope); null: the results' own.
  const TCallStacks* Stacks = nullptr;
};

struct TExportSummary {
  int64_t Samples = 0;
  int64_t Functions = 0;
  // Distinct (caller, callee) pairs of places, unknown callers included; for the exports of
  // results with call stacks, the results' stacks (and Samples theirs).
  int64_t Stacks = 0;
};

// The export as the bytes of its file.
std::string ExportProfile(const TProfilingData& results, const TExportOptions& options,
                          TExportSummary* summary = nullptr);

// The export written to a file: through a temporary file beside it, which then replaces the file,
// so that a failed export leaves an existing file as it was. Raises the file errors of TFileStream
// and EFilerException "Unable to save to file \"<fileName>\"" when the replacement fails.
TExportSummary ExportProfileToFile(const TProfilingData& results, const TExportOptions& options,
                                   const std::string& fileName);

}  // namespace quarvel
