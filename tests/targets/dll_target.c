/* dll_target [milliseconds = 2000]: calls CallDllHot, which calls DllHot in hotdll.dll, and
   spins a little in its own ExeWork, until the time is up; exits with 0. DllHot does four times
   the work of ExeWork per round. */
#include "target_common.h"

__declspec(dllimport) void DllHot(void);

volatile unsigned ExeSink;

__attribute__((noinline)) void CallDllHot(void) {
  DllHot();
}

__attribute__((noinline)) void ExeWork(void) {
  SPIN_ROUNDS(ExeSink, 50000);
}

int main(int argc, char** argv) {
  const DWORD duration = TARGET_ARG_MS(argc, argv, 1, 2000);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < duration) {
    CallDllHot();
    ExeWork();
  }
  return 0;
}
