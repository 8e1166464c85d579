/*
 * Prepares the console, then runs the arguments, converted to UTF-8, through CliMain and exits
 * with its code.
 */
#include "app/cli.h"
#include "app/cli_platform.h"

int main(int argc, char** argv) {
  quarvel::PrepareConsole();
  return quarvel::CliMain(quarvel::Utf8Arguments(argc, argv));
}
