/*
 * Tests the profiler's results from end to end: the binary value stream and its exact bytes, and
 * the compressed file with its header and backup. It also covers the refusal of damaged or
 * out-of-range data, the folding of raw samples into per-line records through a locator, the list
 * queries the results page runs, XML export and merging. TFakeLocator plays the debug information
 * through an address table. Samples are recorded with Record and turned into records by Aggregate;
 * only then are they queried, saved or merged. Every failed load is checked to leave the target's
 * earlier results as they were.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/files.h"
#include "codec/block_stream.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "persist/binary_filer.h"
#include "persist/memory_streams.h"
#include "persist/xml_writer.h"
#include "results_stream_example.h"
#include "results_xml_example.h"
#include "test_support.h"

namespace quarvel {
namespace {

// Plays the debuggee: a table from addresses to locations; anything else is unknown code of the
// executable.
class TFakeLocator : public TLocator {
 public:
  // Addresses to locations; each Locate call is counted in LocateCalls, so a test can prove each
  // distinct address is looked up once.
  std::map<uint32_t, TAddrLocationInfo> Locations;
  int LocateCalls = 0;
  // Set by LoadMainInfo, which Aggregate calls even when there are no samples.
  bool Loaded = false;

  void LoadMainInfo() override { Loaded = true; }
  bool MainHasTD32() const override { return false; }
  // Only a map is reported, which Aggregate stores as HasMap.
  bool MainHasMap() const override { return true; }
  bool MainHasJDBG() const override { return false; }
  TAddrLocationInfo Locate(uint64_t address) override {
    ++LocateCalls;
    auto it = Locations.find(address);
    if (it != Locations.end()) return it->second;
    // An address not in the table gets only the module, so it stays code outside every unit.
    TAddrLocationInfo unknown;
    unknown.Module = "demo.exe";
    return unknown;
  }
  void Set(uint32_t address, std::string module, std::string unit, std::string proc, int32_t line,
           std::string source = "") {
    Locations[address] = {std::move(module), std::move(unit), std::move(proc), std::move(source), line};
  }
};

void AddSample(TProfiler& p, int32_t address, int32_t caller) {
  // Casts to the unsigned addresses Record takes; the remaining arguments are the same for every
  // sample in these tests.
  p.Record(static_cast<uint32_t>(address), static_cast<uint32_t>(caller), 1, {});
}

TEST(ResultsFile, ValueStreamGoldenBytes) {
  // The stream fixture is 198 bytes: two records with a total of 4, the first with 3 samples and
  // one caller, and one caller location.
  ASSERT_EQ(kTwoRecords.size(), 198u);
  TProfiler results;
  results.LoadFromString(kTwoRecords);
  EXPECT_EQ(results.TotalProfilingSamples, 4);
  ASSERT_EQ(results.InfoCount(), 2);
  EXPECT_EQ(results.Infos(0).HitCount, 3);
  EXPECT_EQ(results.Infos(0).Location, (TAddrLocationInfo{"demo.exe", "Main", "Run", "Main.pas", 12}));
  EXPECT_EQ(results.Infos(0).Callers, (TSamplingStats{{0x00401000, 3}}));
  EXPECT_EQ(results.Infos(1).Location.Source, "");
  EXPECT_TRUE(results.Infos(1).Callers.empty());
  ASSERT_EQ(results.CallersLocationInfo.Count(), 1);
  // Caller locations are keyed by the address as eight hex digits, while Find looks them up by
  // number.
  EXPECT_EQ(results.CallersLocationInfo.Entry(0).Key, "00401000");
  EXPECT_EQ(results.CallersLocationInfo.Find(0x00401000)->Proc, "Start");
  // Saving what was loaded reproduces the very same bytes.
  EXPECT_EQ(results.SaveToString(), kTwoRecords);

  TProfiler empty;
  // Empty results still write their fields, so their image is not empty.
  EXPECT_EQ(empty.SaveToString(), Hex("02 00 02 00 02 00 02 00 01 00 02 00 01 00"));
}

TEST(ResultsFile, HitCountEncodings) {
  struct Case {
    int32_t hits;
    std::string bytes;
  } cases[] = {{200, Hex("03 C8 00")}, {32768, Hex("04 00 80 00 00")}, {-1, Hex("02 FF")}};
  for (const auto& c : cases) {
    TProfilingInfo info;
    info.HitCount = c.hits;
    std::string image = info.SaveToString();
    // The smallest form that holds the count is chosen. 200 is above a signed byte's 127 and takes
    // two bytes, 32768 is above a signed 16-bit 32767 and takes four, and -1 fits one. The count's
    // bytes begin at offset 2 of the image.
    EXPECT_EQ(image.substr(2, c.bytes.size()), c.bytes) << c.hits;
  }
}

TEST(ResultsFile, SaveLoadEnvelopeBackupAndDamage) {
  TempDir dir;
  // Saving over this file later leaves the previous one as run.bak.
  const std::string path = dir.Path("run.krs");
  TProfiler results;
  results.LoadFromString(kTwoRecords);
  results.SaveToFile(path);
  const std::string file = ReadFile(path);
  // The file opens with a 36-byte text header before the compressed body.
  EXPECT_EQ(file.substr(0, 36), "Quarvel profiler results archive ---");

  std::unique_ptr<TProfiler> loaded = LoadResultsFile(path);
  EXPECT_EQ(loaded->SaveToString(), kTwoRecords);
  // Saving again keeps the previous file as run.bak.
  loaded->TotalProfilingSamples = 5;
  loaded->SaveToFile(path);
  EXPECT_EQ(ReadFile(dir.Path("run.bak")), file);
  // A missing file loads as empty results rather than failing.
  EXPECT_EQ(LoadResultsFile(dir.Path("missing.krs"))->InfoCount(), 0);

  // One changed header byte fails before decompression; a damaged body fails in the codec; a
  // damaged value stream fails in the reader. None leaves anything half-read in the results.
  struct Damage {
    size_t at;
    const char* message;
  } damages[] = {{3, "Invalid File IDHeader"}, {file.size() - 2, "DeCompressStream : data corrupt"}};
  // Byte 3 lies in the header; the second-to-last byte lies in the compressed body, so its damage
  // is only noticed while decompressing.
  for (const auto& d : damages) {
    std::string bad = file;
    // XOR with 0x55 changes the byte whatever its value.
    bad[d.at] = static_cast<char>(bad[d.at] ^ 0x55);
    WriteFile(path, bad);
    TProfiler target;
    // The target holds results before the load, so a failed load can be shown to change nothing.
    target.LoadFromString(kTwoRecords);
    try {
      target.LoadFromFile(path);
      ADD_FAILURE() << "loaded a damaged file";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(d.message), std::string::npos) << e.Message();
    }
    EXPECT_EQ(target.SaveToString(), kTwoRecords);
  }
  // Cutting the stream every 7 bytes, starting from nothing, makes the reader run out at many
  // points; each cut must throw and leave the two records and the total of 4.
  for (size_t cut = 0; cut < kTwoRecords.size(); cut += 7) {
    TProfiler target;
    target.LoadFromString(kTwoRecords);
    EXPECT_THROW(target.LoadFromString(kTwoRecords.substr(0, cut)), Exception) << cut;
    EXPECT_EQ(target.InfoCount(), 2);
    EXPECT_EQ(target.TotalProfilingSamples, 4);
  }
}

// Every caller value of the records must have its location; the map's keys compare without regard
// to letter case. A results set that lost one is damaged, and loading it changes nothing.
TEST(ResultsFile, ACallerWithoutItsLocationIsDamagedData) {
  // Builds results whose record has callers 0 and 0x00401A00, with the second caller's location
  // stored under the given key.
  const auto image = [](const char* key) {
    TProfiler p;
    auto r = std::make_unique<TProfilingInfo>();
    r->Location = {"demo.exe", "Main", "Run", "Main.pas", 12};
    r->HitCount = 5;
    r->Callers = {{0, 2}, {0x00401A00, 3}};
    p.ProfilingInfo.Add(r.release());
    p.TotalProfilingSamples = 5;
    p.CallersLocationInfo.Add("00000000", std::make_unique<TAddrLocationInfo>());
    p.CallersLocationInfo.Add(
        key, std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{"demo.exe", "Main", "Start", "Main.pas", 5}));
    return p.SaveToString();
  };
  TProfiler loaded;
  // A lowercase key still finds caller 0x00401A00, so ListCallers lists both callers.
  loaded.LoadFromString(image("00401a00"));
  TInfoList callers;
  loaded.ListCallers(callers, "", "Main", "Run");
  ASSERT_EQ(callers.size(), 2u);

  TProfiler target;
  target.LoadFromString(kTwoRecords);
  try {
    // This key names another address, so caller 0x00401A00 has no location and the load fails,
    // naming the address and the record's unit and procedure.
    target.LoadFromString(image("00401A01"));
    ADD_FAILURE() << "loaded results whose caller has no location";
  } catch (const EBadData& e) {
    EXPECT_EQ(e.Message(),
              "Damaged results file: the caller address 00401A00 of Main.Run has no location in the results");
  }
  EXPECT_EQ(target.SaveToString(), kTwoRecords);
}

// Counts are samples: a negative one, or records whose samples (or callers' samples) add up beyond
// 32 bits, cannot come from a run and would overflow the queries' folding. A merge that would
// leave the 32-bit counts is refused and changes nothing.
TEST(ResultsFile, CountsThatNoRunGivesAreDamagedDataAndMergesStayInRange) {
  // Two records, each with the given hit count and one caller of the given count, so every sum is
  // twice the value.
  const auto image = [](int32_t hits, int32_t callerCount) {
    TProfiler p;
    for (int i = 0; i < 2; ++i) {
      auto r = std::make_unique<TProfilingInfo>();
      r->Location = {"demo.exe", "Main", "Run", "Main.pas", 12 + i};
      r->HitCount = hits;
      r->Callers = {{0, callerCount}};
      p.ProfilingInfo.Add(r.release());
    }
    p.CallersLocationInfo.Add("00000000", std::make_unique<TAddrLocationInfo>());
    return p.SaveToString();
  };
  struct Case {
    int32_t Hits, CallerCount;
    const char* Message;
  } cases[] = {
      {-1, 1, "Damaged results file: a sample count of -1"},
      {1, -5, "Damaged results file: a sample count of -5"},
      {INT32_MAX, 1, kTooManySamplesMessage},
      {1, INT32_MAX, kTooManySamplesMessage},
  };
  // A negative count is refused by its value in either place; INT32_MAX twice, as two records'
  // hits or two callers' counts, sums past 32 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    TProfiler target;
    try {
      target.LoadFromString(image(c.Hits, c.CallerCount));
      ADD_FAILURE() << "loaded";
    } catch (const EBadData& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }

  auto big = std::make_unique<TProfiler>();
  // 2 × (INT32_MAX / 2 − 1) = 2147483644, below INT32_MAX = 2147483647.
  big->LoadFromString(image(INT32_MAX / 2 - 1, 1));  // two records: just below the limit
  TProfiler merged;
  // 2 × (INT32_MAX / 4) = 1073741822, which added to 2147483644 exceeds 32 bits, so Merge refuses
  // and merged keeps its 2 records.
  merged.LoadFromString(image(INT32_MAX / 4, 1));
  EXPECT_THROW(merged.Merge(std::move(big)), ECommandError);
  EXPECT_EQ(merged.InfoCount(), 2);
  auto small = std::make_unique<TProfiler>();
  // A merge that stays in range appends the other results' records: 2 + 2 = 4.
  small->LoadFromString(image(1, 1));
  merged.Merge(std::move(small));
  EXPECT_EQ(merged.InfoCount(), 4);
}

TEST(ResultsFile, XmlExportOfOneRecordWithOneCaller) {
  TProfiler results;
  auto info = std::make_unique<TProfilingInfo>();
  info->HitCount = 3;
  info->Location = {"demo.exe", "Main", "Run", "C:\\My Project\\Main.pas", 12};
  // 4198400 is 0x00401000, the key of the caller location added below.
  info->Callers = {{4198400, 2}};
  results.ProfilingInfo.Add(info.release());
  results.TotalProfilingSamples = 3;
  results.CallersLocationInfo.Add(
      "00401000", std::make_unique<TAddrLocationInfo>(TAddrLocationInfo{"demo.exe", "Main", "Start", "", 5}));
  TempDir dir;
  const std::string path = dir.Path("run.xml");
  // A file already at the path is replaced, and unlike SaveToFile no .bak is kept.
  WriteFile(path, "previous");
  ExportResultsXML(results, path);
  EXPECT_EQ(ReadFile(path), testing::kResultsXmlExample);
  EXPECT_FALSE(FileExists(dir.Path("run.bak")));
}

class Aggregation : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.Set(0x401010, "demo.exe", "Main", "Run", 12, "Main.pas");
    locator.Set(0x401014, "demo.exe", "Main", "Run", 12, "Main.pas");   // same line, second address
    locator.Set(0x401030, "demo.exe", "Main", "RUN", 12, "Other.pas");  // same line, other case
    locator.Set(0x401050, "demo.exe", "Main", "Run", 30, "Main.pas");
    locator.Set(0x402000, "demo.exe", "Main", "Start", 5, "Main.pas");  // a call site
    // Callers inside TApplication.Idle mark samples as idle for the IgnoreIdle filter; callers in
    // TApplication.Run do not.
    locator.Set(0x403000, "demo.exe", "Forms", "TApplication.Idle", 900);
    locator.Set(0x403100, "demo.exe", "Forms", "TApplication.Run", 950);
    // Two user32 addresses outside every unit, which fold into one record.
    locator.Set(0x7C800000, "user32.dll", "???", "???", 0);
    locator.Set(0x7C800004, "user32.dll", "???", "???", 0);
  }
  TFakeLocator locator;
};

TEST_F(Aggregation, FoldsByLocationAndLocatesEveryDistinctAddressOnce) {
  TProfiler p;
  AddSample(p, 0x401010, 0x402000);
  AddSample(p, 0x401014, 0x402000);
  AddSample(p, 0x401030, 0);
  p.HandOverBatch();  // samples on both sides of a hand-over count together
  AddSample(p, 0x401010, 0);
  AddSample(p, 0x401050, 0x402000);
  p.Aggregate(locator);

  EXPECT_TRUE(p.HasMap);
  EXPECT_TRUE(p.RawKeys.empty());
  EXPECT_EQ(p.TotalProfilingSamples, 5);
  ASSERT_EQ(p.InfoCount(), 2);
  const TProfilingInfo& line12 = p.Infos(0);
  EXPECT_EQ(line12.Location.Line, 12);
  EXPECT_EQ(line12.HitCount, 4);
  // Caller 0 stands for no caller: two line-12 samples had none and two came from 0x402000.
  EXPECT_EQ(line12.Callers, (TSamplingStats{{0, 2}, {0x402000, 2}}));
  EXPECT_EQ(line12.Location.Source, "Main.pas");  // the first record's source stays
  EXPECT_EQ(p.Infos(1).Location.Line, 30);
  ASSERT_EQ(p.CallersLocationInfo.Count(), 2);
  // Caller keys are stored in address order, 0 first.
  EXPECT_EQ(p.CallersLocationInfo.Entry(0).Key, "00000000");
  EXPECT_EQ(p.CallersLocationInfo.Entry(1).Key, "00402000");
  // 43981 is 0xABCD, padded to eight uppercase hex digits.
  EXPECT_EQ(TCallersLocationInfo::KeyOf(43981), "0000ABCD");
  EXPECT_EQ(locator.LocateCalls, 4 + 2);  // four distinct addresses, two distinct callers
}

TEST_F(Aggregation, NoSamplesStillRecordsTheDebugInformationKinds) {
  TProfiler p;
  p.Aggregate(locator);
  // Aggregate loads the main debug information and records its kinds even with nothing to
  // aggregate.
  EXPECT_TRUE(locator.Loaded);
  EXPECT_TRUE(p.HasMap);
  EXPECT_EQ(p.InfoCount(), 0);
  EXPECT_EQ(p.CallersLocationInfo.Count(), 0);
}

TEST_F(Aggregation, IdleFilterRemovesIdleCallersOfUnknownCodeOnly) {
  TProfiler p;
  p.IgnoreIdle = true;
  AddSample(p, 0x7C800000, 0x403000);  // system code called from the idle loop: removed
  AddSample(p, 0x7C800000, 0x403000);
  AddSample(p, 0x7C800004, 0x403100);  // same record, called from elsewhere: kept
  AddSample(p, 0x401010, 0x403000);    // code with unit information: never examined
  p.Aggregate(locator);
  // Only the two idle samples are dropped: 4 − 2 = 2.
  EXPECT_EQ(p.TotalProfilingSamples, 2);
  ASSERT_EQ(p.InfoCount(), 2);
  EXPECT_EQ(p.Infos(1).Location.Module, "user32.dll");
  EXPECT_EQ(p.Infos(1).HitCount, 1);
  // The kept user32 record counts only its caller outside the idle procedure.
  EXPECT_EQ(p.Infos(1).Callers, (TSamplingStats{{0x403100, 1}}));

  TProfiler onlyIdle;
  onlyIdle.IgnoreIdle = true;
  AddSample(onlyIdle, 0x7C800000, 0x403000);
  // When all of a record's samples are idle, the whole record goes, leaving only Main's.
  AddSample(onlyIdle, 0x401010, 0);
  onlyIdle.Aggregate(locator);
  EXPECT_EQ(onlyIdle.TotalProfilingSamples, 1);
  ASSERT_EQ(onlyIdle.InfoCount(), 1);
  EXPECT_EQ(onlyIdle.Infos(0).Location.Unit, "Main");
}

// Names and counts of a query's answer, for comparisons.
std::vector<std::pair<std::string, int32_t>> Answer(const TInfoList& list) {
  std::vector<std::pair<std::string, int32_t>> out;
  // Text is the name the query shows, Samples the folded count.
  for (const auto& e : list) out.emplace_back(e.Text, e.Info->Samples);
  return out;
}

TEST_F(Aggregation, QueriesFilterAndFoldAsTheResultsPageNeeds) {
  locator.Set(0x10001000, "hook.dll", "???", "???", 0);
  locator.Set(0x20001000, "util.DLL", "???", "???", 0);
  locator.Set(0x30001000, "plugin.dll", "Plugin", "Work", 0);
  locator.Set(0x401070, "demo.exe", "Main", "Late", 0);
  locator.Set(0x401074, "demo.exe", "Main", "Late", 40);
  TProfiler p;
  // Eight samples, all called from Main.Start: five in demo.exe and one in each DLL.
  for (uint32_t a : {0x401010u, 0x401050u, 0x401050u, 0x10001000u, 0x20001000u, 0x30001000u, 0x401070u, 0x401074u})
    AddSample(p, static_cast<int32_t>(a), 0x402000);
  p.Aggregate(locator);

  TInfoList list;
  p.ListModules(list);
  // Modules fold by their names without regard to letter case; each keeps its first spelling.
  EXPECT_EQ(Answer(list), (std::vector<std::pair<std::string, int32_t>>{
                              {"demo.exe", 5}, {"hook.dll", 1}, {"plugin.dll", 1}, {"util.dll", 1}}));
  // The shown text reads util.dll while the info keeps the stored spelling.
  EXPECT_EQ(list[3].Info->Name, "util.DLL");
  p.ListUnits(list, "hook.dll");
  EXPECT_EQ(Answer(list), (std::vector<std::pair<std::string, int32_t>>{{"???", 1}}));
  // hook.dll holds only code outside every unit; with an empty module name the answer is true for
  // these results.
  EXPECT_FALSE(p.ModuleHasUnits("hook.dll"));
  EXPECT_TRUE(p.ModuleHasUnits(""));
  p.ListProcedures(list, "Main");
  ASSERT_EQ(Answer(list), (std::vector<std::pair<std::string, int32_t>>{{"Late", 2}, {"Run", 3}}));
  EXPECT_EQ(static_cast<TPrfProcInfo*>(list[0].Info.get())->Line, 0);  // the first folded line is 0
  EXPECT_EQ(static_cast<TPrfProcInfo*>(list[1].Info.get())->Line, 12);
  p.ListLines(list, "Main", "Run");
  EXPECT_EQ(Answer(list), (std::vector<std::pair<std::string, int32_t>>{{"Line 12", 1}, {"Line 30", 2}}));
  p.ListProcedures(list, "Nothing");
  EXPECT_TRUE(list.empty());

  // Every demo.exe sample was called from 0x402000, so Main.Start is its only caller, with all 5.
  p.ListCallers(list, "demo.exe", "", "");
  EXPECT_EQ(Answer(list), (std::vector<std::pair<std::string, int32_t>>{{"Main.Start", 5}}));
  p.ListCallers(list, "", "Main", "Run");
  EXPECT_EQ(Answer(list), (std::vector<std::pair<std::string, int32_t>>{{"Main.Start", 3}}));

  EXPECT_EQ(p.ModuleNames(), (std::vector<std::string>{"demo.exe", "plugin.dll", "util.DLL"}));
  EXPECT_EQ(p.UnitNames(), (std::vector<std::string>{"Main", "Plugin"}));
  EXPECT_EQ(p.ProcedureNames(), (std::vector<std::string>{"Main.Late", "Main.Run", "Plugin.Work"}));
}

TEST(Queries, FoldByNameKeepsCaseVariantsApartButFoldsIdenticalTexts) {
  TInfoList list;
  for (auto [text, samples, line] : std::vector<std::tuple<std::string, int, int>>{
           {"Run", 1, 30}, {"RUN", 2, 5}, {"Run", 4, 12}, {"Abc", 8, 0}, {"Run", 16, 0}}) {
    auto info = std::make_unique<TPrfProcInfo>();
    info->Samples = samples;
    info->Line = line;
    list.push_back({text, std::move(info)});
  }
  // Entries fold only when their texts are identical, so RUN stays apart from Run; the result is
  // sorted by text with uppercase first. Run gets 1 + 4 + 16 = 21.
  FoldByName(list);
  ASSERT_EQ(Answer(list), (std::vector<std::pair<std::string, int32_t>>{{"Abc", 8}, {"RUN", 2}, {"Run", 21}}));
  EXPECT_EQ(static_cast<TPrfProcInfo*>(list[2].Info.get())->Line, 12);  // smallest positive line
}

TEST(Queries, ListCallersRefusesAnUnknownCallerAddress) {
  TProfiler p;
  p.LoadFromString(kTwoRecords);
  // Adds a caller whose address has no entry in CallersLocationInfo; ListCallers must stop with an
  // error naming it in hex.
  p.Infos(0).Callers.push_back({0x12345678, 1});
  TInfoList list;
  try {
    p.ListCallers(list, "", "", "");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("12345678"), std::string::npos);
  }
}

TEST(Merge, MovesRecordsAndCallersAndAddsTotals) {
  TFakeLocator locator;
  locator.Set(0x401010, "demo.exe", "Main", "Run", 12);
  locator.Set(0x402000, "demo.exe", "Main", "Start", 5);
  locator.Set(0x402100, "demo.exe", "Main", "Other", 7);
  TProfiler run;
  // One aggregated sample of Main.Run, called from Main.Other.
  AddSample(run, 0x401010, 0x402100);
  run.Aggregate(locator);

  auto loaded = std::make_unique<TProfiler>();
  loaded->LoadFromString(kTwoRecords);
  // Merge takes ownership of the loaded results and adds their 4 samples to 1. The records stay
  // apart, 1 + 2 = 3, until a query folds them.
  run.Merge(std::move(loaded));
  EXPECT_EQ(run.TotalProfilingSamples, 5);
  EXPECT_EQ(run.InfoCount(), 3);
  TInfoList list;
  run.ListProcedures(list, "Main");
  // The listing folds both Run records: 1 + 3 = 4.
  EXPECT_EQ(Answer(list), (std::vector<std::pair<std::string, int32_t>>{{"Idle", 1}, {"Run", 4}}));
  // One caller location from each run: Main.Other from this run, Main.Start from the loaded one.
  EXPECT_EQ(run.CallersLocationInfo.Count(), 2);
  EXPECT_EQ(run.CallersLocationInfo.Find(0x00401000)->Proc, "Start");

  // Into unsorted (loaded) results every entry is appended and lookups find the first.
  TProfiler a, b;
  a.LoadFromString(kTwoRecords);
  auto other = std::make_unique<TProfiler>();
  other->LoadFromString(kTwoRecords);
  // Changes the other copy's caller location so it can be told which entry Find returns.
  const_cast<TAddrLocationInfo*>(other->CallersLocationInfo.Find(0x00401000))->Proc = "Second";
  a.Merge(std::move(other));
  EXPECT_EQ(a.CallersLocationInfo.Count(), 2);
  // Both entries for 0x00401000 are kept, and Find returns the first, which came from a.
  EXPECT_EQ(a.CallersLocationInfo.Find(0x00401000)->Proc, "Start");
  // 4 + 4 samples.
  EXPECT_EQ(a.TotalProfilingSamples, 8);
}

}  // namespace
}  // namespace quarvel
