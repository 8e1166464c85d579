/* attach_target <exit code> [milliseconds = 120000]: a running program for the profiler to attach
   to. The main thread spins in MainSpin and a worker in WorkerSpin until the event
   "quarvel_attach_target_stop_<process id>" is set or the time is up; the time counts from the
   moment both spin, when the event "quarvel_attach_target_ready_<process id>" is set. Then the worker
   stops and the program exits with the given code, plus one if a debugger is still attached to it
   at that moment. Exit code 200 if its events or worker cannot be made. */
#include <stdio.h>

#include "target_common.h"

volatile unsigned AttachSink;
volatile LONG WorkerStop;
volatile LONG WorkerSpinning;

__attribute__((noinline)) DWORD WINAPI WorkerSpin(LPVOID unused) {
  (void)unused;
  WorkerSpinning = 1;
  while (!WorkerStop) SPIN_ROUNDS(AttachSink, 20000);
  return 0;
}

/* Spins until stop is set or ms have passed since start. The event is looked at every 20 ms
   only: most of the time goes into this procedure's own code. */
__attribute__((noinline)) void MainSpin(HANDLE stop, DWORD start, DWORD ms) {
  DWORD looked = GetTickCount();
  for (;;) {
    SPIN_ROUNDS(AttachSink, 50000);
    const DWORD now = GetTickCount();
    if (now - start >= ms) return;
    if (now - looked < 20) continue;
    looked = now;
    if (WaitForSingleObject(stop, 0) != WAIT_TIMEOUT) return;
  }
}

static HANDLE NamedEvent(const char* what) {
  char name[64];
  snprintf(name, sizeof name, "quarvel_attach_target_%s_%lu", what, (unsigned long)GetCurrentProcessId());
  return CreateEventA(NULL, TRUE, FALSE, name);
}

int main(int argc, char** argv) {
  const int exitCode = argc > 1 ? atoi(argv[1]) : 0;
  const DWORD ms = TARGET_ARG_MS(argc, argv, 2, 120000);
  HANDLE ready = NamedEvent("ready");
  HANDLE stop = NamedEvent("stop");
  if (!ready || !stop) return 200;
  HANDLE worker = CreateThread(NULL, 0, WorkerSpin, NULL, 0, NULL);
  if (!worker) return 200;
  while (!WorkerSpinning) Sleep(1);
  SetEvent(ready);
  MainSpin(stop, GetTickCount(), ms);
  WorkerStop = 1;
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  return exitCode + (IsDebuggerPresent() ? 1 : 0);
}
