#include "app/profile_options.h"

#include <cstdlib>

#include "app/cli.h"
#include "base/strings.h"
#include "engine/profiler.h"

namespace quarvel {

namespace {

// Options that take a value; every other option is a flag.
const char* const kValueOptions[] = {
    "frequency", "start", "delay", "duration", "profiler-affinity", "target-affinity", "process-cpu", "system-cpu",
    "output",    "depth", "top",   "format"};

bool TakesValue(const std::string& name) {
  for (const char* option : kValueOptions)
    if (name == option) return true;
  return false;
}

int32_t InRange(const std::string& text, const char* what, int low, int high) {
  const int value = ParseCount(text, what);
  if (value < low || value > high)
    throw EUsageError(Format("%s must be between %d and %d, not %d", what, low, high, value));
  return value;
}

uint32_t ParseMask(const std::string& text, const char* what) {
  char* end = nullptr;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (text.empty() || end != text.c_str() + text.size() || text[0] == '-' || value > 0xFFFFFFFFull)
    throw EUsageError(std::string(what) + " must be a processor mask (decimal or 0x hexadecimal), not \"" + text +
                      "\"");
  return static_cast<uint32_t>(value);
}

std::string TwoDigits(int value) { return Format("%02d", value); }

}  // namespace

TProfileRequest ParseProfileArguments(const std::vector<std::string>& args) {
  size_t i = 0;
  std::vector<std::string> options;
  while (i < args.size() && args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
    options.push_back(args[i]);
    const std::string name = args[i].substr(2);
    if (TakesValue(name)) {
      if (i + 1 >= args.size()) throw EUsageError("option " + args[i] + " needs a value");
      options.push_back(args[++i]);
    }
    ++i;
  }
  if (i >= args.size()) throw EUsageError("the target executable is missing");

  TProfileRequest request;
  request.Target = args[i];
  request.TargetArguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());

  TCliArgs parsed(options);
  if (auto v = parsed.Option("frequency")) request.Frequency = InRange(*v, "--frequency", 10, 1000);
  const std::string start = parsed.Option("start").value_or("startup");
  const std::optional<std::string> delay = parsed.Option("delay");
  if (start == "immediately") {
    request.StartDelay = -1;
  } else if (start == "startup") {
    request.StartDelay = 0;
  } else if (start == "command") {
    request.OnCommand = true;
  } else if (start == "delayed") {
    if (!delay) throw EUsageError("--start delayed needs --delay SECONDS");
  } else {
    throw EUsageError("--start takes immediately, startup, delayed or command, not \"" + start + "\"");
  }
  if (delay) {
    if (start != "delayed" && start != "startup") throw EUsageError("--delay cannot be combined with --start " + start);
    request.StartDelay = InRange(*delay, "--delay", 1, 86400);
  }
  if (auto v = parsed.Option("duration")) request.SampleDuration = InRange(*v, "--duration", 1, 86400 * 7);
  request.AutoTerminate = parsed.Flag("terminate");
  if (request.AutoTerminate && request.SampleDuration == 0) throw EUsageError("--terminate needs --duration SECONDS");
  request.MonteCarlo = parsed.Flag("monte-carlo");
  request.IgnoreIdle = parsed.Flag("ignore-idle");
  request.IgnoreSystemCallers = parsed.Flag("ignore-system-callers");
  if (auto v = parsed.Option("profiler-affinity")) request.ProfilerAffinity = ParseMask(*v, "--profiler-affinity");
  if (auto v = parsed.Option("target-affinity")) request.TargetAffinity = ParseMask(*v, "--target-affinity");
  if (auto v = parsed.Option("process-cpu")) request.ProcessCPUThreshold = InRange(*v, "--process-cpu", 0, 100);
  if (auto v = parsed.Option("system-cpu")) request.SystemCPUThreshold = InRange(*v, "--system-cpu", 0, 100);
  request.Output = parsed.Option("output").value_or("");
  request.Quiet = parsed.Flag("quiet");
  for (const char* name : {"depth", "top", "format"})
    if (auto v = parsed.Option(name)) {
      request.ReportArguments.push_back(std::string("--") + name);
      request.ReportArguments.push_back(*v);
    }
  parsed.Positional();  // raises for an option left over
  return request;
}

void ApplyRequest(const TProfileRequest& request, TProfiler& profiler) {
  profiler.FileName = request.Target;
  profiler.Parameters = QuoteArguments(request.TargetArguments);
  profiler.Frequency = request.Frequency;
  profiler.StartDelay = request.StartDelay;
  profiler.SampleDuration = request.SampleDuration;
  profiler.AutoTerminate = request.SampleDuration > 0 && request.AutoTerminate;
  profiler.MonteCarlo = request.MonteCarlo;
  profiler.IgnoreIdle = request.IgnoreIdle;
  profiler.IgnoreSystemCallers = request.IgnoreSystemCallers;
  profiler.ProfilerAffinity = request.ProfilerAffinity;
  profiler.TargetAffinity = request.TargetAffinity;
  profiler.ProcessCPUThreshold = request.ProcessCPUThreshold;
  profiler.SystemCPUThreshold = request.SystemCPUThreshold;
  if (request.OnCommand) profiler.SetPaused(true);
}

std::string QuoteArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      text += argument;
      continue;
    }
    // Backslashes are literal except before a quote: those before a quote (or before the closing
    // quote) are doubled, and the quote itself is escaped.
    text += '"';
    size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        text.append(backslashes * 2 + 1, '\\');
      } else {
        text.append(backslashes, '\\');
      }
      backslashes = 0;
      text += c;
    }
    text.append(backslashes * 2, '\\');
    text += '"';
  }
  return text;
}

std::string SilentResultsFileName(const std::string& target, TDateTime moment) {
  const TDateTimeParts p = DecodeDateTime(moment);
  return target + "_" + std::to_string(p.year) + "." + TwoDigits(p.month) + "." + TwoDigits(p.day) + "_" +
         TwoDigits(p.hour) + "." + TwoDigits(p.minute) + "." + TwoDigits(p.second) + ".krs";
}

std::string SamplesDisplayText(int32_t samples, const std::string& decimalSeparator) {
  std::string text;
  if (samples < 1000) return std::to_string(samples) + " samples";
  if (samples < 1000000)
    text = Format("%.1fk samples", samples * 0.001);
  else
    text = Format("%.1fM samples", samples * 0.000001);
  const size_t dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, decimalSeparator);
  return text;
}

}  // namespace quarvel
