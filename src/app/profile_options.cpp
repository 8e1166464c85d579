/*
 * Turns the profile command's options into a TProfileRequest, driven by one table of option
 * records that also yields the usage and help texts. ParseProfileArguments first gathers the
 * leading "--" arguments, with the value of each option that takes one, then hands them to
 * TCliArgs. It applies the table's entries in table order, so --project sets the whole session
 * before the other options override single fields. The start mode is settled only after every
 * option has been set. Attach use is checked against anything that would start or change a
 * program, and otherwise the first remaining argument and those after it become the target.
 */
#include "app/profile_options.h"

#include <optional>

#include "app/cli.h"
#include "base/files.h"
#include "base/strings.h"
#include "engine/stack_walk.h"

namespace quarvel {

namespace {

// Accepts only low..high inclusive; for example, with the bounds 1 and kMaxSampleDuration a text
// of "0" raises, and the message names the option and both bounds.
int32_t InRange(const std::string& text, const char* what, int low, int high) {
  const int value = ParseCount(text, what);
  if (value < low || value > high)
    throw EUsageError(Format("%s must be between %d and %d, not %d", what, low, high, value));
  return value;
}

uint32_t ParseMask(const std::string& text, const char* what) {
  // The prefix counts only when something follows it: "0x" alone has size 2, goes to the decimal
  // parse and fails there, while "0x1F" parses "1F" in base 16 to 31.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::optional<uint32_t> value =
      hex ? ParseUnsigned(std::string_view(text).substr(2), 16) : ParseUnsigned(text, 10);
  if (!value)
    throw EUsageError(std::string(what) + " must be a processor mask (decimal or 0x hexadecimal), not \"" + text +
                      "\"");
  return *value;
}

// What the options set while they are read: the request, and the start mode's two options, which
// are settled together once all options are known (neither given: the mode stays as the project or
// the defaults have it).
struct TParse {
  TProfileRequest Request;
  // Kept as raw text and checked only in SettleStartMode, since --start and --delay depend on each
  // other.
  std::optional<std::string> StartMode;
  std::optional<std::string> Delay;
  // Must be set before the options are applied, because the --project setter reads it.
  bool CpuGatesAvailable = true;
  // Recorded so that CheckAttachUse can reject --project alongside --pid or --attach.
  bool Project = false;
};

// The session of a project file, as the Start command takes it from the page the file fills.
TSessionSettings ProjectSession(const std::string& fileName, bool cpuGatesAvailable) {
  return ProjectSessionSettings(LoadProjectArgument(fileName), cpuGatesAvailable);
}

void AddReportArgument(TParse& p, const char* option, const std::string& value) {
  // Name and value go in as two entries, in table order, so the report command receives them as
  // its own argument list.
  p.Request.ReportArguments.push_back(option);
  p.Request.ReportArguments.push_back(value);
}

struct TProfileOption {
  const char* Name;   // after "--"
  const char* Value;  // the value's name in the usage text; nullptr for a flag
  const char* Help;
  void (*Set)(TParse& parse, const std::string& value);  // the value is empty for a flag
};

// Every option of the profile command, in the order of its usage text. An option is added here
// and nowhere else. Options are applied in this order, whatever their order on the command line:
// the project comes first, so that every other option given overrides its setting.
const TProfileOption kProfileOptions[] = {
    {"project", "FILE.kpj",
     "the session of a project file, as the window starts it; the other options given override its settings, and "
     "a TARGET given replaces its executable and parameters",
     [](TParse& p, const std::string& v) {
       // Replaces the whole session. This works only because "project" is the table's first entry:
       // later setters then overwrite single fields of this session.
       p.Request.Session = ProjectSession(v, p.CpuGatesAvailable);
       p.Project = true;
     }},
    {"pid", "N",
     "attach to the running 32-bit process of this id instead of starting a TARGET; when the run ends it is "
     "detached from and runs on",
     [](TParse& p, const std::string& v) {
       const std::optional<uint32_t> id = ParseUnsigned(v, 10);
       // Zero is refused because an AttachProcessId of 0 is what Attaching() reads as "not
       // attaching".
       if (!id || *id == 0) throw EUsageError("--pid must be a process id, not \"" + v + "\"");
       p.Request.Session.AttachProcessId = *id;
     }},
    {"attach", "NAME.exe", "attach to the one running process of that executable name, as --pid does",
     [](TParse& p, const std::string& v) { p.Request.AttachName = v; }},
    {"frequency", "N", "samples per second, 10 to 1000 (default 1000)",
     [](TParse& p, const std::string& v) {
       p.Request.Session.Frequency = InRange(v, "--frequency", kMinFrequency, kMaxFrequency);
     }},
    {"start", "immediately|startup|delayed|command",
     "when sampling starts: at once, when the target has started (default), after --delay, or paused until "
     "the target writes \"SAMPLING ON\"",
     [](TParse& p, const std::string& v) { p.StartMode = v; }},
    {"delay", "SECONDS", "start sampling this long after the target's start or the attach (1 to 99999)",
     [](TParse& p, const std::string& v) { p.Delay = v; }},
    {"duration", "SECONDS", "sample this long (1 to 99999; by default until the target ends)",
     [](TParse& p, const std::string& v) {
       p.Request.Session.SampleDuration = InRange(v, "--duration", 1, kMaxSampleDuration);
     }},
    {"terminate", nullptr, "end the target when the duration is over",
     [](TParse& p, const std::string&) { p.Request.Session.AutoTerminate = true; }},
    {"monte-carlo", nullptr, "sample a thread chosen at random, not only the main thread",
     [](TParse& p, const std::string&) { p.Request.Session.MonteCarlo = true; }},
    {"ignore-idle", nullptr, "leave the application's idle wait out of the results",
     [](TParse& p, const std::string&) { p.Request.Session.IgnoreIdle = true; }},
    {"ignore-system-callers", nullptr, "do not count the run-time library unit as a caller",
     [](TParse& p, const std::string&) { p.Request.Session.IgnoreSystemCallers = true; }},
    {"stack-bytes", "N",
     "the most bytes of the sampled thread's stack copied per sample for its call stack, 1024 to 1048576 "
     "(default 65536)",
     [](TParse& p, const std::string& v) {
       // InRange takes int bounds, so the unsigned maximum is narrowed for the check and the
       // accepted value is stored back as uint32_t.
       p.Request.Session.StackBytes =
           static_cast<uint32_t>(InRange(v, "--stack-bytes", kMinStackBytes, static_cast<int>(kMaxStackBytes)));
     }},
    {"profiler-affinity", "MASK", "processors Quarvel may run on (decimal or 0x hexadecimal)",
     [](TParse& p, const std::string& v) { p.Request.Session.ProfilerAffinity = ParseMask(v, "--profiler-affinity"); }},
    {"target-affinity", "MASK", "processors the target may run on",
     [](TParse& p, const std::string& v) { p.Request.Session.TargetAffinity = ParseMask(v, "--target-affinity"); }},
    {"process-cpu", "PERCENT", "sample only while the target uses at least this share of the processors",
     [](TParse& p, const std::string& v) {
       p.Request.Session.ProcessCPUThreshold = InRange(v, "--process-cpu", 0, kMaxCPUThreshold);
     }},
    {"system-cpu", "PERCENT", "sample only while the whole system is at least this busy",
     [](TParse& p, const std::string& v) {
       p.Request.Session.SystemCPUThreshold = InRange(v, "--system-cpu", 0, kMaxCPUThreshold);
     }},
    {"output", "FILE.krs", "where the results are saved (by default beside the target, named by the moment)",
     [](TParse& p, const std::string& v) { p.Request.Output = v; }},
    {"quiet", nullptr, "no progress on standard error", [](TParse& p, const std::string&) { p.Request.Quiet = true; }},
    {"depth", "D", "the report's depth, as for the report command",
     [](TParse& p, const std::string& v) { AddReportArgument(p, "--depth", v); }},
    {"top", "N", "the report's number of rows",
     [](TParse& p, const std::string& v) { AddReportArgument(p, "--top", v); }},
    {"format", "F", "the report's format",
     [](TParse& p, const std::string& v) { AddReportArgument(p, "--format", v); }},
};

const TProfileOption* FindOption(const std::string& name) {
  // Exact, case-sensitive match on the name without "--"; an unknown name returns nullptr.
  for (const TProfileOption& option : kProfileOptions)
    if (name == option.Name) return &option;
  return nullptr;
}

// The start mode from --start and --delay; either replaces the project's mode as a whole. --delay
// alone means --start delayed.
void SettleStartMode(TParse& p) {
  // With neither option, whatever mode the project or the defaults set is kept untouched.
  if (!p.StartMode && !p.Delay) return;
  TSessionSettings& session = p.Request.Session;
  // --delay 5 alone gives "delayed"; any --start text is used as given.
  const std::string mode = p.StartMode.value_or(p.Delay ? "delayed" : "startup");
  // Cleared for every mode so a project's paused start does not survive; only "command" sets it
  // again.
  session.StartPaused = false;
  if (mode == "immediately") {
    session.StartDelay = -1;
  } else if (mode == "startup") {
    session.StartDelay = 0;
  } else if (mode == "command") {
    session.StartDelay = 0;
    session.StartPaused = true;
  } else if (mode == "delayed") {
    // Leaves StartDelay for the --delay step below to set.
    if (!p.Delay) throw EUsageError("--start delayed needs --delay SECONDS");
  } else {
    throw EUsageError("--start takes immediately, startup, delayed or command, not \"" + mode + "\"");
  }
  if (p.Delay) {
    // "--start startup --delay 5" is accepted and ends as a 5-second delay. Immediately or command
    // combined with --delay raises.
    if (mode != "delayed" && mode != "startup") throw EUsageError("--delay cannot be combined with --start " + mode);
    session.StartDelay = InRange(*p.Delay, "--delay", 1, kMaxStartDelay);
  }
}

// What cannot go with --pid or --attach: whatever would start the program or change it, since the
// program runs before the run and runs on after it exactly as it was. target: the first argument
// after the options, if any.
void CheckAttachUse(const TParse& p, const std::string& target) {
  const TProfileRequest& r = p.Request;
  if (r.Session.AttachProcessId != 0 && !r.AttachName.empty())
    throw EUsageError("--pid and --attach both name the process to attach to: give one of them");
  // An empty-string argument in the target position passes as no target.
  if (!target.empty())
    throw EUsageError(
        "--pid and --attach profile a program that is already running: no TARGET or target "
        "arguments may follow them (\"" +
        target + "\")");
  if (p.Project)
    throw EUsageError("--project starts the project's executable: it cannot be combined with --pid or --attach");
  if (r.Session.AutoTerminate)
    throw EUsageError("--terminate would end the program: a program attached to is left running");
  // Only a nonzero mask is seen as given, so "--target-affinity 0" passes this check.
  if (r.Session.TargetAffinity != 0)
    throw EUsageError(
        "--target-affinity would change the running program: it cannot be combined with --pid or "
        "--attach");
}

}  // namespace

TProjectValues LoadProjectArgument(const std::string& fileName) {
  // Checked first so that a missing file raises the program's own message rather than the reader's
  // error.
  if (!FileExists(fileName)) throw ECommandError(fileName + ": " + kCouldNotLoadMessage);
  return LoadProjectFile(fileName, TProjectValues());
}

const std::string& ProfileOptionsUsage() {
  // Built once on the first call and reused afterwards; ProfileOptionsHelp does the same.
  static const std::string usage = [] {
    std::string text;
    for (const TProfileOption& option : kProfileOptions) {
      if (!text.empty()) text += ' ';
      // A flag prints as "[--quiet]", an option with a value as "[--frequency N]".
      text += std::string("[--") + option.Name + (option.Value ? std::string(" ") + option.Value : "") + "]";
    }
    return text;
  }();
  return usage;
}

const std::string& ProfileOptionsHelp() {
  static const std::string help = [] {
    std::string text;
    for (const TProfileOption& option : kProfileOptions)
      text += Format("  --%s%s%s\n      %s\n", option.Name, option.Value ? " " : "", option.Value ? option.Value : "",
                     option.Help);
    return text;
  }();
  return help;
}

TProfileRequest ParseProfileArguments(const std::vector<std::string>& args, bool cpuGatesAvailable) {
  size_t i = 0;
  std::vector<std::string> options;
  // Stops at the first argument that does not begin with "--" or is exactly "--". A bare "--"
  // therefore becomes the TARGET.
  while (i < args.size() && args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
    options.push_back(args[i]);
    const TProfileOption* option = FindOption(args[i].substr(2));
    // An unknown option consumes no value; it is kept for TCliArgs to reject. A known option takes
    // the next argument even if that begins with "--", so "--output --quiet" saves the results to
    // "--quiet".
    if (option && option->Value) {
      if (i + 1 >= args.size()) throw EUsageError("option " + args[i] + " needs a value");
      options.push_back(args[++i]);
    }
    ++i;
  }

  TParse parse;
  parse.CpuGatesAvailable = cpuGatesAvailable;
  TProfileRequest& request = parse.Request;
  TCliArgs parsed(options);
  // The options are applied in table order, not command-line order, so a setter's error comes
  // before an unknown option is reported.
  for (const TProfileOption& option : kProfileOptions) {
    if (option.Value) {
      if (auto value = parsed.Option(option.Name)) option.Set(parse, *value);
    } else if (parsed.Flag(option.Name)) {
      option.Set(parse, "");
    }
  }
  parsed.Positional();  // raises for an option left over
  if (request.Attaching()) {
    // Only the first argument after the options is passed on, and it is used for the check and the
    // message alone.
    CheckAttachUse(parse, i < args.size() ? args[i] : std::string());
    // Settled after the check, so an attach run also gets its start mode from --start and --delay.
    SettleStartMode(parse);
    return request;
  }
  // A TARGET replaces the project's executable and parameters; without one, a project keeps its
  // own.
  if (i < args.size()) {
    request.Session.FileName = args[i];
    request.TargetArguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    // Parameters hold the target's arguments quoted into one text, while TargetArguments keeps
    // them as typed.
    request.Session.Parameters = QuoteArguments(request.TargetArguments);
  }
  // Without --project and without a TARGET, the session's FileName stays empty, so this raises.
  if (request.Session.FileName.empty()) throw EUsageError("the target executable is missing");
  SettleStartMode(parse);
  // A SampleDuration of 0 means no --duration was given, sampling until the target ends. This is
  // checked only here because attach runs already reject --terminate.
  if (request.Session.AutoTerminate && request.Session.SampleDuration == 0)
    throw EUsageError("--terminate needs --duration SECONDS");
  return request;
}

}  // namespace quarvel
