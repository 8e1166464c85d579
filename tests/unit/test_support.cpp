/*
 * Implements the shared test helpers: a temporary folder with a random name, whole-file binary
 * reads and writes that throw on failure, the folder of real data files taken from an environment
 * variable, and little-endian byte builders for fixtures.
 */
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quarvel {

TempDir::TempDir() {
  namespace fs = std::filesystem;
  std::random_device rd;
  // Up to 100 random names are tried. create_directory returns false for a name that already
  // exists, so a collision simply tries again, and only the hundredth failure throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("quarvel-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// Errors are swallowed so the destructor cannot throw, even while a file inside is still held
// open.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(const std::string& name) const {
  return name.empty() ? path_ : (std::filesystem::path(path_) / name).string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RealDataDir() {
  const char* dir = std::getenv("QUARVEL_REALDATA_DIR");
  return dir ? std::string(dir) : std::string();
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// The low byte comes first: Le16(0x1234) gives 34 12, and Le32 puts the low half first the same
// way, so 0x12345678 gives 78 56 34 12.
std::string Le16(uint16_t value) { return Bytes({value & 0xFF, value >> 8}); }

std::string Le32(uint32_t value) {
  return Le16(static_cast<uint16_t>(value)) + Le16(static_cast<uint16_t>(value >> 16));
}

}  // namespace quarvel
