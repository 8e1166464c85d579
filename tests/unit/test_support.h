// Helpers shared by the unit tests: a private temporary folder, small file writers and the byte
// builders of binary fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quarvel {

// A fresh folder under the system's temporary folder, removed with its files at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder joined with a file name (the folder itself for an empty name).
  std::string Path(const std::string& name) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Bytes from their values (0 to 255), and the little-endian bytes of integers.
std::string Bytes(std::initializer_list<int> bytes);
std::string Le16(uint16_t value);
std::string Le32(uint32_t value);

// The folder of real Delphi files named by QUARVEL_REALDATA_DIR, or empty when it is unset.
std::string RealDataDir();

}  // namespace quarvel
