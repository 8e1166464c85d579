// Results commands: a flat profile and the callers of an entry, as the results views show them,
// the comparison of two runs, merging results files and the XML export.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_platform.h"
#include "app/results_scope.h"
#include "base/files.h"
#include "base/strings.h"
#include "debuginfo/readable_names.h"
#include "engine/call_tree.h"
#include "engine/profiler.h"
#include "engine/results_diff.h"
#include "engine/results_file.h"
#include "engine/results_query.h"
#include "ui/model/results_view_model.h"

namespace quarvel {

namespace {

// The ratio text of the results views: single precision, two decimals, a blank, a percent sign.
// A share in percent, for counts beyond the 32 bits of the results views.
double Percent(int64_t part, int64_t whole) {
  // A whole of zero or below gives 0 rather than a division by zero; for example, part 3 of whole
  // 8 gives 37.5.
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0;
}

// One output row shared by report, callers and the --inclusive listing. Samples is the self count.
// Local and Global are percent shares that the caller fills in before printing, because ReportRow
// leaves them at 0.
struct TRow {
  std::string Name;
  std::string Unit;   // procedures, lines and callers
  int32_t Line = -1;  // -1: no line column
  int64_t Samples = 0;
  float Local = 0;
  float Global = 0;
  std::string Procedure = {};          // lines: the procedure of the line
  int64_t Total = 0;                   // report --inclusive
  std::vector<TOfWhich> OfWhich = {};  // the "my code" scope
};

using TJson = nlohmann::ordered_json;

// A ratio or share for JSON: rounded to the two decimals the other formats show, so that the
// document does not carry the noise of single-precision arithmetic (88.89, not 88.88999938964844).
double JsonRatio(double value) { return std::round(value * 100.0) / 100.0; }

// JSON text of one value. Names come from debug information and results files, which may hold
// bytes that are not UTF-8 (hostile or damaged files); those become U+FFFD, so the document stays
// valid JSON whatever the names hold.
std::string JsonText(const TJson& value) { return value.dump(-1, ' ', false, TJson::error_handler_t::replace); }

// Output written in pieces of a bounded size, so that a listing of a hundred thousand rows is never
// held whole in memory.
class TOutBuffer {
 public:
  // Reserves a little beyond the flush size, so small appends that carry the text past kSize fit
  // without growing the string.
  TOutBuffer() { text_.reserve(kSize + 1024); }
  // Destruction writes whatever is left below the flush size, so the output is complete once the
  // buffer goes out of scope.
  ~TOutBuffer() { Flush(); }
  TOutBuffer& operator+=(std::string_view more) {
    text_ += more;
    // Flushes once the text reaches 65536 bytes. A single piece larger than that is still appended
    // and written whole, so the bound applies to what builds up, not to one piece.
    if (text_.size() >= kSize) Flush();
    return *this;
  }
  void Flush() {
    Out(text_);
    text_.clear();
  }

 private:
  static constexpr size_t kSize = 1 << 16;
  std::string text_;
};

// An array of rows, one row to a line, written as the rows come.
class TJsonRowsOut {
 public:
  // The first row opens the array with a bracket and later rows are preceded by a comma. Either
  // way each row starts on its own line after one blank.
  void Add(const TJson& row) {
    out_ += rows_++ ? ",\n " : "[\n ";
    out_ += JsonText(row);
  }
  // With no rows the output is a bare []. out_ is destroyed after this body runs, so the closing
  // text is flushed along with the rest.
  ~TJsonRowsOut() { out_ += rows_ ? "\n]\n" : "[]\n"; }

 private:
  TOutBuffer out_;
  size_t rows_ = 0;
};

// Quotes a field only when it holds a comma, quote, CR or LF, and doubles each quote inside it:
// a"b becomes "a""b", while plain text passes unchanged.
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the number of code
// points. The two-byte é counts as one, and every code point counts as one column.
size_t DisplayWidth(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Pads by code points, so names with multibyte characters line up with ASCII ones. Text already as
// wide as width, or wider, is returned unchanged and is never cut.
std::string PadRight(const std::string& text, size_t width) {
  const size_t shown = DisplayWidth(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

// "of which" of a row: its folded frames with their share of all samples.
std::string OfWhichText(const std::vector<TOfWhich>& parts, int64_t all) {
  // Each part's share is of all, not of the row's own samples: 30 of 1200 shows as "Proc 2.50 %",
  // and parts are joined by comma and blank.
  std::string text;
  for (const TOfWhich& part : parts)
    text += (text.empty() ? "" : ", ") + part.Procedure + Format(" %.2f %%", Percent(part.Samples, all));
  return text;
}

// Gives the same parts as an array of objects holding procedure, samples and share, with the share
// rounded to two decimals like the text forms.
TJson OfWhichJson(const std::vector<TOfWhich>& parts, int64_t all) {
  TJson list = TJson::array();
  for (const TOfWhich& part : parts) {
    TJson o = TJson::object();
    o["procedure"] = part.Procedure;
    o["samples"] = part.Samples;
    o["share"] = JsonRatio(Percent(part.Samples, all));
    list.push_back(std::move(o));
  }
  return list;
}

// ofWhichOf: the samples that the shares of the rows' "of which" are taken of; negative: no
// "of which" column.
void PrintRows(const std::vector<TRow>& rows, const std::string& format, bool withUnit, const char* nameTitle,
               int64_t ofWhichOf = -1) {
  // A negative ofWhichOf turns the column off. Zero keeps the column on, and Percent then gives 0
  // for every part.
  const bool ofWhich = ofWhichOf >= 0;
  if (format == "csv") {
    // The header uses the lowercased title. The unit and line columns appear only withUnit, and a
    // row whose Line is -1 leaves its line field empty.
    std::string text = AsciiLower(nameTitle) + (withUnit ? ",unit,line" : "") + ",samples,local,global" +
                       (ofWhich ? ",of_which" : "") + "\n";
    for (const TRow& r : rows) {
      text += CsvField(r.Name);
      if (withUnit) text += "," + CsvField(r.Unit) + "," + (r.Line >= 0 ? std::to_string(r.Line) : std::string());
      // Local and Global are floats, promoted to double by the varargs call. In CSV they are
      // printed with two decimals and no percent sign.
      text += Format(",%lld,%.2f,%.2f", static_cast<long long>(r.Samples), r.Local, r.Global);
      if (ofWhich) text += "," + CsvField(OfWhichText(r.OfWhich, ofWhichOf));
      text += "\n";
    }
    Out(text);
  } else if (format == "json") {
    // Keyed by the name column's title; a line's row names its procedure instead, as its line
    // number already has the key "line".
    TJsonRowsOut out;
    for (const TRow& r : rows) {
      TJson o = TJson::object();
      if (r.Procedure.empty())
        o[AsciiLower(nameTitle)] = r.Name;
      else
        o["procedure"] = r.Procedure;
      if (withUnit) {
        o["unit"] = r.Unit;
        // For a row without a line (-1), the key is left out rather than written as null.
        if (r.Line >= 0) o["line"] = r.Line;
      }
      o["samples"] = r.Samples;
      o["local"] = JsonRatio(r.Local);
      o["global"] = JsonRatio(r.Global);
      if (ofWhich) o["of_which"] = OfWhichJson(r.OfWhich, ofWhichOf);
      out.Add(o);
    }
  } else {
    // Widths start at the title's length and at 4 for "Unit", then grow to the longest name and
    // unit of any row. Here they are byte lengths, matching the byte-counting %-* padding below.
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
      // The shares are formatted to text first so the nine-character column includes the " %"
      // suffix: 12.5 becomes "12.50 %", right-aligned.
      text += Format("  %10lld  %9s  %9s\n", static_cast<long long>(r.Samples), Format("%.2f %%", r.Local).c_str(),
                     Format("%.2f %%", r.Global).c_str());
      // A row with no folded frames gets no continuation line even when the column is on.
      if (ofWhich && !r.OfWhich.empty()) text += "    of which " + OfWhichText(r.OfWhich, ofWhichOf) + "\n";
    }
    Out(text);
  }
}

// Called before any results file is loaded, so a wrong format fails as a usage error without
// reading anything.
void CheckFormat(const std::string& format) {
  if (format != "text" && format != "csv" && format != "json")
    throw EUsageError("--format takes text, csv or json, not \"" + format + "\"");
}

void SortBySamples(std::vector<TRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.Samples > b.Samples; });
}

// A procedure's name as a report shows it: readable unless the stored form was asked for.
std::string ShownProcedure(const std::string& stored, bool rawNames) {
  // The readable form is used for report, callers and the callers' record rows. The flag passes
  // the stored name through untouched.
  return rawNames ? stored : ReadableProcedureName(stored);
}

// A report's row for a row of a query's answer, with its names as shown.
TRow ReportRow(const TResultsRow& r, TResultsDepth depth, bool fromStacks, bool rawNames) {
  TRow row;
  row.Samples = r.Self;
  row.Total = r.Total;
  row.OfWhich = r.OfWhich;
  const TAddrLocationInfo& l = r.Location;
  const bool inUnit = !l.Unit.empty() && l.Unit != kUnknownName;
  // The not-my-code bucket and rows at module or unit depth take their name from RowName. They
  // leave Unit empty and Line -1, so no unit or line is printed for them.
  if (l.Module == kNotMyCodeName || depth == TResultsDepth::Modules || depth == TResultsDepth::Units) {
    row.Name = RowName(r, depth);
    return row;
  }
  // Code outside every unit is named by its module and export, as the call tree names it.
  const std::string procedure = fromStacks && !inUnit ? FrameProcedure(l) : ShownProcedure(l.Proc, rawNames);
  row.Unit = l.Unit;
  row.Line = l.Line;
  row.Name = procedure;
  if (depth == TResultsDepth::Lines) {
    row.Procedure = procedure;
    row.Name = Format("%s (Line %d)", procedure.c_str(), l.Line);
  }
  return row;
}

// Gives the name column's title for each depth. The trailing empty string is reached only for a
// value outside the four enumerators.
const char* DepthTitle(TResultsDepth depth) {
  switch (depth) {
    case TResultsDepth::Modules:
      return "Module";
    case TResultsDepth::Units:
      return "Unit";
    case TResultsDepth::Procedures:
      return "Procedure";
    case TResultsDepth::Lines:
      return "Line";
  }
  return "";
}

// report --inclusive: each entity's self and total samples with their shares of all samples.
void PrintTotals(const std::vector<TRow>& rows, int64_t all, const std::string& format, TResultsDepth depth,
                 bool ofWhich) {
  // The unit column appears only for procedures and lines; at module or unit depth the name
  // already is the module or unit.
  const bool withUnit = depth == TResultsDepth::Procedures || depth == TResultsDepth::Lines;
  const std::string title = DepthTitle(depth);
  // Both self and total shares are taken of all, the answer's sample count. A total of 300 of 1200
  // shows as 25.00%.
  const auto share = [&](int64_t n) { return Percent(n, all); };
  if (format == "csv") {
    std::string text = AsciiLower(title) + (withUnit ? ",unit" : "") + ",self,total,self_share,total_share" +
                       (ofWhich ? ",of_which" : "") + "\n";
    for (const TRow& r : rows) {
      text += CsvField(r.Name) + (withUnit ? "," + CsvField(r.Unit) : std::string()) +
              Format(",%lld,%lld,%.2f,%.2f", static_cast<long long>(r.Samples), static_cast<long long>(r.Total),
                     share(r.Samples), share(r.Total));
      if (ofWhich) text += "," + CsvField(OfWhichText(r.OfWhich, all));
      text += "\n";
    }
    Out(text);
  } else if (format == "json") {
    TJsonRowsOut out;
    for (const TRow& r : rows) {
      TJson o = TJson::object();
      o[AsciiLower(title)] = r.Name;
      if (withUnit) o["unit"] = r.Unit;
      o["self"] = r.Samples;
      o["total"] = r.Total;
      o["self_share"] = JsonRatio(share(r.Samples));
      o["total_share"] = JsonRatio(share(r.Total));
      if (ofWhich) o["of_which"] = OfWhichJson(r.OfWhich, all);
      out.Add(o);
    }
  } else {
    // Widths here count code points through DisplayWidth and pad with PadRight, so UTF-8 names
    // stay aligned.
    size_t nameWidth = title.size(), unitWidth = 4;
    for (const TRow& r : rows) {
      nameWidth = std::max(nameWidth, DisplayWidth(r.Name));
      unitWidth = std::max(unitWidth, DisplayWidth(r.Unit));
    }
    std::string text = PadRight(title, nameWidth);
    if (withUnit) text += "  " + PadRight("Unit", unitWidth);
    // The second Self and Total head the share columns, which print as %6.2f%% with no blank
    // before the percent sign.
    text += Format("  %9s  %9s  %7s  %7s\n", "Self", "Total", "Self", "Total");
    for (const TRow& r : rows) {
      text += PadRight(r.Name, nameWidth);
      if (withUnit) text += "  " + PadRight(r.Unit, unitWidth);
      text += Format("  %9lld  %9lld  %6.2f%%  %6.2f%%\n", static_cast<long long>(r.Samples),
                     static_cast<long long>(r.Total), share(r.Samples), share(r.Total));
      if (ofWhich && !r.OfWhich.empty()) text += "    of which " + OfWhichText(r.OfWhich, all) + "\n";
    }
    Out(text);
  }
}

// Options, format, count and depth are all taken and checked before the file is loaded, so every
// wrong use is reported without reading the file.
int Report(TCliArgs& args) {
  const bool rawNames = args.Flag("raw-names");
  TResultsQuery query;
  query.Totals = args.Flag("inclusive");
  const std::string depth = args.Option("depth").value_or("procedures");
  query.Filter = args.Option("filter").value_or("");
  const std::string format = args.Option("format").value_or("text");
  const std::optional<std::string> top = args.Option("top");
  const TScopeOptions scope = TakeScopeOptions(args);
  CheckFormat(format);
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("one results file expected");
  // Without --top the limit is -1, which keeps every row.
  const int limit = top ? ParseCount(*top, "--top") : -1;
  if (!ParseResultsDepth(depth, query.Depth))
    throw EUsageError("--depth takes modules, units, procedures or lines, not \"" + depth + "\"");

  auto results = LoadResults(positional[0]);
  ApplyScope(scope, *results, query);
  TResultsAnswer answer = QueryResults(*results, query, UserCodeOf(scope, *results, UserRegistry()));
  // The local ratio is a share of every listed row, also of those --top leaves out.
  int64_t levelTotal = 0;
  // The sum is taken before the truncation below. Rows of 50, 30 and 20 with --top 1 give the one
  // remaining row a local ratio of 50 %, not 100 %.
  for (const TResultsRow& r : answer.Rows) levelTotal += r.Self;
  // resize only ever shrinks here: a --top larger than the row count leaves the rows as they are.
  if (limit >= 0 && answer.Rows.size() > static_cast<size_t>(limit)) answer.Rows.resize(static_cast<size_t>(limit));
  std::vector<TRow> shown;
  shown.reserve(answer.Rows.size());
  for (const TResultsRow& r : answer.Rows) shown.push_back(ReportRow(r, query.Depth, answer.FromStacks, rawNames));
  // The "of which" column, and its JSON key, appear only in the my-code scope.
  const bool ofWhich = query.Scope == TCodeScope::Mine;
  if (query.Totals) {
    // The inclusive listing shows shares of all samples only, so Local and Global are never
    // computed for it.
    PrintTotals(shown, answer.Samples, format, query.Depth, ofWhich);
    return 0;
  }

  // The flat profile: local ratio of the listed rows, global of all samples (the thread's).
  for (TRow& r : shown) {
    // As an example, a row of 40 samples among listed rows summing to 200, in a thread of 800,
    // gets local 20 and global 5.
    r.Local = SampleRatio(r.Samples, levelTotal);
    r.Global = SampleRatio(r.Samples, answer.Samples);
  }
  const bool withUnit = query.Depth == TResultsDepth::Procedures || query.Depth == TResultsDepth::Lines;
  // Outside the my-code scope, -1 turns the "of which" column off.
  PrintRows(shown, format, withUnit, DepthTitle(query.Depth), ofWhich ? answer.Samples : -1);
  return 0;
}

// Callers are found in one of two ways. The call stacks are used when the results hold any, or
// when a thread or the my-code scope needs them. Otherwise the nearest-caller records of the
// results are used.
int Callers(TCliArgs& args) {
  const bool rawNames = args.Flag("raw-names");
  const std::optional<std::string> unit = args.Option("unit");
  const std::string proc = args.Option("proc").value_or("");
  const std::string format = args.Option("format").value_or("text");
  const TScopeOptions scope = TakeScopeOptions(args);
  CheckFormat(format);
  const auto positional = args.Positional();
  // --unit is required and --proc is optional; without --proc the subject is the whole unit.
  if (positional.size() != 1 || !unit) throw EUsageError("a results file and --unit expected");

  auto results = LoadResults(positional[0]);
  // Builds the error object that is thrown at both places where the subject can be missing. Its
  // message names the procedure only when --proc was given.
  const auto noSubject = [&] {
    return ECommandError(proc.empty() ? "No unit \"" + *unit + "\" in the results"
                                      : "No procedure \"" + proc + "\" of unit \"" + *unit + "\" in the results");
  };
  std::vector<TRow> rows;
  // Without call stacks, a thread or the my-code scope still takes this branch; it then relies on
  // QueryCallers for those results.
  if (!results->CallStacks.Empty() || scope.Thread || scope.Scope == TCodeScope::Mine) {
    // Through the call stacks: who called into the subject, wherever it was on the stack.
    TResultsQuery query;
    ApplyScope(scope, *results, query);
    const TCallersAnswer answer =
        QueryCallers(*results, query, *unit, proc, UserCodeOf(scope, *results, UserRegistry()));
    // A subject with zero samples counts as not found.
    if (answer.Subject == 0) throw noSubject();
    for (const TResultsRow& r : answer.Rows) {
      TRow row = ReportRow(r, TResultsDepth::Procedures, true, rawNames);
      // Local is a share of the subject's samples; global is a share of all samples the answer
      // counted.
      row.Local = SampleRatio(r.Self, answer.Subject);
      row.Global = SampleRatio(r.Self, answer.Samples);
      rows.push_back(std::move(row));
    }
    if (answer.Unknown > 0)
      rows.push_back({kUnknownName, kUnknownName, -1, answer.Unknown, SampleRatio(answer.Unknown, answer.Subject),
                      SampleRatio(answer.Unknown, answer.Samples)});
  } else {
    // The nearest callers the records hold.
    TInfoList subjects;
    // The subject is looked up by exact text, among the units or among the procedures of --unit.
    if (proc.empty())
      results->ListUnits(subjects, "");
    else
      results->ListProcedures(subjects, *unit);
    const std::string& wanted = proc.empty() ? *unit : proc;
    auto subject =
        std::find_if(subjects.begin(), subjects.end(), [&](const TInfoEntry& e) { return e.Text == wanted; });
    if (subject == subjects.end()) throw noSubject();
    // Its sample count is the base of each caller's local ratio and of the remainder below.
    const int32_t subjectCount = subject->Info->Samples;
    TInfoList callers;
    results->ListCallers(callers, "", *unit, proc);
    std::vector<int32_t> counts;
    for (const auto& e : callers) {
      const auto& info = static_cast<const TPrfProcInfo&>(*e.Info);
      rows.push_back({ShownProcedure(info.Name, rawNames), info.UnitName, info.Line, info.Samples,
                      SampleRatio(info.Samples, subjectCount),
                      SampleRatio(info.Samples, results->TotalProfilingSamples)});
      counts.push_back(info.Samples);
    }
    if (const std::optional<int32_t> rest = CallersRemainder(subjectCount, counts))
      rows.push_back({kUnknownName, kUnknownName, -1, *rest, SampleRatio(*rest, subjectCount),
                      SampleRatio(*rest, results->TotalProfilingSamples)});
  }
  SortBySamples(rows);
  // The heading is printed only for text, so CSV and JSON output stay parseable.
  if (format == "text") Out(proc.empty() ? " Calls into unit " + *unit + "\n" : " Calls to procedure " + proc + "\n");
  // No ofWhichOf is passed, so the callers listing never has an "of which" column.
  PrintRows(rows, format, true, "Procedure");
  return 0;
}

// ---- tree and threads ----

// The results a call tree is built from: in the "my code" scope, results whose stacks are reduced to
// the user's code (two-level stacks for results without call stacks), with the query's thread
// applied to them and cleared from the query; otherwise none, and the results themselves serve.
std::unique_ptr<TProfilingData> InScope(const TProfilingData& results, const TScopeOptions& scope,
                                        TCallTreeQuery& query) {
  // Only TotalProfilingSamples and CallStacks are filled in on the new results; every other member
  // keeps its default.
  if (scope.Scope != TCodeScope::Mine) return nullptr;
  auto scoped = std::make_unique<TProfilingData>();
  scoped->TotalProfilingSamples = results.TotalProfilingSamples;
  scoped->CallStacks =
      ScopedStacksOf(results, query.Thread, TCodeScope::Mine, UserCodeOf(scope, results, UserRegistry()));
  query.Thread.reset();
  return scoped;
}

int Tree(TCliArgs& args) {
  TCallTreeQuery query;
  // Top-down is the default. --top-down only matters here to clash with --bottom-up, since
  // query.BottomUp alone selects the direction.
  const bool topDown = args.Flag("top-down");
  query.BottomUp = args.Flag("bottom-up");
  if (topDown && query.BottomUp) throw EUsageError("--top-down and --bottom-up exclude each other");
  query.Root = args.Option("root").value_or("");
  const TScopeOptions scope = TakeScopeOptions(args);
  // By default, nodes under 1 % of the tree's samples are left out.
  double threshold = 1.0;
  if (const std::optional<std::string> text = args.Option("threshold")) {
    const char* end = text->data() + text->size();
    // Fixed format takes plain decimals such as 0.5 or 2, not exponents. The check also rejects
    // trailing text and an empty value, and it rejects NaN because !(threshold >= 0) is true for
    // NaN.
    auto [stop, error] = std::from_chars(text->data(), end, threshold, std::chars_format::fixed);
    if (text->empty() || error != std::errc() || stop != end || !(threshold >= 0) || threshold > 100)
      throw EUsageError("--threshold takes a percentage from 0 to 100, not \"" + *text + "\"");
  }
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("a results file expected");

  auto results = LoadResults(positional[0]);
  // ApplyScope turns --thread into an index kept in query.Thread. It is copied before InScope
  // clears it, so the heading can still name the thread.
  ApplyScope(scope, *results, query.Thread);
  const std::optional<uint32_t> thread = query.Thread;
  const auto scoped = InScope(*results, scope, query);
  // A bottom-up tree is built only as far as the threshold shows it (rounded down: the listing
  // below applies the threshold itself). From a root procedure the shares are of the samples
  // through it, which only the tree tells.
  if (query.BottomUp && query.Root.empty()) {
    int64_t all = 0;
    for (const TStackTree::TLeafCount& leaf : (scoped ? *scoped : *results).CallStacks.Tree.LeafCounts())
      if (!query.Thread || leaf.Thread == *query.Thread) all += leaf.Count;
    // Rounding down means a node that is just short is still built: 1.5 % of 999 samples is
    // 14.985, floored to 14. The listing then drops a 14-sample node as 1.40 %.
    query.MinTotal = static_cast<int64_t>(std::floor(threshold * static_cast<double>(all) / 100.0));
  }
  const TCallTree tree = BuildCallTree(scoped ? *scoped : *results, query);
  // A root that no stack passes through yields an empty tree, which is reported as an error rather
  // than as an empty listing.
  if (!query.Root.empty() && tree.Samples() == 0)
    throw ECommandError("No samples pass through \"" + query.Root + "\" in the results");

  std::string heading = Format(" Call tree (%s) of %s: %lld samples", query.BottomUp ? "bottom-up" : "top-down",
                               positional[0].c_str(), static_cast<long long>(tree.Samples()));
  // The thread is an index into Threads, which ApplyScope produced from the same results.
  if (thread) heading += ", thread " + results->CallStacks.Threads[*thread].Name;
  if (scoped) heading += ", my code";
  if (!query.Root.empty()) heading += ", from " + query.Root;
  if (results->CallStacks.Empty()) heading += " (two levels: the results have no call stacks)";
  Out(heading + "\n");
  Out(Format(" %7s %7s %8s  %s\n", "total", "self", "samples", "procedure"));
  // Depth first, children largest first; a node below the threshold is left out with all it calls.
  std::vector<uint32_t> pending(tree.Nodes[0].Children.rbegin(), tree.Nodes[0].Children.rend());
  while (!pending.empty()) {
    const TCallTreeNode& node = tree.Nodes[pending.back()];
    pending.pop_back();
    // A skipped node's children are never pushed, which drops its whole subtree from the listing.
    if (Percent(node.Total, tree.Samples()) < threshold) continue;
    Out(Format(" %6.1f%% %6.1f%% %8lld  %s%s\n", Percent(node.Total, tree.Samples()),
               Percent(node.Self, tree.Samples()), static_cast<long long>(node.Total),
               std::string(2 * (node.Depth - 1), ' ').c_str(), tree.Procedure(node).c_str()));
    pending.insert(pending.end(), node.Children.rbegin(), node.Children.rend());
  }
  return 0;
}

// The second positional becomes the tree's root, so each child of node 0 is one occurrence of that
// procedure, listed with its direct callees.
int Callees(TCliArgs& args) {
  const TScopeOptions scope = TakeScopeOptions(args);
  const auto positional = args.Positional();
  if (positional.size() != 2) throw EUsageError("a results file and a procedure expected");
  auto results = LoadResults(positional[0]);
  TCallTreeQuery query;
  query.Root = positional[1];
  ApplyScope(scope, *results, query.Thread);
  // Shares of all samples counted: the thread's, when one is given.
  int64_t all = results->CallStacks.Empty() ? results->TotalProfilingSamples : results->CallStacks.Tree.Samples();
  if (query.Thread) all = results->CallStacks.Threads[*query.Thread].Samples;
  const auto scoped = InScope(*results, scope, query);
  const TCallTree tree = BuildCallTree(scoped ? *scoped : *results, query);
  // No child under node 0 means no stack passed through the procedure.
  if (tree.Nodes[0].Children.empty())
    throw ECommandError("No samples pass through \"" + query.Root + "\" in the results");
  // From the outermost occurrence of the procedure: what it called directly, and its own samples.
  for (uint32_t root : tree.Nodes[0].Children) {
    const TCallTreeNode& subject = tree.Nodes[root];
    Out(Format(" Calls from %s: %lld samples, %.1f%% of all\n", tree.Procedure(subject).c_str(),
               static_cast<long long>(subject.Total), Percent(subject.Total, all)));
    Out(Format(" %8s %7s %7s  %s\n", "samples", "share", "global", "procedure"));
    // The (self) row appears only when the procedure has samples of its own. Its share is of the
    // procedure's total, and its global is of all.
    if (subject.Self > 0)
      Out(Format(" %8lld %6.1f%% %6.1f%%  (self)\n", static_cast<long long>(subject.Self),
                 Percent(subject.Self, subject.Total), Percent(subject.Self, all)));
    for (uint32_t child : subject.Children) {
      const TCallTreeNode& callee = tree.Nodes[child];
      // A callee with 40 of the subject's 160 samples, in 1000 overall, shows a 25.0% share and a
      // 4.0% global.
      Out(Format(" %8lld %6.1f%% %6.1f%%  %s\n", static_cast<long long>(callee.Total),
                 Percent(callee.Total, subject.Total), Percent(callee.Total, all), tree.Procedure(callee).c_str()));
    }
  }
  return 0;
}

int Threads(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("a results file expected");
  auto results = LoadResults(positional[0]);
  const std::vector<TThreadInfo>& threads = results->CallStacks.Threads;
  // Threads come only from call stacks, so an empty list is reported on standard output with exit
  // code 0 rather than as an error.
  if (threads.empty()) {
    Out(" The results hold no threads: they were written without call stacks.\n");
    return 0;
  }
  const int64_t all = results->CallStacks.Tree.Samples();
  // Sorting pointers leaves the results' own thread list in order; the stable sort keeps threads
  // with equal samples in file order.
  std::vector<const TThreadInfo*> order;
  for (const TThreadInfo& t : threads) order.push_back(&t);
  std::stable_sort(order.begin(), order.end(),
                   [](const TThreadInfo* a, const TThreadInfo* b) { return a->Samples > b->Samples; });
  Out(Format(" %-24s %10s %8s %7s\n", "Thread", "Id", "Samples", "Share"));
  for (const TThreadInfo* t : order)
    Out(Format(" %-24s %10u %8lld %6.1f%%\n", t->Name.c_str(), static_cast<unsigned>(t->Id),
               static_cast<long long>(t->Samples), Percent(t->Samples, all)));
  return 0;
}

// ---- diff ----

// The exit code of diff --fail-above when an entity's share grew by more than the limit: distinct
// from failures (1) and wrong uses (2), and from 3, which quarvel.exe gives for an unexpected error.
constexpr int kExitRegression = 4;

// Points for --fail-above: a plain non-negative decimal number.
double ParsePoints(const std::string& text) {
  // The checks match --threshold but have no upper bound; isfinite also rejects an infinity.
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || stop != end || !(value >= 0) || !std::isfinite(value))
    throw EUsageError("--fail-above takes a number of percentage points, not \"" + text + "\"");
  return value;
}

// Characters, not bytes, for the columns of UTF-8 names.
// Two decimals; a change that rounds to zero shows as +0.00, never -0.00.
std::string Points(double change) {
  // Rounding comes first, so -0.004 becomes -0.0, which compares equal to 0 and is replaced by +0.
  // %+ then prints +0.00.
  double shown = std::round(change * 100.0) / 100.0;
  if (shown == 0) shown = 0;
  return Format("%+.2f", shown);
}

const char* Mark(const TDiffRow& row) {
  // Gives an empty string for an entity present in both runs; callers test its first character to
  // add a mark only when there is one.
  return row.Presence == TDiffPresence::New ? "new" : row.Presence == TDiffPresence::Gone ? "gone" : "";
}

// The name columns of a depth, finest first, with their values for a row.
struct TNameColumn {
  const char* Title;
  // A plain function pointer, to which the captureless lambdas in NameColumns convert.
  std::string (*Value)(const TDiffRow&);
};

// The finest column comes first and module last; at line depth that means Procedure, Unit, Line,
// Module.
std::vector<TNameColumn> NameColumns(TResultsDepth depth) {
  const TNameColumn procedure{"Procedure", [](const TDiffRow& r) { return r.ShownProcedure; }};
  const TNameColumn unit{"Unit", [](const TDiffRow& r) { return r.Unit; }};
  const TNameColumn line{"Line", [](const TDiffRow& r) { return std::to_string(r.Line); }};
  const TNameColumn module{"Module", [](const TDiffRow& r) { return r.Module; }};
  switch (depth) {
    case TResultsDepth::Modules:
      return {module};
    case TResultsDepth::Units:
      return {unit, module};
    case TResultsDepth::Procedures:
      return {procedure, unit, module};
    case TResultsDepth::Lines:
      return {procedure, unit, line, module};
  }
  return {};
}

// The entity in one phrase, for the list of regressions.
std::string EntityName(const TDiffRow& row, TResultsDepth depth) {
  // At procedure depth a regression reads, for example, Main.Run (app.exe); at line depth " line
  // N" follows the procedure.
  switch (depth) {
    case TResultsDepth::Modules:
      return row.Module;
    case TResultsDepth::Units:
      return row.Unit + " (" + row.Module + ")";
    case TResultsDepth::Procedures:
      return row.Unit + "." + row.ShownProcedure + " (" + row.Module + ")";
    case TResultsDepth::Lines:
      return row.Unit + "." + row.ShownProcedure + " line " + std::to_string(row.Line) + " (" + row.Module + ")";
  }
  return {};
}

// Widths cover only the rows shown after --top, so a long name left out by --top does not widen
// the table.
void PrintDiffText(const TResultsDiff& diff, std::span<const TDiffRow> rows, TResultsDepth depth) {
  const std::vector<TNameColumn> columns = NameColumns(depth);
  std::vector<size_t> widths;
  for (const TNameColumn& c : columns) {
    size_t width = DisplayWidth(c.Title);
    for (const TDiffRow& r : rows) width = std::max(width, DisplayWidth(c.Value(r)));
    widths.push_back(width);
  }
  // Each name is padded to its column's width and followed by two blanks, then the numeric part.
  auto line = [&](const std::vector<std::string>& names, const std::string& numbers) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) text += PadRight(names[i], widths[i]) + "  ";
    return text + numbers + "\n";
  };
  TOutBuffer text;
  // The totals come from diff, not from the rows shown, so they remain the full runs' counts under
  // --top.
  text += Format("Base: %s samples; new: %s samples. Shares in percent of each run's samples.\n\n",
                 std::to_string(diff.BaseTotal).c_str(), std::to_string(diff.NewTotal).c_str());
  std::vector<std::string> titles;
  for (const TNameColumn& c : columns) titles.push_back(c.Title);
  text += line(titles, Format("%10s  %9s  %10s  %9s  %8s", "Base", "Base %", "New", "New %", "Change"));
  bool floorShown = false;
  for (const TDiffRow& r : rows) {
    // The heading goes out once, before the first under-floor row, so those rows must come after
    // all others, which the help text says the diff does.
    if (r.UnderNoiseFloor && !floorShown) {
      text += Format("Under the noise floor (fewer than %d samples in each run):\n", static_cast<int>(kDiffNoiseFloor));
      floorShown = true;
    }
    std::vector<std::string> names;
    for (const TNameColumn& c : columns) names.push_back(c.Value(r));
    std::string numbers = Format("%10s  %9s  %10s  %9s  %8s", std::to_string(r.BaseSamples).c_str(),
                                 Format("%.2f %%", r.BaseShare).c_str(), std::to_string(r.NewSamples).c_str(),
                                 Format("%.2f %%", r.NewShare).c_str(), Points(r.Change).c_str());
    if (*Mark(r)) numbers += std::string("  ") + Mark(r);
    text += line(names, numbers);
  }
}

void PrintDiffCsv(std::span<const TDiffRow> rows, TResultsDepth depth) {
  const std::vector<TNameColumn> columns = NameColumns(depth);
  TOutBuffer text;
  // The header uses the lowercased column titles, as the JSON does. Mark is empty for entities in
  // both runs, and noise is 1 or 0.
  for (const TNameColumn& c : columns) text += AsciiLower(c.Title) + ",";
  text += "base_samples,base_share,new_samples,new_share,change,mark,noise\n";
  for (const TDiffRow& r : rows) {
    for (const TNameColumn& c : columns) text += CsvField(c.Value(r)) + ",";
    text += std::to_string(r.BaseSamples) + Format(",%.2f,", r.BaseShare) + std::to_string(r.NewSamples) +
            Format(",%.2f,%s,%s,%d\n", r.NewShare, Points(r.Change).c_str(), Mark(r), r.UnderNoiseFloor ? 1 : 0);
  }
}

void PrintDiffJson(std::span<const TDiffRow> rows, TResultsDepth depth) {
  const std::vector<TNameColumn> columns = NameColumns(depth);
  TJsonRowsOut out;
  for (const TDiffRow& r : rows) {
    TJson o = TJson::object();
    for (const TNameColumn& c : columns) {
      // Line is written as a number, not as the text its column's Value gives.
      if (c.Title == std::string_view("Line"))
        o["line"] = r.Line;
      else
        o[AsciiLower(c.Title)] = c.Value(r);
    }
    o["base_samples"] = r.BaseSamples;
    o["base_share"] = JsonRatio(r.BaseShare);
    o["new_samples"] = r.NewSamples;
    o["new_share"] = JsonRatio(r.NewShare);
    o["change"] = JsonRatio(r.Change) + 0.0;  // + 0.0: never -0
    o["mark"] = Mark(r);
    o["noise"] = r.UnderNoiseFloor;
    out.Add(o);
  }
}

constexpr const char* kDiffDetails =
    "BASE.krs is the earlier run, NEW.krs the one to judge. Entities match by name: modules by file name\n"
    "(letter case ignored), units within their module, procedures within their unit, lines within their\n"
    "procedure; samples without debug information count as the \"???\" unit and procedure of their module.\n"
    "Marks: \"new\" for an entity only in NEW.krs, \"gone\" for one only in BASE.krs.\n"
    "The filter reads as in report: a module (modules, units), a unit (procedures), a unit or\n"
    "Unit.Procedure (lines). Procedure names are shown readable; --raw-names shows them as stored.\n"
    "--top limits the rows shown, not the entities --fail-above looks at.\n"
    "Exit code 0 when no share grew by more than --fail-above POINTS (or without it); 4 when one did\n"
    "(they are listed on standard error); 1 when a file could not be read; 2 for a wrong use.\n";

// Every option and the positional count are checked before either file is loaded.
int Diff(TCliArgs& args) {
  TDiffOptions options;
  const std::string depth = args.Option("depth").value_or("procedures");
  options.Filter = args.Option("filter").value_or("");
  const std::string format = args.Option("format").value_or("text");
  const std::optional<std::string> top = args.Option("top");
  const std::optional<std::string> failAbove = args.Option("fail-above");
  options.RawNames = args.Flag("raw-names");
  const TScopeOptions scope = TakeScopeOptions(args);
  CheckFormat(format);
  const auto positional = args.Positional();
  if (positional.size() != 2) throw EUsageError("two results files expected, the base run and the new one");
  const int limit = top ? ParseCount(*top, "--top") : -1;
  // points stays 0 without --fail-above, and the gate then returns before using it.
  const double points = failAbove ? ParsePoints(*failAbove) : 0;
  if (!ParseResultsDepth(depth, options.Depth))
    throw EUsageError("--depth takes modules, units, procedures or lines, not \"" + depth + "\"");

  const auto base = LoadResults(positional[0]);
  const auto now = LoadResults(positional[1]);
  // A thread given by id or name is looked up in each file separately, since each run may hold it
  // at a different index.
  if (scope.Thread) {
    options.BaseThread = FindThread(*base, *scope.Thread);
    options.NewThread = FindThread(*now, *scope.Thread);
  }
  options.Scope = scope.Scope;
  options.BaseCode = UserCodeOf(scope, *base, UserRegistry());
  options.NewCode = UserCodeOf(scope, *now, UserRegistry());
  const TResultsDiff diff = DiffResults(*base, *now, options);
  // The span views diff.Rows, which stays alive for the rest of the function. A --top of 10 over 3
  // rows keeps all 3.
  const std::span<const TDiffRow> rows = std::span(diff.Rows).first(
      limit >= 0 ? std::min(diff.Rows.size(), static_cast<size_t>(limit)) : diff.Rows.size());
  if (format == "csv")
    PrintDiffCsv(rows, options.Depth);
  else if (format == "json")
    PrintDiffJson(rows, options.Depth);
  else
    PrintDiffText(diff, rows, options.Depth);

  // The gate looks at every entity, also those --top leaves out.
  if (!failAbove) return 0;
  const std::vector<const TDiffRow*> grown = RowsGrownAbove(diff, points);
  if (grown.empty()) return 0;
  std::string message =
      Format("quarvel-cli diff: %d %s grew by more than %s percentage points:\n", static_cast<int>(grown.size()),
             grown.size() == 1 ? "share" : "shares", failAbove->c_str());
  for (const TDiffRow* r : grown)
    message += Format("  %s: %.2f %% -> %.2f %% (%s)\n", EntityName(*r, options.Depth).c_str(), r->BaseShare,
                      r->NewShare, Points(r->Change).c_str());
  std::fputs(message.c_str(), stderr);
  // The table has already gone to standard output; the regressions go to standard error, and 4 is
  // returned.
  return kExitRegression;
}

int MergeFiles(TCliArgs& args) {
  const auto positional = args.Positional();
  // The first positional is the output. The first input is the base that the others are merged
  // into, so one input is loaded and saved again unchanged.
  if (positional.size() < 2) throw EUsageError("an output file and at least one results file expected");
  auto merged = LoadResults(positional[1]);
  for (size_t i = 2; i < positional.size(); ++i) merged->Merge(LoadResults(positional[i]));
  // The output is written only after every input has loaded, so an unreadable input leaves no
  // output file.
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

// What the scope options do, for the commands that take them.
constexpr char kScopeDetails[] =
    "--thread ID|NAME counts one thread's samples (results with call stacks; `threads` lists them).\n"
    "--scope mine charges each sample to the innermost frame of your own code on its stack: the RTL, VCL\n"
    "and system code it called folds into that frame and is listed as \"of which\"; samples without\n"
    "any frame of your code count as \"(not my code)\". Your code: the units whose source files are\n"
    "found in the run's executable folder (or the project folder above a Win32\\Debug-style one), in\n"
    "--paths DIRS (separated by ';') or in the search paths of --project FILE.kpj; every unit but the\n"
    "RTL's, VCL's and FireMonkey's when none is found. --mine PATTERN and --not-mine PATTERN add and\n"
    "remove units (wildcards * and ?, repeatable, or several patterns separated by ',').\n";

}  // namespace

std::unique_ptr<TProfiler> LoadResults(const std::string& path) {
  // A missing file is reported by its path before the loader is tried.
  if (!FileExists(path)) throw ECommandError("Results file \"" + path + "\" not found");
  try {
    return LoadResultsFile(path);
  } catch (const EBadData& e) {
    // Only EBadData is rewrapped; other exceptions pass through unchanged.
    throw EBadData(path + ": " + e.Message());  // which of several files is damaged
  }
}

std::vector<TCliCommand> ResultsCommands() {
  // A static, so the c_str pointer handed to the diff entry stays valid after this function
  // returns; the other details are static literals.
  static const std::string diffDetails = std::string(kDiffDetails) + kScopeDetails;
  return {
      {"report",
       "FILE.krs [--depth modules|units|procedures|lines] [--filter NAME] [--top N] [--format text|csv|json] "
       "[--raw-names] [--inclusive] [--thread ID|NAME] [--scope all|mine] [--mine PATTERN] [--not-mine PATTERN]",
       "flat profile of a results file, sorted by samples (local ratio: share of the listed level; global: share of "
       "all samples); the filter is a module (units), a unit (procedures) or Unit.Procedure (lines); procedure names "
       "are shown readable, --raw-names shows them as stored; --inclusive lists each entry with its self and total "
       "samples (total: the samples with it anywhere on their call stack), largest total first",
       Report, kScopeDetails},
      {"callers",
       "FILE.krs --unit U [--proc P] [--format text|csv|json] [--raw-names] [--thread ID|NAME] [--scope all|mine]",
       "the callers of a unit or of a procedure of a unit, with a \"???\" line for samples whose caller is unknown; "
       "for results with call stacks, whoever called into it at any depth of the stacks, otherwise the nearest caller",
       Callers, kScopeDetails},
      {"diff",
       "BASE.krs NEW.krs [--depth modules|units|procedures|lines] [--filter NAME] [--top N] "
       "[--format text|csv|json] [--fail-above POINTS] [--raw-names] [--thread ID|NAME] [--scope all|mine]",
       "compares two runs: each entity's samples and share of all samples in each run and the change in "
       "percentage points, largest increase first; entities with fewer than 5 samples in both runs come last and "
       "never fail; with --fail-above, exit code 4 when a share grew by more than POINTS",
       Diff, diffDetails.c_str()},
      {"tree",
       "FILE.krs [--top-down|--bottom-up] [--root PROC] [--threshold PCT] [--thread ID|NAME] [--scope all|mine]",
       "the call tree of a results file by procedure, indented, with each procedure's total and own share of the "
       "samples: top-down from the outermost frames, or bottom-up from the sampled procedures to their callers; "
       "--root starts at a procedure (Unit.Proc or Proc), --threshold leaves out what takes less (default 1), "
       "--thread keeps one thread's samples, --scope mine only the frames of your code; results without call stacks "
       "show two levels",
       Tree, kScopeDetails},
      {"callees", "FILE.krs PROC [--thread ID|NAME] [--scope all|mine]",
       "what a procedure (Unit.Proc or Proc) called, at any depth of the call stacks: each procedure it called "
       "directly with the samples spent in it, and the procedure's own samples",
       Callees, kScopeDetails},
      {"threads", "FILE.krs", "the threads of a results file with their samples, most first", Threads},
      {"merge", "OUT.krs IN.krs...", "merges results files into one", MergeFiles},
      {"export-xml", "FILE.krs OUT.xml", "exports a results file as an XML document", ExportXml},
  };
}

}  // namespace quarvel
