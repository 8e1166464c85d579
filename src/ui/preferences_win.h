// The user's preferences under HKEY_CURRENT_USER\Software\Ostrabel\Quarvel, as the main window keeps
// them from one session to the next: the display options, the source search paths, the window's
// place and the recent projects. Values missing from the registry read as nothing, and the window
// keeps its own for them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/registry_win.h"

namespace quarvel::ui {

// The commands whose check is kept.
inline constexpr std::array<const char*, 4> kStoredOptions = {"ACShowCallers", "ACShowSource", "ACKeepOnlyOneResult",
                                                              "ACAutominimizeWhenProfiling"};

struct TPreferences {
  std::vector<std::pair<std::string, bool>> Options;  // of kStoredOptions, those stored
  std::optional<std::string> GlobalPaths;             // EDGlobalPaths
  std::optional<std::string> UsePathsText;            // CBUsePaths: the item's text
  std::optional<std::string> CustomPaths;             // EDCustomPaths
  std::optional<bool> IncludeAppPath;                 // CBIncludeAppPath
  // The window's place, only when it was saved at the system's present DPI; the position saved for
  // the present screen size is preferred to the last one saved.
  struct TPlace {
    RECT Normal = {};
    std::optional<RECT> MinMax;  // the minimized position's corner, then the maximized one's
    UINT Flags = 0;
    int ShowCmd = SW_SHOWNORMAL;
  };
  std::optional<TPlace> Place;
};

// Reads the preferences; everything is nothing when the key does not exist.
TPreferences ReadPreferences();
// Writes the preferences and the window's place when known (for the present screen size and as the
// last one); visible tells whether the window was showing when it closed.
void WritePreferences(const TPreferences& preferences, const WINDOWPLACEMENT* placement, bool visible);

// The recent projects, most recent first (at most 10 are read).
std::vector<std::string> ReadRecentProjects();
// Replaces the stored list.
void WriteRecentProjects(const std::vector<std::string>& files);

}  // namespace quarvel::ui
