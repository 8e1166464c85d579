/*
 * Tests for TPeImage and its Borland subclasses, built on images that TPeBuilder writes in memory
 * or to a temp folder. The tests check headers, sections, RVA-to-offset mapping, data directories,
 * debug entries, resources, exports, Delphi markers and where TD32 data is found. OpenBytes and
 * OpenImage load an image, and later queries read what was loaded. A failed open throws, and it
 * leaves the status set while the debug and resource lists stay empty. A second OpenBytes or
 * OpenImage replaces what the object holds, and Close resets it.
 */
#include "debuginfo/pe_image.h"

#include <gtest/gtest.h>

#include "debuginfo/pe_fixtures.h"
#include "debuginfo/td32_info.h"
#include "test_support.h"

namespace quarvel {
namespace {

using fixtures::TBytes;
using fixtures::TPeBuilder;

// Views the string's bytes without copying, so the string must outlive the span and must not be
// changed while the span is in use.
std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Writes a minimal TD32 block with one module, "Unit1", and one symbol. The validity test and the
// detection test both use it, and detection expects address 0x20 to map back to that module.
std::string SmallTD32() {
  fixtures::TTd32Writer w;
  w.Modules.push_back({"Unit1", {{1, 0x10, 0x20}}});
  w.SymbolSets.push_back({{"@Unit1@Foo", 0x10, 0x8}});
  return w.Build();
}

TEST(PeImage, HeadersSectionsAndDirectories) {
  TPeBuilder b;
  // The section is 0x300 bytes, so in the expectations below it lies at RVA 0x1000 with raw data
  // at 0x400. RVA 0x1100 therefore maps to 0x400 + 0x100 = 0x500.
  b.Sections.push_back({".text", std::string(0x300, '\x90')});
  b.Sections.push_back({"JCLDEBUG", "jdbg", 0x40000040});
  b.DebugEntries.push_back({2, "codeview"});
  std::string bytes = b.Build();
  TPeImage image;
  image.OpenBytes(Span(bytes));
  EXPECT_EQ(image.Status(), TPeImageStatus::Ok);
  EXPECT_EQ(image.Target(), TPeTarget::X86);
  // The third section is the one the builder adds for the debug entry. That section's RVA 0x3000
  // is what the debug directory points at below.
  ASSERT_EQ(image.Sections().size(), 3u);
  // The search is made with a lowercase name, and the header keeps the uppercase name as it was
  // written, so the lookup ignores letter case.
  const TPeSectionHeader* jdbgSection = image.FindSection("jcldebug");
  ASSERT_NE(jdbgSection, nullptr);
  EXPECT_EQ(jdbgSection->Name, "JCLDEBUG");
  EXPECT_EQ(jdbgSection->VirtualAddress, 0x2000u);
  EXPECT_EQ(jdbgSection->PointerToRawData, 0x800u);
  EXPECT_EQ(image.FindSection(".data"), nullptr);
  // 0x2002 is 2 bytes into JCLDEBUG, so it maps to 0x800 + 2. RVA 0x900 lies below every section
  // and gets no offset.
  EXPECT_EQ(image.RvaToOffset(0x2002), 0x802u);
  EXPECT_EQ(image.RvaToOffset(0x1100), 0x500u);
  EXPECT_FALSE(image.RvaToOffset(0x900).has_value());
  EXPECT_EQ(image.DirectoryEntry(kPeDirectoryDebug).VirtualAddress, 0x3000u);
  // 28 bytes is exactly one debug directory entry.
  EXPECT_EQ(image.DirectoryEntry(kPeDirectoryDebug).Size, 28u);
  // A directory index beyond the table gives an all-zero entry rather than throwing.
  EXPECT_EQ(image.DirectoryEntry(40).Size, 0u);
  ASSERT_EQ(image.DebugList().Count(), 1u);
  const TPeDebugEntry& e = image.DebugList().Items()[0];
  EXPECT_EQ(e.Type, 2u);
  // SizeOfData is the length of "codeview", the payload given to the builder.
  EXPECT_EQ(e.SizeOfData, 8u);
  auto offset = image.RvaToOffset(e.AddressOfRawData);
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(*offset, e.PointerToRawData);
  auto data = image.FileBytes(*offset, e.SizeOfData);
  EXPECT_EQ(std::string(data.begin(), data.end()), "codeview");

  // The 64-bit directories stand 16 bytes further than the 32-bit ones, after the 8-byte image
  // base and stack and heap sizes.
  b.Machine = kPeMachineX64;
  const std::string bytes64 = b.Build();
  image.OpenBytes(Span(bytes64));
  EXPECT_EQ(image.Target(), TPeTarget::X64);
  // Index 6 is the debug directory. The same 0x3000 read from the larger 64-bit optional header
  // shows the offset shift is applied.
  EXPECT_EQ(image.DirectoryEntry(6).VirtualAddress, 0x3000u);
  ASSERT_EQ(image.DebugList().Items().size(), 1u);
}

TEST(PeImage, StatusErrors) {
  std::string good = TPeBuilder().Build();
  // Copies the valid image and overwrites 2 or 4 bytes at `at`, so each case damages exactly one
  // field.
  auto patched = [&](size_t at, uint32_t value, int width) {
    TBytes b{good};
    if (width == 2)
      b.Put16(at, value);
    else
      b.Put32(at, value);
    return b.Data;
  };
  // Each case gives the bytes, the status the image must be left in and the exception message. The
  // offsets assume the builder's NT headers at 0x40: the signature is at 0x40, the machine at
  // 0x44, the section count at 0x46, and 60 is the DOS header's pointer to them.
  struct TCase {
    const char* What;
    std::string Bytes;
    TPeImageStatus Status;
    const char* Message;
  } cases[] = {
      {"empty", "", TPeImageStatus::NotPeFormat, kNotPeFormatMessage},
      {"only MZ", "MZ", TPeImageStatus::NotPeFormat, kNotPeFormatMessage},
      {"no MZ", patched(0, 0x4D5A, 2), TPeImageStatus::NotPeFormat, kNotPeFormatMessage},
      {"zero NT offset", patched(60, 0, 4), TPeImageStatus::NotPeFormat, kNotPeFormatMessage},
      {"NT offset outside", patched(60, 0x7FFFFFF0, 4), TPeImageStatus::NotPeFormat, kNotPeFormatMessage},
      {"no PE signature", patched(0x40, 0x4550 + 0x10000, 4), TPeImageStatus::NotPeFormat, kNotPeFormatMessage},
      {"unknown machine", patched(0x44, 0x01C0, 2), TPeImageStatus::UnknownTarget, kUnknownPeTargetMessage},
      {"section table beyond the file", patched(0x46, 0xFFFF, 2), TPeImageStatus::NotPeFormat, kNotPeFormatMessage},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TPeImage image;
    try {
      image.OpenBytes(Span(c.Bytes));
      // Reached only if OpenBytes returns normally, which no case here may do.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // The status is checked after the catch, so it must already be set when the exception leaves
    // OpenBytes.
    EXPECT_EQ(image.Status(), c.Status);
    EXPECT_TRUE(image.DebugList().Items().empty());
    EXPECT_TRUE(image.ResourceList().Items().empty());
  }

  TempDir dir;
  TPeImage image;
  try {
    // A missing file raises EFOpenError, whose message quotes the path, and sets FileNotFound
    // instead of a format status.
    image.OpenImage(dir.Path("missing.exe"));
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + dir.Path("missing.exe") + "\"");
  }
  EXPECT_EQ(image.Status(), TPeImageStatus::FileNotFound);
}

TEST(PeImage, DebugDirectoryInDebugSectionCountsEntries) {
  // A ".debug" section at the directory's address: the size field is the number of entries.
  TBytes section;
  // Each entry is 4+4+2+2+4+4+4+4 = 28 bytes with the type in the fifth field, which gives two
  // entries of types 4 and 9.
  for (uint32_t type : {4u, 9u}) section.U32(0).U32(0).U16(0).U16(0).U32(type).U32(0).U32(0).U32(0);
  TPeBuilder b;
  b.Sections.push_back({".debug", section.Data, 0x42000040});
  TBytes bytes{b.Build()};
  // The debug directory entry sits after the 4-byte signature and 20-byte file header (24), at
  // offset 96 of the 32-bit optional header, 8 bytes per entry, index 6. The address becomes
  // 0x1000 and the size becomes 2.
  bytes.Put32(TPeBuilder::kNtOffset + 24 + 96 + 8 * 6, 0x1000);
  bytes.Put32(TPeBuilder::kNtOffset + 24 + 96 + 8 * 6 + 4, 2);
  TPeImage image;
  image.OpenBytes(Span(bytes.Data));
  ASSERT_EQ(image.DebugList().Count(), 2u);
  EXPECT_EQ(image.DebugList().Items()[1].Type, 9u);

  // A count beyond the data is cut at the data's end.
  bytes.Put32(TPeBuilder::kNtOffset + 24 + 96 + 8 * 6 + 4, 0x7FFFFFFF);
  TPeImage huge;
  huge.OpenBytes(Span(bytes.Data));
  // The section's raw data starts at 0x400, so the count is however many whole 28-byte entries fit
  // between there and the file's end.
  EXPECT_EQ(huge.DebugList().Count(), (bytes.Size() - 0x400) / 28);
}

TEST(PeImage, FindResourceItem) {
  TPeBuilder b;
  // Resources are given as type, name and data, where a number is an id and a UTF-16 string is a
  // name. Type 10 is the RCDATA type the cases search as kPeResourceRCData.
  b.Resources.push_back({uint32_t{10}, std::u16string(u"ZJDBG"), "zjdbg bytes"});
  b.Resources.push_back({uint32_t{10}, uint32_t{7}, "seven"});
  b.Resources.push_back({uint32_t{3}, uint32_t{1}, "icon"});
  b.Resources.push_back({std::u16string(u"MYTYPE"), std::u16string(u"Custom"), "custom"});
  b.Resources.push_back({uint32_t{200}, std::u16string(u"Late"), "late"});
  std::string bytes = b.Build();
  TPeImage image;
  image.OpenBytes(Span(bytes));
  const TPeRootResourceList& root = image.ResourceList();
  struct TCase {
    int Type;
    const char* Name;
    const char* Data;  // nullptr: not found
  } cases[] = {
      {kPeResourceRCData, "ZJDBG", "zjdbg bytes"},
      {kPeResourceRCData, "zjdbg", nullptr},  // names match exactly
      {kPeResourceRCData, "7", "seven"},      // a numeric name by its decimal text
      {3, "1", "icon"},
      {kPeResourceRCData, "1", nullptr},
      {kPeResourceUserDefined, "Custom", "custom"},
      {kPeResourceUserDefined, "Late", nullptr},  // only the first user-defined type is searched
      {5, "ZJDBG", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + " " + c.Name);
    const TPeResourceItem* item = root.FindResourceItem(c.Type, c.Name);
    if (!c.Data) {
      EXPECT_EQ(item, nullptr);
      continue;
    }
    ASSERT_NE(item, nullptr);
    // Each found name entry holds a single leaf with id 0. The leaf's data RVA and size must map
    // to the payload bytes in the file.
    ASSERT_EQ(item->List().Count(), 1u);
    const TPeResourceItem& leaf = *item->List().Items()[0];
    EXPECT_FALSE(leaf.IsDirectory());
    EXPECT_EQ(leaf.Id(), 0u);
    auto offset = image.RvaToOffset(leaf.DataRva());
    ASSERT_TRUE(offset.has_value());
    auto data = image.FileBytes(*offset, leaf.DataSize());
    EXPECT_EQ(std::string(data.begin(), data.end()), c.Data);
  }
}

TEST(PeImage, DelphiMarkers) {
  struct TCase {
    std::vector<const char16_t*> Names;
    bool Borland, Package;
  } cases[] = {
      {{}, false, false},
      {{u"DVCLAL"}, true, false},
      {{u"PACKAGEINFO", u"PACKAGEOPTIONS"}, true, true},
      {{u"PACKAGEINFO"}, false, false},
      {{u"PACKAGEOPTIONS", u"DVCLAL"}, true, false},
  };
  for (const TCase& c : cases) {
    TPeBuilder b;
    for (const char16_t* n : c.Names) b.Resources.push_back({uint32_t{10}, std::u16string(n), "x"});
    // A "DVCLAL" of type 6 is added in every case. Case one then shows that it counts only under
    // RCDATA (type 10).
    b.Resources.push_back({uint32_t{6}, std::u16string(u"DVCLAL"), "not RCDATA"});
    std::string bytes = b.Build();
    TPeBorImage image;
    image.OpenBytes(Span(bytes));
    // By the cases, IsBorlandImage needs DVCLAL or both package resources, and IsPackage needs
    // both PACKAGEINFO and PACKAGEOPTIONS. The name count is streamed to tell the failing case
    // apart.
    EXPECT_EQ(image.IsBorlandImage(), c.Borland) << c.Names.size();
    EXPECT_EQ(image.IsPackage(), c.Package) << c.Names.size();
  }
}

TEST(PeImage, TD32Validity) {
  std::string good = SmallTD32();
  // Replaces the trailing 4-byte distance, which counts back from the data's end to the leading
  // signature.
  auto withDistance = [&](uint32_t d) {
    TBytes b{good};
    b.Put32(good.size() - 4, d);
    return b.Data;
  };
  struct TCase {
    const char* What;
    std::string Data;
    bool Valid;
  } cases[] = {
      {"written", good, true},
      {"FB09", "FB09xxxxFB09" + std::string("\x10\0\0\0", 4), true},
      {"8 bytes", "FB0A" + std::string("\x08\0\0\0", 4), false},
      {"9 bytes", "FFB0A" + std::string("\x08\0\0\0", 4), true},
      {"distance beyond the data", withDistance(static_cast<uint32_t>(good.size() + 1)), false},
      {"distance too short for a signature", withDistance(3), false},
      {"distance to a place without signature", withDistance(static_cast<uint32_t>(good.size() - 4)), false},
      {"other trailing signature", good.substr(0, good.size() - 8) + "FB0B" + good.substr(good.size() - 4), false},
      {"trailing data after the signature", good + "x", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsValidTD32(Span(c.Data)), c.Valid) << c.What;
}

// Where TD32 is looked for: in the image only with Delphi markers and exactly one debug entry of
// type 0; otherwise in the ".tds" file beside it.
TEST(PeImage, TD32Detection) {
  const std::string td32 = SmallTD32();
  struct TCase {
    const char* What;
    bool Delphi;
    std::vector<fixtures::TPeDebug> Debug;
    bool Tds;
    bool Present, InImage;
  } cases[] = {
      {"in the image", true, {{0, td32}}, false, true, true},
      {"in the image, a .tds beside it is not read", true, {{0, td32}}, true, true, true},
      {"without Delphi markers", false, {{0, td32}}, false, false, false},
      {"without Delphi markers, .tds found", false, {{0, td32}}, true, true, false},
      {"two debug entries", true, {{0, td32}, {0, td32}}, false, false, false},
      {"two debug entries, .tds found", true, {{0, td32}, {2, "cv"}}, true, true, false},
      {"entry of type 2", true, {{2, td32}}, false, false, false},
      {"damaged data in the image, .tds found", true, {{0, td32.substr(0, td32.size() - 1)}}, true, true, false},
      {"nothing", true, {}, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    TPeBuilder b;
    b.Sections.push_back({".text", "code"});
    if (c.Delphi) b.Delphi();
    b.DebugEntries = c.Debug;
    WriteFile(dir.Path("Prog.exe"), b.Build());
    // The .tds name differs from the image's in letter case, and the "found" cases expect it to be
    // read all the same.
    if (c.Tds) WriteFile(dir.Path("prog.TDS"), td32);
    TPeBorTD32Image image;
    image.OpenImage(dir.Path("Prog.exe"));
    // Present means TD32 came from the image or the .tds. InImage is true only when the image's
    // own debug entry supplied it.
    EXPECT_EQ(image.TD32Present(), c.Present);
    EXPECT_EQ(image.TD32InImage(), c.InImage);
    if (c.Present) {
      EXPECT_EQ(image.TD32Scanner()->UnitNameAt(0x20), "Unit1");
    }
  }
}

// An image whose ".edata" section (at 0x2000) holds the export directory, its tables and names.
std::string ImageWithExports(uint32_t nameCount, std::vector<uint32_t> functions,
                             std::vector<std::pair<std::string, uint16_t>> names) {
  constexpr uint32_t kEdata = 0x2000;
  // The 40-byte export directory comes first, then the tables in order. For example, 2 functions
  // and 2 names put functions at 0x2028, names at 0x2030, ordinals at 0x2038 and strings at
  // 0x203C.
  const uint32_t functionsAt = kEdata + 40, namesAt = functionsAt + 4 * static_cast<uint32_t>(functions.size());
  const uint32_t ordinalsAt = namesAt + 4 * static_cast<uint32_t>(names.size());
  uint32_t stringsAt = ordinalsAt + 2 * static_cast<uint32_t>(names.size());
  TBytes edata;
  // The first 20 bytes, including the ordinal base, stay zero, so a name's ordinal indexes the
  // function table directly.
  edata.Zeros(20)
      .U32(static_cast<uint32_t>(functions.size()))
      .U32(nameCount)
      .U32(functionsAt)
      .U32(namesAt)
      .U32(ordinalsAt);
  for (uint32_t f : functions) edata.U32(f);
  for (const auto& [name, ordinal] : names) {
    edata.U32(stringsAt);
    stringsAt += static_cast<uint32_t>(name.size()) + 1;
  }
  for (const auto& [name, ordinal] : names) edata.U16(ordinal);
  for (const auto& [name, ordinal] : names) edata.Str(name).U8(0);
  TPeBuilder b;
  b.Sections = {{".text", std::string(0x100, '\x90')}, {".edata", edata.Data, 0x40000040}};
  std::string image = b.Build();
  // The export directory entry: the whole section.
  const size_t entry = TPeBuilder::kNtOffset + 24 + 96;
  TBytes patch;
  patch.Data = image;
  patch.Put32(entry, kEdata);
  patch.Put32(entry + 4, static_cast<uint32_t>(edata.Size()));
  return patch.Data;
}

TEST(PeImage, ExportsByAddressWithoutForwardersAndWithTheFirstNameOfAnAddress) {
  // Names in the image's (alphabetical) order; the third is a forwarder (its address lies in the
  // directory), the fourth shares the first's address, the fifth's ordinal has no function.
  const std::string bytes = ImageWithExports(5, {0x1050, 0x1010, 0x2010, 0x1010},
                                             {{"Alpha", 1}, {"Beta", 0}, {"Fwd", 2}, {"Gamma", 3}, {"Bad", 9}});
  TPeImage image;
  image.OpenBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  const std::vector<TPeExport> exports = ReadExports(image);
  // Alpha (ordinal 1) and Beta (ordinal 0) remain, sorted by address. Gamma's 0x1010 is already
  // Alpha's, Fwd's 0x2010 is inside .edata, and Bad's ordinal 9 has no function.
  EXPECT_EQ(exports, (std::vector<TPeExport>{{0x1010, "Alpha"}, {0x1050, "Beta"}}));
  // ExportAtOrBelow returns the export with the highest address not above the query. It returns
  // null below the first export, Alpha from 0x1010 up to 0x104F, and Beta from 0x1050 on with no
  // upper bound.
  EXPECT_EQ(ExportAtOrBelow(exports, 0x100F), nullptr);
  EXPECT_EQ(ExportAtOrBelow(exports, 0x1010)->Name, "Alpha");
  EXPECT_EQ(ExportAtOrBelow(exports, 0x104F)->Name, "Alpha");
  EXPECT_EQ(ExportAtOrBelow(exports, 0x9999)->Name, "Beta");

  // A name count far beyond the tables reads what they hold; an image without exports has none.
  const std::string damaged = ImageWithExports(0x7FFFFFFF, {0x1050}, {{"Alpha", 0}});
  image.OpenBytes({reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()});
  EXPECT_EQ(ReadExports(image), (std::vector<TPeExport>{{0x1050, "Alpha"}}));
  const std::string plain = TPeBuilder().Build();
  image.OpenBytes({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
  EXPECT_TRUE(ReadExports(image).empty());
}

TEST(PeImage, OpenImageAgainKeepsTheImageAndCloseReleasesIt) {
  TempDir dir;
  TPeBuilder b;
  b.Sections.push_back({"JCLDEBUG", "data"});
  WriteFile(dir.Path("a.exe"), b.Build());
  WriteFile(dir.Path("b.exe"), TPeBuilder().Build());
  TPeImage image;
  image.OpenImage(dir.Path("a.exe"));
  const TPeSectionHeader* first = image.FindSection("JCLDEBUG");
  // Reopening the same file leaves the section header at the same address, so the loaded data is
  // kept rather than read again.
  image.OpenImage(dir.Path("a.exe"));
  EXPECT_EQ(image.FindSection("JCLDEBUG"), first);
  // A different file replaces the sections, and JCLDEBUG is gone.
  image.OpenImage(dir.Path("b.exe"));
  EXPECT_EQ(image.FindSection("JCLDEBUG"), nullptr);
  image.Close();
  // Close returns the object to its unloaded state, with zeroed directory entries.
  EXPECT_EQ(image.Status(), TPeImageStatus::NotLoaded);
  EXPECT_EQ(image.DirectoryEntry(kPeDirectoryResource).VirtualAddress, 0u);
}

}  // namespace
}  // namespace quarvel
