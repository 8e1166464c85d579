#include "base/program_file.h"

#include "base/strings.h"

namespace quarvel {

std::string FileVersionText(const std::optional<TFileVersion>& version) {
  if (!version) return kUnknownFileVersion;
  return Format("%d.%d.%d.%d", version->Major, version->Minor, version->Release, version->Build);
}

}  // namespace quarvel
