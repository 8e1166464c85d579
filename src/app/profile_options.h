// What `quarvel-cli profile` is asked to do: the session settings, the target and its arguments,
// where the results go and how they are reported. Parsing and the texts it shows are portable; the
// run itself needs the windows build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/datetime.h"

namespace quarvel {

class TProfiler;

struct TProfileRequest {
  std::string Target;
  std::vector<std::string> TargetArguments;
  // Session settings, with the Project page's meanings.
  int32_t Frequency = 1000;
  int32_t StartDelay = 0;  // -1 immediately, 0 at start-up (or on command), >0 after that many seconds
  bool OnCommand = false;  // start paused; the target or the user resumes
  int32_t SampleDuration = 0;
  bool AutoTerminate = false;
  bool MonteCarlo = false;
  bool IgnoreIdle = false;
  bool IgnoreSystemCallers = false;
  uint32_t ProfilerAffinity = 0;
  uint32_t TargetAffinity = 0;
  int32_t ProcessCPUThreshold = 0;
  int32_t SystemCPUThreshold = 0;
  // Output.
  std::string Output;  // empty: the silent-mode name beside the target
  bool Quiet = false;
  std::vector<std::string> ReportArguments;  // handed to the report command
};

// Parses "[options] TARGET [ARGS...]": options come before the target, everything after it is the
// target's. Raises EUsageError.
TProfileRequest ParseProfileArguments(const std::vector<std::string>& args);

// Fills a session's settings from a request.
void ApplyRequest(const TProfileRequest& request, TProfiler& profiler);

// The target's command-line text for its arguments: each as the system's command-line parser
// reads it back, separated by blanks.
std::string QuoteArguments(const std::vector<std::string>& arguments);

// The results name of a silent run: the target's path, "_yyyy.mm.dd_hh.nn.ss" of the moment, ".krs".
std::string SilentResultsFileName(const std::string& target, TDateTime moment);

// The samples display: "999 samples", "1.5k samples", "1.0M samples", with the given decimal
// separator.
std::string SamplesDisplayText(int32_t samples, const std::string& decimalSeparator);

}  // namespace quarvel
