/* The hot unit of busy_target: the same loop, three times as long in HotA as in HotB, so a
   profile of busy_target shows HotA at about three times the samples of HotB. */
#include "hot.h"

#include "target_common.h"

enum { kHotRounds = 100000 };

volatile unsigned HotSink;

__attribute__((noinline)) void HotA(void) {
  SPIN_ROUNDS(HotSink, 3 * kHotRounds);
}

__attribute__((noinline)) void HotB(void) {
  SPIN_ROUNDS(HotSink, kHotRounds);
}
