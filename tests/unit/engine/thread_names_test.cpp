/*
 * Checks how a naming exception's code and parameters become a thread id and a name address, and
 * how a thread is labelled for display. Each case calls ThreadNamingOf with 7 as the raising
 * thread. It states which thread must come back, or none. When a naming is found, it also states
 * the name address that must come with it.
 */
#include "engine/thread_names.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarvel {
namespace {

TEST(ThreadNames, TheNameThreadExceptionNamesTheThreadItSays) {
  struct TCase {
    const char* What;
    uint32_t Code;
    std::vector<uint64_t> Parameters;
    std::optional<uint32_t> Thread;  // none: no naming
    uint64_t Name = 0x500000;
  };
  const TCase cases[] = {
      {"another thread", kThreadNameException, {0x1000, 0x500000, 42, 0}, 42},
      {"the raising thread", kThreadNameException, {0x1000, 0x500000, 0xFFFFFFFF, 0}, 7},
      {"three parameters", kThreadNameException, {0x1000, 0x500000, 42}, 42},
      {"another type", kThreadNameException, {0x1001, 0x500000, 42, 0}, std::nullopt},
      {"no name", kThreadNameException, {0x1000, 0, 42, 0}, std::nullopt},
      {"thread 0", kThreadNameException, {0x1000, 0x500000, 0, 0}, std::nullopt},
      {"too few parameters", kThreadNameException, {0x1000, 0x500000}, std::nullopt},
      {"another exception", 0xC0000005, {0x1000, 0x500000, 42, 0}, std::nullopt},
      // A 64-bit program passes its naming record as three 8-byte words: the type with the
      // record's padding above it, the name's address, the thread id with the flags above it.
      {"64-bit", kThreadNameException, {0xCCCCCCCC'00001000, 0x1'4000A000, 0x00000000'0000002A}, 42, 0x1'4000A000},
      {"64-bit, the raising thread",
       kThreadNameException,
       {0x1000, 0x1'4000A000, 0x00000001'FFFFFFFF},
       7,
       0x1'4000A000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The third argument, 7, stands for the raising thread. The cases that put 0xFFFFFFFF in the
    // thread slot, as a 32-bit word or in the low half of a 64-bit one, expect 7 back.
    const auto naming = ThreadNamingOf(c.Code, c.Parameters, 7);
    ASSERT_EQ(naming.has_value(), c.Thread.has_value());
    if (naming) {
      EXPECT_EQ(naming->ThreadId, *c.Thread);
      EXPECT_EQ(naming->NameAddress, c.Name);
    }
  }
}

// A given name wins. With no name, the main thread gets a fixed label, and any other thread shows
// its id in decimal, up to the largest 32-bit value.
TEST(ThreadNames, AThreadWithoutANameIsShownByItsRoleOrId) {
  EXPECT_EQ(ThreadDisplayName(12, true, "UI"), "UI");
  EXPECT_EQ(ThreadDisplayName(12, true, ""), "Main thread");
  EXPECT_EQ(ThreadDisplayName(4294967295u, false, ""), "Thread 4294967295");
}

}  // namespace
}  // namespace quarvel
