// The recent-projects list of the File menu and the load button's drop-down menu: at most ten full
// file names, the most recent first, and the captions of their menu items. Free of Win32: the
// registry ("MRU Items", values F0, F1, ...) and the menus are the window's; a file's existence and
// the width of a menu text come in as functions.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

class TRecentProjects {
 public:
  static constexpr size_t kMaxEntries = 10;

  // The entries as stored (F0 first): empty names and later duplicates are dropped, and only the
  // first ten are kept.
  void Assign(const std::vector<std::string>& fileNames);
  // Puts a file at the top: a file already listed (letter case ignored) moves there, a new one
  // pushes the oldest entry out of a full list.
  void Add(const std::string& fileName);
  void Clear() { items_.clear(); }
  // Removes the entries whose file no longer exists.
  void RemoveObsolete(const std::function<bool(const std::string&)>& fileExists);

  const std::vector<std::string>& Items() const { return items_; }
  bool Empty() const { return items_.empty(); }

 private:
  std::vector<std::string> items_;
};

// Whether two file names are the same file name for Windows: equal with letters folded to one case
// (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters).
bool SameFileName(std::string_view a, std::string_view b);

// The widest a recent project's file name may be in a menu, in pixels.
inline constexpr int kRecentCaptionWidth = 250;

// A path shortened to fit maxWidth: the drive and the file name are kept and leading folders give
// way to "...": while too wide, the first remaining folder is removed and the folder part begins
// with "...\"; once only "\...\" is left, the drive goes and the folder part becomes "...\", and
// then that goes too. The file name itself is never shortened, so the result may stay too wide.
std::string ShortenPath(std::string_view path, int maxWidth, const std::function<int(std::string_view)>& textWidth);

// The caption of the recent-projects item at position (0 for the first): "!&1 " and the file name
// shortened to kRecentCaptionWidth pixels of menu text.
std::string RecentProjectCaption(size_t position, std::string_view fileName,
                                 const std::function<int(std::string_view)>& textWidth);

}  // namespace quarvel
