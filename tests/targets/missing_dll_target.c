// Imports a procedure from absent_dll.dll, which is not beside it nor on the search path: the
// system's loader ends the process before its first instruction, with status C0000135.
__declspec(dllimport) int AbsentProc(void);

int main(void) { return AbsentProc(); }
