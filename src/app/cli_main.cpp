/*
 * Dispatches a command line to the commands every group contributes. The table is collected, the
 * first argument selects a command, and the rest becomes a TCliArgs. Option and Flag remove what
 * they match, so Positional sees only what is left. Exceptions map to exit codes: a usage error
 * gives 2 with the usage line, a failure the user can act on gives 1, and anything else gives
 * kCliInternalError.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_platform.h"
#include "base/strings.h"

namespace quarvel {

// Only the first "--name VALUE" or "--name=VALUE" is taken. For example, ["--format", "pprof",
// "x.krs"] returns "pprof" and leaves ["x.krs"]. "--name=" yields an empty value rather than
// nullopt, and a value after a separate "--name" is taken verbatim, even if it starts with "--".
std::optional<std::string> TCliArgs::Option(const std::string& name) {
  const std::string flag = "--" + name;
  for (size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] == flag) {
      if (i + 1 >= args_.size()) throw EUsageError("option " + flag + " needs a value");
      std::string value = args_[i + 1];
      args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(i), args_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return value;
    }
    if (args_[i].rfind(flag + "=", 0) == 0) {
      std::string value = args_[i].substr(flag.size() + 1);
      args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(i));
      return value;
    }
  }
  return std::nullopt;
}

// Only the first exact "--name" is removed. A repeated one stays and Positional then rejects it,
// and "--name=x" does not count as the flag.
bool TCliArgs::Flag(const std::string& name) {
  for (size_t i = 0; i < args_.size(); ++i)
    if (args_[i] == "--" + name) {
      args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  return false;
}

std::vector<std::string> TCliArgs::Positional() const {
  // Only arguments longer than two characters that start with "--" are rejected. "--" on its own
  // and "-x" pass through as positional arguments.
  for (const std::string& a : args_)
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) throw EUsageError("unknown option " + a);
  return args_;
}

// The bytes are written as they are, with no conversion and no added newline.
void Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int ParseCount(const std::string& text, const char* what) {
  // At most nine characters are accepted, so even 999999999 fits in an int after the cast.
  const std::optional<uint32_t> value = text.size() <= 9 ? ParseUnsigned(text, 10) : std::nullopt;
  if (!value) throw EUsageError(std::string(what) + " must be a whole number, not \"" + text + "\"");
  return static_cast<int>(*value);
}

namespace {

std::vector<TCliCommand> AllCommands() {
  std::vector<TCliCommand> all;
  // The group order sets the --help order.
  for (auto group : {ProfileCommands, ResultsCommands, ExportCommands, SourceCommands, DebugInfoCommands}) {
    auto commands = group();
    all.insert(all.end(), commands.begin(), commands.end());
  }
  return all;
}

void PrintHelp(const std::vector<TCliCommand>& commands) {
  std::string text =
      "quarvel-cli: Quarvel's command-line tool.\n\n"
      "usage: quarvel-cli COMMAND [ARGUMENTS]\n\n"
      "commands:\n";
  for (const auto& c : commands) text += Format("  %s %s\n      %s\n", c.Name, c.Usage, c.Summary);
  text +=
      "\nExit code 0 on success; 1 when the command failed (the message is on standard error); 2 for a wrong use;\n"
      "3 for an internal error of quarvel-cli (a bug, said as such on standard error); 4 when diff --fail-above\n"
      "found a share that grew by more than the limit.\n";
  Out(text);
}

}  // namespace

int CliMain(std::vector<std::string> args) {
  const std::vector<TCliCommand> commands = AllCommands();
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(commands);
    // A bare invocation prints the help but exits with 2, the wrong-use code; asking for help
    // exits with 0.
    return args.empty() ? 2 : 0;
  }
  const TCliCommand* command = nullptr;
  // There is no break, so if two commands share a name the last one registered is the one run.
  for (const auto& c : commands)
    if (args[0] == c.Name) command = &c;
  if (!command) {
    std::fprintf(stderr, "quarvel-cli: unknown command \"%s\" (see quarvel-cli --help)\n", args[0].c_str());
    return 2;
  }
  TCliArgs commandArgs(std::vector<std::string>(args.begin() + 1, args.end()));
  try {
    // A "--help" anywhere among the command's arguments prints its usage instead of running it.
    if (commandArgs.Flag("help")) {
      Out(Format("usage: quarvel-cli %s %s\n  %s\n", command->Name, command->Usage, command->Summary));
      if (command->Details) Out(Format("\n%s", command->Details));
      return 0;
    }
    return command->Run(commandArgs);
  } catch (const EUsageError& e) {
    std::fprintf(stderr, "quarvel-cli %s: %s\nusage: quarvel-cli %s %s\n", command->Name, e.Message().c_str(),
                 command->Name, command->Usage);
    return 2;
  } catch (const std::exception& e) {
    // IsUserFailure separates failures the user can act on (exit 1) from bugs in the program.
    if (IsUserFailure(e)) {
      std::fprintf(stderr, "quarvel-cli %s: %s\n", command->Name, e.what());
      return 1;
    }
    // A bug in the program, not a failure the user can act on: said as such, with its own code.
    const auto* own = dynamic_cast<const Exception*>(&e);
    std::fprintf(stderr, "quarvel-cli %s: internal error (%s): %s\n", command->Name, own ? own->ClassName() : "exception",
                 e.what());
    return kCliInternalError;
  }
}

}  // namespace quarvel
