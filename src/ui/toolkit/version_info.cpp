/*
 * Reads a file's version resource and formats its fixed file version as four dotted decimal
 * fields. Any failure along the query chain returns kUnknownFileVersion.
 */
#include "ui/toolkit/version_info.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <vector>

namespace quarvel::ui {

std::string FileVersionText(const std::wstring& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return kUnknownFileVersion;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return kUnknownFileVersion;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The root path "\\" yields the VS_FIXEDFILEINFO block; its length and signature are checked
  // before any field is read.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE) {
    return kUnknownFileVersion;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(HIWORD(info->dwFileVersionMS)),
                static_cast<unsigned>(LOWORD(info->dwFileVersionMS)),
                static_cast<unsigned>(HIWORD(info->dwFileVersionLS)),
                static_cast<unsigned>(LOWORD(info->dwFileVersionLS)));
  return text;
}

}  // namespace quarvel::ui
