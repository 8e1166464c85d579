// The attach dialog of the Profiler menu: the running processes with their name, id, window title
// and bitness, narrowed by a filter box as the user types. 64-bit processes are greyed, with the
// reason, and cannot be chosen. "Attach" (or Enter, or a double click) gives the chosen process;
// "Cancel" or Esc gives nothing.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <vector>

#include "engine/process_list.h"

namespace quarvel::ui {

inline constexpr char kAttachDialogTitle[] = "Attach to Process";

// Control ids, for the tests.
inline constexpr WORD kAttachFilterId = 300;
inline constexpr WORD kAttachListId = 301;

// Shows the dialog over owner; the chosen process's id, or nothing when cancelled.
std::optional<uint32_t> ChooseProcess(HWND owner, std::vector<TProcessRow> processes);

}  // namespace quarvel::ui
