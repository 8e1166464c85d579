/*
 * Splits paths into directory, name and extension, treating '/', '\\' and ':' as separators. It
 * also reads a whole file through TFileStream and builds the two-line message that a failed
 * mapping step raises.
 */
#include "base/files.h"

#include "base/stream.h"
#include "base/strings.h"

namespace quarvel {

namespace {
// ':' counts as a separator too, so in "C:x" the name is "x" and the directory is "C".
size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\:"); }
}  // namespace

std::string ExtractFileName(const std::string& path) {
  size_t p = LastSeparator(path);
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFileDir(const std::string& path) {
  size_t p = LastSeparator(path);
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

std::string ExtractFileExt(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t sep = LastSeparator(path);
  // A dot that comes before the last separator belongs to a directory, so "a.b/c" has no
  // extension.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
  return path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  std::string ext = ExtractFileExt(path);
  // The old extension is cut off and the new one appended, so "a/b.txt" with ".bak" gives
  // "a/b.bak". A path with no extension just gets the new one added.
  return path.substr(0, path.size() - ext.size()) + extension;
}

std::string ReadFileBytes(const std::string& path) {
  TFileStream file(path, TFileMode::OpenRead);
  int64_t size = file.Size();
  std::string out(static_cast<size_t>(size), '\0');
  file.ReadBuffer(out.data(), out.size());
  return out;
}

std::string MappingFailureMessage(const char* what, const std::string& systemMessage, uint32_t code) {
  return std::string(what) + std::string(kLineBreak) + Format("Win32: %s (%u)", systemMessage.c_str(), code);
}

}  // namespace quarvel
