#include "debuginfo/side_files.h"

#include <filesystem>

#include "base/files.h"
#include "base/strings.h"

namespace quarvel {

std::string FindSideFile(const std::string& path, const std::string& extension) {
  std::string exact = ChangeFileExt(path, extension);
  if (FileExists(exact)) return exact;
#ifndef _WIN32
  // The host's file system tells cases apart; look for the name in any case, as Windows would.
  namespace fs = std::filesystem;
  std::string dir = ExtractFileDir(exact);
  std::string name = ExtractFileName(exact);
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    if (SameTextAscii(candidate, name) && FileExists(it->path().string())) return it->path().string();
  }
#endif
  return {};
}

TDateTime LastWriteTime(const std::string& path) { return FileAge(path).value_or(0.0); }

}  // namespace quarvel
