/* busy_target [milliseconds = 3000]: calls CallHotA and CallHotB in turn until the time is up,
   then exits with 0. CallHotA calls HotA and CallHotB calls HotB (unit hot), so each hot
   procedure has a caller of its own. Also the demo target.
   busy_target --rounds N: the same calls, exactly N rounds of them, then exits with 0: a fixed
   amount of work, whose wall time the sampling benchmark compares with and without the profiler. */
#include <string.h>

#include "hot.h"
#include "target_common.h"

__attribute__((noinline)) void CallHotA(void) {
  HotA();
}

__attribute__((noinline)) void CallHotB(void) {
  HotB();
}

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "--rounds") == 0) {
    const unsigned long rounds = strtoul(argv[2], NULL, 10);
    for (unsigned long round = 0; round < rounds; ++round) {
      CallHotA();
      CallHotB();
    }
    return 0;
  }
  const DWORD duration = TARGET_ARG_MS(argc, argv, 1, 3000);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < duration) {
    CallHotA();
    CallHotB();
  }
  return 0;
}
