// The system around a profiling session in the windows build: the local clock, multimedia timers,
// the thread's message queue, process affinity, the CPU meter's readings and the debuggee.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/session_host.h"

namespace quarvel {

// Whether the system offers the CPU-usage gates of a session (Windows NT above 5.0), from its real
// version: GetVersionEx answers only what the program's manifest declares support for.
bool CpuUsageGatesAvailable();

// The system's and processes' processor times.
class TWinCpuTimesSource : public TCpuTimesSource {
 public:
  bool SystemTimes(TCpuTimes& times) override;
  bool ProcessTimes(uintptr_t process, TCpuTimes& times) override;
};

class TWinSessionHost : public TSessionHost {
 public:
  TWinSessionHost();
  ~TWinSessionHost() override;

  TDateTime Now() override;
  uint64_t ClockMs() override;
  int32_t StartTimer(uint32_t periodMs, TTimerCallback callback, void* user) override;
  void KillTimer(int32_t id) override;
  void ProcessMessages() override;
  void SetBusyCursor(bool busy) override;
  uint32_t SystemAffinityMask() override;
  void SetProfilerAffinity(uint32_t mask) override;
  void RestoreProfilerAffinity() override;
  void StartCPUMeter(bool enabled, uint32_t periodMs) override;
  TCpuMeter& Meter() override { return meter_; }
  std::unique_ptr<TDebuggee> StartTarget(const std::string& fileName, bool trackThreads, uint32_t targetAffinity,
                                         const std::string& parameters) override;
  std::unique_ptr<TDebuggee> AttachTarget(uint32_t processId, bool trackThreads) override;

  // A WM_QUIT taken from the queue while pumping; it is posted again for the application's loop.
  bool QuitReceived() const { return quitReceived_; }
  // Sees each message taken from the queue before it is dispatched (the application's shortcuts
  // and dialog navigation); true consumes it.
  std::function<bool(MSG&)> PreTranslate;

 private:
  // A timer's callback and user value, passed to the system as the timer's user value. Slots stay
  // allocated until the host goes, so a callback that the system starts late never finds its slot
  // freed. InFlight counts callbacks under way: a callback counts itself before it looks at Live,
  // and a kill clears Live before it waits for the count to fall to zero, so after the wait no
  // callback runs or will run.
  struct TTimerSlot {
    TTimerCallback Callback = nullptr;
    void* User = nullptr;
    std::atomic<bool> Live{true};
    std::atomic<int32_t> InFlight{0};
    UINT Id = 0;
  };
  // Waits up to waitMs for the slot's callbacks under way; false when one still is.
  static bool WaitForCallbacks(const TTimerSlot& slot, uint32_t waitMs);
  static void CALLBACK TimerProc(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  static void MeterTick(void* user);

  std::mutex slotsLock_;
  std::vector<std::unique_ptr<TTimerSlot>> slots_;
  TWinCpuTimesSource times_;
  TCpuMeter meter_{times_};
  int32_t meterTimer_ = 0;
  HCURSOR savedCursor_ = nullptr;
  bool quitReceived_ = false;
};

}  // namespace quarvel
