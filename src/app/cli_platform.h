// What differs between the builds at the command line: how arguments arrive, how the console
// takes UTF-8, what the system offers.
#pragma once

#include <string>
#include <vector>

namespace quarvel {

class TRegistryReader;

// The program's arguments (without the program name) as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Makes standard output take UTF-8 text.
void PrepareConsole();
// Whether the system measures processor usage for a session's CPU-usage gates (Windows XP and
// later, as the window decides it). The host build, which only parses sessions, says yes.
bool CpuGatesAvailable();
// The registry where Delphi installations keep their library paths: the current user's, and the
// machine's for values the user's lacks. The host build has none and reads nothing.
const TRegistryReader& UserRegistry();

}  // namespace quarvel
