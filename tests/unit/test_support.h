// Helpers shared by the unit tests: a private temporary folder and small file writers.
#pragma once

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

// The folder of real Delphi files named by QUARVEL_REALDATA_DIR, or empty when it is unset.
std::string RealDataDir();

}  // namespace quarvel
