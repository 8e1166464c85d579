// The version resource of quarvel-cli.exe and the application icon, read back through the system.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/program_file.h"
#include "base/strings.h"

namespace quarvel::ui {
namespace {

// A host path under Wine.
std::wstring WinePath(const std::string& path) { return Widen(path[0] == '/' ? "Z:" + path : path); }

// The project version with the fields it leaves out as 0: "0.1" gives "0.1.0.0".
std::string FourPartVersion(std::string version) {
  // Counts the dots already in the version and appends ".0" until there are three, so "1" gets
  // three and "1.2.3" gets one; a version that already has three or more dots comes back
  // unchanged.
  for (int dots = static_cast<int>(std::count(version.begin(), version.end(), '.')); dots < 3; ++dots) version += ".0";
  return version;
}

// Reads one string value from the file's version resource and returns it narrowed, or an empty
// string when the file has no resource, the read fails or the value is absent; the lookup uses
// only the 040904B0 block, so a value stored under another language or code page is not found.
std::string StringValue(const std::wstring& file, const wchar_t* name) {
  DWORD ignored = 0;
  // The buffer takes the size the system reports; a size of 0, for a missing file or one without a
  // resource, leaves it empty and the next line returns early.
  std::vector<BYTE> data(GetFileVersionInfoSizeW(file.c_str(), &ignored));
  if (data.empty() || !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(data.size()), data.data())) return {};
  wchar_t* value = nullptr;
  UINT length = 0;
  std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  // VerQueryValueW points value into data, so it is narrowed before data is freed at the end of
  // the function.
  if (!VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return {};
  return Narrow(value);
}

TEST(FileVersion, TheCommandLineToolCarriesTheProjectVersion) {
  const std::wstring cli = WinePath(QUARVEL_TEST_CLI_EXE);
  const std::string version = FourPartVersion(QUARVEL_TEST_PROJECT_VERSION);
  // FileVersionText formats the fixed numeric version, which has four fields, while ProductVersion
  // below keeps the project version exactly as written.
  EXPECT_EQ(FileVersionText(FileVersionOf(Narrow(cli))), version);
  EXPECT_EQ(StringValue(cli, L"FileVersion"), version);
  EXPECT_EQ(StringValue(cli, L"ProductVersion"), QUARVEL_TEST_PROJECT_VERSION);
  EXPECT_EQ(StringValue(cli, L"CompanyName"), "Ostrabel");
  EXPECT_EQ(StringValue(cli, L"ProductName"), "Quarvel");
  EXPECT_EQ(StringValue(cli, L"FileDescription"), "Quarvel command-line tool");
  EXPECT_EQ(StringValue(cli, L"OriginalFilename"), "quarvel-cli.exe");
}

TEST(FileVersion, FilesWithoutAVersionResourceGiveTheUnknownVersion) {
  const std::wstring self = Widen(ProgramPath());  // the tests carry no version resource
  std::filesystem::path text = std::filesystem::temp_directory_path() / "quarvel_version_test.txt";
  // The file begins with the two letters an executable header starts with but has no valid header
  // after them, so a file that only looks like an executable must also give no version.
  if (FILE* f = _wfopen(text.c_str(), L"wb")) {
    std::fputs("MZ not an executable", f);
    std::fclose(f);
  }
  for (const std::wstring& path : {self, text.wstring(), std::wstring(L"C:\\no\\such\\file.exe")}) {
    EXPECT_FALSE(FileVersionOf(Narrow(path))) << Narrow(path);
    EXPECT_EQ(FileVersionText(FileVersionOf(Narrow(path))), "?.?.???") << Narrow(path);
  }
  std::filesystem::remove(text);
}

// Each frame of the application icon loads at its own size, transparent outside the stopwatch, with
// the light face and the blue ring where they are drawn.
TEST(ApplicationIcon, EveryFrameLoadsWithItsTransparency) {
  const std::wstring file = WinePath(QUARVEL_TEST_APP_ICON);
  for (int size : {16, 24, 32, 48, 256}) {
    SCOPED_TRACE(size);
    // With LR_LOADFROMFILE and an explicit size, the system takes the frame of that size from the
    // icon file.
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, file.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    ASSERT_NE(icon, nullptr);
    BITMAPINFO bi = {};
    // The negative height makes the DIB top-down, so row 0 is the top of the icon; at 32 bits each
    // pixel is one DWORD laid out as 0x00RRGGBB.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    auto* pixels = static_cast<DWORD*>(bits);
    // Any pixel the icon leaves transparent keeps this magenta, which the corner check below
    // expects.
    std::fill(pixels, pixels + size * size, 0x00FF00FFu);  // magenta
    ASSERT_TRUE(DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL));
    // Drawing must be finished before the DIB memory is read directly.
    GdiFlush();
    // Takes coordinates from 0 to 1 so the same points work at every frame size: at size 16, (0.3,
    // 0.45) reads pixel column 4, row 7.
    auto at = [&](double x, double y) {
      DWORD p = pixels[static_cast<int>(y * size) * size + static_cast<int>(x * size)];
      return std::array<int, 3>{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                                static_cast<int>(p & 0xFF)};
    };
    // The left column of the bottom row; at size 16 that is row 15.
    EXPECT_EQ(at(0, 0.99), (std::array<int, 3>{255, 0, 255})) << "corner";
    std::array<int, 3> face = at(0.3, 0.45);
    EXPECT_TRUE(face[0] > 200 && face[1] > 200 && face[2] > 200) << face[0] << "," << face[1] << "," << face[2];
    std::array<int, 3> ring = at(0.11, 0.56);
    // The ring pixel must be clearly blue: its blue channel more than 60 above its red.
    EXPECT_GT(ring[2], ring[0] + 60) << ring[0] << "," << ring[1] << "," << ring[2];
    // The DIB is selected out of the DC again before it is deleted.
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    DestroyIcon(icon);
  }
}

}  // namespace
}  // namespace quarvel::ui
