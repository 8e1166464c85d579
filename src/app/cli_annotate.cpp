// The annotate command: a procedure's source lines with their samples (see annotate.h).
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/annotate.h"
#include "app/cli.h"
#include "app/cli_platform.h"
#include "app/profile_options.h"
#include "base/files.h"
#include "base/strings.h"
#include "engine/profiler.h"
#include "ui/model/source_paths.h"

namespace quarvel {

namespace {

constexpr char kSourceNotFound[] = "Source file not found.";

// The share of a part, as the results views compute it: single precision, shown with two decimals.
float Share(int32_t part, int32_t whole) {
  // A whole of zero gives 0 instead of dividing by zero; otherwise, for example, part 3 of whole 8
  // gives 37.5, which the rows print as "37.50 %".
  return whole == 0 ? 0.0f : static_cast<float>(part) * 100.0f / static_cast<float>(whole);
}

struct TProcedureSamples {
  std::string Unit;
  std::string Proc;
  std::map<int32_t, int32_t> Lines;  // line number (0: none known) -> samples
  int32_t Samples = 0;
};

// The procedure a "UNIT.PROCEDURE" name stands for: the first split at a dot that names sampled
// lines. Raises the command's error when none does.
TProcedureSamples FindProcedure(const TProfilingData& results, const std::string& name) {
  // This holds the first unit prefix that has any procedures in the results, so the final error
  // can name that unit and the missing procedure separately instead of the whole name.
  std::optional<std::string> knownUnit;
  TInfoList list;
  // Each dot is tried from left to right. "A.B.C", for example, is first tried as unit "A" with
  // procedure "B.C", then as unit "A.B" with procedure "C", so a unit name that contains dots can
  // still be found.
  for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
    // An empty filter would pass every unit or procedure.
    if (dot == 0 || dot + 1 == name.size()) continue;
    TProcedureSamples procedure{name.substr(0, dot), name.substr(dot + 1), {}, 0};
    // An empty list after this call means this split names no sampled lines, so the next dot is
    // tried.
    results.ListLines(list, procedure.Unit, procedure.Proc);
    if (list.empty()) {
      if (!knownUnit) {
        // The unit lookup is done only until some prefix turns out to be a unit with procedures;
        // the first such prefix is kept.
        results.ListProcedures(list, procedure.Unit);
        if (!list.empty()) knownUnit = procedure.Unit;
      }
      continue;
    }
    for (const TInfoEntry& entry : list) {
      // The cast relies on a line listing holding line information in every entry.
      const auto& line = static_cast<const TPrfLineInfo&>(*entry.Info);
      procedure.Lines[std::max(line.Line, 0)] += line.Samples;
      procedure.Samples += line.Samples;
    }
    return procedure;
  }
  // A name with no dot at all is a wrong use (usage message, exit 2). A dotted name that matches
  // nothing is an ECommandError instead.
  if (name.find('.') == std::string::npos) throw EUsageError("UNIT.PROCEDURE expected, not \"" + name + "\"");
  // Skipping the unit's length plus one drops the unit and its dot. For "Main.Foo" with unit
  // "Main" known, this reports procedure "Foo" of unit "Main".
  if (knownUnit)
    throw ECommandError("No procedure \"" + name.substr(knownUnit->size() + 1) + "\" of unit \"" + *knownUnit +
                        "\" in the results");
  throw ECommandError("No procedure \"" + name + "\" in the results");
}

// The source file name the debug information records for a unit, or empty.
std::string RecordedSourceName(const TProfilingData& results, const std::string& unit) {
  // The first location in the unit with a real source name wins. Locations that are empty or hold
  // the unknown placeholder are passed over.
  for (int32_t i = 0; i < results.InfoCount(); ++i) {
    const TAddrLocationInfo& location = results.Infos(i).Location;
    if (location.Unit == unit && !location.Source.empty() && location.Source != kUnknownName) return location.Source;
  }
  return {};
}

// The file of a source name (or of the unit, when the debug information names none), or empty.
std::string FindSource(const std::string& sourceName, const std::string& unit,
                       const std::vector<std::string>& folders) {
  // When the debug information names no source, the unit name itself is handed to the locator.
  TSourceLocator locator(folders, RealFileSystem());
  return locator.FindSource(sourceName.empty() ? unit : sourceName);
}

std::vector<std::string> SourceLines(const std::string& fileName) {
  // A UTF-8 byte order mark is stripped and the rest is taken as UTF-8. Any other content is
  // converted from the ANSI code page.
  const std::string bytes = ReadFileBytes(fileName);
  const std::string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : AnsiToUtf8(bytes);
  std::vector<std::string> lines;
  size_t start = 0;
  // The text is split on '\n' and a trailing '\r' is dropped, so LF and CRLF files both work.
  // "a\r\nb\n" gives {"a", "b"}: a final newline adds no empty line, and an empty file gives no
  // lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Only ASCII letters, digits and underscore count. Bytes of multi-byte UTF-8 characters do not.
bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a source line is a procedure heading, and whether it is the heading of name (whose last
// dotted part must stand in it as a whole word).
struct THeading {
  bool IsHeading = false;
  bool IsOwn = false;
};
// The line is lowercased, leading blanks and a leading "class " are dropped, and the line must
// then start with one of the keywords. Next, the last dotted part of name is searched as a whole
// word. For name "TForm1.Button1Click", "procedure TForm1.Button1Click(Sender: TObject);" is its
// own heading, while "procedure TForm1.Button1ClickEx;" is a heading but not its own.
THeading Heading(std::string_view line, std::string_view name) {
  std::string text = AsciiLower(line);
  text.erase(0, text.find_first_not_of(" \t"));
  if (text.rfind("class ", 0) == 0) text.erase(0, 6);
  bool heading = false;
  for (const char* keyword : {"procedure ", "function ", "constructor ", "destructor ", "operator "})
    heading = heading || text.rfind(keyword, 0) == 0;
  if (!heading) return {};
  const size_t dot = name.rfind('.');
  const std::string own = AsciiLower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  // Every occurrence is checked, so a partial match earlier in the line does not hide a whole-word
  // match later on.
  for (size_t at = text.find(own); at != std::string::npos; at = text.find(own, at + 1)) {
    const size_t after = at + own.size();
    if ((at == 0 || !IsIdentifierChar(text[at - 1])) && (after == text.size() || !IsIdentifierChar(text[after])))
      return {true, true};
  }
  return {true, false};
}

// The first line of the rows: the procedure's heading above its first sampled line, or that line.
int32_t FirstRow(const TProcedureSamples& procedure, int32_t firstSampled, int32_t lowest,
                 const std::vector<std::string>& lines) {
  const int32_t limit = std::max({lowest, firstSampled - kMaxHeadingDistance, int32_t{1}});
  // The search starts just above the first sampled line, clamped to the file's length for samples
  // recorded past the end. Lines are 1-based, so a line's text is at index line - 1.
  for (int32_t line = std::min(firstSampled - 1, static_cast<int32_t>(lines.size())); line >= limit; --line) {
    const THeading heading = Heading(lines[static_cast<size_t>(line) - 1], procedure.Proc);
    // The first heading met going up decides. If it is this procedure's heading, the rows start
    // there. If it is another procedure's heading, this procedure's own heading is not directly
    // above, so the rows start at the sampled line.
    if (heading.IsHeading) return heading.IsOwn ? line : firstSampled;
  }
  return firstSampled;
}

// The line after the last sampled line of the unit's other procedures above firstSampled.
int32_t LowestHeadingLine(const TProfilingData& results, const TProcedureSamples& procedure, int32_t firstSampled) {
  TInfoList list;
  // An empty procedure filter passes every procedure, so this lists all sampled lines of the unit.
  results.ListLines(list, procedure.Unit, "");
  int32_t lowest = 1;
  for (const TInfoEntry& entry : list) {
    const auto& line = static_cast<const TPrfLineInfo&>(*entry.Info);
    if (line.ProcName != procedure.Proc && line.Line < firstSampled) lowest = std::max(lowest, line.Line + 1);
  }
  return lowest;
}

// A row has an 8-wide sample count, an 8-wide share such as "12.50 %", and a 6-wide line column.
// Without samples, 18 spaces (8 + 2 + 8) keep the line and source columns aligned.
std::string Row(const int32_t* samples, int32_t total, const std::string& line, std::string_view text) {
  std::string row =
      samples ? Format("%8d  %8s", *samples, Format("%.2f %%", Share(*samples, total)).c_str()) : std::string(18, ' ');
  row += Format("  %6s", line.c_str());
  if (!text.empty()) row += "  " + std::string(text);
  return row + "\n";
}

// The header names the procedure and the file found (or the recorded name when none is found),
// with its share of the run's samples. After that come the unknown-line row "?", the source rows,
// and finally any sampled lines that had no source row.
std::string AnnotateText(const TProfilingData& results, const TProcedureSamples& procedure,
                         const std::string& sourceName, const std::string& file) {
  const int32_t total = procedure.Samples;
  std::string text = Format("%s.%s  %s\n%d of %d samples (%.2f %%)\n", procedure.Unit.c_str(), procedure.Proc.c_str(),
                            file.empty() ? sourceName.c_str() : file.c_str(), total, results.TotalProfilingSamples,
                            Share(total, results.TotalProfilingSamples));
  if (file.empty()) text += std::string(kSourceNotFound) + "\n";
  text += Format("%8s  %8s  %6s%s\n", "Samples", "Share", "Line", file.empty() ? "" : "  Source");

  auto sampled = procedure.Lines.begin();
  if (sampled != procedure.Lines.end() && sampled->first == 0) {
    text += Row(&sampled->second, total, "?", {});
    ++sampled;
  }
  const std::vector<std::string> lines = file.empty() ? std::vector<std::string>() : SourceLines(file);
  if (!lines.empty() && sampled != procedure.Lines.end()) {
    const int32_t firstSampled = sampled->first;
    // The last sampled line within the file: lines past its end (a source changed since the run)
    // do not stretch the rows over the rest of the file.
    int32_t lastRow = firstSampled;
    for (const auto& [line, samples] : procedure.Lines)
      if (line <= static_cast<int32_t>(lines.size())) lastRow = std::max(lastRow, line);
    for (int32_t line = FirstRow(procedure, firstSampled, LowestHeadingLine(results, procedure, firstSampled), lines);
         line <= lastRow; ++line) {
      // Both the rows and the map ascend, so the iterator moves in step with the rows. Unsampled
      // lines in between get blank sample columns.
      const bool hit = sampled != procedure.Lines.end() && sampled->first == line;
      text += Row(hit ? &sampled->second : nullptr, total, std::to_string(line), lines[static_cast<size_t>(line) - 1]);
      if (hit) ++sampled;
    }
  }
  // Whatever is left goes here: lines past the file's end, or every sampled line when there is no
  // source text. These rows are listed without text.
  for (; sampled != procedure.Lines.end(); ++sampled)
    text += Row(&sampled->second, total, std::to_string(sampled->first), {});
  return text;
}

}  // namespace

// The folders are built from these settings. Without a project, the application's folder is not
// included and only the custom paths index is used. A project supplies its own choices, and
// --delphi overrides the project's index. The --paths folders come first, then the rebuilt search
// paths.
std::vector<std::string> SearchFolders(const std::optional<std::string>& project,
                                       const std::optional<std::string>& paths, std::optional<int> delphi,
                                       const TRegistryReader& registry) {
  TSearchPathSettings settings;
  settings.IncludeAppPath = false;
  // Indices below kCustomPathsOnlyIndex select an entry of kDelphiInstallations, as
  // DelphiVersionIndex searches them.
  settings.UsePathsIndex = kCustomPathsOnlyIndex;
  if (project) {
    const TProjectValues values = LoadProjectArgument(*project);
    settings.ApplicationFileName = values.FEProcess;
    settings.IncludeAppPath = values.CBIncludeAppPath;
    settings.UsePathsIndex = values.CBUsePaths;
    settings.CustomPaths = values.EDCustomPaths;
  }
  if (delphi) settings.UsePathsIndex = *delphi;
  const TSearchPaths searchPaths =
      RebuildSearchPaths(settings, false, registry, ProcessEnvironment(), RealFileSystem());
  std::vector<std::string> folders;
  if (paths) {
    for (const std::string& piece : SplitPathList(*paths))
      for (std::string& folder : ExpandPathPiece(piece, searchPaths.Macros)) folders.push_back(std::move(folder));
  }
  folders.insert(folders.end(), searchPaths.Folders.begin(), searchPaths.Folders.end());
  return folders;
}

// A leading "Delphi " is dropped, ignoring case, but only when more text follows it. The rest is
// then compared with each installation's item text, also ignoring case. "delphi 12", for example,
// becomes "Use Delphi 12 search/browse paths". No match gives nullopt.
std::optional<int> DelphiVersionIndex(std::string_view version) {
  std::string name(version);
  if (name.size() > 7 && SameTextAscii(std::string_view(name).substr(0, 7), "Delphi ")) name.erase(0, 7);
  const std::string itemText = "Use Delphi " + name + " search/browse paths";
  for (int i = 0; i < kCustomPathsOnlyIndex; ++i)
    if (SameTextAscii(kDelphiInstallations[static_cast<size_t>(i)].ItemText, itemText)) return i;
  return std::nullopt;
}

// The options are taken out before Positional, which would otherwise reject them as unknown.
// --delphi is checked before the results file is read, so a wrong version fails as a wrong use
// without loading anything.
int Annotate(TCliArgs& args, const TRegistryReader& registry) {
  const std::optional<std::string> project = args.Option("project");
  const std::optional<std::string> paths = args.Option("paths");
  const std::optional<std::string> delphi = args.Option("delphi");
  const auto positional = args.Positional();
  if (positional.size() != 2) throw EUsageError("a results file and UNIT.PROCEDURE expected");
  std::optional<int> installation;
  if (delphi) {
    installation = DelphiVersionIndex(*delphi);
    if (!installation)
      throw EUsageError("--delphi takes a Delphi version from 5 to 13 (as 12, 10.4, XE2, 2010), not \"" + *delphi +
                        "\"");
  }

  const std::unique_ptr<TProfiler> results = LoadResults(positional[0]);
  const TProcedureSamples procedure = FindProcedure(*results, positional[1]);
  // An empty recorded name makes the unit name serve both for finding the source and in the
  // header.
  const std::string recorded = RecordedSourceName(*results, procedure.Unit);
  const std::string file = FindSource(recorded, procedure.Unit, SearchFolders(project, paths, installation, registry));
  Out(AnnotateText(*results, procedure, recorded.empty() ? procedure.Unit : recorded, file));
  return 0;
}

// The lambda supplies the user's registry, because Run receives only the arguments.
std::vector<TCliCommand> SourceCommands() {
  return {
      {"annotate", "FILE.krs UNIT.PROCEDURE [--project FILE.kpj] [--paths DIRS] [--delphi VERSION]",
       "the procedure's source lines with the samples of each and their share of the procedure's samples",
       [](TCliArgs& args) { return Annotate(args, UserRegistry()); },
       "The lines run from the procedure's heading (or its first sampled line when the heading is not\n"
       "found above it) to its last sampled line.\n"
       "The source file is looked for in the folders of --paths (separated by ';'), then in the search\n"
       "paths of the project: the application's folder tree when the project includes it, the Delphi\n"
       "installation it chose (or the one --delphi names, as 12, 10.4, XE2 or 2010), its custom paths.\n"
       "When it is not found, the sampled lines are listed after \"Source file not found.\"\n"},
  };
}

}  // namespace quarvel
