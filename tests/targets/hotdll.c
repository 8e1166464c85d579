/* hotdll.dll: the hot procedure of dll_target lives here, so its samples fall into a DLL with
   debug information of its own (hotdll.map). */
#include "target_common.h"

volatile unsigned DllSink;

__declspec(dllexport) __attribute__((noinline)) void DllHot(void) {
  SPIN_ROUNDS(DllSink, 200000);
}
