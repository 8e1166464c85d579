/* threads_target [milliseconds = 3000]: two worker threads spin in SpinWorker, two wait in
   BlockedWorker on an event that is never set, and the main thread sleeps in MainWait until the
   time is up; then the process ends with ExitProcess(0), workers and all. */
#include "target_common.h"

volatile unsigned ThreadsSink;

__attribute__((noinline)) DWORD WINAPI SpinWorker(LPVOID unused) {
  (void)unused;
  for (;;) SPIN_ROUNDS(ThreadsSink, 20000);
}

__attribute__((noinline)) DWORD WINAPI BlockedWorker(LPVOID event) {
  WaitForSingleObject((HANDLE)event, INFINITE);
  return 0;
}

__attribute__((noinline)) void MainWait(DWORD duration) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < duration) Sleep(20);
}

int main(int argc, char** argv) {
  const DWORD duration = TARGET_ARG_MS(argc, argv, 1, 3000);
  HANDLE never = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (!never) return 1;
  for (int i = 0; i < 2; ++i) {
    if (!CreateThread(NULL, 0, SpinWorker, NULL, 0, NULL)) return 1;
    if (!CreateThread(NULL, 0, BlockedWorker, never, 0, NULL)) return 1;
  }
  MainWait(duration);
  ExitProcess(0);
}
