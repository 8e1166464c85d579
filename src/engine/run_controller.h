// One profiling run as the window and quarvel-cli make it: a profiler set up from the session's
// settings on the system's host, run to its end, and what the run tells the user besides its
// results.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/debuggee.h"
#include "engine/profiler.h"
#include "engine/session_settings.h"

namespace quarvel {

inline constexpr char kNoDebugInfoMessage[] =
    "Neither TD32, MAP nor JDB information were found,\r\nonly rough profiling data was gathered.";
// Before the message of a debug-information reader that failed on one of the target's modules.
inline constexpr char kInfoFailureMessage[] = "Debug information could not be read, resolved without it: ";

class TRunController {
 public:
  // A profiler for settings (paused from the start when they say so) on host, which is borrowed.
  TRunController(TSessionHost& host, const TSessionSettings& settings);

  // The run's profiler: its progress and sampling events are bound before Run, and the user's
  // Pause and Stop act on it during the run.
  TProfiler& Profiler() const { return *profiler_; }
  // Runs the session to its end and answers how it ended. Raises EAssertionFailed when it has run.
  const TRunOutcome& Run();
  const TRunOutcome& Outcome() const { return outcome_; }
  // For a run that started, what to tell the user besides its results and how it ended, in this
  // order: each debug-information reader that failed, that the executable had no debug
  // information, and the run's own messages (a sample that stalled, an abnormal end).
  const std::vector<std::string>& Notes() const { return notes_; }
  // The results, taken over by the caller; the controller holds no profiler after.
  std::unique_ptr<TProfiler> TakeResults() { return std::move(profiler_); }

 private:
  std::unique_ptr<TProfiler> profiler_;
  TRunOutcome outcome_;
  std::vector<std::string> notes_;
  bool ran_ = false;
};

}  // namespace quarvel
