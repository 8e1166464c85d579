#include "debuginfo/td32_info.h"

#include <gtest/gtest.h>

#include <random>

#include "debuginfo/pe_fixtures.h"
#include "debuginfo/pe_image.h"
#include "test_support.h"

namespace quarvel {
namespace {

using fixtures::TTd32Writer;

std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The index must give the answers of the list scans it replaces, for every offset near any
// boundary of the data.
void ExpectIndexAgreesWithScan(const TTD32InfoScanner& s, const std::vector<uint32_t>& probes) {
  for (uint32_t x : probes) {
    ASSERT_EQ(s.ModuleIndexAt(x), s.LinearModuleIndexAt(x)) << std::hex << x;
    ASSERT_EQ(s.SourceIndexAt(x), s.LinearSourceIndexAt(x)) << std::hex << x;
    ASSERT_EQ(s.ProcIndexAt(x), s.LinearProcIndexAt(x)) << std::hex << x;
    ASSERT_EQ(s.LineIndexAt(x), s.LinearLineIndexAt(x)) << std::hex << x;
  }
}

TTd32Writer Program() {
  TTd32Writer w;
  w.Modules.push_back({"Unit1", {{0, 0x0, 0x1000}, {1, 0x1000, 0x200}}});
  w.Modules.push_back({"Unit2", {{1, 0x1200, 0x100}}});
  w.Sources.push_back({"Unit1.pas",
                       {{0x1000, 0x1200}},
                       {{{10, 0x1100}, {11, 0x1108}}, {{12, 0x1110}}}});
  w.Sources.push_back({"Unit2.pas", {{0x1200, 0x1300}}, {{{5, 0x1200}}}});
  w.SymbolSets.push_back({{"@Unit1@TForm1@FormCreate", 0x1100, 0x20, 0x205},
                          {"@Halt0", 0x1000, 0x10, 0x204},
                          {"@Unit2@Run", 0x1200, 0x40}});
  w.DataSymbolKinds = {0x202, 0x203, 0x77};
  return w;
}

TEST(TD32Info, ParsesListsInOrder) {
  std::string data = Program().Build();
  TTD32InfoScanner s(Span(data));
  ASSERT_TRUE(s.IsValid());
  ASSERT_EQ(s.Modules().size(), 2u);
  EXPECT_EQ(s.Names(s.Modules()[1].NameIndex), "Unit2");
  ASSERT_EQ(s.Modules()[0].Segments.size(), 2u);
  EXPECT_EQ(s.Modules()[0].Segments[1].Offset, 0x1000u);
  ASSERT_EQ(s.SourceModules().size(), 2u);
  const auto& lines = s.SourceModules()[0].Lines;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].LineNo, 12u);
  EXPECT_EQ(lines[2].Offset, 0x1110u);
  // Data symbols are kept, unknown kinds skipped; only procedures enter the procedure list.
  EXPECT_EQ(s.Symbols().size(), 5u);
  ASSERT_EQ(s.ProcSymbols().size(), 3u);
  EXPECT_EQ(s.ProcSymbols()[1]->Kind, 0x204);
  EXPECT_NE(dynamic_cast<const TLocalProcSymbolInfo*>(s.ProcSymbols()[1]), nullptr);
  EXPECT_NE(dynamic_cast<const TPublicSymbolInfo*>(s.Symbols()[1].get()), nullptr);
  EXPECT_EQ(s.Names(0), "");
  EXPECT_EQ(s.Names(1000), "");
}

TEST(TD32Info, Lookups) {
  std::string data = Program().Build();
  TTD32InfoScanner s(Span(data));
  struct TCase {
    uint32_t X;
    const char* Unit;
    const char* Proc;
    const char* Source;
    int32_t Line;
  } cases[] = {
      {0x0FFF, "", "", "", 0},  // Unit1's first segment has flags 0: not code
      {0x1000, "Unit1", "@Halt0", "Unit1.pas", 0},
      {0x1100, "Unit1", "TForm1.FormCreate", "Unit1.pas", 10},
      {0x1104, "Unit1", "TForm1.FormCreate", "Unit1.pas", 10},
      {0x1108, "Unit1", "TForm1.FormCreate", "Unit1.pas", 11},
      {0x110C, "Unit1", "TForm1.FormCreate", "Unit1.pas", 11},
      {0x1110, "Unit1", "TForm1.FormCreate", "Unit1.pas", 12},  // a second line block, same list
      {0x1114, "Unit1", "TForm1.FormCreate", "Unit1.pas", 0},   // beyond the last line entry
      {0x1120, "Unit1", "", "Unit1.pas", 0},
      // The module segment's end is included, the source range's end is not.
      {0x1200, "Unit1", "Run", "Unit2.pas", 5},
      {0x1300, "Unit2", "", "", 0},
      {0x1301, "", "", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.X);
    EXPECT_EQ(s.UnitNameAt(c.X), c.Unit);
    EXPECT_EQ(s.ProcNameAt(c.X), c.Proc);
    EXPECT_EQ(s.SourceNameAt(c.X), c.Source);
    EXPECT_EQ(s.LineNumberAt(c.X), c.Line);
  }
  uint32_t distance = 0;
  EXPECT_EQ(s.ProcNameAt(0x1106, &distance), "TForm1.FormCreate");
  EXPECT_EQ(distance, 6u);
  EXPECT_EQ(s.LineNumberAt(0x110C, &distance), 11);
  EXPECT_EQ(distance, 4u);
}

TEST(TD32Info, LineLookupTable) {
  TTd32Writer w;
  w.Sources.push_back({"A.pas", {{0x100, 0x200}}, {{{10, 0x100}, {11, 0x108}, {12, 0x110}}}});
  std::string data = w.Build();
  TTD32InfoScanner s(Span(data));
  const std::pair<uint32_t, int32_t> table[] = {{0x100, 10}, {0x104, 10}, {0x108, 11},
                                                {0x10C, 11}, {0x110, 12}, {0x114, 0}};
  for (auto [x, line] : table) EXPECT_EQ(s.LineNumberAt(x), line) << std::hex << x;
}

TEST(TD32Info, FirstMatchWinsWhereEntriesOverlap) {
  TTd32Writer w;
  w.Modules.push_back({"Outer", {{1, 0x100, 0x100}}});
  w.Modules.push_back({"Inner", {{1, 0x80, 0x80}, {1, 0x140, 0x10}}});
  w.Sources.push_back({"Outer.pas", {{0x100, 0x200}}, {{}}});
  w.Sources.push_back({"Inner.pas", {{0x80, 0x180}}, {{}}});
  // Two symbol subsections: the procedure met first wins, wherever it is in the code.
  w.SymbolSets.push_back({{"Wide", 0x100, 0x100}});
  w.SymbolSets.push_back({{"Narrow", 0x140, 0x10}, {"Before", 0xF0, 0x20}});
  std::string data = w.Build();
  TTD32InfoScanner s(Span(data));
  struct TCase {
    uint32_t X;
    const char* Unit;
    const char* Source;
    const char* Proc;
  } cases[] = {
      {0x0F0, "Inner", "Inner.pas", "Before"},
      {0x100, "Outer", "Outer.pas", "Wide"},
      {0x144, "Outer", "Outer.pas", "Wide"},
      {0x10F, "Outer", "Outer.pas", "Wide"},
      {0x1FF, "Outer", "Outer.pas", "Wide"},
      {0x200, "Outer", "", ""},
      {0x0C0, "Inner", "Inner.pas", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.X);
    EXPECT_EQ(s.UnitNameAt(c.X), c.Unit);
    EXPECT_EQ(s.SourceNameAt(c.X), c.Source);
    EXPECT_EQ(s.ProcNameAt(c.X), c.Proc);
  }
}

TEST(TD32Info, ConvertProcName) {
  const std::pair<const char*, const char*> table[] = {
      {"@Unit1@TForm1@FormCreate", "TForm1.FormCreate"},
      {"@System@Move", "Move"},
      {"@Halt0", "@Halt0"},
      {"Plain", "Plain"},
      {"", ""},
      {"@", "@"},
      {"@Unit@", ""},
      {"@Unit@@Op", "@Op"},           // the consumed "@" keeps a following "@"
      {"@Unit@A@@B", "A.@B"},         // "@" after "@" stays
      {"@Sys@@LStrAsg@x", "@LStrAsg.x"},
  };
  for (auto [in, out] : table) EXPECT_EQ(ConvertProcName(in), out) << in;
}

TEST(TD32Info, DirectoriesAndDamage) {
  TTd32Writer chained = Program();
  chained.SplitDirectory = true;  // the names follow in a second directory
  std::string data = chained.Build();
  TTD32InfoScanner s(Span(data));
  EXPECT_EQ(s.UnitNameAt(0x1000), "Unit1");

  TTd32Writer badLength = Program();
  badLength.EntryLength = 16;
  std::string bad = badLength.Build();
  try {
    TTD32InfoScanner never(Span(bad));
    ADD_FAILURE() << "no error";
  } catch (const EBadData& e) {
    EXPECT_EQ(e.Message(), kTD32EntryLengthMessage);
  }

  // A source file written with name index 0 is left out.
  TTd32Writer unnamed;
  unnamed.Sources.push_back({"", {{0, 0x100}}, {{{1, 0}}}});
  unnamed.Sources.push_back({"B.pas", {{0, 0x100}}, {{{2, 0}}}});
  std::string u = unnamed.Build();
  TTD32InfoScanner us(Span(u));
  ASSERT_EQ(us.SourceModules().size(), 1u);
  EXPECT_EQ(us.SourceNameAt(0), "B.pas");

  // Data that is not TD32 gives an empty, invalid scanner.
  std::string noise(100, 'x');
  TTD32InfoScanner invalid(Span(noise));
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_EQ(invalid.ProcNameAt(0), "");
}

// Every byte of a written program, changed or cut, is read without reading outside the data, and
// the index keeps agreeing with the scans.
TEST(TD32Info, DamagedDataStaysInside) {
  const std::string good = Program().Build();
  std::vector<uint32_t> probes;
  for (uint32_t x = 0xFF0; x < 0x1310; x += 2) probes.push_back(x);
  std::mt19937 random(7);
  for (size_t i = 8; i < good.size() - 8; ++i) {
    std::string damaged = good;
    damaged[i] = static_cast<char>(random());
    try {
      TTD32InfoScanner s(Span(damaged));
      ExpectIndexAgreesWithScan(s, probes);
    } catch (const EBadData& e) {
      ASSERT_EQ(e.Message(), kTD32EntryLengthMessage);  // the entry length was hit
    }
  }
}

TEST(TD32Info, IndexAgreesWithScanOnRandomData) {
  std::mt19937 random(42);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (int round = 0; round < 20; ++round) {
    TTd32Writer w;
    for (int m = 0; m < 20; ++m)
      w.Modules.push_back({"M" + std::to_string(m), {{static_cast<uint16_t>(pick(3)), pick(0x1000), pick(0x100)}}});
    for (int f = 0; f < 10; ++f) {
      fixtures::TTd32Source src{"S" + std::to_string(f), {}, {}};
      std::vector<fixtures::TTd32Line> block;
      for (int l = 0; l < 30; ++l) block.push_back({pick(1000), pick(0x1000)});  // unsorted, repeated
      uint32_t a = pick(0x1000);
      src.Ranges.push_back({a, a + pick(0x300)});
      src.Blocks.push_back(block);
      w.Sources.push_back(src);
    }
    std::vector<fixtures::TTd32Proc> procs;
    for (int p = 0; p < 60; ++p) procs.push_back({"P" + std::to_string(p), pick(0x1000), pick(0x80)});
    procs.push_back({"Top", 0xFFFFFFF0u, 0x100});  // reaches past the end of the offsets
    w.SymbolSets.push_back(procs);
    std::string data = w.Build();
    TTD32InfoScanner s(Span(data));
    std::vector<uint32_t> probes;
    for (uint32_t x = 0; x < 0x1400; ++x) probes.push_back(x);
    for (uint32_t x = 0xFFFFFFE0u; x != 0; ++x) probes.push_back(x);
    ExpectIndexAgreesWithScan(s, probes);
  }
}

// Lists in ascending order as linkers write them, with what real data mixes in: gaps, entries
// that touch, lines repeated at one offset, an entry inside the one before it, and in some rounds
// one that reaches back over earlier entries.
TEST(TD32Info, IndexAgreesWithScanOnAscendingData) {
  std::mt19937 random(5);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (int round = 0; round < 40; ++round) {
    const bool reachBack = round % 4 == 3;
    // An ascending run of [start, start + size) entries: after a gap of 0 to 2 steps, touching
    // the previous entry, or now and then lying inside it.
    auto ascending = [&](int count, uint32_t step) {
      std::vector<std::pair<uint32_t, uint32_t>> entries;
      uint32_t at = pick(step);
      for (int i = 0; i < count; ++i) {
        const uint32_t size = 1 + pick(step);
        if (!entries.empty() && pick(8) == 0) {
          auto [start, previousSize] = entries.back();
          entries.push_back({start + pick(previousSize), 1});
          continue;
        }
        entries.push_back({at, size});
        at += size + step * pick(3);
      }
      if (reachBack && entries.size() > 2) entries.push_back({entries[1].first + 1, step * 4});
      return entries;
    };
    TTd32Writer w;
    for (auto [start, size] : ascending(12, 0x40)) {
      const uint16_t flags = pick(4) ? 1 : 0;  // now and then a segment that is not code
      w.Modules.push_back({"M" + std::to_string(w.Modules.size()), {{flags, start, size}}});
    }
    for (auto [start, size] : ascending(6, 0x80)) {
      fixtures::TTd32Source src{"S" + std::to_string(w.Sources.size()), {{start, start + size}}, {{}, {}}};
      uint32_t offset = start;
      for (int l = 0; l < 30; ++l) {
        src.Blocks[static_cast<size_t>(l / 20)].push_back({pick(1000), offset});
        offset += pick(3) * 2;  // 0: the next line at the same offset
      }
      if (reachBack) src.Blocks[1].push_back({1, start + 1});
      w.Sources.push_back(src);
    }
    std::vector<fixtures::TTd32Proc> procs;
    for (auto [start, size] : ascending(40, 0x10)) procs.push_back({"P" + std::to_string(procs.size()), start, size});
    w.SymbolSets.push_back(procs);
    std::string data = w.Build();
    TTD32InfoScanner s(Span(data));
    ASSERT_EQ(s.ProcSymbols().size(), procs.size());
    std::vector<uint32_t> probes;
    for (uint32_t x = 0; x < 0x1000; ++x) probes.push_back(x);
    for (uint32_t x = 0xFFFFFFF0u; x != 0; ++x) probes.push_back(x);
    ExpectIndexAgreesWithScan(s, probes);
  }
}

// A C++Builder program with its TD32 information in a ".tds" file.
TEST(TD32Info, RealTdsFile) {
  const std::string dir = RealDataDir();
  if (dir.empty()) GTEST_SKIP() << "QUARVEL_REALDATA_DIR is not set";
  TPeBorTD32Image image;
  image.OpenImage(dir + "/cb_papka.exe");
  ASSERT_TRUE(image.TD32Present());
  EXPECT_FALSE(image.TD32InImage());
  const TTD32InfoScanner& s = *image.TD32Scanner();
  EXPECT_TRUE(s.IsValid());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.TD32Data().data()), 4), "FB0A");
  ASSERT_FALSE(s.Modules().empty());
  ASSERT_FALSE(s.ProcSymbols().empty());
  ASSERT_FALSE(s.SourceModules().empty());
  // Every procedure answers for its own start, and the index agrees with the scans everywhere.
  std::vector<uint32_t> probes;
  for (const TProcSymbolInfo* p : s.ProcSymbols()) {
    EXPECT_FALSE(s.ProcNameAt(p->Offset).empty() && p->Size > 0) << p->Offset;
    probes.push_back(p->Offset);
    probes.push_back(p->Offset + p->Size);
  }
  for (const auto& src : s.SourceModules())
    for (const auto& l : src.Lines) probes.push_back(l.Offset), probes.push_back(l.Offset + 1);
  ExpectIndexAgreesWithScan(s, probes);
}

}  // namespace
}  // namespace quarvel
