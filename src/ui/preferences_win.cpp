/*
 * Keeps the main window's preferences and its recent projects under the preferences registry key.
 * The stored options, the path settings and the window's place are read into a TPreferences and
 * written back from one. The place is written twice, plainly and with the screen size as a suffix.
 * Reading prefers the suffixed value and falls back to the plain one, and ignores the place
 * entirely when it was saved at another DPI. Recent projects are values F0 to F9 of a subkey,
 * which is rewritten whole.
 */
#include "ui/preferences_win.h"

#include <cstdio>

#include "base/strings.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

namespace {

// Writes "left,top,right,bottom" in decimal, the form ParseRect reads back.
std::string RectText(const RECT& r) {
  return Format("%d,%d,%d,%d", static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                static_cast<int>(r.bottom));
}

// The suffix of the place values of the present screen size: "(1280x1024)".
std::string ScreenSuffix() { return Format("(%dx%d)", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)); }

// Gives nothing for missing text or for fewer than four numbers; "10,20,30" fails.
std::optional<RECT> ParseRect(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  RECT r = {};
  if (std::sscanf(text->c_str(), "%ld,%ld,%ld,%ld", &r.left, &r.top, &r.right, &r.bottom) != 4) return std::nullopt;
  return r;
}

std::string RecentKey() { return std::string(kPreferencesKey) + "\\" + kRecentProjectsSubKey; }

}  // namespace

TPreferences ReadPreferences() {
  TPreferences preferences;
  const TRegistryKey key(kPreferencesKey);
  // Without the key every field keeps its TPreferences default.
  if (!key.IsOpen()) return preferences;
  // An option with no stored value is left out of Options.
  for (const char* name : kStoredOptions)
    if (auto checked = key.ReadBool(std::string(name) + "_Checked")) preferences.Options.emplace_back(name, *checked);
  preferences.GlobalPaths = key.ReadString("EDGlobalPaths_Text");
  preferences.UsePathsText = key.ReadString("CBUsePaths_Text");
  preferences.CustomPaths = key.ReadString("EDCustomPaths_Text");
  preferences.IncludeAppPath = key.ReadBool("CBIncludeAppPath_Checked");

  // The window where it was left, unless the position was saved at another resolution.
  if (key.ReadInteger("PixelsPerInch") != SystemDpi()) return preferences;
  std::optional<RECT> normal = ParseRect(key.ReadString("NormPos" + ScreenSuffix()));
  // The plain value holds the last place saved at any screen size.
  if (!normal) normal = ParseRect(key.ReadString("NormPos"));
  if (!normal) return preferences;
  TPreferences::TPlace& place = preferences.Place.emplace();
  place.Normal = *normal;
  place.MinMax = ParseRect(key.ReadString("MinMaxPos" + ScreenSuffix()));
  if (!place.MinMax) place.MinMax = ParseRect(key.ReadString("MinMaxPos"));
  // Missing values give Flags 0 and ShowCmd SW_SHOWNORMAL.
  place.Flags = static_cast<UINT>(key.ReadInteger("Flags").value_or(0));
  place.ShowCmd = key.ReadInteger("ShowCmd").value_or(SW_SHOWNORMAL);
  return preferences;
}

void WritePreferences(const TPreferences& preferences, const WINDOWPLACEMENT* placement, bool visible) {
  TRegistryKey key(kPreferencesKey, true);
  if (!key.IsOpen()) return;
  key.WriteString("FormVersion", "0");
  // Without a placement, the place values of earlier writes stay as they are.
  if (placement) {
    key.WriteInteger("Flags", static_cast<int>(placement->flags));
    key.WriteInteger("ShowCmd", static_cast<int>(placement->showCmd));
    key.WriteInteger("PixelsPerInch", SystemDpi());
    // The minimized position goes in left/top and the maximized one in right/bottom, so RectText
    // can write both.
    const RECT minMax = {placement->ptMinPosition.x, placement->ptMinPosition.y, placement->ptMaxPosition.x,
                         placement->ptMaxPosition.y};
    // The empty suffix gives the fallback for other screen sizes; the suffixed copy is the place
    // for this one.
    for (const std::string& suffix : {std::string(), ScreenSuffix()}) {
      key.WriteString("MinMaxPos" + suffix, RectText(minMax));
      key.WriteString("NormPos" + suffix, RectText(placement->rcNormalPosition));
    }
  }
  key.WriteString("Visible", visible ? "1" : "0");
  for (const auto& [name, checked] : preferences.Options) key.WriteBool(name + "_Checked", checked);
  // An unset optional leaves the stored value untouched.
  if (preferences.GlobalPaths) key.WriteString("EDGlobalPaths_Text", *preferences.GlobalPaths);
  if (preferences.UsePathsText) key.WriteString("CBUsePaths_Text", *preferences.UsePathsText);
  if (preferences.CustomPaths) key.WriteString("EDCustomPaths_Text", *preferences.CustomPaths);
  if (preferences.IncludeAppPath) key.WriteBool("CBIncludeAppPath_Checked", *preferences.IncludeAppPath);
}

std::vector<std::string> ReadRecentProjects() {
  const TRegistryKey mru(RecentKey());
  std::vector<std::string> files;
  // Reads at most ten entries; a missing number is skipped, so the later entries move up.
  for (int i = 0; i < 10; ++i)
    if (auto file = mru.ReadString("F" + std::to_string(i))) files.push_back(*file);
  return files;
}

void WriteRecentProjects(const std::vector<std::string>& files) {
  // Deleting the subkey first keeps entries beyond the new count, left from a longer earlier list,
  // from surviving.
  TRegistryKey(kPreferencesKey, true).DeleteSubKey(kRecentProjectsSubKey);
  TRegistryKey mru(RecentKey(), true);
  for (size_t i = 0; i < files.size(); ++i) mru.WriteString("F" + std::to_string(i), files[i]);
}

}  // namespace quarvel::ui
