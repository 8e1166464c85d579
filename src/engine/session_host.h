// The system around a profiling session: clock, periodic timer, message pumping, cursor,
// affinity, the CPU meter and the start of a debuggee. The windows build supplies the real one;
// tests a fake that plays time and timer by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/datetime.h"
#include "engine/cpu_meter.h"
#include "engine/debuggee.h"

namespace quarvel {

using TTimerCallback = void (*)(void* user);

// How long a host that goes waits for timer callbacks still under way.
inline constexpr uint32_t kTimerKillWaitMs = 5000;

class TSessionHost {
 public:
  virtual ~TSessionHost() = default;

  // The wall clock, local time: for the times a run shows or names files by, never for measuring.
  // It is not monotonic: a time-service correction moves it by seconds, a daylight-saving change by
  // an hour, and reads under Wine have been seen going back by milliseconds.
  virtual TDateTime Now() = 0;
  // Milliseconds of a monotonic clock (the performance counter): never goes back and is not moved
  // by changes of the wall clock. Every delay, duration and interval of a run is measured on it.
  virtual uint64_t ClockMs() = 0;
  // A periodic timer calling callback(user) every periodMs on the timer's own thread, at the
  // finest resolution; answers its id (positive), or 0 when the system refuses it.
  virtual int32_t StartTimer(uint32_t periodMs, TTimerCallback callback, void* user) = 0;
  // Stops the timer: no callback starts after this returns. One already under way is not waited
  // for here (it may itself be waiting on the caller's thread, through the target); the host
  // waits for callbacks under way when it goes, up to kTimerKillWaitMs.
  virtual void KillTimer(int32_t id) = 0;
  // Handles the application's pending messages: the user's commands run from here during a run.
  virtual void ProcessMessages() = 0;
  virtual void SetBusyCursor(bool busy) = 0;

  virtual uint32_t SystemAffinityMask() = 0;
  virtual void SetProfilerAffinity(uint32_t mask) = 0;
  // Gives the profiler every processor of the system again.
  virtual void RestoreProfilerAffinity() = 0;

  // Starts or stops the meter's periodic refresh (stopping keeps the meter's last readings).
  virtual void StartCPUMeter(bool enabled, uint32_t periodMs) = 0;
  virtual TCpuMeter& Meter() = 0;

  // Creates the target as a debuggee. Never null: a target that cannot be created gives a
  // debuggee that has already exited.
  virtual std::unique_ptr<TDebuggee> StartTarget(const std::string& fileName, bool trackThreads,
                                                 uint32_t targetAffinity, const std::string& parameters) = 0;
  // Attaches to the running process of that id as its debugger. Never null: a process that cannot
  // be attached to gives a debuggee that has already exited, which says why.
  virtual std::unique_ptr<TDebuggee> AttachTarget(uint32_t processId, bool trackThreads) = 0;
};

}  // namespace quarvel
