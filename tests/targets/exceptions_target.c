/* exceptions_target [milliseconds = 1500] [--no-break]: raises the private exception code
   0xE0001234 in RaiseAndHandle over and over, spinning in BusyBetween in between, and a vectored
   handler (CountingHandler) continues each one and counts it. Evenly spread over the run,
   BreakHere calls DebugBreak exactly three times: under a debugger that continues breakpoints the
   program runs on; alone it would die of the first one, so --no-break leaves them out. Exit code
   0 when every raised exception was handled, 1 otherwise. */
#include <stdio.h>
#include <string.h>

#include "target_common.h"

#define TARGET_EXCEPTION 0xE0001234u

volatile unsigned ExceptionsSink;
volatile LONG HandledCount;

__attribute__((noinline)) LONG CALLBACK CountingHandler(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != TARGET_EXCEPTION) return EXCEPTION_CONTINUE_SEARCH;
  InterlockedIncrement(&HandledCount);
  return EXCEPTION_CONTINUE_EXECUTION;
}

__attribute__((noinline)) void RaiseAndHandle(void) {
  RaiseException(TARGET_EXCEPTION, 0, 0, NULL);
}

__attribute__((noinline)) void BusyBetween(void) {
  SPIN_ROUNDS(ExceptionsSink, 100000);
}

__attribute__((noinline)) void BreakHere(void) {
  DebugBreak();
}

int main(int argc, char** argv) {
  DWORD duration = 1500;
  int breaks = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--no-break") == 0)
      breaks = 0;
    else
      duration = (DWORD)strtoul(argv[i], NULL, 10);
  }
  if (!AddVectoredExceptionHandler(1, CountingHandler)) return 1;

  LONG raised = 0;
  int breaksDone = 0;
  const DWORD start = GetTickCount();
  for (DWORD elapsed = 0; elapsed < duration; elapsed = GetTickCount() - start) {
    ++raised;
    RaiseAndHandle();
    BusyBetween();
    // The breakpoints fall at a quarter, half and three quarters of the run.
    if (breaks && breaksDone < 3 && elapsed >= (DWORD)(breaksDone + 1) * (duration / 4)) {
      BreakHere();
      ++breaksDone;
    }
  }
  // A run too short for the spread still breaks three times.
  for (; breaks && breaksDone < 3; ++breaksDone) BreakHere();

  printf("raised %ld, handled %ld, breakpoints %d\n", raised, HandledCount, breaksDone);
  return raised > 0 && HandledCount == raised ? 0 : 1;
}
