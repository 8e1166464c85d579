#include "app/cli_platform.h"

namespace quarvel {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

void PrepareConsole() {}

}  // namespace quarvel
