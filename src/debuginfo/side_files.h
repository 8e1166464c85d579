// Files beside a module: ".tds", ".zjdbg", ".jdbg" and ".map" files share the module's name and
// folder. Their names match as the Windows file system matches them, without regard to case, in
// both builds.
#pragma once

#include <string>

#include "base/datetime.h"

namespace quarvel {

// The path of an existing file named like path with the given extension (".map"), or empty.
std::string FindSideFile(const std::string& path, const std::string& extension);

// The last-write time of a file as a local date-time, or 0 when no file is found.
TDateTime LastWriteTime(const std::string& path);

}  // namespace quarvel
