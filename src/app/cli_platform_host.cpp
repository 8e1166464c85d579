/*
 * Supplies the command line's platform functions for the host build, which only parses sessions:
 * arguments come straight from argv, the console is left as it is, CPU gates count as available,
 * and the registry holds no values.
 */
#include "app/cli_platform.h"
#include "ui/model/source_paths.h"

namespace quarvel {

namespace {

// Every read finds nothing: no string for any key and no pairs for any path.
class TNoRegistry : public TRegistryReader {
 public:
  std::optional<std::string> ReadString(const std::string&, const std::string&) const override { return std::nullopt; }
  std::vector<std::pair<std::string, std::string>> ReadStrings(const std::string&) const override { return {}; }
};

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareConsole() {}

bool CpuGatesAvailable() { return true; }

const TRegistryReader& UserRegistry() {
  // A function-local static, so every call returns the same reader.
  static const TNoRegistry none;
  return none;
}

}  // namespace quarvel
