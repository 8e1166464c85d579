// The process environment of the host build.
#include "ui/model/source_paths.h"

// POSIX's null-terminated array of "name=value" strings.
extern char** environ;

namespace quarvel {

TEnvironment ProcessEnvironment() {
  TEnvironment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const size_t equals = text.find('=');
    // Entries without '=' or with an empty name are skipped; the value keeps everything after the
    // first '='.
    if (equals == 0 || equals == std::string_view::npos) continue;
    environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

}  // namespace quarvel
