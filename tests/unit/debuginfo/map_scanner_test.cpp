/*
 * Tests the MAP scanner, which reads the text of a linker map into tables of segment classes, unit
 * ranges, procedures, line numbers and source files and answers lookups by code offset. Most tests
 * build the text in memory and check either the tables or the answers at chosen offsets. The
 * lookup test also turns each text into JDBG data with TBinDebugGenerator, reads that back with
 * TBinDebugScanner, and checks both readers against one table, where JDBG may differ from the map
 * only where a case says why. Further tests cover header matching, number parsing, text-position
 * accessors and opening map files from disk.
 */
#include "debuginfo/map_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "answers.h"
#include "base/files.h"
#include "base/stream.h"
#include "base/strings.h"
#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/bin_debug_scanner.h"
#include "debuginfo/map_text_builder.h"
#include "test_support.h"

namespace quarvel {
namespace {

// A Delphi 2010-style map: absolute segment starts, an .itext (ICODE) segment, data, and a TLS
// segment written from 0 below the code (its code offsets wrap to 0xFFBFF000). Code offsets:
// .text [0, 0x2000) with System [0, 0x1000), Unit1 [0x1000, 0x1800), a 4-byte gap, Unit2
// [0x1804, 0x2000); .itext [0x2000, 0x2100); .data from 0x3000.
const std::string kMap2010 = R"(
 Start         Length     Name                   Class
 0001:00401000 00002000H .text                   CODE
 0002:00403000 00000100H .itext                  ICODE
 0003:00404000 00000200H .data                   DATA
 0004:00000000 00000010H .tls                    TLS


Detailed map of segments

 0001:00000000 00001000 C=CODE     S=.text    G=(none)   M=System   ACBP=A9
 0001:00001000 00000800 C=CODE     S=.text    G=(none)   M=Unit1    ACBP=A9
 0001:00001804 000007FC C=CODE     S=.text    G=(none)   M=Unit2    ACBP=A9
 0002:00000000 00000100 C=ICODE    S=.itext   G=(none)   M=Unit1    ACBP=A9
 0003:00000000 00000200 C=DATA     S=.data    G=(none)   M=Unit1    ACBP=A9
 0004:00000000 00000010 C=TLS      S=.tls     G=(none)   M=Unit1    ACBP=A9


  Address             Publics by Name

 0001:00001100       Unit1.TForm1.Button1Click
 0001:00000100       System.Move


  Address             Publics by Value

 0001:00000100       System.Move
 0001:00000180       System.@Halt0
 0001:00001000       Unit1.TForm1.FormCreate
 0001:00001100       Unit1.TForm1.Button1Click
 0002:00000010       Unit1.Finalization
 0003:00000004       Unit1.Form1
 0004:00000000       Unit1.ThreadCounter


Line numbers for System(System.pas) segment .text

   100 0001:00000100   101 0001:00000104

Line numbers for Unit1(Unit1.pas) segment .text

    30 0001:00001000    31 0001:00001010    35 0001:00001100

Line numbers for Unit1(Unit1.pas) segment .itext

    60 0002:00000010


Bound resource files

Unit1.res


Program entry point at 0002:00000010
)";

// A Delphi 7-style map: every segment written from offset 0, so the data of segment 2 shares its
// code offsets with the start of the code; ".." is one of the junk publics such maps hold.
const std::string kMap7 = R"(
 Start         Length     Name                   Class
 0001:00000000 00002000H .text                   CODE
 0002:00000000 00000100H .data                   DATA
 0002:00000100 00000050H .bss                    BSS

Detailed map of segments

 0001:00000000 00001000 C=CODE     S=.text    G=(none)   M=System   ACBP=A9
 0001:00001000 00001000 C=CODE     S=.text    G=(none)   M=Unit1    ACBP=A9
 0002:00000000 00000080 C=DATA     S=.data    G=(none)   M=SysInit  ACBP=A9
 0002:00000080 00000080 C=DATA     S=.data    G=(none)   M=Unit1    ACBP=A9

  Address             Publics by Name

 0001:00000040       Move

  Address             Publics by Value

 0001:00000040       Move
 0002:00000010       TlsIndex
 0002:00000090       Form1
 0001:00001000       ..
 0001:00001010       TForm1.FormCreate

Line numbers for Unit1(Unit1.pas) segment .text

    12 0001:00001010
)";

// Replaces only the first occurrence. When the pattern is not found, a nonfatal failure naming it
// is recorded and the text comes back unchanged, so a pattern that no longer matches fails the
// test instead of quietly testing the unmodified map.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A map of one unit System [0, 0x1000) with the publics System.Move at 0x100, then extraPublics,
// then System.Fill at 0x200, followed by the line-number part given.
std::string MapWithLines(const std::string& lines, const std::string& extraPublics = "") {
  // The publics-by-name section is left empty. Each extraPublics row goes between Move and Fill,
  // so the caller can place aliases or odd rows among two known procedures.
  return R"(
 Start         Length     Name                   Class
 0001:00000000 00001000H .text                   CODE

Detailed map of segments

 0001:00000000 00001000 C=CODE     S=.text    G=(none)   M=System   ACBP=A9

  Address             Publics by Name

  Address             Publics by Value

 0001:00000100       System.Move
)" + extraPublics +
         R"( 0001:00000200       System.Fill

)" + lines;
}

const TAnswer kNothing = Named("", "", "", 0);

// One lookup of a case: the offset queried and the answer expected from the map scanner.
struct TQuery {
  uint32_t Offset;
  TAnswer Map;
  // What the JDBG data generated from the map answers, when it differs from the map.
  std::optional<TAnswer> Jdbg = std::nullopt;
  // Printed with the JDBG check's failure message, so the reason for an expected difference shows
  // up next to it.
  const char* Why = "";
};

// A map text named by What, which SCOPED_TRACE shows, and the offsets looked up in it.
struct TMapCase {
  const char* What;
  std::string Text;
  std::vector<TQuery> Queries;
};

// Worked example from the 2010 map: at 0x17F the procedure is System.Move (0x100) and the line is
// 101, the last pair at or below the offset (0x104). At 0x180 the procedure becomes System.@Halt0
// while the line stays 101. 0x1802 lies in the gap between Unit1's end (0x1800) and Unit2's start
// (0x1804), so the map answers nothing.
std::vector<TMapCase> LookupCases() {
  // JDBG keeps unit starts only: in a gap after a unit, or past the last unit, it answers the
  // unit before; and past the last record of a table, its last record, whatever the unit.
  const char* kNoUnitEnds = "JDBG has no unit ends";
  // Unit1.Finalization at 0002:00000010 is the highest procedure and line record, at code offset
  // 0x2000 + 0x10 = 0x2010. Past the last unit, JDBG falls back to this record.
  const TAnswer lastOf2010 = Named("Unit1", "Unit1.Finalization", "Unit1.pas", 60);
  // Offsets are code offsets. The .itext segment starts 0x403000 - 0x401000 = 0x2000 past .text,
  // so 0x2000 is Unit1's .itext row, where no procedure has started yet.
  const std::vector<TQuery> queries2010 = {
      {0x0, Named("System", "", "", 0)},
      {0xFF, Named("System", "", "", 0)},
      {0x100, Named("System", "System.Move", "System.pas", 100)},
      {0x17F, Named("System", "System.Move", "System.pas", 101)},
      {0x180, Named("System", "System.@Halt0", "System.pas", 101)},
      {0xFFF, Named("System", "System.@Halt0", "System.pas", 101)},
      {0x1000, Named("Unit1", "Unit1.TForm1.FormCreate", "Unit1.pas", 30)},
      {0x10FF, Named("Unit1", "Unit1.TForm1.FormCreate", "Unit1.pas", 31)},
      {0x1100, Named("Unit1", "Unit1.TForm1.Button1Click", "Unit1.pas", 35)},
      {0x17FF, Named("Unit1", "Unit1.TForm1.Button1Click", "Unit1.pas", 35)},
      {0x1802, kNothing, Named("Unit1", "Unit1.TForm1.Button1Click", "Unit1.pas", 35), kNoUnitEnds},
      // Unit2 has no publics and no lines of its own; those before its start do not reach in.
      {0x1804, Named("Unit2", "", "", 0)},
      {0x1FFF, Named("Unit2", "", "", 0)},
      {0x2000, Named("Unit1", "", "", 0)},
      {0x2010, lastOf2010},
      {0x20FF, lastOf2010},
      {0x2100, kNothing, lastOf2010, kNoUnitEnds},
      // Data and thread-local storage are not code: neither answers their publics.
      {0x3004, kNothing, lastOf2010, kNoUnitEnds},
      {0xFFBFF000, kNothing, lastOf2010, kNoUnitEnds},
      {0xFFFFFFFF, kNothing, lastOf2010, kNoUnitEnds},
  };

  // The second case rewrites the segment table to relative starts, with TLS written as the wrapped
  // 0xFFBFF000, and expects the same answers as the absolute starts give.
  return {
      {"Delphi 2010 map, absolute segment starts", kMap2010, queries2010},
      {"the same map with the segment table written from 0",
       Replaced(Replaced(Replaced(Replaced(kMap2010, "0001:00401000", "0001:00000000"), "0002:00403000", "0002:00002000"),
                         "0003:00404000", "0003:00003000"),
                "0004:00000000 00000010H", "0004:FFBFF000 00000010H"),
       queries2010},
      {"Delphi 7 map, data written over the code's offsets",
       kMap7,
       {
           {0x10, Named("System", "", "", 0)},  // not SysInit nor its TlsIndex
           {0x40, Named("System", "Move", "", 0)},
           {0x95, Named("System", "Move", "", 0)},  // not Unit1 nor its Form1
           {0x1008, Named("Unit1", "..", "", 0), Named("Unit1", "", "", 0), "\"..\" splits into no names"},
           {0x1010, Named("Unit1", "TForm1.FormCreate", "Unit1.pas", 12)},
       }},
      {"parameters are found by \"X=\", not by the letter alone",
       Replaced(Replaced(kMap7, "C=CODE     S=.text    G=(none)   M=Unit1", "C=CODE     S=.text    G=MAIN   M=Unit1"),
                "C=CODE     S=.text    G=(none)   M=System", "S=.CLS  C=CODE     S=.text    G=(none)   M=System"),
       {
           {0x40, Named("System", "Move", "", 0)},
           {0x1010, Named("Unit1", "TForm1.FormCreate", "Unit1.pas", 12)},
       }},
      {"publics at one offset: the first in file order",
       MapWithLines("Line numbers for System(System.pas) segment .text\n\n"
                    "    10 0001:00000100    11 0001:00000100    12 0001:00000110\n",
                    " 0001:00000100       System.MoveAlias\n"),
       {
           {0x100, Named("System", "System.Move", "System.pas", 10)},
           {0x10F, Named("System", "System.Move", "System.pas", 10)},
           {0x110, Named("System", "System.Move", "System.pas", 12)},
       }},
      {"line pairs at code offset 0 are not stored; the section's file goes with its next pair",
       MapWithLines("Line numbers for System(System.pas) segment .text\n\n"
                    "     5 0001:00000000     6 0001:00000010\n\n"
                    "Line numbers for ETypes(ETypes.pas) segment .text\n\n"
                    "   126 0001:00000000\n\n"
                    "Line numbers for SysUtils(SysUtils.pas) segment .text\n\n"
                    "   700 0001:00000300   701 0001:00000310\n"),
       {
           {0x8, Named("System", "", "", 0)},
           {0x10, Named("System", "", "System.pas", 6)},
           {0x2FF, Named("System", "System.Fill", "System.pas", 6)},
           {0x300, Named("System", "System.Fill", "SysUtils.pas", 700)},
       }},
      {"pairs several to a line, across line ends and without blank lines",
       MapWithLines("Line numbers for System(System.pas) segment .text\n"
                    "  1 0001:00000100  2 0001:00000104\n  3 0001:00000108\n"
                    "  4\n0001:0000010C\n"),
       {
           {0x104, Named("System", "System.Move", "System.pas", 2)},
           {0x10C, Named("System", "System.Move", "System.pas", 4)},
       }},
  };
}

// Every lookup of the MAP scanner, and of the JDBG data generated from the same text.
TEST(MapLookups, TableOfMapsAndOffsets) {
  // The map's own answers are taken from the generator, which reads the same text, and JDBG's
  // answers from the scanner over the bytes it produced.
  for (const TMapCase& c : LookupCases()) {
    SCOPED_TRACE(c.What);
    TBinDebugGenerator generator(TMapText{c.Text}, "Project1");
    TBinDebugScanner jdbg(generator.Data());
    // ASSERT returns from the whole test, so an unusable JDBG stream skips every remaining case,
    // not only this one.
    ASSERT_TRUE(jdbg.Usable());
    for (const TQuery& q : c.Queries) {
      SCOPED_TRACE(testing::Message() << "offset " << std::hex << q.Offset);
      EXPECT_EQ(NamesOf(generator, q.Offset), q.Map);
      // With no Jdbg override, JDBG must give exactly the map's answer.
      EXPECT_EQ(NamesOf(jdbg, q.Offset), q.Jdbg.value_or(q.Map)) << q.Why;
    }
  }
}

// Each distance is the offset minus the start of the procedure or line that answers it. At 0x17F
// the procedure distance is 0x17F - 0x100 = 0x7F and the line distance is 0x17F - 0x104 = 0x7B. At
// 0x20FF both are measured from 0x2010, giving 0xEF.
TEST(MapLookups, DistancesAndUnitStarts) {
  TMapScanner map(TMapText{kMap2010});
  const struct {
    uint32_t Offset, UnitStart, ProcDistance, LineDistance;
  } cases[] = {
      {0x17F, 0, 0x7F, 0x7B},
      {0x1020, 0x1000, 0x20, 0x10},
      {0x20FF, 0x2000, 0xEF, 0xEF},
      {0x1900, 0x1804, 0, 0},  // no procedure, no line: no distance
      {0x1802, kNoUnitStart, 0, 0},
  };
  for (const auto& c : cases) {
    const TAnswer a = AnswerOf(map, c.Offset);
    EXPECT_EQ(a.UnitStart, c.UnitStart) << std::hex << c.Offset;
    EXPECT_EQ(a.ProcDistance, c.ProcDistance) << std::hex << c.Offset;
    EXPECT_EQ(a.LineDistance, c.LineDistance) << std::hex << c.Offset;
  }
}

// The tables hold text positions, not strings. LineAt reads the name at a procedure's position
// back out of the map text.
std::vector<std::string> ProcedureNames(const TMapScanner& map, const std::vector<TMapProcedure>& table) {
  std::vector<std::string> out;
  for (const TMapProcedure& p : table) out.push_back(map.LineAt(p.Name));
  return out;
}

// The segment classes in file order with their code offsets; the tables hold the code rows only,
// sorted as unsigned numbers (code above 0x7FFFFFFF after the code below), equal offsets in file
// order.
TEST(MapTables, OrderAndCodeRows) {
  // Segment starts become code offsets relative to the first segment's start of 0x401000. TLS,
  // written from 0, wraps to 0 - 0x401000 = 0xFFBFF000.
  TMapScanner map(TMapText{kMap2010});
  ASSERT_EQ(map.SegmentClasses().size(), 4u);
  const uint32_t startOffsets[] = {0, 0x2000, 0x3000, 0xFFBFF000};
  const bool code[] = {true, true, false, false};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(map.SegmentClasses()[i].StartOffset, startOffsets[i]);
    EXPECT_EQ(map.SegmentClasses()[i].CodeSegment, code[i]);
    // IsCodeSegment takes the 1-based segment number of the map, while SegmentClasses is indexed
    // from 0.
    EXPECT_EQ(map.IsCodeSegment(static_cast<uint16_t>(i + 1)), code[i]);
  }
  // A segment number with no row in the table is not code.
  EXPECT_FALSE(map.IsCodeSegment(9));
  EXPECT_EQ(map.WordAt(map.SegmentClasses()[1].SectionName), ".itext");
  EXPECT_EQ(map.WordAt(map.SegmentClasses()[1].ClassName), "ICODE");

  // Form1 (.data) and ThreadCounter (.tls) are not code, so five of the seven publics remain,
  // sorted by code offset with Finalization's 0x2010 last.
  EXPECT_EQ(ProcedureNames(map, map.Procedures()),
            (std::vector<std::string>{"System.Move", "System.@Halt0", "Unit1.TForm1.FormCreate",
                                      "Unit1.TForm1.Button1Click", "Unit1.Finalization"}));
  // Only code rows become ranges. The 4-byte gap between 0x1800 and 0x1804 stays uncovered, which
  // is why 0x1802 finds no unit.
  EXPECT_EQ(map.UnitRanges(),
            (std::vector<TCodeRange>{{0, 0x1000}, {0x1000, 0x1800}, {0x1804, 0x2000}, {0x2000, 0x2100}}));
  // Six line records: two for System, three for Unit1's .text and one for Unit1's .itext.
  EXPECT_EQ(map.LineNumbers().size(), 6u);
  // One source file per line-number section. The third, Unit1.pas for .itext, starts at its first
  // pair's code offset 0x2010.
  ASSERT_EQ(map.SourceFiles().size(), 3u);
  EXPECT_EQ(map.ParenthesizedAt(map.SourceFiles()[2].FileName), "Unit1.pas");
  EXPECT_EQ(map.SourceFiles()[2].Offset, 0x2010u);

  // The segment class of a data segment's second entry does not make it code; the first decides.
  TMapScanner d7(TMapText{Replaced(kMap7, ".bss                    BSS", ".bss                    CODE")});
  EXPECT_FALSE(d7.IsCodeSegment(2));
  // 0x95 still answers Move from 0x40, so Form1 at 0002:00000090 did not become a procedure
  // through the CODE class of .bss.
  EXPECT_EQ(d7.ProcNameAt(0x95), "Move");

  // Units and publics are written high before low. The expected tables put them in ascending
  // unsigned order, where a signed comparison would put 0x80000000 and above first. Low.Variable
  // lies in the data segment and must be dropped.
  const std::string high = fixtures::TMapTextBuilder()
                               .Segment(1, 0, 0xFFFFFFF0, ".text", "CODE")
                               .Segment(2, 0, 0x100, ".data", "DATA")
                               .Unit(1, 0x80000000, 0x7FFFFFF0, "High")
                               .Unit(1, 0, 0x80000000, "Low")
                               .Unit(2, 0, 0x100, "Low")
                               .Public(1, 0x90000000, "High.Far")
                               .Public(1, 0x10, "Low.Near")
                               .Public(2, 0x10, "Low.Variable")
                               .Text();
  TMapScanner big(TMapText{high});
  EXPECT_EQ(ProcedureNames(big, big.Procedures()), (std::vector<std::string>{"Low.Near", "High.Far"}));
  // The High unit ends at 0x80000000 + 0x7FFFFFF0 = 0xFFFFFFF0, with no wrap past 2^32.
  EXPECT_EQ(big.UnitRanges(), (std::vector<TCodeRange>{{0, 0x80000000}, {0x80000000, 0xFFFFFFF0}}));
  EXPECT_EQ(NamesOf(big, 0x14), Named("Low", "Low.Near", "", 0));
  EXPECT_EQ(NamesOf(big, 0x90000004), Named("High", "High.Far", "", 0));

  // Many aliases at two offsets, alternating in the file: each offset keeps them in file order.
  std::string publics;
  std::vector<std::string> expected = {"System.Move"}, odd;
  // Even i go to 0x100 after System.Move and odd i to 0x180. The expected order is Move, the 20
  // even aliases, the 20 odd ones, then Fill at 0x200.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "System.Alias" + std::to_string(i);
    publics += (i % 2 ? " 0001:00000180       " : " 0001:00000100       ") + name + "\n";
    (i % 2 ? odd : expected).push_back(name);
  }
  expected.insert(expected.end(), odd.begin(), odd.end());
  expected.push_back("System.Fill");
  TMapScanner aliases(TMapText{MapWithLines("", publics)});
  EXPECT_EQ(ProcedureNames(aliases, aliases.Procedures()), expected);
  // Where several names share an offset, the lookup answers the first in file order: Move at 0x100
  // and Alias1 at 0x180.
  EXPECT_EQ(aliases.ProcNameAt(0x17F), "System.Move");
  EXPECT_EQ(aliases.ProcNameAt(0x180), "System.Alias1");
}

// Texts that leave sections out or bend the format: what the tables get.
TEST(MapTables, MissingSectionsAndLooseText) {
  // Counts of the four tables after parsing. For kMap7 they are 3 segments, 2 code units (the two
  // data rows dropped), 3 procedures (Move, "..", TForm1.FormCreate) and 1 line.
  const struct {
    const char* What;
    std::string Text;
    size_t Segments, Units, Procedures, Lines;
  } cases[] = {
      {"complete (code rows only)", kMap2010, 4, 4, 5, 6},
      {"no detailed map: the later sections are not found either",
       Replaced(kMap2010, "Detailed map of segments", "Detailed list of segments"), 4, 0, 0, 0},
      {"no publics by name: nothing after them",
       Replaced(kMap2010, "Address             Publics by Name", "Address             Publics"), 4, 4, 0, 0},
      {"no publics by value: no procedures and no lines",
       Replaced(kMap2010, "Publics by Value", "Publics by Worth"), 4, 4, 0, 0},
      {"header words with other words and blanks between them",
       Replaced(Replaced(kMap2010, "Publics by Value", "Publics  sorted  by  their   Value  "),
                " Start         Length     Name                   Class",
                "\t Start  (hex)  Length  of the  Name  and   Class \t"),
       4, 4, 5, 6},
      {"header words out of order are no header",
       Replaced(kMap2010, "Address             Publics by Value", "Publics   Address by Value"), 4, 4, 0, 0},
      {"each header word is looked for at its first occurrence",
       Replaced(kMap2010, "Detailed map of segments", "segments: Detailed map of segments"), 4, 0, 0, 0},
      {"a decoy line before the header is skipped",
       Replaced(kMap2010, "Detailed map of segments", "Detailed segments\nDetailed map of segments"), 4, 4, 5, 6},
      {"line-number headers are case-sensitive",
       Replaced(kMap2010, "Line numbers for System", "line numbers for System"), 4, 4, 5, 0},
      {"a header line ends at a zero byte",
       Replaced(kMap2010, "Detailed map of segments", std::string("Detailed map of\0 segments", 25)), 4, 0, 0, 0},
      {"data rows are left out", kMap7, 3, 2, 3, 1},
      {"text that ends inside a row", kMap2010.substr(0, kMap2010.find("Unit1.TForm1.FormCreate") + 5), 4, 4, 3, 0},
      {"text that ends after \"Line numbers for\"",
       kMap2010.substr(0, kMap2010.find("Line numbers for") + 16), 4, 4, 5, 0},
      {"CRLF line ends", [] {
         // The same map with every line ending turned into CR LF; all counts must match the LF
         // version.
         std::string t;
         for (char c : kMap2010) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return t;
       }(),
       4, 4, 5, 6},
      {"empty text", "", 0, 0, 0, 0},
  };
  // Units counts UnitSegments, the code rows of the detailed map, not UnitRanges.
  for (const auto& c : cases) {
    TMapScanner map(TMapText{c.Text});
    EXPECT_EQ(map.SegmentClasses().size(), c.Segments) << c.What;
    EXPECT_EQ(map.UnitSegments().size(), c.Units) << c.What;
    EXPECT_EQ(map.Procedures().size(), c.Procedures) << c.What;
    EXPECT_EQ(map.LineNumbers().size(), c.Lines) << c.What;
  }
}

// Numbers of the text: hexadecimal with or without "H", digits beyond 32 bits wrapping, rows that
// cannot be placed dropped.
TEST(MapTables, NumbersAndPlacing) {
  const std::string text = MapWithLines(
      "Line numbers for System(System.pas) segment .text\n\n"
      "   4294967306 0001:00000300    7 0001:00001000    8 0002:00000010    9 0001:00000FFF\n",
      " 0001:100000180      System.Wrapped\n"
      " 0001:00001000       System.PastTheSegment\n"
      " 0009:00000010       Nowhere.NoSegment\n"
      " 0001:00000abch      System.LowerCase\n");
  TMapScanner map(TMapText{text});
  EXPECT_EQ(ProcedureNames(map, map.Procedures()),
            (std::vector<std::string>{"System.Move", "System.Wrapped", "System.Fill", "System.LowerCase"}));
  // Procedures sort by placed offset, so the wrapped 0x180 lands between Move and Fill and 0xABC
  // comes last.
  EXPECT_EQ(map.Procedures()[1].Offset, 0x180u);
  EXPECT_EQ(map.Procedures()[3].Offset, 0xABCu);
  ASSERT_EQ(map.LineNumbers().size(), 2u);
  EXPECT_EQ(map.LineNumbers()[0].Line, 10);  // 4294967306 modulo 2^32
  EXPECT_EQ(map.LineNumbers()[1].Offset, 0xFFFu);
  // Unplaced line pairs are counted rather than stored: the pairs at 0001:00001000 and
  // 0002:00000010.
  EXPECT_EQ(map.UnplacedLineNumbers(), 2u);
}

TEST(MapNames, ConversionForms) {
  // WordAt stops at '(' and at tab and line ends. LineAt stops at '(' and at CR or LF but keeps
  // the tab. ParenthesizedAt needs '(' at the position and reads up to ')' or the line end, as the
  // unclosed "(Open.pas" shows.
  const std::string text = "Unit1.TForm1.Create(Sender) x\r\n(System.pas)\n(Open.pas\nM=Grüße\tnext";
  // The scanner reads ANSI text, so the test converts its UTF-8 text first, and the answers come
  // back as UTF-8.
  TMapScanner map(TMapText{Utf8ToAnsi(text)});
  const struct {
    size_t Position;
    std::string Word, Line, Parenthesized;
  } cases[] = {
      {0, "Unit1.TForm1.Create", "Unit1.TForm1.Create", ""},
      {text.find("x\r"), "x", "x", ""},
      {text.find("(System"), "", "", "System.pas"},
      {text.find("(Open"), "", "", "Open.pas"},
      {text.find("Grü"), "Grüße", "Grüße\tnext", ""},  // from the system ANSI code page
      {kNoTextPosition, "", "", ""},
      {100000, "", "", ""},
  };
  for (const auto& c : cases) {
    // Positions are measured in the converted text by converting the prefix. kNoTextPosition and a
    // position past the end are passed as they stand and must both give empty strings.
    const size_t at = c.Position == kNoTextPosition || c.Position == 100000
                          ? c.Position
                          : Utf8ToAnsi(text.substr(0, c.Position)).size();
    EXPECT_EQ(map.WordAt(at), c.Word) << c.Position;
    EXPECT_EQ(map.LineAt(at), c.Line) << c.Position;
    EXPECT_EQ(map.ParenthesizedAt(at), c.Parenthesized) << c.Position;
  }
}

TEST(MapFiles, MissingEmptyAndNamedFiles) {
  TempDir dir;
  {
    // A missing file is not an error: Found is false, every table is empty, and lookups answer
    // nothing.
    TMapScanner missing(dir.Path("missing.map"));
    EXPECT_FALSE(missing.Found());
    EXPECT_TRUE(missing.Procedures().empty());
    EXPECT_EQ(NamesOf(missing, 0x100), kNothing);
    EXPECT_EQ(missing.UnitStartAt(0), kNoUnitStart);
  }
  const std::string empty = dir.Path("empty.map");
  WriteFile(empty, "");
  // A zero-length file cannot be memory-mapped, so the constructor throws. The message must begin
  // with the mapping failure, a line break and the Win32 error, and end with ')'.
  try {
    TMapScanner scanner(empty);
    FAIL() << "an empty file cannot be mapped";
  } catch (const EOSError& e) {
    const std::string prefix = std::string("Failed to create FileMapping") + std::string(kLineBreak) + "Win32: ";
    EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix) << e.Message();
    EXPECT_EQ(e.Message().back(), ')') << e.Message();
  }
  const std::string path = dir.Path("Project1.map");
  WriteFile(path, kMap2010);
  TMapScanner file(path);
  EXPECT_TRUE(file.Found());
  EXPECT_EQ(file.ProcNameAt(0x1100), "Unit1.TForm1.Button1Click");
}

}  // namespace
}  // namespace quarvel
