/*
 * Builds the attach dialog's process list on Windows. A window enumeration first collects one
 * title per process id. A Toolhelp snapshot then supplies ids and executable names, and each row
 * picks up its title and, on a 64-bit system, its bitness. The rows are sorted before they are
 * returned.
 */
#include "engine/process_list.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <map>

#include "base/strings.h"

namespace quarvel {

namespace {

BOOL CALLBACK NoteWindow(HWND window, LPARAM lp) {
  auto& titles = *reinterpret_cast<std::map<uint32_t, std::string>*>(lp);
  // Only visible, unowned windows count; returning TRUE keeps the enumeration going.
  if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  wchar_t text[256];
  const int length = GetWindowTextW(window, text, 256);
  if (length <= 0) return TRUE;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  // try_emplace keeps the first title met for a process, and later windows of that process are
  // ignored.
  titles.try_emplace(processId, Narrow(std::wstring_view(text, static_cast<size_t>(length))));
  return TRUE;
}

}  // namespace

std::vector<TProcessRow> ListProcesses() {
  std::vector<TProcessRow> rows;
  std::map<uint32_t, std::string> titles;
  EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&titles));
  // On a 64-bit system (this build being 64-bit, or running under the 32-bit layer) what does not
  // run under the 32-bit layer is 64-bit.
  BOOL selfWow64 = FALSE;
  // If this call fails, selfWow64 stays FALSE.
  IsWow64Process(GetCurrentProcess(), &selfWow64);
  const bool system64 = selfWow64 || sizeof(void*) == 8;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // If no snapshot can be taken, the list is empty.
  if (snapshot == INVALID_HANDLE_VALUE) return rows;
  PROCESSENTRY32W entry{};
  // dwSize must be set before Process32FirstW reads into entry.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    const uint32_t id = entry.th32ProcessID;
    if (id == 0 || id == 4 || id == GetCurrentProcessId()) continue;
    TProcessRow row;
    row.Id = id;
    row.Name = Narrow(entry.szExeFile);
    if (const auto title = titles.find(id); title != titles.end()) row.Title = title->second;
    // On a 32-bit system every row keeps Is64Bit false, and so does a process that cannot be
    // opened or queried, since wow64 is only read after the call succeeds.
    if (system64) {
      if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {
        BOOL wow64 = TRUE;
        if (IsWow64Process(process, &wow64)) row.Is64Bit = !wow64;
        CloseHandle(process);
      }
    }
    rows.push_back(std::move(row));
  }
  CloseHandle(snapshot);
  // Ordered by name with ASCII letter case ignored, and by id among equal names.
  std::sort(rows.begin(), rows.end(), [](const TProcessRow& a, const TProcessRow& b) {
    const int names = CompareTextAscii(a.Name, b.Name);
    return names != 0 ? names < 0 : a.Id < b.Id;
  });
  return rows;
}

}  // namespace quarvel
