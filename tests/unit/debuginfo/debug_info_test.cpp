/*
 * Tests that TDebugInfo picks one source of debug information for an executable and resolves code
 * offsets through it. They also cover reporting status, embedding JDBG data into images and
 * compiling map files. kMap and Td32 describe the same units, and TModule writes an executable and
 * its side files into a fresh temporary folder. TModule also sets each side file's modification
 * time relative to the executable, so freshness rules can be tested. JDBG and ZJDBG data are
 * always generated from kMap, so every source is expected to name the same procedures. The
 * Windows-only part rewrites a real built program and runs it again afterwards.
 */
#include "debuginfo/debug_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/files.h"
#include "codec/string_codec.h"
#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/compile_map.h"
#include "debuginfo/embedding.h"
#include "debuginfo/map_text_builder.h"
#include "debuginfo/pe_fixtures.h"
#include "debuginfo/pe_image.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "base/strings.h"
#endif

namespace quarvel {

// gtest finds this overload by argument-dependent lookup, so failures print the five location
// fields rather than raw bytes.
void PrintTo(const TAddrLocationInfo& l, std::ostream* out) {
  *out << "{" << l.Module << ", " << l.Unit << ", " << l.Proc << ", " << l.Source << ", " << l.Line << "}";
}

namespace {

using fixtures::TPeBuilder;

// Code offsets: Unit1 [0, 0x200), Unit10 [0x200, 0x400); a data row of Unit1 that older maps
// write from offset 0 as well. Unit10.Foo lies inside Unit1's code.
const std::string kMap = fixtures::TMapTextBuilder()
                             .Segment(1, 0, 0x400, ".text", "CODE")
                             .Segment(2, 0, 0x100, ".data", "DATA")
                             .Unit(1, 0, 0x200, "Unit1")
                             .Unit(1, 0x200, 0x200, "Unit10")
                             .Unit(2, 0, 0x100, "Unit1")
                             .Public(1, 0x10, "Unit1.TForm1.Button1Click")
                             .Public(1, 0x100, "Unit10.Foo")
                             .Public(1, 0x210, "Unit10.Bar")
                             .Public(2, 0x4, "Unit1.Form1")
                             .Lines("Unit1", "Unit1.pas", {{30, 0x10}, {31, 0x18}})
                             .Lines("Unit10", "Unit10.pas", {{7, 0x210}})
                             .Text();

// Each module segment reads as {flags, offset, size}: Unit1's {1, 0x100, 0x50} becomes the unit
// range 0x100 to 0x150. Unit1.pas covers only 0x100 to 0x140, so @Halt0 at 0x140 has no source
// file. No symbol covers 0x200, so that offset locates nothing.
std::string Td32() {
  fixtures::TTd32Writer w;
  w.Modules.push_back({"Unit1", {{0, 0x0, 0x80}, {1, 0x100, 0x50}}});
  w.Modules.push_back({"DataOnly", {{2, 0x400, 0x10}}});
  w.Modules.push_back({"Unit3", {{3, 0x300, 0x20}}});  // flags 3: a unit range, but no lookups
  w.Sources.push_back({"Unit1.pas", {{0x100, 0x140}}, {{{20, 0x100}, {21, 0x120}}}});
  w.SymbolSets.push_back({{"@Unit1@TForm1@FormCreate", 0x100, 0x40}, {"@Halt0", 0x140, 0x20}, {"Far", 0x300, 4}});
  return w.Build();
}

// A module folder: the executable and its side files, with ages relative to the executable.
class TModule {
 public:
  // The fixed name is why every expected location names "Project1.exe" as its module.
  std::string Exe() const { return dir_.Path("Project1.exe"); }
  std::string Side(const std::string& ext) const { return ChangeFileExt(Exe(), ext); }

  void WriteExe(const TPeBuilder& b) { WriteFile(Exe(), b.Build()); }
  // A side file written ageSeconds before the executable (negative: after it).
  void WriteSide(const std::string& ext, const std::string& bytes, int ageSeconds = 0) {
    namespace fs = std::filesystem;
    // Must follow WriteExe, since the age is measured from the executable's current write time;
    // with ageSeconds 6 the side file is six seconds older.
    WriteFile(Side(ext), bytes);
    fs::last_write_time(fs::path(Side(ext)), fs::last_write_time(fs::path(Exe())) - std::chrono::seconds(ageSeconds));
  }
  // The executable with the side file that gives it that source (none for TDebugSource::None).
  void WriteWithSource(TDebugSource source) {
    // Sources other than the three side-file ones get only the bare executable.
    WriteExe(TPeBuilder());
    if (source == TDebugSource::MapFile) WriteSide(".map", kMap);
    if (source == TDebugSource::JDBGFile) WriteSide(".jdbg", Jdbg());
    if (source == TDebugSource::TD32) WriteSide(".tds", Td32());
  }
  std::string Jdbg() {
    // The map is written under its own name rather than Side(".map"), so producing JDBG data does
    // not also create a MAP side file for the module.
    WriteFile(dir_.Path("gen.map"), kMap);
    TBinDebugGenerator generator(dir_.Path("gen.map"));
    return std::string(generator.Data().begin(), generator.Data().end());
  }
  // The same compressed bytes serve both as a .zjdbg side file and as the embedded resource.
  std::string Zjdbg() { return CompressString(Jdbg(), kZJDBGScrambleByte, kCompressUclFast); }
  const TempDir& Dir() const { return dir_; }

 private:
  // Each TModule owns its own folder, so files from one table case never reach the next.
  TempDir dir_;
};

// Every callback becomes one prefixed log line, so a whole message sequence is checked with a
// single comparison.
struct TRecorder : TCompileMapMessages {
  std::vector<std::string> Log;
  void Error(const std::string& text) override { Log.push_back("error: " + text); }
  void Information(const std::string& text) override { Log.push_back("info: " + text); }
  void RefreshHint() override { Log.push_back("hint"); }
};

TEST(DebugInfo, OrderOfPreference) {
  enum TKind { Tds, Resource, Section, Zjdbg, Jdbg, Map };
  struct TCase {
    const char* What;
    // A positive age makes the side file older than the executable; a negative one makes it newer.
    std::vector<std::pair<TKind, int>> Present;  // kind, age of a side file in seconds
    TDebugSource Source;
    const char* Status;
  } cases[] = {
      {"nothing", {}, TDebugSource::None, kStatusNothingFound},
      {"TD32 before a current MAP", {{Tds, 0}, {Map, 0}}, TDebugSource::TD32, kStatusTD32Found},
      {"resource before a current JDBG",
       {{Resource, 0}, {Jdbg, 0}},
       TDebugSource::EmbeddedZJDBG,
       kStatusEmbeddedZJDBGFound},
      {"resource before the section",
       {{Resource, 0}, {Section, 0}},
       TDebugSource::EmbeddedZJDBG,
       kStatusEmbeddedZJDBGFound},
      {"section before side files", {{Section, 0}, {Zjdbg, 0}}, TDebugSource::EmbeddedJDBG, kStatusEmbeddedJDBGFound},
      {"ZJDBG before JDBG and MAP",
       {{Zjdbg, 0}, {Jdbg, 0}, {Map, 0}},
       TDebugSource::ZJDBGFile,
       "ZJDBG information found."},
      {"JDBG before MAP", {{Jdbg, 0}, {Map, 0}}, TDebugSource::JDBGFile, "JDBG information found."},
      {"MAP 4 seconds older is current", {{Map, 4}}, TDebugSource::MapFile, "MAP information found."},
      {"MAP 6 seconds older is too old", {{Map, 6}}, TDebugSource::None, "MAP file found, but too old."},
      {"MAP newer than the module", {{Map, -60}}, TDebugSource::MapFile, "MAP information found."},
      // An outdated file is passed over by the module but stops the status check.
      {"old ZJDBG, current MAP", {{Zjdbg, 6}, {Map, 0}}, TDebugSource::MapFile, "ZJDBG file found, but too old."},
      {"old JDBG, current MAP", {{Jdbg, 10}, {Map, 0}}, TDebugSource::MapFile, "JDBG file found, but too old."},
      {"current ZJDBG, old MAP", {{Zjdbg, 4}, {Map, 60}}, TDebugSource::ZJDBGFile, "ZJDBG information found."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TModule m;
    TPeBuilder b;
    // Gives the image a code section, like the images that receive embedded data.
    b.Sections.push_back({".text", std::string(0x40, '\xC3')});
    // Embedded kinds must be added before the image is written. Side files come after it, because
    // their ages are set from the executable's write time.
    for (auto [kind, age] : c.Present) {
      // Resource type 10 is RCDATA, the type SystemZJDBGResource also looks up.
      if (kind == Resource) b.Resources.push_back({uint32_t{10}, std::u16string(u"ZJDBG"), m.Zjdbg()});
      if (kind == Section) b.Sections.push_back({"JCLDEBUG", m.Jdbg(), kJdbgSectionCharacteristics});
    }
    m.WriteExe(b);
    for (auto [kind, age] : c.Present) {
      if (kind == Tds) m.WriteSide(".tds", Td32(), age);
      if (kind == Zjdbg) m.WriteSide(".zjdbg", m.Zjdbg(), age);
      if (kind == Jdbg) m.WriteSide(".jdbg", m.Jdbg(), age);
      if (kind == Map) m.WriteSide(".map", kMap, age);
    }
    TDebugInfo info(m.Exe());
    EXPECT_EQ(info.Source(), c.Source);
    EXPECT_EQ(info.HasInfo(), c.Source != TDebugSource::None);
    EXPECT_EQ(info.HasTD32(), c.Source == TDebugSource::TD32);
    EXPECT_EQ(info.HasMap(), c.Source == TDebugSource::MapFile);
    // HasJDBG is expected for every JDBG-based source: embedded section or resource, and .jdbg or
    // .zjdbg file.
    EXPECT_EQ(info.HasJDBG(),
              c.Source != TDebugSource::None && c.Source != TDebugSource::TD32 && c.Source != TDebugSource::MapFile);
    // The status is computed on its own; for an outdated file it reports "too old" while the
    // module falls back to a later source.
    EXPECT_EQ(DebugInfoStatus(m.Exe()), c.Status);
    // Every source resolves the same procedure at offset 0x10 (TD32 at 0x100).
    if (c.Source != TDebugSource::None) {
      // The TD32 data has nothing at 0x10, because its first symbol starts at 0x100.
      TAddrLocationInfo l = info.Locate(c.Source == TDebugSource::TD32 ? 0x100 : 0x10);
      EXPECT_EQ(l.Module, "Project1.exe");
      EXPECT_EQ(l.Unit, "Unit1");
    }
  }
}

TEST(DebugInfo, TheKindOfProgramIsToldByItsImage) {
  TempDir dir;
  TModule x86, x64;
  TPeBuilder b;
  b.Sections.push_back({".text", "x"});
  x86.WriteExe(b);
  // The same builder is reused with only the machine changed, so the two images differ only in
  // width.
  b.Machine = kPeMachineX64;
  x64.WriteExe(b);
  WriteFile(dir.Path("text.exe"), "hello, world");
  for (const bool build64 : {false, true}) {
    EXPECT_EQ(ProgramKindText(x86.Exe(), build64), kProgram32Bit);
    // A 64-bit image needs a 64-bit build to get the plain 64-bit text. A 32-bit image gets the
    // same text under either build.
    EXPECT_EQ(ProgramKindText(x64.Exe(), build64), build64 ? kProgram64Bit : kProgram64BitNeeds64);
    // Non-images, missing files and an empty path all yield an empty text rather than an error.
    EXPECT_EQ(ProgramKindText(dir.Path("text.exe"), build64), "");
    EXPECT_EQ(ProgramKindText(dir.Path("none.exe"), build64), "");
    EXPECT_EQ(ProgramKindText("", build64), "");
  }
}

TEST(DebugInfo, StatusWithoutModule) {
  TempDir dir;
  EXPECT_EQ(DebugInfoStatus(""), kStatusSelectApplication);
  EXPECT_EQ(DebugInfoStatus(dir.Path("none.exe")), kStatusApplicationNotFound);
  TDebugInfo missing(dir.Path("none.exe"));
  EXPECT_FALSE(missing.HasInfo());
  // Only the file name is kept, without its folder.
  EXPECT_EQ(missing.ModuleFileName(), "none.exe");
  EXPECT_EQ(missing.Locate(0x10), TAddrLocationInfo());
  // A file that is no image raises, in both.
  WriteFile(dir.Path("text.exe"), "hello, world");
  // A missing file just has no information, but an existing file that is not an image makes both
  // the constructor and the status check throw.
  EXPECT_THROW(TDebugInfo text(dir.Path("text.exe")), Exception);
  EXPECT_THROW(DebugInfoStatus(dir.Path("text.exe")), Exception);
}

TEST(DebugInfo, SideFileNamesIgnoreCase) {
  TModule m;
  m.WriteExe(TPeBuilder());
  // The side file differs from the executable's name only in letter case and is still found.
  WriteFile(m.Dir().Path("PROJECT1.Map"), kMap);
  TDebugInfo info(m.Exe());
  EXPECT_EQ(info.Source(), TDebugSource::MapFile);
}

TEST(DebugInfo, LocateBySource) {
  struct TCase {
    TDebugSource Source;
    uint32_t Offset;
    TAddrLocationInfo Expected;
  } cases[] = {
      // MAP: the unit prefix goes only when followed by ".".
      {TDebugSource::MapFile, 0x10, {"Project1.exe", "Unit1", "TForm1.Button1Click", "Unit1.pas", 30}},
      {TDebugSource::MapFile, 0x1C, {"Project1.exe", "Unit1", "TForm1.Button1Click", "Unit1.pas", 31}},
      {TDebugSource::MapFile, 0x100, {"Project1.exe", "Unit1", "Unit10.Foo", "Unit1.pas", 31}},
      {TDebugSource::MapFile, 0x210, {"Project1.exe", "Unit10", "Bar", "Unit10.pas", 7}},
      {TDebugSource::MapFile, 0x8, {}},
      {TDebugSource::MapFile, 0x204, {}},
      // JDBG made from the same map names the same procedures the same way, without the unit.
      {TDebugSource::JDBGFile, 0x10, {"Project1.exe", "Unit1", "TForm1.Button1Click", "Unit1.pas", 30}},
      {TDebugSource::JDBGFile, 0x100, {"Project1.exe", "Unit1", "Unit10.Foo", "Unit1.pas", 31}},
      {TDebugSource::JDBGFile, 0x210, {"Project1.exe", "Unit10", "Bar", "Unit10.pas", 7}},
      {TDebugSource::JDBGFile, 0x8, {}},
      // TD32: converted names; a procedure outside every source file has an empty source.
      {TDebugSource::TD32, 0x120, {"Project1.exe", "Unit1", "TForm1.FormCreate", "Unit1.pas", 21}},
      {TDebugSource::TD32, 0x11C, {"Project1.exe", "Unit1", "TForm1.FormCreate", "Unit1.pas", 20}},
      {TDebugSource::TD32, 0x140, {"Project1.exe", "Unit1", "@Halt0", "", 0}},
      {TDebugSource::TD32, 0x300, {"Project1.exe", "", "Far", "", 0}},
      {TDebugSource::TD32, 0x200, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(DebugSourceName(c.Source)) + " " + std::to_string(c.Offset));
    TModule m;
    m.WriteWithSource(c.Source);
    TDebugInfo info(m.Exe());
    ASSERT_EQ(info.Source(), c.Source);
    TAddrLocationInfo location;
    // A preset field that the expected results clear shows that Locate overwrites the whole
    // location, including on a miss.
    location.Module = "kept?";
    info.Locate(c.Offset, location);
    EXPECT_EQ(location, c.Expected);
  }
}

TEST(DebugInfo, UnitRangesBySource) {
  struct TCase {
    TDebugSource Source;
    std::vector<int32_t> Starts, Ends;
  } cases[] = {
      // Only the code rows: the data row written from 0 is not a unit range.
      {TDebugSource::MapFile, {0, 0x200}, {0x200, 0x400}},
      // From one unit's start to the next: the last unit gives none.
      {TDebugSource::JDBGFile, {0}, {0x200}},
      // The first segment with flags bit 0 of each module; a module without one gives nothing.
      {TDebugSource::TD32, {0x100, 0x300}, {0x150, 0x320}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(DebugSourceName(c.Source));
    TModule m;
    m.WriteWithSource(c.Source);
    TDebugInfo info(m.Exe());
    // The sentinel 99 checks that the vectors are replaced rather than appended to.
    std::vector<int32_t> starts{99}, ends{99};
    info.UnitRanges(starts, ends);
    EXPECT_EQ(starts, c.Starts);
    EXPECT_EQ(ends, c.Ends);
  }
  TModule none;
  none.WriteExe(TPeBuilder());
  TDebugInfo info(none.Exe());
  std::vector<int32_t> starts{7}, ends{8};
  info.UnitRanges(starts, ends);
  // With no debug information the vectors are left exactly as they were.
  EXPECT_EQ(starts, std::vector<int32_t>{7});
  EXPECT_EQ(ends, std::vector<int32_t>{8});
}

TEST(DebugInfo, ProcedureStartsBySource) {
  struct TCase {
    TDebugSource Source;
    std::vector<uint32_t> Starts;
  } cases[] = {
      // The code publics only: Form1 in the data segment starts no procedure.
      {TDebugSource::MapFile, {0x10, 0x100, 0x210}},
      {TDebugSource::JDBGFile, {0x10, 0x100, 0x210}},
      {TDebugSource::TD32, {0x100, 0x140, 0x300}},
      {TDebugSource::None, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(DebugSourceName(c.Source));
    TModule m;
    m.WriteWithSource(c.Source);
    TDebugInfo info(m.Exe());
    ASSERT_EQ(info.Source(), c.Source);
    EXPECT_EQ(info.ProcedureStarts(), c.Starts);
  }
}

TEST(Embedding, LoadEmbeddedJDBGAndZJDBG) {
  TModule m;
  const std::string jdbg = m.Jdbg();
  TPeBuilder b;
  // The mixed-case name tests that the section is found without regard to case.
  b.Sections.push_back({"JCLdebug", jdbg});  // found without regard to case
  b.Resources.push_back({uint32_t{10}, std::u16string(u"ZJDBG"), m.Zjdbg()});
  m.WriteExe(b);
  auto section = LoadEmbeddedJDBG(m.Exe());
  ASSERT_NE(section, nullptr);
  // The returned stream starts at position 0, ready for reading.
  EXPECT_EQ(section->Position(), 0);
  EXPECT_EQ(section->AsString(), jdbg);  // the virtual size, not the padded raw size
  auto resource = LoadEmbeddedZJDBG(m.Exe());
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->AsString(), jdbg);

  TModule plain;
  plain.WriteExe(TPeBuilder());
  // Missing files and non-images answer false instead of throwing.
  EXPECT_FALSE(HasEmbeddedJDBG(plain.Exe()));
  EXPECT_FALSE(HasEmbeddedZJDBG(plain.Exe()));
  EXPECT_FALSE(HasEmbeddedJDBG(plain.Dir().Path("missing.exe")));
  WriteFile(plain.Dir().Path("text.dll"), "not an image");
  EXPECT_FALSE(HasEmbeddedZJDBG(plain.Dir().Path("text.dll")));

  TModule damaged;
  TPeBuilder d;
  d.Resources.push_back({uint32_t{10}, std::u16string(u"ZJDBG"), "XYZ garbage"});
  damaged.WriteExe(d);
  // Data that fails to decompress makes loading throw.
  EXPECT_THROW(LoadEmbeddedZJDBG(damaged.Exe()), Exception);
}

TEST(Embedding, InsertJDBGSection) {
  // A 64-bit image takes the section the same way: the JDBG data's offsets are relative to the
  // image, whatever its width.
  for (const uint16_t machine : {kPeMachineX86, kPeMachineX64}) {
    SCOPED_TRACE(machine);
    TModule m;
    WriteFile(m.Side(".map"), kMap);
    TPeBuilder b;
    b.Machine = machine;
    // The old sections' raw data fills 0x400 to 0xA00: 0x300 and 0x10 bytes, rounded up to 0x200
    // each, give 0x400 + 0x200. The new section's data therefore starts at 0xA00 and ends the
    // file.
    b.Sections.push_back({".text", std::string(0x300, '\xC3')});
    b.Sections.push_back({".data", std::string(0x10, '\1'), 0xC0000040});
    m.WriteExe(b);
    const std::string before = ReadFile(m.Exe());
    ASSERT_TRUE(InsertJDBGSection(m.Exe(), m.Side(".map")));
    const std::string after = ReadFile(m.Exe());
    ASSERT_TRUE(HasEmbeddedJDBG(m.Exe()));
    TBinDebugGenerator generator(m.Side(".map"));
    // The embedded data must equal what the generator makes from the same map, byte for byte.
    EXPECT_EQ(LoadEmbeddedJDBG(m.Exe())->AsString(), std::string(generator.Data().begin(), generator.Data().end()));
    TPeImage image;
    image.OpenImage(m.Exe());
    ASSERT_EQ(image.Sections().size(), 3u);
    const TPeSectionHeader& s = image.Sections()[2];
    EXPECT_EQ(s.Name, "JCLDEBUG");
    EXPECT_EQ(s.VirtualAddress, 0x3000u);
    EXPECT_EQ(s.PointerToRawData, 0xA00u);
    EXPECT_EQ(s.SizeOfRawData % 0x200, 0u);
    EXPECT_EQ(s.Characteristics, kJdbgSectionCharacteristics);
    EXPECT_EQ(after.size(), 0xA00u + s.SizeOfRawData);
    // Inserting must not move or alter any existing section's data.
    EXPECT_EQ(after.substr(0x400, 0x600), before.substr(0x400, 0x600));  // the old sections' data
    EXPECT_EQ(DebugInfoStatus(m.Exe()), kStatusEmbeddedJDBGFound);
    TDebugInfo info(m.Exe());
    EXPECT_EQ(info.Source(), TDebugSource::EmbeddedJDBG);
    EXPECT_EQ(info.Locate(0x210).Proc, "Bar");

    // A second time: the section is there, the file stays as it is.
    EXPECT_TRUE(InsertJDBGSection(m.Exe(), m.Side(".map")));
    EXPECT_EQ(ReadFile(m.Exe()), after);

    // A missing map file gives false.
    EXPECT_FALSE(InsertJDBGSection(m.Exe(), m.Dir().Path("missing.map")));
  }
}

TEST(Embedding, InsertJDBGSectionRefusesWithoutChange) {
  struct TCase {
    const char* What;
    TPeBuilder Builder;
  } cases[3];
  // Five headers end exactly at 0x200, where the first section's data starts.
  cases[0].What = "full section table";
  // With five sections the section table fills the header up to 0x200, leaving no room for a sixth
  // entry.
  cases[0].Builder.HeaderSize = 0x200;
  for (int i = 0; i < 5; ++i) cases[0].Builder.Sections.push_back({"S" + std::to_string(i), "x"});
  cases[1].What = "an ARM image";
  // The case name identifies this machine value as ARM.
  cases[1].Builder.Machine = 0x01C4;
  cases[1].Builder.Sections.push_back({".text", "x"});
  cases[2].What = "no sections";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TModule m;
    WriteFile(m.Side(".map"), kMap);
    m.WriteExe(c.Builder);
    const std::string before = ReadFile(m.Exe());
    EXPECT_FALSE(InsertJDBGSection(m.Exe(), m.Side(".map")));
    // Every refusal must leave the file unchanged byte for byte.
    EXPECT_EQ(ReadFile(m.Exe()), before);
  }
  // Four headers leave room for exactly one more.
  TModule room;
  WriteFile(room.Side(".map"), kMap);
  TPeBuilder b;
  b.HeaderSize = 0x200;
  for (int i = 0; i < 4; ++i) b.Sections.push_back({"S" + std::to_string(i), "x"});
  room.WriteExe(b);
  EXPECT_TRUE(InsertJDBGSection(room.Exe(), room.Side(".map")));
  TModule text;
  WriteFile(text.Side(".map"), kMap);
  // A non-image is refused and left as it was.
  WriteFile(text.Exe(), "not an image");
  EXPECT_FALSE(InsertJDBGSection(text.Exe(), text.Side(".map")));
  EXPECT_EQ(ReadFile(text.Exe()), "not an image");
}

TEST(CompileMap, FourCommands) {
  // Embedding a resource depends on the platform; without that support the command logs an error
  // but still leaves the .zjdbg file, so the module falls back to it.
  const std::string embedZ = CanEmbedResources() ? std::string("info: ") + kCompileZJDBGEmbeddedMessage
                                                 : std::string("error: ") + kCompileZJDBGEmbedFailedMessage;
  struct TCase {
    bool Zjdbg, Embed, WithExe;
    std::vector<std::string> Log;
    std::vector<const char*> Files;  // side files present afterwards
    TDebugSource Source;
  } cases[] = {
      {false,
       false,
       true,
       {std::string("info: ") + kCompileJDBGGeneratedMessage, "hint"},
       {".jdbg"},
       TDebugSource::JDBGFile},
      {true,
       false,
       true,
       {std::string("info: ") + kCompileZJDBGGeneratedMessage, "hint"},
       {".zjdbg"},
       TDebugSource::ZJDBGFile},
      {true,
       false,
       false,
       {std::string("info: ") + kCompileZJDBGGeneratedMessage, "hint"},
       {".zjdbg"},
       TDebugSource::None},
      {false,
       true,
       true,
       {std::string("info: ") + kCompileJDBGEmbeddedMessage, "hint"},
       {},
       TDebugSource::EmbeddedJDBG},
      {false, true, false, {std::string("error: ") + kCompileJDBGEmbedFailedMessage, "hint"}, {}, TDebugSource::None},
      {true,
       true,
       true,
       {embedZ, "hint"},
       {".zjdbg"},
       CanEmbedResources() ? TDebugSource::EmbeddedZJDBG : TDebugSource::ZJDBGFile},
      {true, true, false, {std::string("error: ") + kCompileNoExeMessage}, {}, TDebugSource::None},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Zjdbg) + std::to_string(c.Embed) + std::to_string(c.WithExe));
    TModule m;
    if (c.WithExe) {
      TPeBuilder b;
      b.Sections.push_back({".text", std::string(0x300, '\xC3')});
      m.WriteExe(b);
    }
    WriteFile(m.Side(".map"), kMap);
    // Gives the map the executable's modification time, so it is neither older nor newer than the
    // module.
    if (c.WithExe) std::filesystem::last_write_time(m.Side(".map"), std::filesystem::last_write_time(m.Exe()));
    TRecorder r;
    CompileMapCommand(m.Side(".map"), c.Zjdbg, c.Embed, r);
    EXPECT_EQ(r.Log, c.Log);
    for (const char* ext : {".jdbg", ".zjdbg"}) {
      bool expected = std::find_if(c.Files.begin(), c.Files.end(),
                                   [&](const char* e) { return std::string(e) == ext; }) != c.Files.end();
      EXPECT_EQ(FileExists(m.Side(ext)), expected) << ext;
    }
    if (c.WithExe) {
      // With the map removed, the module's source can only be what the command produced.
      std::filesystem::remove(m.Side(".map"));
      EXPECT_EQ(TDebugInfo(m.Exe()).Source(), c.Source);
    }
  }
}

#ifdef _WIN32

// The folder of this test program; the windows build puts embed_target.exe beside it.
std::string TestProgramDir() {
  wchar_t path[MAX_PATH];
  // The returned length excludes the terminating null, so the view holds exactly the path.
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return ExtractFileDir(Narrow(std::wstring_view(path, length)));
}

// Starts the program and waits for its end: its exit code, or -1 when it does not start or does
// not end within 30 seconds.
int64_t RunProgram(const std::string& path) {
  std::u16string application = Utf8ToUtf16(path);
  // The path is quoted so that a folder name containing spaces stays one argument.
  std::u16string commandLine = u"\"" + application + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(reinterpret_cast<const wchar_t*>(application.c_str()),
                      reinterpret_cast<wchar_t*>(commandLine.data()), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  int64_t result = -1;
  DWORD code = 0;
  // Waits up to 30000 ms. On a timeout or a failed exit-code read, the process is killed so it
  // does not outlive the test.
  if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &code))
    result = code;
  else
    TerminateProcess(process.hProcess, 1);
  // Both the thread and the process handle from CreateProcessW must be closed.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

// The RCDATA resource "ZJDBG" as the system's own resource functions read it, or nothing.
std::optional<std::string> SystemZJDBGResource(const std::string& path) {
  std::u16string wide = Utf8ToUtf16(path);
  // Loading as an image resource and datafile maps the file without running any of its code.
  HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                                  LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return std::nullopt;
  std::optional<std::string> bytes;
  if (HRSRC resource = FindResourceW(module, L"ZJDBG", MAKEINTRESOURCEW(10))) {
    HGLOBAL data = LoadResource(module, resource);
    const char* start = data ? static_cast<const char*>(LockResource(data)) : nullptr;
    // The size comes from the resource entry itself, so the returned bytes are exactly what the
    // image declares.
    if (start) bytes = std::string(start, SizeofResource(module, resource));
  }
  FreeLibrary(module);
  return bytes;
}

// Debug information written into a real executable of this build: read back through every path,
// and the program still runs.
TEST(Embedding, IntoARealExecutable) {
  // The test depends on the build copying embed_target.exe next to this program.
  const std::string target = (std::filesystem::path(TestProgramDir()) / "embed_target.exe").string();
  ASSERT_TRUE(FileExists(target)) << target;
  // Checks the unchanged program first, so a later failure points to the embedding.
  ASSERT_EQ(RunProgram(target), 42);
  enum TWay { Resource, Section };
  struct TCase {
    const char* What;
    TWay Way;
    TDebugSource Source;
    const char* Status;
  } cases[] = {
      {"EmbedZJDBG", Resource, TDebugSource::EmbeddedZJDBG, kStatusEmbeddedZJDBGFound},
      {"InsertJDBGSection", Section, TDebugSource::EmbeddedJDBG, kStatusEmbeddedJDBGFound},
  };
  // Each case modifies its own copy; the built program itself is never changed.
  const std::string original = ReadFile(target);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TModule m;
    WriteFile(m.Exe(), original);
    // The plain program carries no debug information before embedding.
    EXPECT_EQ(DebugInfoStatus(m.Exe()), kStatusNothingFound);
    if (c.Way == Resource) {
      const std::string jdbg = m.Jdbg();
      const std::string zjdbg = m.Zjdbg();
      WriteFile(m.Side(".zjdbg"), zjdbg);
      EXPECT_FALSE(HasEmbeddedZJDBG(m.Exe()));
      ASSERT_TRUE(EmbedZJDBG(m.Exe()));
      // Once the side file is deleted, later matches can only come from the embedded resource.
      std::filesystem::remove(m.Side(".zjdbg"));  // from here on only the resource can answer
      EXPECT_TRUE(HasEmbeddedZJDBG(m.Exe()));
      auto loaded = LoadEmbeddedZJDBG(m.Exe());
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(loaded->AsString(), jdbg);
      // The operating system's own resource reader must return the compressed bytes exactly as
      // written.
      EXPECT_EQ(SystemZJDBGResource(m.Exe()), zjdbg);
      EXPECT_FALSE(HasEmbeddedJDBG(m.Exe()));
    } else {
      WriteFile(m.Side(".map"), kMap);
      std::string jdbg;
      {
        // The block ends the generator before the insert and the deletion, so the map file is no
        // longer held open.
        TBinDebugGenerator generator(m.Side(".map"));  // holds the file open
        jdbg.assign(generator.Data().begin(), generator.Data().end());
      }
      ASSERT_TRUE(InsertJDBGSection(m.Exe(), m.Side(".map")));
      std::filesystem::remove(m.Side(".map"));
      EXPECT_TRUE(HasEmbeddedJDBG(m.Exe()));
      auto loaded = LoadEmbeddedJDBG(m.Exe());
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(loaded->AsString(), jdbg);
      EXPECT_FALSE(HasEmbeddedZJDBG(m.Exe()));
    }
    EXPECT_NE(ReadFile(m.Exe()), original);
    EXPECT_EQ(DebugInfoStatus(m.Exe()), c.Status);
    TDebugInfo info(m.Exe());
    EXPECT_EQ(info.Source(), c.Source);
    // For embedded sources the source file is the executable itself.
    EXPECT_EQ(info.SourceFileName(), m.Exe());
    const TAddrLocationInfo bar{"Project1.exe", "Unit10", "Bar", "Unit10.pas", 7};
    const TAddrLocationInfo click{"Project1.exe", "Unit1", "TForm1.Button1Click", "Unit1.pas", 31};
    EXPECT_EQ(info.Locate(0x210), bar);
    EXPECT_EQ(info.Locate(0x1C), click);
    // The modified copy must still start and return the original exit code.
    EXPECT_EQ(RunProgram(m.Exe()), 42);
  }
}

#endif

}  // namespace
}  // namespace quarvel
