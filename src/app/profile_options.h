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
#include "ui/model/project_file.h"

namespace quarvel {

// The values of a project file named on the command line, read as the window loads a project.
// Raises Exception with the program's message ("Couldn't load file!") when the file is not there,
// and the reader's error when it cannot be read or is damaged.
TProjectValues LoadProjectArgument(const std::string& fileName);

struct TProfileRequest {
  // The session; its FileName is the target, its Parameters the target's arguments quoted. With
  // --pid its AttachProcessId is the process to attach to.
  TSessionSettings Session;
  std::vector<std::string> TargetArguments;
  // --attach: the executable name of the running process to attach to, which the command looks up.
  std::string AttachName;
  bool Attaching() const { return Session.AttachProcessId != 0 || !AttachName.empty(); }
  // Output.
  std::string Output;  // empty: the silent-mode name beside the target
  bool Quiet = false;
  std::vector<std::string> ReportArguments;  // handed to the report command
};

// Parses "[options] TARGET [ARGS...]": options come before the target, everything after it is the
// target's. With --project the session starts as the project file gives it (its CPU-usage gates
// only when cpuGatesAvailable, as in the window), the options given override it one by one, and
// TARGET may be left out to run the project's executable with its parameters. --pid and --attach
// name a running program instead of a TARGET; what would start or change a program (a TARGET with
// its arguments, a project, --terminate, --target-affinity) is a wrong use with them. Raises
// EUsageError for a wrong use; a project file that is missing or damaged raises the loader's error.
TProfileRequest ParseProfileArguments(const std::vector<std::string>& args, bool cpuGatesAvailable = true);

// The usage text of the options, "[--frequency N] [--start ...] ...", built from the option table.
const std::string& ProfileOptionsUsage();
// One line per option with what it does, for the command's --help.
const std::string& ProfileOptionsHelp();

}  // namespace quarvel
