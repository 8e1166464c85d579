// Writing the ZJDBG resource through the system's resource update functions.
#include <windows.h>

#include "base/files.h"
#include "base/strings.h"
#include "debuginfo/embedding.h"
#include "debuginfo/side_files.h"

namespace quarvel {

bool CanEmbedResources() { return true; }

bool EmbedZJDBG(const std::string& exePath) {
  if (!FileExists(exePath)) return false;
  const std::string zjdbg = FindSideFile(exePath, ".zjdbg");
  if (zjdbg.empty()) return false;
  std::u16string wide = Utf8ToUtf16(exePath);
  HANDLE update = BeginUpdateResourceW(reinterpret_cast<const wchar_t*>(wide.c_str()), FALSE);
  if (!update) return false;
  try {
    std::string bytes = ReadFileBytes(zjdbg);
    // The result of the update itself shows in EndUpdateResourceW, which writes nothing when
    // nothing was added.
    UpdateResourceW(update, RT_RCDATA, L"ZJDBG", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), bytes.data(),
                    static_cast<DWORD>(bytes.size()));
  } catch (...) {
    EndUpdateResourceW(update, FALSE);
    throw;
  }
  return EndUpdateResourceW(update, FALSE) != 0;
}

}  // namespace quarvel
