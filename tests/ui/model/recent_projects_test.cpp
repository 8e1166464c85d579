/*
 * Tests the recent-projects model and its two display helpers. The model is a most-recent-first
 * list capped at kMaxEntries whose names match without regard to letter case. The helpers shorten
 * a path to a pixel width and build a numbered menu caption from it. Each test builds its own
 * TRecentProjects, so no state carries between tests. Width is measured by a function passed in,
 * here one pixel per character, so each expected shortening can be counted by hand.
 */
#include "ui/model/recent_projects.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

using TNames = std::vector<std::string>;

TEST(RecentProjects, TheMostRecentComesFirstAndTheEleventhDropsTheOldest) {
  TRecentProjects recent;
  // Ten adds fill the list exactly, and each new name goes in front, so 10 ends up first and 1
  // last.
  for (int i = 1; i <= 10; ++i) recent.Add("C:\\P\\" + std::to_string(i) + ".kpj");
  EXPECT_EQ(recent.Items().size(), 10u);
  EXPECT_EQ(recent.Items().front(), "C:\\P\\10.kpj");
  EXPECT_EQ(recent.Items().back(), "C:\\P\\1.kpj");

  // An eleventh add pushes out the oldest entry, 1, which leaves 2 at the back.
  recent.Add("C:\\P\\11.kpj");
  EXPECT_EQ(recent.Items().size(), 10u);
  EXPECT_EQ(recent.Items().front(), "C:\\P\\11.kpj");
  EXPECT_EQ(recent.Items().back(), "C:\\P\\2.kpj");

  // Reopening an entry, in another letter case, moves it to the top under its new spelling.
  recent.Add("c:\\p\\5.KPJ");
  EXPECT_EQ(recent.Items().size(), 10u);
  EXPECT_EQ(recent.Items()[0], "c:\\p\\5.KPJ");
  EXPECT_EQ(recent.Items()[1], "C:\\P\\11.kpj");
  // Exactly one entry matches 5 without regard to case, so the add replaced the old spelling
  // instead of adding a duplicate, and 2 stays last because nothing was dropped.
  EXPECT_EQ(std::count_if(recent.Items().begin(), recent.Items().end(),
                          [](const std::string& s) { return SameFileName(s, "C:\\P\\5.kpj"); }),
            1);
  EXPECT_EQ(recent.Items().back(), "C:\\P\\2.kpj");
}

TEST(RecentProjects, AssignClearAndRemoveObsolete) {
  TRecentProjects recent;
  // Besides the 12 extra names below, the input holds an empty name and a case variant of the
  // first name, 16 names in all.
  TNames stored = {"C:\\a.kpj", "", "C:\\A.KPJ", "C:\\b.kpj"};
  for (int i = 0; i < 12; ++i) stored.push_back("C:\\x" + std::to_string(i) + ".kpj");
  recent.Assign(stored);
  // The empty name and the later case variant are skipped, so a, b and x0 to x7 fill the ten slots
  // and x8 onward are cut.
  ASSERT_EQ(recent.Items().size(), TRecentProjects::kMaxEntries);
  EXPECT_EQ(recent.Items()[0], "C:\\a.kpj");
  EXPECT_EQ(recent.Items()[1], "C:\\b.kpj");
  EXPECT_EQ(recent.Items()[9], "C:\\x7.kpj");

  // Only a and b, the names for which the callback returns true, remain, so entries the callback
  // rejects are removed.
  recent.RemoveObsolete([](const std::string& name) { return name.find('x') == std::string::npos; });
  EXPECT_EQ(recent.Items(), (TNames{"C:\\a.kpj", "C:\\b.kpj"}));
  recent.Clear();
  EXPECT_TRUE(recent.Empty());
}

TEST(RecentProjects, FileNamesCompareWithoutLetterCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Work\\Demo.kpj", "c:\\WORK\\demo.KPJ", true},
      {"C:\\Caf\xC3\xA9.kpj", "C:\\CAF\xC3\x89.kpj", true},            // é / É
      {"C:\\\xD0\xBF\xD1\x80.kpj", "C:\\\xD0\x9F\xD0\xA0.kpj", true},  // пр / ПР
      {"C:\\\xC5\x82.kpj", "C:\\\xC5\x81.kpj", true},                  // ł / Ł
      {"C:\\\xC3\xBF.kpj", "C:\\\xC5\xB8.kpj", true},                  // ÿ / Ÿ
      {"C:\\a.kpj", "C:\\b.kpj", false},
      {"C:\\a.kpj", "C:\\a.kpj ", false},
      {"C:\\\xC3\xA9.kpj", "C:\\e.kpj", false},
  };
  // Each pair is checked in both argument orders, so the comparison must be symmetric; a trailing
  // space or an unaccented letter is enough to make two names differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(SameFileName(c.a, c.b), c.same);
    EXPECT_EQ(SameFileName(c.b, c.a), c.same);
  }
}

// One pixel per character.
int Characters(std::string_view text) { return static_cast<int>(text.size()); }

TEST(RecentProjects, PathsGiveWayFolderByFolderFromTheLeft) {
  const std::string path = "C:\\Users\\me\\Projects\\Demo\\Demo.kpj";  // 34 characters
  struct Case {
    int width;
    const char* shortened;
  } cases[] = {
      {34, "C:\\Users\\me\\Projects\\Demo\\Demo.kpj"},
      {33, "C:\\...\\me\\Projects\\Demo\\Demo.kpj"},
      {31, "C:\\...\\Projects\\Demo\\Demo.kpj"},
      {28, "C:\\...\\Demo\\Demo.kpj"},
      {19, "C:\\...\\Demo.kpj"},
      {14, "...\\Demo.kpj"},
      {11, "Demo.kpj"},
      {0, "Demo.kpj"},  // the file name is never cut
  };
  // Folders after the drive give way to one ellipsis from the left, then the drive goes, then the
  // ellipsis. At width 33, dropping Users leaves 32 characters, which fits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(ShortenPath(path, c.width, Characters), c.shortened);
  }
  // Without a drive, keeping Projects would need 18 characters, more than 12, so only the ellipsis
  // and the name remain; at width 4 the name stands alone.
  EXPECT_EQ(ShortenPath("Projects\\Sub\\a.kpj", 12, Characters), "...\\a.kpj");
  EXPECT_EQ(ShortenPath("Projects\\Sub\\a.kpj", 4, Characters), "a.kpj");
  EXPECT_EQ(ShortenPath("C:\\a.kpj", 5, Characters), "a.kpj");
  EXPECT_EQ(ShortenPath("a.kpj", 1, Characters), "a.kpj");
  EXPECT_EQ(ShortenPath("", 1, Characters), "");
  // Multi-byte letters are cut as letters: the width function sees valid text.
  EXPECT_EQ(ShortenPath("C:\\\xC3\xA9t\xC3\xA9\\Sub\\a.kpj", 16, Characters), "C:\\...\\Sub\\a.kpj");
}

TEST(RecentProjects, CaptionsNumberTheEntriesAndFit250Pixels) {
  const auto fivePixels = [](std::string_view text) { return 5 * static_cast<int>(text.size()); };
  // Captions begin with "!&" and the one-based number, so index 0 shows 1 and index 9 shows 10.
  EXPECT_EQ(RecentProjectCaption(0, "C:\\Short\\A.kpj", fivePixels), "!&1 C:\\Short\\A.kpj");
  EXPECT_EQ(RecentProjectCaption(9, "C:\\Short\\A.kpj", fivePixels), "!&10 C:\\Short\\A.kpj");
  // 50 characters fit; this path has 59.
  const std::string longPath = "C:\\Program Files\\Some Vendor\\Some Product\\Projects\\Main.kpj";
  // The shortened path is 49 characters and fits on its own, but with the "!&2 " prefix it would
  // be 53, so only the path is held to the 250-pixel limit.
  EXPECT_EQ(RecentProjectCaption(1, longPath, fivePixels),
            "!&2 C:\\...\\Some Vendor\\Some Product\\Projects\\Main.kpj");
}

}  // namespace
}  // namespace quarvel
