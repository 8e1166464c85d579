// The CPU usage meter: every period (250 ms for a session) it reads the processor times of the
// whole system and of the metered processes, and answers their busy share of the period as
// percentages. The sampler compares these with the session's thresholds before each sample.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace quarvel {

// A byte lock for state held for a few reads and subtractions: two attempts to take it, then the
// processor is handed to another ready thread and it starts over. Never held while waiting for
// anything else.
class TSpinLock {
 public:
  void Acquire();
  void Release() { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint8_t> state_{0};
};

class TSpinLockGuard {
 public:
  explicit TSpinLockGuard(TSpinLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~TSpinLockGuard() { lock_.Release(); }
  TSpinLockGuard(const TSpinLockGuard&) = delete;
  TSpinLockGuard& operator=(const TSpinLockGuard&) = delete;

 private:
  TSpinLock& lock_;
};

// Processor times in the system's 100-nanosecond units. For the system, First is the idle time
// (which the kernel time includes); for a process, First is its exit time.
struct TCpuTimes {
  uint64_t First = 0;
  uint64_t Kernel = 0;
  uint64_t User = 0;
};

// Where the meter's readings come from: the system's times calls in the windows build, a fake in
// tests. A failed reading answers false and leaves the entry as it was.
class TCpuTimesSource {
 public:
  virtual ~TCpuTimesSource() = default;
  virtual bool SystemTimes(TCpuTimes& times) = 0;
  virtual bool ProcessTimes(uintptr_t process, TCpuTimes& times) = 0;
};

// One more than the index of the highest set bit of an affinity mask; 1 when the mask is below 2.
uint32_t ProcessorCountOfMask(uint32_t mask);

// The meter's arithmetic and state. The periodic timer that calls Refresh belongs to the owner;
// Refresh runs on that timer's thread, the rest on the user-interface thread, and the usage
// queries on the sampler's thread inside the sampling lock. All state is guarded by the meter's
// own spin lock, which never takes any other lock.
class TCpuMeter {
 public:
  explicit TCpuMeter(TCpuTimesSource& source) : source_(source) {}

  // Takes a first system reading and zeroes the system delta; the usages are relative to a period
  // of periodMs on processorCount processors.
  void Start(uint32_t periodMs, uint32_t processorCount);
  // The timer's tick: every delta becomes new reading minus previous. A tick that arrives while
  // the previous one still runs is dropped.
  void Refresh();
  // Meters a process as a share of processorCount processors (the processors the profiler may use).
  void AddProcessMeter(uintptr_t process, uint32_t processorCount);
  // Stops metering the first entry of that process; an unknown process changes nothing.
  void RemoveProcessMeter(uintptr_t process);
  // Percent of the whole system's processor time that was busy in the last period, rounded
  // half to even; 0 before the first tick after a start and while never started.
  int32_t SystemCPUUsage();
  // The same for a metered process; 0 for one that is not metered.
  int32_t ProcessCPUUsage(uintptr_t process);
  int32_t ProcessCount();

 private:
  struct TProcessEntry {
    uintptr_t Process = 0;
    TCpuTimes Previous;
    TCpuTimes Delta;
    double Ratio = 1;
  };
  static TCpuTimes Difference(const TCpuTimes& now, const TCpuTimes& before);

  TCpuTimesSource& source_;
  TSpinLock lock_;
  std::atomic<bool> busy_{false};
  double factor_ = 0;  // percent per 100-ns unit of busy time; 0 while never started
  uint32_t processorCount_ = 1;
  TCpuTimes systemPrevious_;
  TCpuTimes systemDelta_;
  std::vector<TProcessEntry> processes_;
};

}  // namespace quarvel
