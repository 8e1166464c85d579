// The program's own file: where it is and which version it carries, as the About box, the error
// log and the crash report show them.
#pragma once

#include <optional>
#include <string>

namespace quarvel {

// The four fields of a file's fixed version information.
struct TFileVersion {
  int Major = 0, Minor = 0, Release = 0, Build = 0;
};

inline constexpr char kUnknownFileVersion[] = "?.?.???";

// "major.minor.release.build" in decimal, or "?.?.???" for a file without version information.
std::string FileVersionText(const std::optional<TFileVersion>& version);

#ifdef _WIN32
// The full path of this program's file.
std::string ProgramPath();
// The version of a file's version resource; nothing when the file is missing or unreadable, or
// has no version resource.
std::optional<TFileVersion> FileVersionOf(const std::string& path);
#endif

}  // namespace quarvel
