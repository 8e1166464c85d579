/* The hot unit of busy_target: HotA does three times the work of HotB, so a profile of
   busy_target shows HotA at about three times the samples of HotB. HotA's work is two loops of
   different length, so its line view shows them at about 2:1. The loop counters are volatile: a
   leaf procedure that uses no stack gets no frame from gcc, and a stack walk from a sample in it
   would miss its caller. */
#include "hot.h"

enum { kHotRounds = 100000 };

volatile unsigned HotSink;

__attribute__((noinline)) void HotA(void) {
  for (volatile unsigned round = 0; round < 2 * kHotRounds; ++round)
    HotSink += round * 7u;
  for (volatile unsigned round = 0; round < kHotRounds; ++round)
    HotSink ^= round * 13u;
}

__attribute__((noinline)) void HotB(void) {
  for (volatile unsigned round = 0; round < kHotRounds; ++round)
    HotSink += round * 7u;
}
