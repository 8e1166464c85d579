/*
 * Looks up exit codes in a fixed status table and turns them into text. Find scans kStatuses once
 * per call, and every function here goes through it, so a code missing from the table is never a
 * start failure and has no meaning. ExitCodeText prints codes below kFirstErrorStatus in decimal
 * and the rest as eight hex digits, adding the meaning when the table has one.
 */
#include "engine/exit_status.h"

#include "base/strings.h"

namespace quarvel {

namespace {

// One table row: the status code, whether IsStartFailureStatus reports it, and the words
// ExitStatusMeaning returns for it.
struct TStatus {
  uint32_t Code;
  bool StartFailure;
  std::string_view Meaning;
};

// Every code appears once, so Find's first hit is the only hit; a repeated code would be shadowed
// by its earlier row.
constexpr TStatus kStatuses[] = {
    {0xC0000135, true, "a DLL it needs was not found"},
    {0xC0000139, true, "a procedure it imports was not found in its DLL"},
    {0xC0000138, true, "an ordinal it imports was not found in its DLL"},
    {0xC000007B, true, "it or a DLL it needs is not a valid image for this system (bad image format)"},
    {0xC000012F, true, "a DLL it needs is not a valid image"},
    {0xC0000131, true, "it or a DLL it needs is a 16-bit image"},
    {0xC0000142, true, "a DLL it needs failed to initialise"},
    {0xC0000005, false, "access violation"},
    {0xC00000FD, false, "stack overflow"},
    {0xC0000409, false, "stack buffer overrun: the program ended itself on a corrupted stack"},
    {0xC0000374, false, "heap corruption"},
    {0xC0000094, false, "integer division by zero"},
    {0xC000001D, false, "illegal instruction"},
    {0xC0000096, false, "privileged instruction"},
    {0xC000013A, false, "ended by Ctrl+C"},
};

// Returns a pointer into the static table, which lives as long as the program, or nullptr for an
// unknown code.
const TStatus* Find(uint32_t code) {
  for (const TStatus& s : kStatuses)
    if (s.Code == code) return &s;
  return nullptr;
}

constexpr uint32_t kFirstErrorStatus = 0xC0000000;

}  // namespace

bool IsStartFailureStatus(uint32_t code) {
  const TStatus* s = Find(code);
  return s && s->StartFailure;
}

std::string_view ExitStatusMeaning(uint32_t code) {
  const TStatus* s = Find(code);
  return s ? s->Meaning : std::string_view();
}

std::string ExitCodeText(uint32_t code) {
  // Example: 3 gives "3"; 0xC0000005 gives "C0000005 (access violation)"; a code of -1 read as
  // uint32_t is 0xFFFFFFFF, above the threshold and not in the table, so it gives "FFFFFFFF".
  if (code < kFirstErrorStatus) return std::to_string(code);
  const std::string_view meaning = ExitStatusMeaning(code);
  return meaning.empty() ? Format("%08X", code) : Format("%08X (%s)", code, std::string(meaning).c_str());
}

std::string StartFailureReason(uint32_t code) {
  return Format("%s (status %08X)", std::string(ExitStatusMeaning(code)).c_str(), code);
}

}  // namespace quarvel
