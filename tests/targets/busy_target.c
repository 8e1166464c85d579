/* busy_target [milliseconds = 3000]: calls CallHotA and CallHotB in turn until the time is up,
   then exits with 0. CallHotA calls HotA and CallHotB calls HotB (unit hot), so each hot
   procedure has a caller of its own. Also the demo target. */
#include "hot.h"
#include "target_common.h"

__attribute__((noinline)) void CallHotA(void) {
  HotA();
}

__attribute__((noinline)) void CallHotB(void) {
  HotB();
}

int main(int argc, char** argv) {
  const DWORD duration = TARGET_ARG_MS(argc, argv, 1, 3000);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < duration) {
    CallHotA();
    CallHotB();
  }
  return 0;
}
