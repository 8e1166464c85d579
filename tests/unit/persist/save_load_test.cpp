/*
 * Checks how documents are saved and loaded through files, strings and streams. A file save goes
 * through a free temporary name and keeps the previous file as a backup. A failed save leaves the
 * old file untouched. Loads check the header, and compressed saves write the header followed by a
 * codec stream. TSaveDoc is the test document: its DuringWrite hook runs halfway through the
 * image, so a test can look at the disk mid-save or make the save throw. TCompressedDoc differs
 * only in asking for compression. FilesIn lets each test assert that no stray temporary or backup
 * files remain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "persist/binary_filer.h"
#include "persist/memory_streams.h"
#include "persist/persistent.h"
#include "persist/value_lists.h"
#include "test_support.h"

namespace quarvel {
namespace {

// Files begin with these 24 characters, so in a saved file the image or codec stream starts at
// offset 24, as the compressed and damaged-file tests assume.
constexpr const char* kHeader = "Quarvel test archive ---";

// A document with a header, a text and a nested integer list.
class TSaveDoc : public TClipBoardAble {
  QUARVEL_CLASS(TSaveDoc, TClipBoardAble)

 public:
  std::string Name;
  TIntegerList Numbers;
  // Called in the middle of WriteToFiler, after the name: lets a test look at the disk during a
  // save, or make the save fail there.
  std::function<void()> DuringWrite;

  std::string IDHeader() const override { return kHeader; }
  // Writes the base state, version 0, the name and then the numbers; ReadFromFiler must read the
  // same items in the same order.
  void WriteToFiler(TVirtualWriter& writer) const override {
    TClipBoardAble::WriteToFiler(writer);
    writer.WriteVersion(0);
    writer.WriteString("Name", Name);
    // The hook runs after the name but before the numbers, so a throw here interrupts a
    // half-written image.
    if (DuringWrite) DuringWrite();
    Numbers.WriteToFilerAsObject("Numbers", writer);
  }
  void ReadFromFiler(TVirtualReader& reader) override {
    TClipBoardAble::ReadFromFiler(reader);
    CheckArchiveVersion(reader.ReadVersion(), ClassName());
    Name = reader.ReadString("Name");
    Numbers.ReadFromFilerAsObject("Numbers", reader);
  }
};

class TCompressedDoc : public TSaveDoc {
  QUARVEL_CLASS(TCompressedDoc, TSaveDoc)

 public:
  // The only difference from TSaveDoc; file saves of this class produce the header followed by a
  // codec stream instead of the plain image.
  bool IsCompressed() const override { return true; }
};

template <class Doc>
std::unique_ptr<Doc> MakeDoc(const std::string& name, int32_t count) {
  auto doc = std::make_unique<Doc>();
  doc->Name = name;
  // The values repeat every 1000 entries (0, 7, ..., 6993; i = 1001 gives 7 again), which lets a
  // large document compress to under half its size.
  for (int32_t i = 0; i < count; ++i) doc->Numbers.Add(i % 1000 * 7);
  return doc;
}

// Copies the list into a vector so gtest can compare and print it.
std::vector<int32_t> Values(const TIntegerList& list) { return {list.Data(), list.Data() + list.Count()}; }

// Returns the sorted names of every entry in the directory, so a test can check the whole
// directory at once.
std::vector<std::string> FilesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path("")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A three-character extension is replaced by .bak; anything else gets .bak appended. Examples:
// "a.b" has a one-character extension, "run.jdbg" a four-character one, and the dot in "dir.x/ab"
// belongs to the directory.
TEST(SaveLoadTest, BackupNamesReplaceAThreeLetterExtensionOrAppend) {
  struct Case {
    std::string name, backup;
  } cases[] = {
      {"results.krs", "results.bak"},
      {"results", "results.bak"},
      {"a.b", "a.b.bak"},
      {".krs", ".bak"},
      {"dir.x/ab", "dir.x/ab.bak"},
      {"run.jdbg", "run.jdbg.bak"},
      // Characters, not bytes: the fourth character from the end is 'a'.
      {"a.\u00E9b", "a.\u00E9b.bak"},
      {"r\u00E9sum\u00E9.krs", "r\u00E9sum\u00E9.bak"},
  };
  for (const Case& c : cases) EXPECT_EQ(TLoadSaveAble::BackupFileName(c.name), c.backup) << c.name;
}

// ".$0" is taken by an unrelated file, so ".$1" is the first free temporary name. The hook proves
// the save writes through that name. Afterwards only the target and the untouched ".$0" remain.
TEST(SaveLoadTest, SaveWritesHeaderThenImageThroughTheFirstFreeTemporaryName) {
  TempDir dir;
  const std::string path = dir.Path("x.krs");
  WriteFile(path + ".$0", "someone else's");
  EXPECT_EQ(TLoadSaveAble::TemporaryFileName(path), path + ".$1");

  auto doc = MakeDoc<TSaveDoc>("first", 3);
  bool temporarySeen = false;
  doc->DuringWrite = [&] { temporarySeen = FileExists(path + ".$1"); };
  doc->SaveToFile(path);
  EXPECT_TRUE(temporarySeen);
  // The file holds exactly the header followed by the bytes SaveToString produces, with nothing in
  // between.
  EXPECT_EQ(ReadFile(path), kHeader + doc->SaveToString());
  EXPECT_EQ(ReadFile(path + ".$0"), "someone else's");
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"x.krs", "x.krs.$0"}));

  auto back = TLoadSaveAble::CreateFromFile<TSaveDoc>(path);
  EXPECT_EQ(back->Name, "first");
  EXPECT_EQ(Values(back->Numbers), Values(doc->Numbers));
}

// Three saves in a row: the file holds the third, the backup holds the second, and the first is
// gone, leaving two files.
TEST(SaveLoadTest, ReplacingAFileKeepsThePreviousOneAsBackup) {
  for (std::string name : {"results.krs", "results", "a.b"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.Path(name);
    const std::string backup = TLoadSaveAble::BackupFileName(path);
    for (const char* content : {"one", "two", "three"}) MakeDoc<TSaveDoc>(content, 1)->SaveToFile(path);
    TSaveDoc last, previous;
    last.LoadFromFile(path);
    previous.LoadFromFile(backup);
    EXPECT_EQ(last.Name, "three");
    EXPECT_EQ(previous.Name, "two");
    EXPECT_EQ(FilesIn(dir).size(), 2u);
  }
}

// Run for both the plain and the compressed path. The failing save must pass on EWriteError, keep
// the earlier bytes, and remove both its temporary file and any backup.
TEST(SaveLoadTest, AFailedSaveLeavesThePreviousFileAloneAndNoBackupOrTemporaryFile) {
  TempDir dir;
  const std::string path = dir.Path("results.krs");
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    std::unique_ptr<TSaveDoc> good = compressed ? MakeDoc<TCompressedDoc>("good", 10) : MakeDoc<TSaveDoc>("good", 10);
    // Starting without a file keeps the good save from producing a backup, which would break the
    // one-file check in the second pass.
    DeleteFileUtf8(path);
    good->SaveToFile(path);
    const std::string before = ReadFile(path);

    std::unique_ptr<TSaveDoc> failing = compressed ? MakeDoc<TCompressedDoc>("bad", 20) : MakeDoc<TSaveDoc>("bad", 20);
    failing->DuringWrite = [] { throw EWriteError("Stream write error"); };
    EXPECT_THROW(failing->SaveToFile(path), EWriteError);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"results.krs"}));
  }
}

// A missing file is ignored by LoadFromFile, and CreateFromFile then returns a fresh object. Every
// foreign content must raise EBadData and leave the object's name and numbers unchanged.
TEST(SaveLoadTest, LoadLeavesTheObjectAloneForAMissingFileOrAForeignHeader) {
  TempDir dir;
  auto doc = MakeDoc<TSaveDoc>("kept", 2);
  doc->LoadFromFile(dir.Path("missing.krs"));
  EXPECT_EQ(doc->Name, "kept");
  EXPECT_TRUE(TLoadSaveAble::CreateFromFile<TSaveDoc>(dir.Path("missing.krs"))->Name.empty());

  const std::string image = MakeDoc<TSaveDoc>("other", 1)->SaveToString();
  const std::string header = kHeader;
  std::string wrongByte = header;
  // XOR with 0x20 flips one bit of a header character, so the header differs in a single byte.
  wrongByte[5] ^= 0x20;
  // Four foreign contents are tried: a one-byte-off header, the image with no header, a header cut
  // to 10 characters, and an empty file.
  for (const std::string& content : {wrongByte + image, image, header.substr(0, 10), std::string()}) {
    WriteFile(dir.Path("foreign.krs"), content);
    try {
      doc->LoadFromFile(dir.Path("foreign.krs"));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EBadData");
      EXPECT_EQ(e.Message(), "Invalid File IDHeader");
    }
    EXPECT_EQ(doc->Name, "kept");
    EXPECT_EQ(doc->Numbers.Count(), 2);
  }
}

TEST(SaveLoadTest, CompressedFilesHoldTheHeaderThenTheCodecStreamAndReadBack) {
  TempDir dir;
  const std::string path = dir.Path("big.krs");
  auto doc = MakeDoc<TCompressedDoc>("compressed", 100000);
  EXPECT_TRUE(doc->IsCompressed());
  doc->SaveToFile(path);
  const std::string file = ReadFile(path);
  const std::string image = doc->SaveToString();
  ASSERT_GT(file.size(), 40u);
  EXPECT_EQ(file.substr(0, 24), kHeader);
  // The codec stream starts with the length of the image.
  const uint32_t total = static_cast<uint8_t>(file[24]) | static_cast<uint8_t>(file[25]) << 8 |
                         static_cast<uint8_t>(file[26]) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(file[27])) << 24;
  EXPECT_EQ(total, image.size());
  // The repeating values must shrink the file below half the image size.
  EXPECT_LT(file.size(), image.size() / 2);

  TCompressedDoc back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.Name, "compressed");
  EXPECT_EQ(Values(back.Numbers), Values(doc->Numbers));

  // An uncompressed class reading a compressed file (same header) fails cleanly.
  TSaveDoc plain;
  // The header matches, so the failure comes from the plain reader meeting codec bytes instead of
  // an image.
  EXPECT_THROW(plain.LoadFromFile(path), Exception);
}

// Truncates each saved file at several lengths and flips single bytes with XOR 0x5A. Every damaged
// copy must raise an Exception with a non-empty message instead of loading or crashing.
TEST(SaveLoadTest, DamagedFilesRaiseTheProgramsErrors) {
  TempDir dir;
  const std::string path = dir.Path("damaged.krs");
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    std::unique_ptr<TSaveDoc> doc =
        compressed ? MakeDoc<TCompressedDoc>("packed", 50000) : MakeDoc<TSaveDoc>("plain", 5000);
    doc->SaveToFile(path);
    const std::string file = ReadFile(path);
    const size_t n = file.size();
    std::vector<std::string> damaged;
    // A cut at 25 leaves only one byte after the 24-character header.
    for (size_t cut : {size_t(25), size_t(30), size_t(40), n / 2, n - 1}) damaged.push_back(file.substr(0, cut));
    // Plain files: the version tag, the version, the name's tag. Compressed files: the total
    // length, a block length, block contents and the last checksum.
    const std::vector<size_t> flips =
        compressed ? std::vector<size_t>{26, 27, 29, 33, n / 3, n - 2} : std::vector<size_t>{24, 25, 26};
    for (size_t at : flips) {
      damaged.push_back(file);
      damaged.back()[at] = static_cast<char>(file[at] ^ 0x5A);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
      SCOPED_TRACE(i);
      WriteFile(path, damaged[i]);
      std::unique_ptr<TSaveDoc> target =
          compressed ? std::unique_ptr<TSaveDoc>(new TCompressedDoc) : std::make_unique<TSaveDoc>();
      try {
        target->LoadFromFile(path);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_FALSE(e.Message().empty());
      }
    }
    DeleteFileUtf8(path);
  }
}

// Strings and streams carry the bare image, without the header and without compression even for a
// compressed class. Loading starts at the stream's current position.
TEST(SaveLoadTest, StringsAndStreamsCarryTheBareImageAtThePosition) {
  auto doc = MakeDoc<TCompressedDoc>("s", 4);
  const std::string image = doc->SaveToString();
  EXPECT_EQ(image.substr(0, 2), std::string("\x02\x00", 2));  // no header, no compression

  TMemoryStream stream;
  // The prefix shows that SaveToStream appends at the current position instead of rewriting from
  // the start.
  stream.WriteBuffer("pre", 3);
  doc->SaveToStream(stream);
  EXPECT_EQ(stream.AsString(), "pre" + image);
  stream.SetPosition(3);
  TCompressedDoc back;
  back.LoadFromStream(stream);
  // Loading consumes exactly the image and stops at the end of the stream.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(back.Name, "s");

  TCompressedDoc fromString;
  fromString.LoadFromString(image);
  EXPECT_EQ(Values(fromString.Numbers), Values(doc->Numbers));

  TCompressedDoc copy;
  // Assign copies both fields, and the clipboard format name is "CF_" followed by the class name.
  copy.Assign(doc.get());
  EXPECT_EQ(copy.Name, "s");
  EXPECT_EQ(Values(copy.Numbers), Values(doc->Numbers));
  EXPECT_EQ(copy.ClipboardFormatName(), "CF_TCompressedDoc");
}

}  // namespace
}  // namespace quarvel
