/*
 * Checks how exit codes are shown to the user and which statuses count as a failure to start the
 * process at all.
 */
#include <gtest/gtest.h>

#include "engine/exit_status.h"

namespace quarvel {
namespace {

// Plain exit codes read in decimal, and error statuses in upper-case hexadecimal with their
// meaning in parentheses when one is known. Only the four loader statuses here are start failures.
TEST(ExitStatus, StatusesReadInHexadecimalWithTheirMeaningAndStartFailuresAreKnown) {
  struct Case {
    uint32_t Code;
    const char* Text;
    bool StartFailure;
  } cases[] = {
      {0, "0", false},
      {3, "3", false},
      {0xBFFFFFFF, "3221225471", false},  // below the error statuses: an ordinary exit code
      {0xC0000135, "C0000135 (a DLL it needs was not found)", true},
      {0xC0000139, "C0000139 (a procedure it imports was not found in its DLL)", true},
      {0xC000007B, "C000007B (it or a DLL it needs is not a valid image for this system (bad image format))", true},
      {0xC0000142, "C0000142 (a DLL it needs failed to initialise)", true},
      {0xC0000005, "C0000005 (access violation)", false},
      {0xC00000FD, "C00000FD (stack overflow)", false},
      {0xC0000409, "C0000409 (stack buffer overrun: the program ended itself on a corrupted stack)", false},
      {0xC0000374, "C0000374 (heap corruption)", false},
      {0xC0001234, "C0001234", false},
      {0xFFFFFFFF, "FFFFFFFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(ExitCodeText(c.Code), c.Text);
    EXPECT_EQ(IsStartFailureStatus(c.Code), c.StartFailure);
  }
  // The start-failure reason reverses that order, putting the meaning first and the status after
  // it.
  EXPECT_EQ(StartFailureReason(0xC0000135), "a DLL it needs was not found (status C0000135)");
}

}  // namespace
}  // namespace quarvel
