// The running processes as the attach dialog lists them, and the dialog's filter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

struct TProcessRow {
  uint32_t Id = 0;
  std::string Name;   // the executable's file name
  std::string Title;  // of its first visible top-level window with a title; empty when none
  bool Is64Bit = false;
};

// Why a 64-bit process cannot be chosen in the 32-bit build.
inline constexpr char k64BitProcessReason[] = "64-bit: only 32-bit programs can be profiled";

// Whether this build can profile the process: the 64-bit build profiles both kinds.
inline bool CanProfile(const TProcessRow& row, bool thisBuildIs64Bit = sizeof(void*) == 8) {
  return !row.Is64Bit || thisBuildIs64Bit;
}
// The dialog's bitness column: "32-bit", "64-bit", or why a 64-bit process cannot be chosen.
inline const char* ProcessKindText(const TProcessRow& row, bool thisBuildIs64Bit = sizeof(void*) == 8) {
  return !row.Is64Bit ? "32-bit" : thisBuildIs64Bit ? "64-bit" : k64BitProcessReason;
}

// The processes whose name or window title holds text (ASCII letter case ignored), or whose id is
// text; all of them for an empty text. In the order given.
std::vector<TProcessRow> FilterProcesses(const std::vector<TProcessRow>& processes, std::string_view text);

#ifdef _WIN32
// The running processes but this one and the system's idle and system processes, by name (letter
// case ignored) and then id.
std::vector<TProcessRow> ListProcesses();
#endif

}  // namespace quarvel
