/*
 * Compares file names ignoring case by converting both to UTF-16 and folding each code unit, and
 * uses that to keep TRecentProjects a list of distinct names, newest first, capped at kMaxEntries.
 * ShortenPath fits a path into a width measured by the caller's callback by replacing leading
 * folders with "...", and RecentProjectCaption numbers the result for a menu.
 */
#include "ui/model/recent_projects.h"

#include <algorithm>

#include "base/strings.h"

namespace quarvel {

namespace {

// The upper case of a letter of the alphabets file names commonly use; other units unchanged.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
    return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  // Latin Extended-A pairs: upper case first, except in 0139-0148 and 0179-017E.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c & ~1u);
  // In these ranges upper case is the odd unit, so an even one moves down: U+013A becomes U+0139,
  // while in the ranges above c & ~1 maps U+0101 to U+0100.
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && c % 2 == 0) return static_cast<char16_t>(c - 1);
  return c;
}

}  // namespace

bool SameFileName(std::string_view a, std::string_view b) {
  // Equal bytes match without conversion; otherwise the UTF-16 forms need equal length and must
  // agree unit by unit after folding.
  if (a == b) return true;
  const std::u16string x = Utf8ToUtf16(a), y = Utf8ToUtf16(b);
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(), [](char16_t p, char16_t q) { return FoldCase(p) == FoldCase(q); });
}

void TRecentProjects::Assign(const std::vector<std::string>& fileNames) {
  items_.clear();
  for (const std::string& name : fileNames) {
    // The first spelling of a name is kept; later case-folded repeats and empty names are skipped.
    if (items_.size() == kMaxEntries) break;
    if (name.empty() ||
        std::any_of(items_.begin(), items_.end(), [&](const std::string& item) { return SameFileName(item, name); }))
      continue;
    items_.push_back(name);
  }
}

void TRecentProjects::Add(const std::string& fileName) {
  if (fileName.empty()) return;
  // Removing case-folded matches first moves an existing entry to the front under its new spelling
  // instead of duplicating it.
  std::erase_if(items_, [&](const std::string& item) { return SameFileName(item, fileName); });
  items_.insert(items_.begin(), fileName);
  if (items_.size() > kMaxEntries) items_.resize(kMaxEntries);
}

void TRecentProjects::RemoveObsolete(const std::function<bool(const std::string&)>& fileExists) {
  std::erase_if(items_, [&](const std::string& item) { return !fileExists(item); });
}

namespace {

// Removes the first folder of a folder part ("\a\b\" gives "\...\b\"; "...\b\" gives "").
void CutFirstFolder(std::u16string& folder) {
  if (folder == u"\\") {
    folder.clear();
    return;
  }
  const bool root = folder.starts_with(u'\\');
  if (root) folder.erase(0, 1);
  // Drops the "...\" left by an earlier cut, so "\...\b\" becomes "\...\".
  if (folder.starts_with(u'.')) folder.erase(0, 4);  // the "...\" of an earlier cut
  const size_t slash = folder.find(u'\\');
  folder = slash == std::u16string::npos ? std::u16string() : u"...\\" + folder.substr(slash + 1);
  if (root) folder.insert(0, 1, u'\\');
}

}  // namespace

std::string ShortenPath(std::string_view path, int maxWidth, const std::function<int(std::string_view)>& textWidth) {
  const std::u16string whole = Utf8ToUtf16(path);
  const size_t split = whole.find_last_of(u"\\:");
  // Example: "C:\a\b\f.kpj" splits into "C:", "\a\b\" and "f.kpj"; rounds give "C:\...\b\f.kpj",
  // "C:\...\f.kpj", "...\f.kpj", then "f.kpj", stopping once textWidth fits. The name is never
  // cut.
  std::u16string folder = split == std::u16string::npos ? std::u16string() : whole.substr(0, split + 1);
  const std::u16string name = split == std::u16string::npos ? whole : whole.substr(split + 1);
  std::u16string drive;
  if (folder.size() >= 2 && folder[1] == u':') {
    drive = folder.substr(0, 2);
    folder.erase(0, 2);
  }
  std::string result(path);
  // Every round shortens the folder part or drops the drive; the bound only guards that.
  for (size_t round = 0;
       round <= whole.size() + 2 && (!folder.empty() || !drive.empty()) && textWidth(result) > maxWidth; ++round) {
    if (folder == u"\\...\\") {
      drive.clear();
      folder = u"...\\";
    } else if (folder.empty()) {
      drive.clear();
    } else {
      CutFirstFolder(folder);
    }
    result = Utf16ToUtf8(drive + folder + name);
  }
  return result;
}

std::string RecentProjectCaption(size_t position, std::string_view fileName,
                                 const std::function<int(std::string_view)>& textWidth) {
  // Position is zero-based; the caption shows position + 1 after "&".
  return "!&" + std::to_string(position + 1) + " " + ShortenPath(fileName, kRecentCaptionWidth, textWidth);
}

}  // namespace quarvel
