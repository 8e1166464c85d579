// The DLL that missing_dll_target imports from. It is built into a folder of its own, never beside
// the program, so that the system's loader cannot find it when the program starts.
__declspec(dllexport) int AbsentProc(void) { return 0; }
