/* command_target [phase milliseconds = 600]: steers the profiler through debug output strings,
   in six phases of the given length, each spinning in a procedure of its own:

   1. "SAMPLING OFF"                  then PhaseOff          (paused: no samples)
   2. "sampling on"                   then PhaseOn           (letter case does not matter)
   3. "SAMPLING OFF\n"                then PhaseIgnored      (a trailing line break makes it no
                                                              command: sampling stays on)
   4. a worker thread starts spinning in WorkerSpin for the rest of the run;
      "SAMPLING THREAD <worker id>"   then MainSpin          (only the worker is sampled)
   5. "SAMPLING THREAD 4"             then MainSpinForeign   (no thread of this process has id
                                                              4: on Windows the System process
                                                              holds that id, and Wine hands out
                                                              ids from 0x20 up)
   6. "SAMPLING THREAD x"             then MainSpinDefault   (not a number: back to the main
                                                              thread)

   Then the worker stops and the program exits with 0. Exit code 2 if one of its own threads
   happens to have id 4 after all, 1 if the worker cannot be started. */
#include <stdio.h>

#include "target_common.h"

#define FOREIGN_THREAD_ID 4u

volatile unsigned CommandSink;
volatile LONG WorkerStop;

__attribute__((noinline)) DWORD WINAPI WorkerSpin(LPVOID unused) {
  (void)unused;
  while (!WorkerStop) SPIN_ROUNDS(CommandSink, 20000);
  return 0;
}

__attribute__((noinline)) void PhaseOff(DWORD ms) {
  SPIN_FOR_MS(CommandSink, ms);
}

__attribute__((noinline)) void PhaseOn(DWORD ms) {
  SPIN_FOR_MS(CommandSink, ms);
}

__attribute__((noinline)) void PhaseIgnored(DWORD ms) {
  SPIN_FOR_MS(CommandSink, ms);
}

__attribute__((noinline)) void MainSpin(DWORD ms) {
  SPIN_FOR_MS(CommandSink, ms);
}

__attribute__((noinline)) void MainSpinForeign(DWORD ms) {
  SPIN_FOR_MS(CommandSink, ms);
}

__attribute__((noinline)) void MainSpinDefault(DWORD ms) {
  SPIN_FOR_MS(CommandSink, ms);
}

int main(int argc, char** argv) {
  const DWORD phase = TARGET_ARG_MS(argc, argv, 1, 600);

  OutputDebugStringA("SAMPLING OFF");
  PhaseOff(phase);
  OutputDebugStringA("sampling on");
  PhaseOn(phase);
  OutputDebugStringA("SAMPLING OFF\n");
  PhaseIgnored(phase);

  DWORD workerId = 0;
  HANDLE worker = CreateThread(NULL, 0, WorkerSpin, NULL, 0, &workerId);
  if (!worker) return 1;
  if (workerId == FOREIGN_THREAD_ID || GetCurrentThreadId() == FOREIGN_THREAD_ID) {
    fprintf(stderr, "command_target: a thread of this process has id %u\n", FOREIGN_THREAD_ID);
    return 2;
  }
  char command[40];
  snprintf(command, sizeof command, "SAMPLING THREAD %lu", (unsigned long)workerId);
  OutputDebugStringA(command);
  MainSpin(phase);

  snprintf(command, sizeof command, "SAMPLING THREAD %u", FOREIGN_THREAD_ID);
  OutputDebugStringA(command);
  MainSpinForeign(phase);

  OutputDebugStringA("SAMPLING THREAD x");
  MainSpinDefault(phase);

  WorkerStop = 1;
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  return 0;
}
