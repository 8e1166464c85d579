// The command line of quarvel.exe: switches (arguments beginning with "-") first, then the project
// argument (a project file or an executable), then the target's parameters. The only switch with
// an effect is "-silent", in any letter case, and only before the project argument.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarvel {

struct TProgramArguments {
  std::optional<std::string> Project;        // as typed
  bool Silent = false;                       // "-silent" before the project argument
  std::vector<std::string> TargetArguments;  // after the project argument, as typed
};

// `arguments` starts with the program path (index 0), as the system splits the command line.
TProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments);

}  // namespace quarvel
