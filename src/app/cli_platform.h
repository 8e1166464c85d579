// What differs between the builds at the command line: how arguments arrive and how the console
// takes UTF-8.
#pragma once

#include <string>
#include <vector>

namespace quarvel {

// The program's arguments (without the program name) as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Makes standard output take UTF-8 text.
void PrepareConsole();

}  // namespace quarvel
