// What `quarvel-cli profile` is asked to do: the session settings, the target and its arguments,
// where the results go and how they are reported. Parsing and the texts it shows are portable; the
// run itself needs the windows build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "engine/session_settings.h"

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

// The target's command-line text for its arguments: each as the system's command-line parser
// reads it back, separated by blanks.
std::string QuoteArguments(const std::vector<std::string>& arguments);

// The results name of a silent run: the target's path, "_yyyy.mm.dd_hh.nn.ss" of the moment, ".krs".
std::string SilentResultsFileName(const std::string& target, TDateTime moment);

// The samples display: "999 samples", "1.5k samples", "1.0M samples", with the given decimal
// separator.
std::string SamplesDisplayText(int32_t samples, const std::string& decimalSeparator);

}  // namespace quarvel
