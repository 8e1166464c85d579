/*
 * Tests the JDBG debug data. TJdbgBuilder writes delta-coded tables and a name pool by hand, so
 * the readers are checked against bytes that owe nothing to the generator. TBinDebugScanner, which
 * indexes the tables, and TBinDebugWalk, which walks them, must give the same TAnswer for each
 * offset on fixed tables, on damaged headers and tables, and on 300 random, partly mutated builds.
 * The generator is checked byte for byte on a small map, for name sharing that ignores case, for a
 * delta it cannot write, and for checksums; MapToJDBGFile is checked for the file it writes beside
 * the map.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "answers.h"
#include "base/files.h"
#include "base/stream.h"
#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/bin_debug_scanner.h"
#include "debuginfo/bin_debug_walk.h"
#include "debuginfo/jdbg_format.h"
#include "debuginfo/map_text_builder.h"
#include "test_support.h"

namespace quarvel {
namespace {

using Bytes = std::vector<uint8_t>;

// JDBG data assembled by hand from tables of running values, independent of the generator.
struct TJdbgBuilder {
  // One row of any table: Value1 is a name index or a line number, and only symbols use Value2,
  // for their second name.
  struct TRow {
    uint32_t Start, Value1, Value2;
  };
  // Rows stay in the order added and Build writes them as given, so tests can put starts out of
  // order.
  std::vector<TRow> Units, Sources, Symbols, Lines;
  Bytes Pool;
  // Each pooled name's offset plus one, so identical names share one entry.
  std::map<std::string, uint32_t> Indexes;
  std::string Module = "Project1";

  // Index 0 stands for no name, which is why the empty name is never pooled and other indexes
  // count from 1.
  uint32_t Name(const std::string& name) {
    if (name.empty()) return 0;
    // The index is taken before appending: the first name gets 1, and the next one gets 1 plus the
    // first's pooled length.
    auto [it, added] = Indexes.try_emplace(name, static_cast<uint32_t>(Pool.size() + 1));
    if (added) AppendJdbgName(Pool, name);
    return it->second;
  }
  void Unit(uint32_t start, const std::string& name) { Units.push_back({start, Name(name), 0}); }
  void Source(uint32_t start, const std::string& name) { Sources.push_back({start, Name(name), 0}); }
  void Symbol(uint32_t start, const std::string& first, const std::string& second = "") {
    Symbols.push_back({start, Name(first), Name(second)});
  }
  // Line numbers keep their uint32 bit pattern, so a negative line wraps like any other delta.
  void Line(uint32_t start, int32_t line) { Lines.push_back({start, static_cast<uint32_t>(line), 0}); }

  Bytes Build(TJdbgHeader* headerOut = nullptr) {
    TJdbgHeader h;
    // The module name is pooled when Build runs, after the rows' names, so its index depends on
    // what was added first.
    h.ModuleName = Name(Module);
    // Reserves the header's room; StoreJdbgHeader fills it last, once every table offset is known.
    Bytes out(kJdbgHeaderSize);
    // Writes one table at the current end and returns its offset. Each column holds the difference
    // from the previous row's value in that column, starting from 0; unsigned subtraction wraps,
    // so a start going down from 0x100 to 0x80 is written as 0xFFFFFF80.
    auto table = [&out](const std::vector<TRow>& rows, int columns) {
      const uint32_t at = static_cast<uint32_t>(out.size());
      uint32_t last[3] = {0, 0, 0};
      for (const TRow& r : rows) {
        const uint32_t v[3] = {r.Start, r.Value1, r.Value2};
        for (int i = 0; i < columns; ++i) {
          AppendJdbgNumber(out, v[i] - last[i]);
          last[i] = v[i];
        }
      }
      // Every table, even an empty one, ends with the end marker.
      AppendJdbgNumber(out, kJdbgEndOfTable);
      return at;
    };
    h.UnitTable = table(Units, 2);
    h.SourceTable = table(Sources, 2);
    h.SymbolTable = table(Symbols, 3);
    h.LineTable = table(Lines, 2);
    h.NamePool = static_cast<uint32_t>(out.size());
    out.insert(out.end(), Pool.begin(), Pool.end());
    // Pads with zero bytes to a multiple of four, e.g. 75 bytes become 76.
    out.resize((out.size() + 3) / 4 * 4);
    StoreJdbgHeader(h, out);
    // Tests that damage the header start from this copy of the good one.
    if (headerOut) *headerOut = h;
    return out;
  }
};

// Units System at 0, Unit1 at 0x120 and Unit2 at 0x300; Unit2 has no symbols or lines of its own.
TJdbgBuilder ThreeUnits() {
  TJdbgBuilder b;
  b.Unit(0, "System");
  b.Unit(0x120, "Unit1");
  b.Unit(0x300, "Unit2");
  b.Source(0x10, "System.pas");
  b.Source(0x130, "Unit1.pas");
  b.Symbol(0x10, "System", "Move");
  b.Symbol(0x130, "Unit1", "TForm1.Bar");
  b.Symbol(0x200, "Unit1", "Baz");
  b.Line(0x10, 5);
  b.Line(0x130, 10);
  b.Line(0x140, 11);
  b.Line(0x200, 20);
  return b;
}

// The full answer a lookup must give; Named alone leaves the unit start and both distances at
// their defaults.
TAnswer Full(std::string unit, uint32_t unitStart, std::string proc, uint32_t procDistance, std::string source,
             int32_t line, uint32_t lineDistance) {
  TAnswer a = Named(std::move(unit), std::move(proc), std::move(source), line);
  a.UnitStart = unitStart;
  a.ProcDistance = procDistance;
  a.LineDistance = lineDistance;
  return a;
}

const TAnswer kUnknown = Full("", kNoUnitStart, "", 0, "", 0, 0);

// How the walk answers: each table covers from a record's start to the next record's; unit starts
// bound the reach back; past the last record the last one answers, whatever the unit.
TEST(JdbgLookups, TableOfOffsets) {
  TJdbgBuilder threeUnits = ThreeUnits();
  const Bytes data = threeUnits.Build();
  TJdbgBuilder late = ThreeUnits();
  // Deltas are computed in Build, so moving the first start also changes the second unit's delta
  // and Unit1 still starts at 0x120.
  late.Units.front().Start = 0x8;  // the first unit starts above 0
  const Bytes lateData = late.Build();
  // Distances count from the record that answers: at 0x1FF the symbol from 0x130 gives 0xCF and
  // the line from 0x140 gives 0xBF; at 0xFFFFFFFF the symbol from 0x200 gives 0xFFFFFDFF.
  const struct {
    const char* What;
    const Bytes& Data;
    uint32_t Offset;
    TAnswer Expected;
  } cases[] = {
      {"unit start, before the first symbol", data, 0x0, Full("System", 0, "", 0, "", 0, 0)},
      {"first symbol", data, 0x10, Full("System", 0, "System.Move", 0, "System.pas", 5, 0)},
      {"inside it", data, 0x11F, Full("System", 0, "System.Move", 0x10F, "System.pas", 5, 0x10F)},
      {"next unit, symbols before its start do not reach in", data, 0x120, Full("Unit1", 0x120, "", 0, "", 0, 0)},
      {"symbol with a second name", data, 0x135, Full("Unit1", 0x120, "Unit1.TForm1.Bar", 5, "Unit1.pas", 10, 5)},
      {"line within a symbol", data, 0x1FF, Full("Unit1", 0x120, "Unit1.TForm1.Bar", 0xCF, "Unit1.pas", 11, 0xBF)},
      {"last symbol", data, 0x2FF, Full("Unit1", 0x120, "Unit1.Baz", 0xFF, "Unit1.pas", 20, 0xFF)},
      {"past every record: the last ones answer in any unit", data, 0x300,
       Full("Unit2", 0x300, "Unit1.Baz", 0x100, "Unit1.pas", 20, 0x100)},
      {"the highest offset", data, 0xFFFFFFFF,
       Full("Unit2", 0x300, "Unit1.Baz", 0xFFFFFDFF, "Unit1.pas", 20, 0xFFFFFDFF)},
      {"below the first unit", lateData, 0x4, kUnknown},
      {"at the first unit", lateData, 0x8, Full("System", 0x8, "", 0, "", 0, 0)},
  };
  // Both readers are rebuilt per case from the same bytes and must meet the same expectation.
  for (const auto& c : cases) {
    TBinDebugScanner indexed(c.Data);
    TBinDebugWalk walk(c.Data);
    ASSERT_TRUE(indexed.Usable());
    EXPECT_EQ(AnswerOf(indexed, c.Offset), c.Expected) << c.What;
    EXPECT_EQ(AnswerOf(walk, c.Offset), c.Expected) << c.What;
  }
}

TEST(JdbgLookups, UnitRanges) {
  const struct {
    const char* What;
    std::vector<uint32_t> Starts;
    std::vector<TCodeRange> Ranges;
  } cases[] = {
      {"the last unit gives no range", {0, 0x120, 0x300}, {{0, 0x120}, {0x120, 0x300}}},
      {"a first unit above 0 gives a leading range", {0x100, 0x180}, {{0, 0x100}, {0x100, 0x180}}},
      // A delta that is 0 or negative is passed over and does not move the running start.
      {"equal starts", {0x100, 0x100, 0x180}, {{0, 0x100}, {0x100, 0x180}}},
      {"a start going down", {0x100, 0x80, 0x200}, {{0, 0x100}, {0x100, 0x280}}},
      {"no units", {}, {}},
  };
  for (const auto& c : cases) {
    TJdbgBuilder b;
    // Starts 0x100, 0x80, 0x200 are coded as deltas 0x100, 0xFFFFFF80 and 0x180; the reader skips
    // the second, and 0x100 + 0x180 gives the 0x280 expected. Equal starts give equal names, which
    // share one pool entry.
    for (uint32_t s : c.Starts) b.Unit(s, "U" + std::to_string(s));
    const Bytes data = b.Build();
    EXPECT_EQ(TBinDebugScanner(data).UnitRanges(), c.Ranges) << c.What;
  }
}

// Damaged data: the scanner says what it found, and every lookup answers unknown, as the walk does.
TEST(JdbgLookups, DamagedDataAnswersUnknown) {
  TJdbgHeader h;
  const Bytes good = ThreeUnits().Build(&h);
  // Copies the good data and rewrites only its header, so each case damages one field.
  auto withHeader = [&](auto change) {
    TJdbgHeader changed = h;
    change(changed);
    Bytes b = good;
    StoreJdbgHeader(changed, b);
    return b;
  };
  // The line table moved to four bytes that never end a number, at the end of the data.
  Bytes endless = good;
  endless.insert(endless.end(), {0x80, 0x80, 0x80, 0x80});
  {
    // Only the line table's offset changes; the other tables still point at intact data.
    TJdbgHeader e = h;
    e.LineTable = static_cast<uint32_t>(endless.size() - 4);
    StoreJdbgHeader(e, endless);
  }
  // Unit1's name index beyond the data.
  TJdbgBuilder far = ThreeUnits();
  // Value1 is the raw index, coded as a delta in Build, so only Unit1's index is wrong while
  // Unit2's still resolves.
  far.Units[1].Value1 = 100000;
  const Bytes farName = far.Build();
  Bytes summed = good;
  ASSERT_TRUE(AddJdbgChecksum(summed));
  // The checksum is added first, then one bit of the line table's first byte flips, so the header
  // stays readable and only the checksum disagrees.
  summed[h.LineTable] ^= 1;

  const struct {
    const char* What;
    Bytes Data;
    bool Valid;
    TJdbgTableKind Kind;
    TJdbgTableState State;
  } cases[] = {
      {"format check fails", withHeader([](TJdbgHeader& x) { x.Version = 2; }), false, TJdbgTableKind::Units,
       TJdbgTableState::Intact},
      {"checksum does not match", summed, false, TJdbgTableKind::Units, TJdbgTableState::Intact},
      {"unit table beyond the data", withHeader([](TJdbgHeader& x) { x.UnitTable = 0x7FFFFF00; }), true,
       TJdbgTableKind::Units, TJdbgTableState::OffsetOutside},
      {"symbol table at the end of the data",
       withHeader([&](TJdbgHeader& x) { x.SymbolTable = static_cast<uint32_t>(good.size()); }), true,
       TJdbgTableKind::Symbols, TJdbgTableState::OffsetOutside},
      {"line table without an end", endless, true, TJdbgTableKind::LineNumbers, TJdbgTableState::EndMissing},
      {"name index beyond the data", farName, true, TJdbgTableKind::Units, TJdbgTableState::NameOutside},
      {"name pool beyond the data", withHeader([](TJdbgHeader& x) { x.NamePool = 0xFFFFFFF0; }), true,
       TJdbgTableKind::Units, TJdbgTableState::NameOutside},
      {"too short for a header", Bytes(good.begin(), good.begin() + 32), false, TJdbgTableKind::Symbols,
       TJdbgTableState::NoHeader},
  };
  // Kind and State name the table each case damages; for data refused as a whole they record what
  // the scanner still reports for one table.
  for (const auto& c : cases) {
    TBinDebugScanner indexed(c.Data);
    TBinDebugWalk walk(c.Data);
    EXPECT_EQ(indexed.IsValid(), c.Valid) << c.What;
    EXPECT_EQ(indexed.Table(c.Kind).State, c.State) << c.What;
    EXPECT_FALSE(indexed.Usable()) << c.What;
    // The walk has to refuse by one of its two checks; which one is not fixed.
    EXPECT_FALSE(walk.IsValid() && walk.TablesIntact()) << c.What;
    for (uint32_t offset : {0u, 0x10u, 0x135u, 0x300u, 0xFFFFFFFFu}) {
      EXPECT_EQ(AnswerOf(indexed, offset), kUnknown) << c.What << " at " << offset;
      EXPECT_EQ(AnswerOf(walk, offset), kUnknown) << c.What << " at " << offset;
    }
    // Damaged data gives no unit ranges either.
    EXPECT_TRUE(indexed.UnitRanges().empty()) << c.What;
  }
  // The undamaged data answers, so the cases above fail for their damage alone.
  EXPECT_EQ(TBinDebugScanner(good).ProcNameAt(0x135), "Unit1.TForm1.Bar");
}

// Random tables, starts going up and down, equal starts, names of every form and random mutations
// of the bytes: the indexed scanner must answer every offset exactly as the walk.
TEST(JdbgLookups, IndexedAnswersAsTheWalk) {
  // A fixed seed, so each round repeats.
  std::mt19937 rng(20240611);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Includes the empty name, which pools as index 0, names starting with a digit or "@", and
  // multi-byte UTF-8.
  const std::string names[] = {"System", "Unit1", "TForm1.Create", "@Halt0", "0B", "", "Gr\xC3\xBC\xC3\x9F" "e"};
  for (int round = 0; round < 300; ++round) {
    TJdbgBuilder b;
    uint32_t start = 0;
    // The next start equals the last, lies up to 0xFF lower, lands near the top of the range, or,
    // in three cases of six, rises by up to 0x1FF; the caller assigns the result to start.
    auto nextStart = [&] {
      switch (pick(6)) {
        case 0: return start;                      // equal
        case 1: return start - pick(0x100);        // going down
        case 2: return 0xFFFFFF00u + pick(0x100);  // near the top
        default: return start += pick(0x200);
      }
    };
    const uint32_t units = pick(6), symbols = pick(30), lines = pick(40), sources = pick(5);
    // Each table's starts begin again from 0, so the tables are independent of each other.
    for (uint32_t i = 0; i < units; ++i) b.Unit(start = nextStart(), names[pick(7)]);
    start = 0;
    for (uint32_t i = 0; i < symbols; ++i) b.Symbol(start = nextStart(), names[pick(7)], names[pick(7)]);
    start = 0;
    for (uint32_t i = 0; i < lines; ++i) b.Line(start = nextStart(), static_cast<int32_t>(pick(3000)) - 10);
    start = 0;
    for (uint32_t i = 0; i < sources; ++i) b.Source(start = nextStart(), names[pick(7)]);
    Bytes data = b.Build();
    // Every third round overwrites one to four random bytes past the header, so damaged tables are
    // compared as well.
    if (round % 3 == 2) {
      for (uint32_t m = pick(4) + 1; m > 0; --m) data[kJdbgHeaderSize + pick(static_cast<uint32_t>(data.size() - kJdbgHeaderSize))] = static_cast<uint8_t>(rng());
    }
    TBinDebugScanner indexed(data);
    TBinDebugWalk walk(data);
    ASSERT_EQ(indexed.IsValid(), walk.IsValid());
    ASSERT_EQ(indexed.TablesIntact(), walk.TablesIntact()) << round;
    // Offsets at the signed and unsigned extremes, plus one below, at and one above each record
    // start; the subtraction wraps, so a start of 0 also probes 0xFFFFFFFF.
    std::vector<uint32_t> offsets = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (const auto* rows : {&b.Units, &b.Symbols, &b.Lines, &b.Sources}) {
      for (const auto& r : *rows) offsets.insert(offsets.end(), {r.Start - 1, r.Start, r.Start + 1});
    }
    for (int i = 0; i < 20; ++i) offsets.push_back(static_cast<uint32_t>(rng()));
    // Stops at the first mismatch, naming the round and offset.
    for (uint32_t x : offsets) ASSERT_EQ(AnswerOf(indexed, x), AnswerOf(walk, x)) << "round " << round << " at " << x;
  }
}

TEST(JdbgScanner, HeaderModuleAndTablesForListing) {
  TJdbgHeader h;
  const Bytes data = ThreeUnits().Build(&h);
  TBinDebugScanner s(data);
  EXPECT_TRUE(s.HasHeader());
  EXPECT_EQ(s.Header().SymbolTable, h.SymbolTable);
  EXPECT_EQ(s.ModuleName(), "Project1");
  const TJdbgTable& symbols = s.Table(TJdbgTableKind::Symbols);
  ASSERT_EQ(symbols.Records.size(), 3u);
  EXPECT_EQ(symbols.Records[2].Start, 0x200u);
  // The record keeps its delta beside its running start: 0x200 - 0x130 = 0xD0.
  EXPECT_EQ(symbols.Records[2].AddressDelta, 0xD0u);
  // NameAt resolves a pool index; index 0 and one past the pool both give "".
  EXPECT_EQ(s.NameAt(symbols.Records[1].Value2), "TForm1.Bar");
  EXPECT_EQ(s.NameAt(0), "");
  EXPECT_EQ(s.NameAt(0xFFFFFFFF), "");
  EXPECT_EQ(s.Table(TJdbgTableKind::LineNumbers).Records.back().Value1, 20u);

  // An empty span: no header, and the header read back is zeroed.
  TBinDebugScanner none(std::span<const uint8_t>{});
  EXPECT_FALSE(none.HasHeader());
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.Header().Signature, 0u);
  EXPECT_EQ(none.ModuleName(), "");
}

// A whole generated file, byte by byte: one unit "A" of 16 bytes, the procedure A.B at 4 with
// line 7 of A.pas, module "M". Names go to the pool as first met: M (1), A (3), A.pas (5), B (12).
TEST(JdbgGenerator, BytesOfASmallMap) {
  const std::string map = fixtures::TMapTextBuilder()
                              .Segment(1, 0x401000, 0x10, ".text", "CODE")
                              .Unit(1, 0, 0x10, "A")
                              .Public(1, 4, "A.B")
                              .Lines("A", "A.pas", {{7, 4}})
                              .Text();
  const Bytes end = {0xFF, 0xFF, 0xFF, 0xFF, 0x07};
  // Table offsets follow from table sizes: units begin at 34, a one-row table is 7 bytes (8 for
  // symbols, with three columns), giving 41, 48, 56 and the pool at 63.
  Bytes expected = {'J', 'D', 'B', 'G', 1, 34, 0, 0, 0, 41, 0, 0, 0, 48, 0, 0, 0,
                    56, 0, 0, 0, 63, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  auto add = [&](Bytes b) { expected.insert(expected.end(), b.begin(), b.end()); };
  add({0x00, 0x03});
  add(end);  // units: A at 0
  add({0x04, 0x05});
  add(end);  // sources: A.pas from 4
  add({0x04, 0x03, 0x0C});
  add(end);  // symbols: A . B at 4
  add({0x04, 0x07});
  add(end);  // lines: 7 at 4
  add({0x17, 0x00, 0x0B, 0x00, 0x01, 'A' ^ 0xAA, '.' ^ 0xAA, 'p' ^ 0xAA, 'a' ^ 0xAA, 's' ^ 0xAA, 0x00, 0x0C, 0x00});
  // 63 plus the 13 pool bytes.
  ASSERT_EQ(expected.size(), 76u);  // already a multiple of 4: no padding

  TBinDebugGenerator g(TMapText{map}, "M");
  EXPECT_EQ(g.Data(), expected);
  TBinDebugScanner s(g.Data());
  // Offset 5 lies inside A.B, which starts at 4, so reading the generated bytes back gives the
  // same names and line.
  EXPECT_EQ(NamesOf(s, 0x5), Named("A", "A.B", "A.pas", 7));
}

TEST(JdbgGenerator, NamesSharedWhateverTheirCase) {
  const std::string map = fixtures::TMapTextBuilder()
                              .Segment(1, 0, 0x1000, ".text", "CODE")
                              .Unit(1, 0, 0x1000, "Unit1")
                              .Public(1, 0x10, "Unit1.Foo")
                              .Public(1, 0x20, "UNIT1.Bar")
                              .Public(1, 0x30, "unit1")
                              .Public(1, 0x40, ".Hidden")
                              .Public(1, 0x50, "Trailing.")
                              .Lines("Unit1", "unit1.PAS", {{7, 0x10}})
                              .Text();
  TBinDebugGenerator g(TMapText{map}, "Project1");
  TBinDebugScanner s(g.Data());
  const struct {
    uint32_t Offset;
    std::string Proc;
  } cases[] = {
      {0x10, "Unit1.Foo"},
      {0x20, "Unit1.Bar"},  // "UNIT1" reads as "Unit1", written before it
      {0x30, "Unit1"},
      {0x40, ""},          // a name beginning with "." splits into no names
      {0x50, "Trailing"},  // an empty second part is no name
  };
  for (const auto& c : cases) EXPECT_EQ(s.ProcNameAt(c.Offset), c.Proc) << std::hex << c.Offset;
  EXPECT_EQ(s.UnitNameAt(0x10), "Unit1");
  EXPECT_EQ(s.SourceNameAt(0x10), "unit1.PAS");
  const uint32_t unit1 = s.Table(TJdbgTableKind::Units).Records.at(0).Value1;
  const TJdbgTable& symbols = s.Table(TJdbgTableKind::Symbols);
  ASSERT_EQ(symbols.Records.size(), 5u);
  // The first three symbols carry the unit's own name index whatever the case of "Unit1" in their
  // names.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(symbols.Records[i].Value1, unit1) << i;
  // ".Hidden" gives neither a first nor a second name, so both indexes are 0.
  EXPECT_EQ(symbols.Records[3].Value1, 0u);
  EXPECT_EQ(symbols.Records[3].Value2, 0u);
  EXPECT_EQ(symbols.Records[4].Value2, 0u);
}

// An address delta of exactly 0x7FFFFFFF would read as the end of the table: that row is left out
// and the table goes on with the next.
TEST(JdbgGenerator, DeltaThatWouldEndTheTable) {
  const std::string map = fixtures::TMapTextBuilder()
                              .Segment(1, 0, 0xFFFFFFF0, ".text", "CODE")
                              .Unit(1, 0, 0xFFFFFFF0, "Big")
                              .Public(1, 0x10, "Big.First")
                              .Public(1, 0x8000000F, "Big.Unwritable")
                              .Public(1, 0x80000010, "Big.Third")
                              .Text();
  TBinDebugGenerator g(TMapText{map}, "Big");
  // The generator's own lookup still has the dropped row; only the written data lacks it.
  EXPECT_EQ(g.ProcNameAt(0x8000000F), "Big.Unwritable");
  TBinDebugScanner s(g.Data());
  ASSERT_TRUE(s.Usable());
  // 0x8000000F - 0x10 is 0x7FFFFFFF, so that row is left out; the next is coded from the kept row,
  // 0x80000010 - 0x10 = 0x80000000, an ordinary delta, and 0x8000000F falls to Big.First.
  EXPECT_EQ(s.Table(TJdbgTableKind::Symbols).Records.size(), 2u);
  EXPECT_EQ(s.ProcNameAt(0x8000000F), "Big.First");
  EXPECT_EQ(s.ProcNameAt(0x80000010), "Big.Third");
}

TEST(JdbgGenerator, ChecksumAndMissingMap) {
  TempDir dir;
  // A missing map gives empty data, and no checksum can be added to it.
  TBinDebugGenerator missing(dir.Path("missing.map"));
  EXPECT_TRUE(missing.Data().empty());
  EXPECT_FALSE(missing.AddChecksum());

  // Text that is no map still yields a header, four empty tables and the module name.
  TBinDebugGenerator g(TMapText{"no map at all"}, "X");
  ASSERT_GE(g.Data().size(), 36u);  // header, four empty tables and the module name
  EXPECT_EQ(g.Data().size() % 4, 0u);
  TJdbgHeader h;
  ASSERT_TRUE(ReadJdbgHeader(g.Data(), h));
  EXPECT_EQ(h.ChecksumPresent, 0);
  // Adding the checksum sets the header flag, after which the format check passes.
  ASSERT_TRUE(g.AddChecksum());
  ASSERT_TRUE(ReadJdbgHeader(g.Data(), h));
  EXPECT_EQ(h.ChecksumPresent, 1);
  EXPECT_TRUE(CheckJdbgFormat(g.Data()));
  EXPECT_EQ(h.UnitTable, kJdbgHeaderSize);
}

TEST(JdbgFiles, MapToJDBGFile) {
  TempDir dir;
  // A missing map writes no file.
  EXPECT_FALSE(MapToJDBGFile(dir.Path("missing.map")));
  EXPECT_FALSE(FileExists(dir.Path("missing.jdbg")));

  const std::string map = dir.Path("Project1.map");
  WriteFile(map, " Start Length Name Class\n 0001:00000000 00000100H .text CODE\n");
  // An existing file at the target is replaced, not kept or appended to.
  WriteFile(dir.Path("Project1.jdbg"), std::string(1000, 'x'));  // replaced
  ASSERT_TRUE(MapToJDBGFile(map));
  const std::string written = ReadFile(dir.Path("Project1.jdbg"));
  TBinDebugGenerator g(map);
  ASSERT_TRUE(g.AddChecksum());
  // The file holds exactly the generator's data with its checksum, and the module is named after
  // the map's base name.
  EXPECT_EQ(written, std::string(g.Data().begin(), g.Data().end()));
  const Bytes bytes(written.begin(), written.end());
  TBinDebugScanner s(bytes);
  EXPECT_TRUE(s.IsValid());
  EXPECT_EQ(s.Header().ChecksumPresent, 1);
  EXPECT_EQ(s.ModuleName(), "Project1");

  // A folder where the file should go: the file stream's error, naming the file.
  const std::string blocked = dir.Path("Blocked.map");
  WriteFile(blocked, " Start Length Name Class\n");
  // A directory at the target path makes creating the file fail.
  std::filesystem::create_directory(dir.Path("Blocked.jdbg"));
  try {
    MapToJDBGFile(blocked);
    FAIL() << "the .jdbg path is a folder";
  } catch (const EFCreateError& e) {
    // The message must name the full target path in quotes.
    EXPECT_NE(e.Message().find("Cannot create file \"" + dir.Path("Blocked.jdbg") + "\""), std::string::npos)
        << e.Message();
  }
}

}  // namespace
}  // namespace quarvel
