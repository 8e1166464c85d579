// quarvel-cli annotate: the source lines of one procedure with the samples taken on each, as
// `perf annotate` shows a function.
//
// The procedure is named "UNIT.PROCEDURE" as the results name it; units and procedures may hold
// dots themselves ("Vcl.Forms.TForm.Show"), so the name is split at the first dot that names a
// procedure with samples in the results.
//
// The output:
//   UNIT.PROCEDURE  FILE                          the file found, or the unit's file name
//   N of TOTAL samples (SHARE %)                  the procedure's samples and their share of all
//   Source file not found.                        only when no file was found
//    Samples     Share    Line  Source            the column titles ("Source" only with a file)
//   then one row per line: the samples and their share of the procedure's samples (blank for a
//   line without samples), the line number and the source text. With the file, the rows run from
//   the procedure's heading (looked for above its first sampled line, up to the heading of another
//   procedure, the last sampled line of another procedure of the unit, or kMaxHeadingDistance
//   lines) or else its first sampled line, to its last sampled line; sampled lines past the end of
//   the file follow without text. Without the file, only the sampled lines are listed. Samples
//   without a line number come first, as line "?".
//
// The file is the unit's source file as the debug information records it, looked up through the
// search paths as the results page looks up a unit: the folders of --paths first (';'-separated,
// macros expanded), then the list the window builds for the project of --project (the
// application's folder tree when the project includes it, the chosen Delphi installation's paths,
// the custom paths), with the installation of --delphi instead of the project's. Source files in a
// language other than Delphi's (a name whose extension is neither .pas nor .dpr) are also looked
// for under their own name. The text is UTF-8 after a byte-order mark, otherwise the ANSI code
// page, as the source view reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

class TCliArgs;
class TRegistryReader;

inline constexpr int kMaxHeadingDistance = 200;

// The item of kDelphiInstallations for a version as people name it: "12", "10.4", "XE2", "2010",
// "7", with or without "Delphi " before it, letter case ignored. Nothing for another text.
std::optional<int> DelphiVersionIndex(std::string_view version);

// The folders source files are looked for in, as annotate looks: those of paths (';'-separated,
// macros expanded), then the search paths of the project file (or none), with the installation of
// delphi (a kDelphiInstallations item) instead of the project's.
std::vector<std::string> SearchFolders(const std::optional<std::string>& project,
                                       const std::optional<std::string>& paths, std::optional<int> delphi,
                                       const TRegistryReader& registry);

// The annotate command reading the Delphi installations from registry (the program passes the
// user's registry).
int Annotate(TCliArgs& args, const TRegistryReader& registry);

}  // namespace quarvel
