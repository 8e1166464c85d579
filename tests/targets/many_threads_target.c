/* many_threads_target [threads = 300]: MainSpawn starts the threads in waves of ten and waits for
   each wave to end before the next; every thread spins for about 5 ms in ShortWorker. Exits with
   0, or 1 when a thread cannot be started. */
#include "target_common.h"

enum { kWave = 10 };

volatile unsigned ManySink;

__attribute__((noinline)) DWORD WINAPI ShortWorker(LPVOID unused) {
  (void)unused;
  SPIN_FOR_MS(ManySink, 5);
  return 0;
}

__attribute__((noinline)) int MainSpawn(unsigned total) {
  for (unsigned started = 0; started < total;) {
    HANDLE wave[kWave];
    DWORD count = 0;
    for (; count < kWave && started < total; ++count, ++started) {
      wave[count] = CreateThread(NULL, 0, ShortWorker, NULL, 0, NULL);
      if (!wave[count]) return 0;
    }
    WaitForMultipleObjects(count, wave, TRUE, INFINITE);
    for (DWORD i = 0; i < count; ++i) CloseHandle(wave[i]);
  }
  return 1;
}

int main(int argc, char** argv) {
  return MainSpawn(TARGET_ARG_MS(argc, argv, 1, 300)) ? 0 : 1;
}
