// What `quarvel-cli profile` is asked to do: the session settings, the target and its arguments,
// where the results go and how they are reported. Parsing and the texts it shows are portable; the
// run itself needs the windows build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "engine/session_settings.h"
#include "engine/session_texts.h"

namespace quarvel {

struct TProfileRequest {
  // The session; its FileName is the target, its Parameters the target's arguments quoted.
  TSessionSettings Session;
  std::vector<std::string> TargetArguments;
  // Output.
  std::string Output;  // empty: the silent-mode name beside the target
  bool Quiet = false;
  std::vector<std::string> ReportArguments;  // handed to the report command
};

// Parses "[options] TARGET [ARGS...]": options come before the target, everything after it is the
// target's. Raises EUsageError.
TProfileRequest ParseProfileArguments(const std::vector<std::string>& args);

// The usage text of the options, "[--frequency N] [--start ...] ...", built from the option table.
const std::string& ProfileOptionsUsage();
// One line per option with what it does, for the command's --help.
const std::string& ProfileOptionsHelp();

}  // namespace quarvel
