// The open dialog's answer, as the window's Load and Merge commands take it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/toolkit/file_dialogs.h"

namespace quarvel::ui {
namespace {

TEST(FileDialogs, TheChosenFilesKeepTheirNamesInUtf8) {
  using TFiles = std::vector<std::string>;
  // One file: its full name as it stands.
  EXPECT_EQ(ChosenFiles(L"C:\\Runs\\r\u00E9sultat.krs\0"), TFiles{"C:\\Runs\\r\xC3\xA9sultat.krs"});
  // Several: the folder, then each name; names beyond the ANSI code page stay whole.
  const wchar_t several[] = L"C:\\\u00C9t\u00E9\0a.krs\0\u65E5\u672C.krs\0";
  EXPECT_EQ(ChosenFiles(several),
            (TFiles{"C:\\\xC3\x89t\xC3\xA9\\a.krs", "C:\\\xC3\x89t\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC.krs"}));
  EXPECT_EQ(ChosenFiles(L"\0"), TFiles{});
}

}  // namespace
}  // namespace quarvel::ui
