// The profile exports, read back by their real consumers where the machine has them:
// callgrind_annotate (valgrind), go tool pprof (golang-go), speedscope's published schema (checked
// with Python's jsonschema). Each consumer's view is turned into folded stacks and compared with
// the stacks the results hold, so a file a viewer rejects or misreads fails the test.
#include "engine/profile_exports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "debuginfo/readable_names.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace quarvel {
namespace {

void Add(TProfilingData& p, TAddrLocationInfo location, int32_t hits, TSamplingStats callers) {
  auto r = std::make_unique<TProfilingInfo>();
  r->Location = std::move(location);
  r->HitCount = hits;
  r->Callers = std::move(callers);
  p.ProfilingInfo.Add(r.release());
}

void AddCaller(TProfilingData& p, int32_t address, TAddrLocationInfo location) {
  p.CallersLocationInfo.Add(TCallersLocationInfo::KeyOf(address),
                            std::make_unique<TAddrLocationInfo>(std::move(location)));
}

// A small run of demo.exe: Compute (unit Main) is called by Run, which the main program calls; Sum
// (unit Helpers) and a system DLL are called by Compute. Some samples have no known caller: caller
// 0, an address missing from the caller map, a caller located nowhere, samples without caller
// statistics. One line of Compute comes from an include file.
void FillDemo(TProfilingData& p) {
  AddCaller(p, 0, {"demo.exe", "???", "???", "???", 0});
  AddCaller(p, 0x402000, {"demo.exe", "Main", "TMainForm.Run", "Main.pas", 22});
  AddCaller(p, 0x402010, {"demo.exe", "Main", "TMainForm.Compute", "Main.pas", 42});
  AddCaller(p, 0x402020, {"demo.exe", "Main", "TMainForm.Compute", "Main.pas", 43});
  AddCaller(p, 0x402030, {"???", "???", "???", "???", 0});
  AddCaller(p, 0x402100, {"demo.exe", "Project1", "Project1", "Project1.dpr", 12});
  Add(p, {"demo.exe", "Main", "TMainForm.Compute", "Main.pas", 40}, 6, {{0, 2}, {0x402000, 4}});
  Add(p, {"demo.exe", "Main", "TMainForm.Compute", "Main.pas", 41}, 3, {{0x402000, 3}});
  Add(p, {"demo.exe", "Main", "TMainForm.Compute", "Compute.inc", 3}, 1, {});
  Add(p, {"demo.exe", "Main", "TMainForm.Run", "Main.pas", 21}, 3, {{0x402100, 2}, {0x402030, 1}});
  // 3 from Compute, 1 from an address the caller map lacks, 1 without statistics.
  Add(p, {"demo.exe", "Helpers", "Sum", "Helpers.pas", 7}, 5, {{0x402010, 3}, {0x499999, 1}});
  Add(p, {"kernel32.dll", "???", "???", "???", 0}, 1, {{0x402020, 1}});
  // Records that add nothing: no samples, a negative count.
  Add(p, {"demo.exe", "Main", "Idle", "Main.pas", 90}, 0, {});
  Add(p, {"demo.exe", "Main", "TMainForm.Compute", "Main.pas", 40}, -4, {});
  p.TotalProfilingSamples = 19;
}

// The demo's stacks, folded and sorted: what every consumer must see.
constexpr const char* kDemoStacks =
    "Helpers.Sum 2\n"
    "Main.TMainForm.Compute 3\n"
    "Main.TMainForm.Compute;Helpers.Sum 3\n"
    "Main.TMainForm.Compute;kernel32.dll 1\n"
    "Main.TMainForm.Run 1\n"
    "Main.TMainForm.Run;Main.TMainForm.Compute 7\n"
    "Project1.Project1;Main.TMainForm.Run 2\n";

std::string Export(const TProfilingData& p, TExportFormat format, bool raw = false, int32_t frequency = 0) {
  TExportOptions options;
  options.Format = format;
  options.RawNames = raw;
  options.Frequency = frequency;
  options.Title = "demo.krs";
  return ExportProfile(p, options);
}

TEST(ProfileExports, CollapsedStacksExactly) {
  TProfilingData p;
  FillDemo(p);
  TExportSummary summary;
  TExportOptions options;
  options.Format = TExportFormat::Collapsed;
  EXPECT_EQ(ExportProfile(p, options, &summary), kDemoStacks);
  EXPECT_EQ(summary.Samples, 19);
  EXPECT_EQ(summary.Functions, 5);  // Compute, Run, Project1, Sum, kernel32.dll (Idle has no samples)
}

TEST(ProfileExports, FormatNames) {
  EXPECT_EQ(ExportFormatNamed("callgrind"), TExportFormat::Callgrind);
  EXPECT_EQ(ExportFormatNamed("pprof"), TExportFormat::Pprof);
  EXPECT_EQ(ExportFormatNamed("speedscope"), TExportFormat::Speedscope);
  EXPECT_EQ(ExportFormatNamed("collapsed"), TExportFormat::Collapsed);
  EXPECT_EQ(ExportFormatNamed("Callgrind"), std::nullopt);
  EXPECT_EQ(ExportFormatNamed(""), std::nullopt);
}

// Readable names unless the raw ones are asked for; a ';' inside a name cannot split a frame.
TEST(ProfileExports, ReadableOrRawNames) {
  const std::string stored = "@TForm1@Button1Click$qqrp14System@TObject";
  TProfilingData p;
  Add(p, {"demo.exe", "Unit1", stored, "Unit1.cpp", 10}, 2, {});
  Add(p, {"demo.exe", "Unit1", "A;B", "Unit1.cpp", 20}, 1, {});
  EXPECT_EQ(Export(p, TExportFormat::Collapsed, true), "Unit1." + stored + " 2\nUnit1.A:B 1\n");
  EXPECT_NE(Export(p, TExportFormat::Collapsed, false).find("Unit1." + ReadableProcedureName(stored) + " 2\n"),
            std::string::npos);
}

// Names that are not UTF-8 (a damaged map, a results file from elsewhere) still give valid UTF-8
// text and valid JSON, with U+FFFD in place of each bad byte and blanks for control characters.
TEST(ProfileExports, NamesThatAreNotUtf8) {
  TProfilingData p;
  Add(p, {"demo.exe", "\xDCnit", "Bad\xFF\xFEName\n", "S\xE9.pas", 3}, 2, {});
  const std::string json = Export(p, TExportFormat::Speedscope);
  nlohmann::json doc;
  ASSERT_NO_THROW(doc = nlohmann::json::parse(json));
  EXPECT_EQ(doc["shared"]["frames"][0]["name"], "\xEF\xBF\xBDnit.Bad\xEF\xBF\xBD\xEF\xBF\xBDName ");
  EXPECT_EQ(doc["shared"]["frames"][0]["file"], "S\xEF\xBF\xBD.pas");
  for (TExportFormat f : {TExportFormat::Callgrind, TExportFormat::Collapsed}) {
    const std::string text = Export(p, f);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text) << "not UTF-8";
    EXPECT_NE(text.find("\xEF\xBF\xBDnit.Bad\xEF\xBF\xBD\xEF\xBF\xBDName "), std::string::npos) << text;
  }
}

#ifndef _WIN32

// Call stacks of two threads: Main.Main -> Main.Start -> Main.Run (3 samples) in the main thread,
// Main.Main -> Work.Loop (2) in a worker.
void FillStacks(TProfilingData& p) {
  TCallStacks& s = p.CallStacks;
  s.Threads = {{10, "Main thread", 0}, {11, "Worker", 0}};
  s.Tree.Add(std::vector<uint64_t>{0x401010, 0x402000, 0x403000}, 0, 3);
  s.Tree.Add(std::vector<uint64_t>{0x401020, 0x403000}, 1, 2);
  s.Locations = {{0x401010, {"demo.exe", "Main", "Run", "Main.pas", 12}},
                 {0x401020, {"demo.exe", "Work", "Loop", "Work.pas", 40}},
                 {0x402000, {"demo.exe", "Main", "Start", "Main.pas", 5}},
                 {0x403000, {"demo.exe", "Main", "Main", "Main.pas", 1}}};
  s.CountThreadSamples();
}

// Folded stacks from (stack, weight) pairs, sorted as the collapsed export sorts them.
std::string Fold(const std::map<std::string, long long>& stacks) {
  std::vector<std::string> lines;
  for (const auto& [stack, weight] : stacks)
    if (weight != 0) lines.push_back(stack + " " + std::to_string(weight));
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

struct TToolRun {
  int Code = -1;
  std::string Out;  // standard output and standard error
};

TToolRun RunTool(const std::string& command) {
  TToolRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Out.append(buffer, n);
  const int status = pclose(pipe);
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool HaveTool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// callgrind_annotate's reading of a file, with or without inclusive costs; a warning fails.
TToolRun Annotate(const TempDir& dir, const std::string& file, bool inclusive) {
  TToolRun run = RunTool("cd " + Quote(dir.Path("")) + " && callgrind_annotate --threshold=100 --inclusive=" +
                         (inclusive ? "yes" : "no") + " --auto=yes " + Quote(file));
  EXPECT_EQ(run.Out.find("WARNING"), std::string::npos) << run.Out;
  return run;
}

// The per-function totals of callgrind_annotate's listing: "count (share)  file:function [object]".
std::map<std::string, long long> FunctionTotals(const TToolRun& run) {
  std::map<std::string, long long> totals;
  std::regex row(R"(^\s*([0-9,]+) \([ 0-9.]+%\)\s+(\S.*)$)");
  std::istringstream lines(run.Out);
  std::string line;
  bool inFunctions = false;
  while (std::getline(lines, line)) {
    if (line.find("file:function") != std::string::npos) inFunctions = true;
    if (line.find("Auto-annotated source") != std::string::npos) break;
    std::smatch m;
    if (inFunctions && std::regex_match(line, m, row)) {
      std::string count = m[1];
      std::erase(count, ',');
      totals[m[2]] += std::stoll(count);
    }
  }
  return totals;
}

// callgrind_annotate reads the file without a warning; its per-function self totals, inclusive
// totals (the calls) and the per-line annotation of the sources match the results.
TEST(ProfileExportsRead, CallgrindByCallgrindAnnotate) {
  if (!HaveTool("callgrind_annotate")) GTEST_SKIP() << "callgrind_annotate (Debian's valgrind) is not installed";
  TProfilingData p;
  FillDemo(p);
  TempDir dir;
  const std::string file = dir.Path("callgrind.out.demo");
  WriteFile(file, Export(p, TExportFormat::Callgrind));
  // Sources for the annotation, one line per line number.
  std::string main, helpers;
  for (int i = 1; i <= 45; ++i) main += "main line " + std::to_string(i) + "\n";
  for (int i = 1; i <= 9; ++i) helpers += "helpers line " + std::to_string(i) + "\n";
  WriteFile(dir.Path("Main.pas"), main);
  WriteFile(dir.Path("Helpers.pas"), helpers);

  for (bool inclusive : {false, true}) {
    const TToolRun run = Annotate(dir, file, inclusive);
    ASSERT_EQ(run.Code, 0) << run.Out;
    EXPECT_NE(run.Out.find("19 (100.0%)  PROGRAM TOTALS"), std::string::npos) << run.Out;
    const std::map<std::string, long long> totals = FunctionTotals(run);
    std::map<std::string, long long> expected;
    if (!inclusive) {
      // callgrind_annotate names the object of a function only in the file where fn= names it.
      expected = {{"Main.pas:Main.TMainForm.Compute [demo.exe]", 9},
                  {"Compute.inc:Main.TMainForm.Compute", 1},
                  {"Main.pas:Main.TMainForm.Run [demo.exe]", 3},
                  {"Helpers.pas:Helpers.Sum [demo.exe]", 5},
                  {"???:kernel32.dll [kernel32.dll]", 1}};
    } else {
      // A called function's inclusive cost is what the calls into it carry (the samples whose nearest
      // caller is known), an uncalled one's its own cost and its calls: the main program's 2.
      expected = {{"Main.pas:Main.TMainForm.Compute [demo.exe]", 7}, {"Compute.inc:Main.TMainForm.Compute", 1},
                  {"Main.pas:Main.TMainForm.Run [demo.exe]", 2},     {"Project1.dpr:Project1.Project1 [demo.exe]", 2},
                  {"Helpers.pas:Helpers.Sum [demo.exe]", 3},         {"???:kernel32.dll [kernel32.dll]", 1}};
    }
    EXPECT_EQ(totals, expected) << run.Out;
    if (!inclusive) {
      // Self samples on the source lines (call lines carry the calls' cost too).
      for (const char* annotated : {"\n6 (31.58%)  main line 40\n", "\n3 (15.79%)  main line 41\n",
                                    "\n3 (15.79%)  main line 21\n", "\n5 (26.32%)  helpers line 7\n"})
        EXPECT_NE(run.Out.find(annotated), std::string::npos) << annotated << "\n" << run.Out;
    }
  }
}

// Results with call stacks: every call of the stacks, with inclusive costs that callgrind_annotate
// adds up to each function's samples with it on the stack.
TEST(ProfileExportsRead, CallgrindOfWholeStacksByCallgrindAnnotate) {
  if (!HaveTool("callgrind_annotate")) GTEST_SKIP() << "callgrind_annotate (Debian's valgrind) is not installed";
  TProfilingData p;
  FillStacks(p);
  TempDir dir;
  const std::string file = dir.Path("callgrind.out.stacks");
  const std::string text = Export(p, TExportFormat::Callgrind);
  EXPECT_EQ(text.find("two levels"), std::string::npos) << text;
  WriteFile(file, text);
  using TTotals = std::map<std::string, long long>;
  const TToolRun self = Annotate(dir, file, false);
  ASSERT_EQ(self.Code, 0) << self.Out;
  EXPECT_EQ(FunctionTotals(self), (TTotals{{"Main.pas:Main.Run [demo.exe]", 3}, {"Work.pas:Work.Loop [demo.exe]", 2}}));
  const TToolRun inclusive = Annotate(dir, file, true);
  ASSERT_EQ(inclusive.Code, 0) << inclusive.Out;
  EXPECT_EQ(FunctionTotals(inclusive), (TTotals{{"Main.pas:Main.Main [demo.exe]", 5},
                                                {"Main.pas:Main.Start [demo.exe]", 3},
                                                {"Main.pas:Main.Run [demo.exe]", 3},
                                                {"Work.pas:Work.Loop [demo.exe]", 2}}));
}

// The environment go tool pprof needs on a machine without a home of its own.
std::string GoEnvironment(const TempDir& dir) {
  return "HOME=" + Quote(dir.Path("")) + " GOCACHE=" + Quote(dir.Path("gocache")) +
         " GOFLAGS=-mod=mod PPROF_TMPDIR=" + Quote(dir.Path("")) + " ";
}

// go tool pprof -raw decodes the profile (a damaged or inconsistent one is refused); its samples
// and locations give the demo's stacks, with the names, files and lines of the results.
TEST(ProfileExportsRead, PprofOfWholeStacksLabelledWithTheirThreads) {
  if (!HaveTool("go")) GTEST_SKIP() << "go (Debian's golang-go) is not installed";
  TProfilingData p;
  FillStacks(p);
  TempDir dir;
  const std::string file = dir.Path("stacks.pb.gz");
  WriteFile(file, Export(p, TExportFormat::Pprof));
  // The call graph by function, leaf last: pprof's own reading of the stacks.
  const TToolRun run = RunTool(GoEnvironment(dir) + "go tool pprof -traces " + Quote(file));
  ASSERT_EQ(run.Code, 0) << run.Out;
  const std::regex mainStack(R"(thread:\s+Main thread\s+3\s+Main\.Run\s+Main\.Start\s+Main\.Main\s)");
  const std::regex workerStack(R"(thread:\s+Worker\s+2\s+Work\.Loop\s+Main\.Main\s)");
  EXPECT_TRUE(std::regex_search(run.Out, mainStack)) << run.Out;
  EXPECT_TRUE(std::regex_search(run.Out, workerStack)) << run.Out;
}

TEST(ProfileExportsRead, PprofByGoToolPprof) {
  if (!HaveTool("go")) GTEST_SKIP() << "go (Debian's golang-go) is not installed";
  TProfilingData p;
  FillDemo(p);
  TempDir dir;
  for (int32_t frequency : {0, 250}) {
    const std::string file = dir.Path("demo.pb.gz");
    const std::string bytes = Export(p, TExportFormat::Pprof, false, frequency);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\x1F\x8B") << "gzip";
    WriteFile(file, bytes);
    const TToolRun run = RunTool(GoEnvironment(dir) + "go tool pprof -raw " + Quote(file));
    ASSERT_EQ(run.Code, 0) << run.Out;
    const std::string& out = run.Out;
    EXPECT_NE(out.find(frequency ? "PeriodType: cpu nanoseconds\nPeriod: 4000000\n"
                                 : "PeriodType: samples count\nPeriod: 1\n"),
              std::string::npos)
        << out;

    // Locations: "     ID: 0xADDR M=N function file:line s=start"
    std::map<std::string, std::string> functionOf;
    std::regex locationRow(R"(^\s+(\d+): 0x[0-9a-f]+ M=\d+ (\S+) (\S*):(\d+) s=(\d+)$)");
    std::istringstream lines(out);
    std::string line;
    std::vector<std::pair<long long, std::vector<std::string>>> samples;
    std::regex sampleRow(R"(^\s+(\d+): ([0-9 ]+)$)");
    enum { kNone, kSamples, kLocations } section = kNone;
    std::vector<std::string> places;
    while (std::getline(lines, line)) {
      if (line == "Samples:")
        section = kSamples;
      else if (line == "Locations")
        section = kLocations;
      else if (line == "Mappings")
        section = kNone;
      std::smatch m;
      if (section == kSamples && std::regex_match(line, m, sampleRow)) {
        std::istringstream ids(m[2].str());
        std::vector<std::string> stack;
        for (std::string id; ids >> id;) stack.push_back(id);
        samples.push_back({std::stoll(m[1]), stack});
      } else if (section == kLocations && std::regex_match(line, m, locationRow)) {
        functionOf[m[1]] = m[2];
        places.push_back(m[2].str() + " " + m[3].str() + ":" + m[4].str() + " s=" + m[5].str());
      }
    }
    std::map<std::string, long long> folded;
    for (const auto& [count, stack] : samples) {
      ASSERT_FALSE(stack.empty());
      std::string key;
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        ASSERT_TRUE(functionOf.count(*it)) << "location " << *it << "\n" << out;
        key += (key.empty() ? "" : ";") + functionOf[*it];
      }
      folded[key] += count;
    }
    EXPECT_EQ(Fold(folded), kDemoStacks) << out;
    std::sort(places.begin(), places.end());
    // Each place with its function's file and first line; the include file's line keeps its line.
    EXPECT_EQ(places, (std::vector<std::string>{
                          "Helpers.Sum Helpers.pas:7 s=7",
                          "Main.TMainForm.Compute Compute.inc:3 s=0",
                          "Main.TMainForm.Compute Main.pas:40 s=40",
                          "Main.TMainForm.Compute Main.pas:41 s=40",
                          "Main.TMainForm.Compute Main.pas:42 s=40",
                          "Main.TMainForm.Compute Main.pas:43 s=40",
                          "Main.TMainForm.Run Main.pas:21 s=21",
                          "Main.TMainForm.Run Main.pas:22 s=21",
                          "Project1.Project1 Project1.dpr:12 s=12",
                          "kernel32.dll :0 s=0",
                      }))
        << out;
    EXPECT_NE(out.find("\n2: 0x0/0x0/0x0 kernel32.dll  [FN][FL][LN]\n"), std::string::npos) << out;
  }
}

// The speedscope file against the schema of the speedscope package; then its frames and weighted
// stacks, read as speedscope reads them (root first), give the demo's stacks.
constexpr const char* kSpeedscopeCheck = R"(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
with open(sys.argv[2], encoding='utf-8') as f:
    doc = json.load(f)
jsonschema.validate(doc, schema)
frames = doc['shared']['frames']
profile = doc['profiles'][doc.get('activeProfileIndex', 0)]
assert profile['type'] == 'sampled'
assert len(profile['samples']) == len(profile['weights'])
assert abs(sum(profile['weights']) - (profile['endValue'] - profile['startValue'])) < 1e-6
scale = float(sys.argv[3])
out = {}
for stack, weight in zip(profile['samples'], profile['weights']):
    for i in stack:
        assert isinstance(i, int) and 0 <= i < len(frames), i
    key = ';'.join(frames[i]['name'] for i in stack)
    out[key] = out.get(key, 0) + weight / scale
for key in sorted(out):
    print('%s %d' % (key, round(out[key])))
print('unit', profile['unit'])
for f in frames:
    print('frame', f['name'], f.get('file', '-'), f.get('line', '-'))
)";

std::string SpeedscopeSchema() {
  const char* env = std::getenv("QUARVEL_SPEEDSCOPE_SCHEMA");
  return env && *env ? env : QUARVEL_SPEEDSCOPE_SCHEMA;
}

TEST(ProfileExportsRead, SpeedscopeAgainstItsSchema) {
  const std::string schema = SpeedscopeSchema();
  if (!HaveTool("/usr/bin/python3") || RunTool("/usr/bin/python3 -c 'import jsonschema'").Code != 0)
    GTEST_SKIP() << "/usr/bin/python3 with jsonschema (Debian's python3-jsonschema) is not installed";
  if (!FileExists(schema))
    GTEST_SKIP() << "speedscope's schema " << schema << " is missing (scripts/setup.sh installs the npm package)";
  TempDir dir;
  WriteFile(dir.Path("check.py"), kSpeedscopeCheck);
  TProfilingData p;
  FillDemo(p);
  for (int32_t frequency : {0, 200}) {
    WriteFile(dir.Path("demo.speedscope.json"), Export(p, TExportFormat::Speedscope, false, frequency));
    const TToolRun run = RunTool("/usr/bin/python3 " + Quote(dir.Path("check.py")) + " " + Quote(schema) + " " +
                                 Quote(dir.Path("demo.speedscope.json")) + " " + (frequency ? "5000" : "1"));
    ASSERT_EQ(run.Code, 0) << run.Out;
    EXPECT_EQ(run.Out.substr(0, std::string(kDemoStacks).size()), kDemoStacks) << run.Out;
    EXPECT_NE(run.Out.find(frequency ? "unit microseconds\n" : "unit none\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("frame Main.TMainForm.Compute Main.pas 40\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("frame kernel32.dll - -\n"), std::string::npos) << run.Out;
  }

  // Results with call stacks: a profile per thread, with whole stacks, weighted by the run's own
  // sampling rate.
  TProfilingData stacked;
  stacked.SamplingRate = 500;
  FillStacks(stacked);
  WriteFile(dir.Path("stacks.speedscope.json"), Export(stacked, TExportFormat::Speedscope));
  const TToolRun whole = RunTool("/usr/bin/python3 " + Quote(dir.Path("check.py")) + " " + Quote(schema) + " " +
                                 Quote(dir.Path("stacks.speedscope.json")) + " 2000");
  ASSERT_EQ(whole.Code, 0) << whole.Out;
  EXPECT_EQ(whole.Out.substr(0, whole.Out.find("unit")), "Main.Main;Main.Start;Main.Run 3\n") << whole.Out;
  const auto doc = nlohmann::json::parse(ReadFile(dir.Path("stacks.speedscope.json")));
  ASSERT_EQ(doc["profiles"].size(), 2u);
  EXPECT_EQ(doc["profiles"][1]["name"], "demo.krs - Worker");
  EXPECT_EQ(doc["profiles"][1]["unit"], "microseconds");

  // A file the schema refuses fails the check: the test would see a broken export.
  WriteFile(dir.Path("bad.json"), R"({"$schema": "https://www.speedscope.app/file-format-schema.json",
    "shared": {"frames": [{"name": "a"}]}, "profiles": [{"type": "sampled", "name": "x", "unit": "none",
    "startValue": 0, "endValue": 1, "samples": [[0]]}]})");
  EXPECT_NE(RunTool("/usr/bin/python3 " + Quote(dir.Path("check.py")) + " " + Quote(schema) + " " +
                    Quote(dir.Path("bad.json")) + " 1")
                .Code,
            0);

  // Names that are not UTF-8 still give a file that the schema check accepts.
  TProfilingData bad;
  Add(bad, {"demo.exe", "\xDCnit", "Bad\xFFName", "S\xE9.pas", 3}, 2, {});
  WriteFile(dir.Path("bad-names.json"), Export(bad, TExportFormat::Speedscope));
  const TToolRun run = RunTool("/usr/bin/python3 " + Quote(dir.Path("check.py")) + " " + Quote(schema) + " " +
                               Quote(dir.Path("bad-names.json")) + " 1");
  ASSERT_EQ(run.Code, 0) << run.Out;
  EXPECT_NE(run.Out.find("\xEF\xBF\xBDnit.Bad\xEF\xBF\xBDName 2\n"), std::string::npos) << run.Out;
}

#endif  // _WIN32

}  // namespace
}  // namespace quarvel
