/*
 * Reads registry string values for the search paths from the main root first and then from the
 * fallback, skipping a root that is null.
 */
#include "ui/registry_win.h"

namespace quarvel::ui {

// --- TWinRegistryReader ---

std::optional<std::string> TWinRegistryReader::ReadString(const std::string& key, const std::string& name) const {
  for (HKEY root : {root_, fallback_}) {
    if (!root) continue;
    if (std::optional<std::string> text = TRegistryKey(root, key, false).ReadString(name)) return text;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> TWinRegistryReader::ReadStrings(const std::string& key) const {
  std::vector<std::pair<std::string, std::string>> strings;
  for (HKEY root : {root_, fallback_}) {
    if (!root) continue;
    const TRegistryKey opened(root, key, false);
    if (!opened.IsOpen()) continue;
    for (const std::string& name : opened.ValueNames()) {
      if (std::optional<std::string> text = opened.ReadString(name)) strings.emplace_back(name, std::move(*text));
    }
    // Stops at the first root where the key opens, even if it holds no values, so the two roots'
    // values are never mixed.
    break;
  }
  return strings;
}

}  // namespace quarvel::ui
