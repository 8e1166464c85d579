// The version of an executable file, as the About box and the error log show it.
#pragma once

#include <string>

namespace quarvel::ui {

// The file version of the file's version resource as "major.minor.release.build" (the four fields
// of its fixed file information, in decimal), or "?.?.???" when the file is missing, unreadable or
// has no version resource.
std::string FileVersionText(const std::wstring& path);

inline constexpr char kUnknownFileVersion[] = "?.?.???";

}  // namespace quarvel::ui
