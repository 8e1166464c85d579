// quarvel-cli: the program's command-line tool for scripts and CI. Each command group lives in a
// file of its own and hands its commands to the table that cli_main.cpp dispatches on.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exceptions.h"

namespace quarvel {

class TProfiler;

// A wrong use of a command: the message and the command's usage go to standard error, exit 2.
QUARVEL_EXCEPTION(EUsageError, Exception);

// The arguments of one command, after its name, with simple option parsing.
class TCliArgs {
 public:
  explicit TCliArgs(std::vector<std::string> args) : args_(std::move(args)) {}
  // Removes "--name VALUE" (or "--name=VALUE") and returns the value; raises EUsageError when the
  // option is given without a value.
  std::optional<std::string> Option(const std::string& name);
  // Removes "--name" and tells whether it was there.
  bool Flag(const std::string& name);
  // The remaining arguments; raises EUsageError for an unknown option left over.
  std::vector<std::string> Positional() const;
  // The arguments as they remain, for a command that parses its own.
  const std::vector<std::string>& Remaining() const { return args_; }

 private:
  std::vector<std::string> args_;
};

struct TCliCommand {
  const char* Name;
  const char* Usage;    // arguments after the name
  const char* Summary;  // one line for --help
  int (*Run)(TCliArgs& args);
  const char* Details = nullptr;  // more lines for "COMMAND --help", or none
};

// The command groups.
std::vector<TCliCommand> ResultsCommands();
std::vector<TCliCommand> ExportCommands();  // cli_export.cpp: beside the results commands
std::vector<TCliCommand> DebugInfoCommands();
std::vector<TCliCommand> ProfileCommands();
std::vector<TCliCommand> SourceCommands();

// The exit code of a command that met a bug in the program rather than a failure the user can act
// on, as the window's crash report ends the program.
inline constexpr int kCliInternalError = 3;

// Runs one command line (without the program name) and returns the exit code.
int CliMain(std::vector<std::string> args);

// Output in UTF-8.
void Out(const std::string& text);

// Parses a whole non-negative decimal number, or raises EUsageError naming the option.
int ParseCount(const std::string& text, const char* what);

// A results file named on the command line; raises Exception for a missing file and the reader's
// errors for a damaged one.
std::unique_ptr<TProfiler> LoadResults(const std::string& path);

}  // namespace quarvel
