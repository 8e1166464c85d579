/*
 * Tests the file helpers: splitting paths into name, folder and extension; testing, sizing,
 * dating, deleting and renaming files; and the TFileStream and TReadOnlyFileMapping wrappers with
 * the exception classes and messages they raise. Each test that touches the disk works inside its
 * own TempDir.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/stream.h"
#include "base/strings.h"
#include "test_support.h"

namespace quarvel {
namespace {

TEST(Files, PathPieces) {
  struct Case {
    std::string path, name, dir, ext, changed;
  } cases[] = {
      {"C:\\My Project\\Main.pas", "Main.pas", "C:\\My Project", ".pas", "C:\\My Project\\Main.map"},
      {"/tmp/a.b/results", "results", "/tmp/a.b", "", "/tmp/a.b/results.map"},
      {"x.tar.gz", "x.tar.gz", "", ".gz", "x.tar.map"},
  };
  // Both separators count, and the extension starts only at the last dot of the name. The second
  // case shows that a dot in the folder is ignored and that ChangeFileExt appends when there is no
  // extension.
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name);
    EXPECT_EQ(ExtractFileDir(c.path), c.dir);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext);
    EXPECT_EQ(ChangeFileExt(c.path, ".map"), c.changed);
  }
}

TEST(Files, ExistsSizeAgeDeleteRename) {
  TempDir dir;
  std::string a = dir.Path("a.txt"), b = dir.Path("b.txt");
  EXPECT_FALSE(FileExists(a));
  EXPECT_FALSE(FileSize(a).has_value());
  WriteFile(a, "hello");
  EXPECT_TRUE(FileExists(a));
  EXPECT_FALSE(FileExists(dir.Path("")));  // a folder is not a file
  EXPECT_EQ(FileSize(a).value_or(-1), 5);
  double age = FileAge(a).value_or(0);
  EXPECT_NEAR(age, Now(), 1.0 / 24 / 60);  // written within the last minute, local time
  WriteFile(b, "x");
  EXPECT_FALSE(RenameFileUtf8(a, b));  // never replaces an existing file
  EXPECT_TRUE(DeleteFileUtf8(b));
  EXPECT_TRUE(RenameFileUtf8(a, b));
  EXPECT_EQ(ReadFileBytes(b), "hello");
}

TEST(Files, FileStreamOpenErrorsCarryTheFileName) {
  TempDir dir;
  std::string missing = dir.Path("missing.krs");
  try {
    TFileStream f(missing, TFileMode::OpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("Cannot open file \"" + missing + "\"."), std::string::npos) << e.Message();
  }
  EXPECT_THROW(TFileStream(dir.Path("no/such/folder.krs"), TFileMode::Create), EFCreateError);
}

TEST(Files, FileStreamReadWriteSeekSize) {
  TempDir dir;
  TFileStream f(dir.Path("s.bin"), TFileMode::Create);
  f.WriteBuffer("abcdef", 6);
  EXPECT_EQ(f.Size(), 6);
  f.SetPosition(2);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 8), 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  // After the read the position is 6, so shrinking to 3 pulls the position back to the new size.
  f.SetSize(3);
  EXPECT_EQ(f.Size(), 3);
  EXPECT_EQ(f.Position(), 3);
  f.SetPosition(0);
  // Read returned a short count above, while ReadBuffer raises when it cannot fill the whole
  // buffer.
  EXPECT_THROW(f.ReadBuffer(buf, 4), EReadError);
}

TEST(Files, MappingAViewOfAFileAndTheEmptyFileFailure) {
  TempDir dir;
  std::string path = dir.Path("m.map");
  WriteFile(path, "Start Length Name Class");
  {
    // The mapping lives in this block, so it is released before the same file is rewritten below.
    TReadOnlyFileMapping m(path);
    ASSERT_EQ(m.Size(), 23u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Data()), 5), "Start");
  }
  WriteFile(path, "");
  try {
    TReadOnlyFileMapping m(path);
    FAIL();
  } catch (const EOSError& e) {
    // rfind from position 0 works as a starts-with test for the message prefix.
    EXPECT_EQ(e.Message().rfind("Failed to create FileMapping\r\nWin32: ", 0), 0u) << e.Message();
  }
  EXPECT_THROW(TReadOnlyFileMapping(dir.Path("none.map")), EFOpenError);
}

}  // namespace
}  // namespace quarvel
