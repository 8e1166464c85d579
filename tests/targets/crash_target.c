/* crash_target [milliseconds = 1000]: spins in SpinBeforeCrash, then writes through a null
   pointer in Crash. Nothing handles the access violation: under a debugger that passes it back
   unhandled, the system ends the process. The pointer is read from a volatile, so the compiler
   cannot know it is null and turn the store into something else; the volatile local gives Crash
   a stack frame of its own. */
#include "target_common.h"

volatile unsigned CrashSink;
int* volatile CrashPointer;

__attribute__((noinline)) void SpinBeforeCrash(DWORD ms) {
  SPIN_FOR_MS(CrashSink, ms);
}

__attribute__((noinline)) void Crash(void) {
  int* volatile target = CrashPointer;
  *target = 42;
}

int main(int argc, char** argv) {
  // No error box when it crashes without a debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SpinBeforeCrash(TARGET_ARG_MS(argc, argv, 1, 1000));
  Crash();
  return 3;
}
