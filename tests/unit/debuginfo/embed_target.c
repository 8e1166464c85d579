/* A plain program of the windows build for the embedding tests: debug information is written into
   a copy of it, and the copy must still start and end with this exit code. */
int main(void) { return 42; }
