// Real files of the Delphi tool chain, read from the folder named by QUARVEL_REALDATA_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "answers.h"
#include "base/files.h"
#include "base/strings.h"
#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/bin_debug_scanner.h"
#include "debuginfo/bin_debug_walk.h"
#include "test_support.h"

namespace quarvel {
namespace {

using Bytes = std::vector<uint8_t>;

std::string RealFile(const std::string& name) {
  const std::string dir = RealDataDir();
  return dir.empty() ? std::string() : dir + "/" + name;
}

// The path of a real file; skips the test when the folder is not named or the file is missing.
#define REAL_FILE_OR_SKIP(var, name)                            \
  const std::string var = RealFile(name);                       \
  if (var.empty()) {                                            \
    GTEST_SKIP() << "QUARVEL_REALDATA_DIR is not set";           \
  }                                                             \
  if (!FileExists(var)) {                                       \
    GTEST_SKIP() << var << " is missing";                       \
  }

struct TRealMap {
  const char* File;
  bool HasLines;
};

const TRealMap kRealMaps[] = {
    {"d7_circuit.map", true},   // segments from 0001:00000000, data over the code's offsets
    {"d2010_main.map", true},   // absolute starts, .itext, TLS segment below the code
    {"dclfds70.map", true},     // a package
    {"nolines.map", false},
};

// The code rows of segment 1 of the detailed segment map, read with plain string operations, apart
// from the scanner: segment 1 starts at code offset 0 in every map.
struct TCodeRow {
  uint32_t Start, End;
  std::string Unit;
};

std::vector<TCodeRow> Segment1CodeRows(const std::string& text) {
  std::vector<TCodeRow> rows;
  std::istringstream in(text);
  std::string line;
  bool detailed = false;
  while (std::getline(in, line)) {
    if (line.find("Detailed map of segments") != std::string::npos) detailed = true;
    if (line.find("Publics by Name") != std::string::npos) break;
    if (!detailed || line.rfind(" 0001:", 0) != 0 || line.find("C=CODE") == std::string::npos) continue;
    const uint32_t start = static_cast<uint32_t>(std::stoul(line.substr(6, 8), nullptr, 16));
    const uint32_t length = static_cast<uint32_t>(std::stoul(line.substr(15, 8), nullptr, 16));
    const size_t m = line.find("M=") + 2;
    rows.push_back({start, start + length, line.substr(m, line.find(' ', m) - m)});
  }
  return rows;
}

TEST(RealMaps, TablesAndUnitsOfTheCode) {
  for (const TRealMap& m : kRealMaps) {
    REAL_FILE_OR_SKIP(path, m.File)
    SCOPED_TRACE(m.File);
    TMapScanner map(path);
    ASSERT_TRUE(map.Found());
    EXPECT_FALSE(map.UnitSegments().empty());
    EXPECT_GT(map.Procedures().size(), 50u);
    EXPECT_EQ(!map.LineNumbers().empty(), m.HasLines);
    EXPECT_EQ(!map.SourceFiles().empty(), m.HasLines);
    // Code ranges go up without overlapping.
    const std::vector<TCodeRange> ranges = map.UnitRanges();
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].Start, ranges[i].End) << i;
      EXPECT_LE(i == 0 ? 0 : ranges[i - 1].End, ranges[i].Start) << i;
    }

    // Every procedure of segment 1 lies in the unit that the detailed map's code rows give, and
    // answers with its own name: data units and variables written over the same offsets, and TLS
    // rows wrapped below the code, must not get in the way.
    const std::vector<TCodeRow> rows = Segment1CodeRows(ReadFileBytes(path));
    ASSERT_FALSE(rows.empty());
    size_t checked = 0;
    for (const TMapProcedure& p : map.Procedures()) {
      if (p.Segment != 1) continue;
      auto row = std::find_if(rows.begin(), rows.end(),
                              [&](const TCodeRow& r) { return r.Start <= p.Offset && p.Offset < r.End; });
      ASSERT_NE(row, rows.end()) << std::hex << p.Offset;
      ASSERT_EQ(map.UnitNameAt(p.Offset), row->Unit) << std::hex << p.Offset;
      ASSERT_EQ(map.UnitStartAt(p.Offset), row->Start) << std::hex << p.Offset;
      ASSERT_EQ(map.ProcNameAt(p.Offset), map.LineAt(p.Name)) << std::hex << p.Offset;
      ++checked;
    }
    EXPECT_GT(checked, 50u);
  }
}

// JDBG generated from a real map answers like the map inside its units, at the start, the middle
// and the last byte of every procedure. The names may legitimately differ in two ways, checked:
//  - names are written once whatever their letter case, so a part of a name can come back in the
//    case of the first name written with the same letters (UnRegisterModuleClasses after
//    UnregisterModuleClasses);
//  - a junk public whose name begins with "." ("..") cannot be split into names and reads empty.
// Outside the units the map answers nothing while JDBG, which keeps no unit ends, answers the unit
// before: checked at the first byte after each unit that leaves a gap.
TEST(RealMaps, GeneratedJdbgAnswersAsTheMap) {
  for (const TRealMap& m : kRealMaps) {
    REAL_FILE_OR_SKIP(path, m.File)
    SCOPED_TRACE(m.File);
    TBinDebugGenerator map(path);
    TBinDebugScanner jdbg(map.Data());
    ASSERT_TRUE(jdbg.Usable());
    EXPECT_EQ(jdbg.ModuleName(), ChangeFileExt(std::string(m.File), ""));

    const std::vector<TMapProcedure>& procs = map.Procedures();
    size_t queries = 0, caseShared = 0, dotNames = 0;
    for (size_t k = 0; k < procs.size(); ++k) {
      const uint32_t start = procs[k].Offset;
      const uint32_t unitStart = map.UnitStartAt(start);
      ASSERT_NE(unitStart, kNoUnitStart) << std::hex << start;
      const uint32_t next = k + 1 < procs.size() ? procs[k + 1].Offset : start + 1;
      for (uint32_t x : {start, start + (next - start) / 2, next - 1}) {
        if (x < start || map.UnitStartAt(x) != unitStart) continue;
        ++queries;
        const TAnswer fromMap = AnswerOf(map, x), fromJdbg = AnswerOf(jdbg, x);
        TAnswer sameNames = fromJdbg;
        sameNames.Proc = fromMap.Proc;
        ASSERT_EQ(sameNames, fromMap) << std::hex << x;
        if (fromJdbg.Proc == fromMap.Proc) continue;
        if (!fromMap.Proc.empty() && fromMap.Proc[0] == '.') {
          EXPECT_EQ(fromJdbg.Proc, "") << std::hex << x;
          ++dotNames;
        } else {
          EXPECT_TRUE(SameTextAscii(fromJdbg.Proc, fromMap.Proc)) << fromJdbg.Proc << " / " << fromMap.Proc;
          ++caseShared;
        }
      }
    }
    EXPECT_GT(queries, procs.size());
    // Such differences stay the exception.
    EXPECT_LT(caseShared + dotNames, queries / 50) << caseShared << " " << dotNames;

    const std::vector<TMapUnitSegment>& units = map.UnitSegments();
    for (size_t i = 0; i + 1 < units.size(); ++i) {
      if (units[i].End >= units[i + 1].Start) continue;
      EXPECT_EQ(map.UnitNameAt(units[i].End), "");
      EXPECT_EQ(jdbg.UnitNameAt(units[i].End), map.WordAt(units[i].UnitName)) << std::hex << units[i].End;
    }
  }
}

Bytes DdevJdbgSection(const std::string& path) {
  // The "JCLDEBUG" section of the DLL: raw data at 0x8B200, 86,528 bytes.
  const std::string file = ReadFileBytes(path);
  const size_t at = 0x8B200, size = 86528;
  if (file.size() < at + size) return {};
  return Bytes(file.begin() + at, file.begin() + at + size);
}

bool DottedIdentifier(const std::string& s) {
  static const std::regex re("[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)*");
  return std::regex_match(s, re);
}

// A part of a procedure name: letters, digits, "_", "@" and the dots of qualified names, as in
// "@FreeMem", "TForm1.Create" or ".TBaseSymbol" (after "Unit..TBaseSymbol" was split).
bool NamePart(const std::string& s) {
  static const std::regex re("[A-Za-z_@.][A-Za-z0-9_@.]*");
  return std::regex_match(s, re);
}

TEST(RealJdbg, SectionOfADelphiXE2Dll) {
  REAL_FILE_OR_SKIP(path, "ddev_XE2.dll")
  const Bytes data = DdevJdbgSection(path);
  ASSERT_FALSE(data.empty());
  TBinDebugScanner jdbg(data);
  TBinDebugWalk walk(data);
  ASSERT_TRUE(jdbg.IsValid());
  ASSERT_TRUE(jdbg.TablesIntact());
  EXPECT_EQ(jdbg.ModuleName(), "DDevExtensionsXE2");  // the DLL's name as published

  const TJdbgTable& units = jdbg.Table(TJdbgTableKind::Units);
  const TJdbgTable& sources = jdbg.Table(TJdbgTableKind::SourceFiles);
  const TJdbgTable& symbols = jdbg.Table(TJdbgTableKind::Symbols);
  const TJdbgTable& lines = jdbg.Table(TJdbgTableKind::LineNumbers);
  ASSERT_GT(units.Records.size(), 100u);
  ASSERT_GT(symbols.Records.size(), 1000u);
  ASSERT_FALSE(sources.Records.empty());
  ASSERT_FALSE(lines.Records.empty());

  for (const TJdbgRecord& u : units.Records) EXPECT_TRUE(DottedIdentifier(jdbg.NameAt(u.Value1))) << jdbg.NameAt(u.Value1);
  EXPECT_EQ(jdbg.UnitNameAt(0), "System");

  // Each procedure is named after its unit, and its start answers it.
  for (const TJdbgRecord& s : symbols.Records) {
    const std::string first = jdbg.NameAt(s.Value1), second = jdbg.NameAt(s.Value2);
    EXPECT_TRUE(NamePart(first) && (s.Value2 == 0 || NamePart(second))) << first << " " << second;
    const std::string proc = jdbg.ProcNameAt(s.Start), unit = jdbg.UnitNameAt(s.Start);
    EXPECT_EQ(proc.rfind(unit + ".", 0), 0u) << proc << " in " << unit;
  }
  // Source files are the units' own; lines answer from where their sources start.
  for (const TJdbgRecord& s : sources.Records) {
    const std::string source = jdbg.NameAt(s.Value1);
    EXPECT_TRUE(SameTextAscii(ChangeFileExt(source, ""), jdbg.UnitNameAt(s.Start))) << source;
    EXPECT_GT(jdbg.LineNumberAt(s.Start), 0) << source;
  }
  // Line numbers are plausible, and each line answers at its own start (no two share one).
  for (size_t i = 0; i < lines.Records.size(); ++i) {
    const TJdbgRecord& l = lines.Records[i];
    EXPECT_TRUE(l.Value1 > 0 && l.Value1 < 100000) << l.Value1;
    if (i > 0) {
      EXPECT_LT(lines.Records[i - 1].Start, l.Start);
    }
    EXPECT_EQ(jdbg.LineNumberAt(l.Start), static_cast<int32_t>(l.Value1)) << std::hex << l.Start;
  }

  // The unit ranges tile the code from 0 up to the last unit's start.
  const std::vector<TCodeRange> ranges = jdbg.UnitRanges();
  ASSERT_EQ(ranges.size(), units.Records.size() - 1);
  EXPECT_EQ(ranges.front().Start, 0u);
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].Start, ranges[i - 1].End);
  EXPECT_EQ(ranges.back().End, units.Records.back().Start);

  // The index answers as the walk, at record starts and around them, and at random offsets.
  std::mt19937 rng(7);
  std::vector<uint32_t> offsets;
  for (const TJdbgTable* t : {&units, &sources, &lines}) {
    for (const TJdbgRecord& r : t->Records) offsets.insert(offsets.end(), {r.Start - 1, r.Start});
  }
  for (size_t i = 0; i < symbols.Records.size(); i += 7) offsets.push_back(symbols.Records[i].Start + 1);
  for (int i = 0; i < 300; ++i) offsets.push_back(rng() % (units.Records.back().Start + 0x1000));
  for (uint32_t x : offsets) ASSERT_EQ(AnswerOf(jdbg, x), AnswerOf(walk, x)) << std::hex << x;
}

}  // namespace
}  // namespace quarvel
