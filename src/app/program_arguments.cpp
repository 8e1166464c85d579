#include "app/program_arguments.h"

#include "base/strings.h"

namespace quarvel {

TProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments) {
  TProgramArguments parsed;
  size_t i = 1;
  while (i < arguments.size() && !arguments[i].empty() && arguments[i][0] == '-') ++i;
  if (i >= arguments.size()) return parsed;
  parsed.Project = arguments[i];
  for (size_t j = 1; j < i; ++j)
    if (CompareTextAscii(arguments[j], "-silent") == 0) parsed.Silent = true;
  // The target's parameters are kept exactly as typed: letter case matters to file names,
  // passwords and options of the target.
  parsed.TargetArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
  return parsed;
}

}  // namespace quarvel
