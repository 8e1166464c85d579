// Results commands: a flat profile and the callers of an entry, as the results views show them,
// merging results files and the XML export.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "base/files.h"
#include "base/strings.h"
#include "engine/profiler.h"
#include "engine/results_file.h"

namespace quarvel {

namespace {

// The ratio text of the results views: single precision, two decimals, a blank, a percent sign.
float Ratio(int32_t part, int32_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(part) * 100.0f / static_cast<float>(whole);
}

struct TRow {
  std::string Name;
  std::string Unit;   // procedures, lines and callers
  int32_t Line = -1;  // -1: no line column
  int32_t Samples = 0;
  float Local = 0;
  float Global = 0;
};

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += Format("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void PrintRows(const std::vector<TRow>& rows, const std::string& format, bool withUnit, const char* nameTitle) {
  if (format == "csv") {
    std::string text = AsciiLower(nameTitle) + (withUnit ? ",unit,line" : "") + ",samples,local,global\n";
    for (const TRow& r : rows) {
      text += CsvField(r.Name);
      if (withUnit) text += "," + CsvField(r.Unit) + "," + (r.Line >= 0 ? std::to_string(r.Line) : std::string());
      text += Format(",%d,%.2f,%.2f\n", r.Samples, r.Local, r.Global);
    }
    Out(text);
  } else if (format == "json") {
    std::string text = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
      const TRow& r = rows[i];
      text += i ? ",\n " : "\n ";
      text += "{\"" + AsciiLower(nameTitle) + "\": " + JsonString(r.Name);
      if (withUnit)
        text += ", \"unit\": " + JsonString(r.Unit) + (r.Line >= 0 ? ", \"line\": " + std::to_string(r.Line) : "");
      text += Format(", \"samples\": %d, \"local\": %.2f, \"global\": %.2f}", r.Samples, r.Local, r.Global);
    }
    Out(text + (rows.empty() ? "]\n" : "\n]\n"));
  } else {
    size_t nameWidth = std::strlen(nameTitle), unitWidth = 4;
    for (const TRow& r : rows) {
      nameWidth = std::max(nameWidth, r.Name.size());
      unitWidth = std::max(unitWidth, r.Unit.size());
    }
    std::string text = Format("%-*s", static_cast<int>(nameWidth), nameTitle);
    if (withUnit) text += Format("  %-*s  %6s", static_cast<int>(unitWidth), "Unit", "Line");
    text += Format("  %10s  %9s  %9s\n", "Samples", "Local", "Global");
    for (const TRow& r : rows) {
      text += Format("%-*s", static_cast<int>(nameWidth), r.Name.c_str());
      if (withUnit)
        text += Format("  %-*s  %6s", static_cast<int>(unitWidth), r.Unit.c_str(),
                       r.Line >= 0 ? std::to_string(r.Line).c_str() : "");
      text += Format("  %10d  %9s  %9s\n", r.Samples, Format("%.2f %%", r.Local).c_str(),
                     Format("%.2f %%", r.Global).c_str());
    }
    Out(text);
  }
}

void CheckFormat(const std::string& format) {
  if (format != "text" && format != "csv" && format != "json")
    throw EUsageError("--format takes text, csv or json, not \"" + format + "\"");
}

void SortBySamples(std::vector<TRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.Samples > b.Samples; });
}

int Report(TCliArgs& args) {
  const std::string depth = args.Option("depth").value_or("procedures");
  const std::string filter = args.Option("filter").value_or("");
  const std::string format = args.Option("format").value_or("text");
  const std::optional<std::string> top = args.Option("top");
  CheckFormat(format);
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("one results file expected");
  const int limit = top ? ParseCount(*top, "--top") : -1;
  if (depth != "modules" && depth != "units" && depth != "procedures" && depth != "lines")
    throw EUsageError("--depth takes modules, units, procedures or lines, not \"" + depth + "\"");

  auto results = LoadResults(positional[0]);
  TInfoList list;
  bool withUnit = false;
  const char* title = "Procedure";
  if (depth == "modules") {
    results->ListModules(list);
    if (!filter.empty()) std::erase_if(list, [&](const TInfoEntry& e) { return e.Info->Name != filter; });
    title = "Module";
  } else if (depth == "units") {
    results->ListUnits(list, filter);
    title = "Unit";
  } else if (depth == "procedures") {
    results->ListProcedures(list, filter);
    withUnit = true;
  } else if (depth == "lines") {
    const size_t dot = filter.find('.');
    const std::string unit = dot == std::string::npos ? filter : filter.substr(0, dot);
    const std::string proc = dot == std::string::npos ? std::string() : filter.substr(dot + 1);
    results->ListLines(list, unit, proc);
    withUnit = true;
    title = "Line";
  } else {
    throw EUsageError("--depth takes modules, units, procedures or lines, not \"" + depth + "\"");
  }

  int32_t levelTotal = 0;
  for (const auto& e : list) levelTotal += e.Info->Samples;
  std::vector<TRow> rows;
  for (const auto& e : list) {
    TRow row;
    row.Name = e.Info->Name;
    row.Samples = e.Info->Samples;
    row.Local = Ratio(row.Samples, levelTotal);
    row.Global = Ratio(row.Samples, results->TotalProfilingSamples);
    if (auto* proc = dynamic_cast<const TPrfProcInfo*>(e.Info.get())) {
      row.Unit = proc->UnitName;
      row.Line = proc->Line;
    } else if (auto* line = dynamic_cast<const TPrfLineInfo*>(e.Info.get())) {
      row.Name = Format("%s (%s)", line->ProcName.c_str(), line->Name.c_str());
      row.Unit = line->UnitName;
      row.Line = line->Line;
    }
    rows.push_back(std::move(row));
  }
  SortBySamples(rows);
  if (limit >= 0 && rows.size() > static_cast<size_t>(limit)) rows.resize(static_cast<size_t>(limit));
  PrintRows(rows, format, withUnit, title);
  return 0;
}

int Callers(TCliArgs& args) {
  const std::optional<std::string> unit = args.Option("unit");
  const std::string proc = args.Option("proc").value_or("");
  const std::string format = args.Option("format").value_or("text");
  CheckFormat(format);
  const auto positional = args.Positional();
  if (positional.size() != 1 || !unit) throw EUsageError("a results file and --unit expected");

  auto results = LoadResults(positional[0]);
  // The subject's own count: the unit's, or the procedure's within its unit.
  TInfoList subjects;
  if (proc.empty())
    results->ListUnits(subjects, "");
  else
    results->ListProcedures(subjects, *unit);
  const std::string& wanted = proc.empty() ? *unit : proc;
  auto subject = std::find_if(subjects.begin(), subjects.end(), [&](const TInfoEntry& e) { return e.Text == wanted; });
  if (subject == subjects.end())
    throw Exception(proc.empty() ? "No unit \"" + *unit + "\" in the results"
                                 : "No procedure \"" + proc + "\" of unit \"" + *unit + "\" in the results");
  const int32_t subjectCount = subject->Info->Samples;

  TInfoList callers;
  results->ListCallers(callers, "", *unit, proc);
  std::vector<TRow> rows;
  int32_t accounted = 0;
  for (const auto& e : callers) {
    const auto& info = static_cast<const TPrfProcInfo&>(*e.Info);
    rows.push_back({info.Name, info.UnitName, info.Line, info.Samples, Ratio(info.Samples, subjectCount),
                    Ratio(info.Samples, results->TotalProfilingSamples)});
    accounted += info.Samples;
  }
  if (accounted < subjectCount) {
    const int32_t rest = subjectCount - accounted;
    rows.push_back(
        {kUnknownName, kUnknownName, -1, rest, Ratio(rest, subjectCount), Ratio(rest, results->TotalProfilingSamples)});
  }
  SortBySamples(rows);
  if (format == "text") Out(proc.empty() ? " Calls into unit " + *unit + "\n" : " Calls to procedure " + proc + "\n");
  PrintRows(rows, format, true, "Procedure");
  return 0;
}

int MergeFiles(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() < 2) throw EUsageError("an output file and at least one results file expected");
  auto merged = LoadResults(positional[1]);
  for (size_t i = 2; i < positional.size(); ++i) merged->Merge(LoadResults(positional[i]));
  merged->SaveToFile(positional[0]);
  Out(Format("%s: %d hit records, %d samples\n", positional[0].c_str(), merged->InfoCount(),
             merged->TotalProfilingSamples));
  return 0;
}

int ExportXml(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() != 2) throw EUsageError("a results file and an XML file expected");
  auto results = LoadResults(positional[0]);
  ExportResultsXML(*results, positional[1]);
  return 0;
}

}  // namespace

std::unique_ptr<TProfiler> LoadResults(const std::string& path) {
  if (!FileExists(path)) throw Exception("Results file \"" + path + "\" not found");
  return LoadResultsFile(path);
}

std::vector<TCliCommand> ResultsCommands() {
  return {
      {"report", "FILE.krs [--depth modules|units|procedures|lines] [--filter NAME] [--top N] [--format text|csv|json]",
       "flat profile of a results file, sorted by samples (local ratio: share of the listed level; global: share of "
       "all samples); the filter is a module (units), a unit (procedures) or Unit.Procedure (lines)",
       Report},
      {"callers", "FILE.krs --unit U [--proc P] [--format text|csv|json]",
       "the callers of a unit or of a procedure of a unit, with a \"???\" line for samples whose caller is unknown",
       Callers},
      {"merge", "OUT.krs IN.krs...", "merges results files into one", MergeFiles},
      {"export-xml", "FILE.krs OUT.xml", "exports a results file as an XML document", ExportXml},
  };
}

}  // namespace quarvel
