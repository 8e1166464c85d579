/* stacks_target MODE [milliseconds = 2000]: known call chains for the stack walk, each ending in a
   hot leaf that takes nearly all the samples, until the time is up; then exits with 0.
     chain      main -> ChainOuter -> ChainMiddle (through a function pointer) -> ChainLeaf
     recursion  main -> Recurse -> Recurse -> Recurse -> Recurse -> RecursionLeaf
     frameless  main -> FramelessCaller -> FramelessLeaf, a leaf built without a frame pointer
     callback   main -> SortAll -> qsort (msvcrt) -> CompareSlowly
     enumwindows main -> EnumAll -> EnumWindows (user32) -> EnumSlowly
     exception  main -> CatchOuter -> AfterCatchLeaf, over and over after CatchOuter called
                ThrowMiddle -> ThrowInner, which raised an exception that unwound both frames:
                their return addresses stay behind in the stack AfterCatchLeaf leaves untouched
     stale      main -> StaleParent -> StaleLeaf, after StaleParent called Dirty -> Dirty2 -> Dirty3,
                whose return addresses stay behind in the stack StaleLeaf leaves untouched
     thread     main waits; a thread named "Worker" runs ThreadStart -> ChainOuter -> ... -> ChainLeaf
   Every procedure but FramelessLeaf has a frame (see the targets' build options). */
#include <stdio.h>
#include <string.h>

#include "target_common.h"

volatile unsigned Sink;
static DWORD Duration;
static DWORD Start;

static int TimeLeft(void) { return GetTickCount() - Start < Duration; }

/* ---- chain ---- */

__attribute__((noinline)) void ChainLeaf(void) {
  while (TimeLeft()) SPIN_ROUNDS(Sink, 20000);
}

__attribute__((noinline)) void ChainMiddle(void) {
  ChainLeaf();
  Sink += 1;
}

void (*volatile MiddleThroughPointer)(void) = ChainMiddle;

__attribute__((noinline)) void ChainOuter(void) {
  MiddleThroughPointer();
  Sink += 2;
}

/* ---- recursion ---- */

__attribute__((noinline)) void RecursionLeaf(void) {
  while (TimeLeft()) SPIN_ROUNDS(Sink, 20000);
}

__attribute__((noinline)) void Recurse(int depth) {
  if (depth > 1)
    Recurse(depth - 1);
  else
    RecursionLeaf();
  Sink += (unsigned)depth;
}

/* ---- frameless ---- */

/* No frame pointer and no stack of its own: its caller is found by the scan alone, through the
   return address at the top of the stack. */
__attribute__((noinline, optimize("omit-frame-pointer"))) unsigned FramelessLeaf(unsigned rounds) {
  unsigned sum = 0;
  for (unsigned i = 0; i < rounds; ++i) sum += i * 7u;
  return sum;
}

__attribute__((noinline)) void FramelessCaller(void) {
  while (TimeLeft()) Sink += FramelessLeaf(200000);
}

/* ---- callback ---- */

__attribute__((noinline)) int CompareSlowly(const void* a, const void* b) {
  SPIN_ROUNDS(Sink, 20000);
  return *(const int*)a - *(const int*)b;
}

__attribute__((noinline)) void SortAll(void) {
  int values[64];
  while (TimeLeft()) {
    for (int i = 0; i < 64; ++i) values[i] = (i * 37) % 64;
    qsort(values, 64, sizeof values[0], CompareSlowly);
  }
}

/* ---- enumwindows ---- */

__attribute__((noinline)) BOOL CALLBACK EnumSlowly(HWND window, LPARAM unused) {
  (void)window;
  (void)unused;
  SPIN_ROUNDS(Sink, 20000);
  return TimeLeft();
}

__attribute__((noinline)) void EnumAll(void) {
  /* A window of its own, so that there is always one to enumerate. */
  HWND own = CreateWindowExA(0, "STATIC", "stacks_target", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
  while (TimeLeft()) EnumWindows(EnumSlowly, 0);
  if (own) DestroyWindow(own);
}

/* ---- exception ---- */

/* Where CatchOuter resumes after an exception: __builtin_setjmp's buffer holds the frame pointer,
   the resume address and the stack pointer, and the handler puts them in the thread's context, as
   a language's runtime does after unwinding the frames between the raise and the handler. */
static void* Resume[5];
#define kThrownCode 0xE0515645u

static LONG CALLBACK UnwindToCatch(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != kThrownCode) return EXCEPTION_CONTINUE_SEARCH;
#ifdef _WIN64
  e->ContextRecord->Rbp = (DWORD64)(ULONG_PTR)Resume[0];
  e->ContextRecord->Rip = (DWORD64)(ULONG_PTR)Resume[1];
  e->ContextRecord->Rsp = (DWORD64)(ULONG_PTR)Resume[2];
#else
  e->ContextRecord->Ebp = (DWORD)(ULONG_PTR)Resume[0];
  e->ContextRecord->Eip = (DWORD)(ULONG_PTR)Resume[1];
  e->ContextRecord->Esp = (DWORD)(ULONG_PTR)Resume[2];
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

__attribute__((noinline)) void ThrowInner(void) {
  Sink += 1;
  RaiseException(kThrownCode, 0, 0, NULL);
  Sink += 2;
}

__attribute__((noinline)) void ThrowMiddle(void) {
  ThrowInner();
  Sink += 3;
}

/* Its locals are a large array it never writes (see StaleLeaf). */
__attribute__((noinline)) void AfterCatchLeaf(void) {
  volatile unsigned untouched[64];
  (void)untouched;
  const DWORD sliceStart = GetTickCount();
  while (TimeLeft() && GetTickCount() - sliceStart < 50) SPIN_ROUNDS(Sink, 20000);
}

__attribute__((noinline)) void CatchOuter(void) {
  AddVectoredExceptionHandler(1, UnwindToCatch);
  while (TimeLeft()) {
    if (__builtin_setjmp(Resume) == 0) ThrowMiddle();
    AfterCatchLeaf();
  }
}

/* ---- stale ---- */

__attribute__((noinline)) void Dirty3(void) { Sink += 3; }
__attribute__((noinline)) void Dirty2(void) {
  Dirty3();
  Sink += 2;
}
__attribute__((noinline)) void Dirty(void) {
  Dirty2();
  Sink += 1;
}

/* Its locals are a large array it never writes: the stack below its caller's frame keeps what
   Dirty's calls left there. */
__attribute__((noinline)) void StaleLeaf(void) {
  volatile unsigned untouched[64];
  (void)untouched;
  while (TimeLeft()) SPIN_ROUNDS(Sink, 20000);
}

__attribute__((noinline)) void StaleParent(void) {
  Dirty();
  StaleLeaf();
}

/* ---- thread ---- */

static void NameThisThread(const char* name) {
  ULONG_PTR info[4] = {0x1000, (ULONG_PTR)name, (ULONG_PTR)-1, 0};
  /* The debugger takes the name from the exception; without one the program's own handler would
     be needed, but under the profiler a debugger is always there. */
  if (IsDebuggerPresent()) RaiseException(0x406D1388, 0, 4, info);
}

__attribute__((noinline)) DWORD WINAPI ThreadStart(void* unused) {
  (void)unused;
  NameThisThread("Worker");
  ChainOuter();
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "chain";
  Duration = TARGET_ARG_MS(argc, argv, 2, 2000);
  Start = GetTickCount();
  if (strcmp(mode, "chain") == 0) {
    ChainOuter();
  } else if (strcmp(mode, "recursion") == 0) {
    Recurse(4);
  } else if (strcmp(mode, "frameless") == 0) {
    FramelessCaller();
  } else if (strcmp(mode, "callback") == 0) {
    SortAll();
  } else if (strcmp(mode, "enumwindows") == 0) {
    EnumAll();
  } else if (strcmp(mode, "exception") == 0) {
    CatchOuter();
  } else if (strcmp(mode, "stale") == 0) {
    StaleParent();
  } else if (strcmp(mode, "thread") == 0) {
    HANDLE thread = CreateThread(NULL, 0, ThreadStart, NULL, 0, NULL);
    if (!thread) return 2;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  } else {
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
  }
  return 0;
}
