// The settings of one profiling session: everything that decides how a target is started and
// sampled. Whatever configures a session (today `quarvel-cli profile`) fills one record and the
// session reads it. The ranges and defaults are the program's own.
#pragma once

#include <cstdint>
#include <string>

namespace quarvel {

struct TSessionSettings {
  std::string FileName;    // full path of the target executable
  std::string Parameters;  // the target's command line after its name, as the target will read it
  // 0: the session starts FileName as its target. Otherwise it attaches to the running process of
  // this id, samples it from the attach on, and when the run ends (duration, stop or the
  // program's own end) detaches and leaves it running; FileName and Parameters are not used.
  uint32_t AttachProcessId = 0;
  // false: the main thread is sampled; true: a thread of the target chosen at random per sample,
  // and samples of threads that have not run since their last one are dropped.
  bool MonteCarlo = false;
  // Start mode: -1 immediately, 0 when the target has started (also the on-command mode, with
  // StartPaused), >0 that many seconds after the target's start.
  int32_t StartDelay = 0;
  // Sampling starts paused: the user or the target ("SAMPLING ON") resumes it.
  bool StartPaused = false;
  int32_t SampleDuration = 0;        // seconds of sampling; 0 until the target ends
  bool AutoTerminate = false;        // end the target when the duration is over
  bool IgnoreIdle = false;           // leave the samples of the application's idle wait out of the results
  bool IgnoreSystemCallers = false;  // the caller search skips the target's run-time library unit
  int32_t Frequency = 1000;          // samples per second
  uint32_t ProfilerAffinity = 0;     // processors the profiler may run on; 0 = unchanged
  uint32_t TargetAffinity = 0;       // processors the target may run on; 0 = unchanged
  int32_t ProcessCPUThreshold = 0;   // sample only while the target uses this share of CPU (percent); 0 = off
  int32_t SystemCPUThreshold = 0;    // the same for the whole system; 0 = off
  // The most bytes of the sampled thread's stack copied per sample for its call stack, from the
  // stack pointer towards the stack's base (kMinStackBytes to kMaxStackBytes).
  uint32_t StackBytes = 64 * 1024;
};

// The ranges of the numeric settings.
inline constexpr int32_t kMinFrequency = 10;
inline constexpr int32_t kMaxFrequency = 1000;
inline constexpr int32_t kMaxStartDelay = 99999;
inline constexpr int32_t kMaxSampleDuration = 99999;
inline constexpr int32_t kMaxCPUThreshold = 100;
inline constexpr uint32_t kMinStackBytes = 1024;

}  // namespace quarvel
