/* Helpers shared by the test targets. The profiler's integration tests look for samples in
   distinctly named procedures, so the spin loops are macros expanded inside those procedures
   rather than functions of their own. The sinks are volatile so the loops stay. */
#ifndef QUARVEL_TARGET_COMMON_H
#define QUARVEL_TARGET_COMMON_H

#include <stdlib.h>
#include <windows.h>

/* Milliseconds from argv[index] when it is there, otherwise the fallback. */
#define TARGET_ARG_MS(argc, argv, index, fallback) \
  ((argc) > (index) ? (DWORD)strtoul((argv)[index], NULL, 10) : (DWORD)(fallback))

/* A fixed amount of work: n additions to a volatile sink. The round counter is volatile too: a
   leaf procedure that uses no stack gets no EBP frame from gcc, -fno-omit-frame-pointer
   notwithstanding, and a stack walk from a sample in it would miss its caller. */
#define SPIN_ROUNDS(sink, n)                                                              \
  do {                                                                                    \
    for (volatile unsigned spinRound_ = 0; spinRound_ < (unsigned)(n); ++spinRound_) \
      (sink) += spinRound_ * 7u;                                                          \
  } while (0)

/* Work for ms milliseconds of wall-clock time; the tick count is read between rounds. */
#define SPIN_FOR_MS(sink, ms)                                                   \
  do {                                                                          \
    const DWORD spinStart_ = GetTickCount();                                    \
    while (GetTickCount() - spinStart_ < (DWORD)(ms)) SPIN_ROUNDS(sink, 10000); \
  } while (0)

#endif
