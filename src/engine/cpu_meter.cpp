/*
 * Turns processor-time readings into percentages. Start fixes a factor from the period and
 * processor count, Refresh on the timer's thread replaces each delta with the new reading minus
 * the previous one, and the usage queries multiply a delta's busy time by that factor, scaled per
 * process by its ratio. The members reading or changing the meter's state take lock_ first.
 */
#include "engine/cpu_meter.h"

#include <cmath>
#include <thread>

namespace quarvel {

void TSpinLock::Acquire() {
  for (;;) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      uint8_t expected = 0;
      // A failed exchange writes the current state into expected, so it is reset to 0 before each
      // attempt.
      if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    }
    std::this_thread::yield();
  }
}

uint32_t ProcessorCountOfMask(uint32_t mask) {
  // A count of bits up to the highest set one, not of set bits: mask 0b1010 shifts out in four
  // steps and gives 4.
  if (mask < 2) return 1;
  uint32_t count = 0;
  while (mask != 0) {
    ++count;
    mask >>= 1;
  }
  return count;
}

namespace {

// Busy time between two readings as a signed count, so that a reading going backwards (a handle
// reused by another process) cannot wrap into a huge figure.
int64_t Busy(const TCpuTimes& delta) {
  // E.g. kernel 30, user 20, idle 10 gives 40 busy units.
  return static_cast<int64_t>(delta.Kernel) + static_cast<int64_t>(delta.User) - static_cast<int64_t>(delta.First);
}

// std::nearbyint rounds in the current mode, which the program never changes from to-nearest,
// ties to even.
int32_t RoundPercent(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

}  // namespace

TCpuTimes TCpuMeter::Difference(const TCpuTimes& now, const TCpuTimes& before) {
  return {now.First - before.First, now.Kernel - before.Kernel, now.User - before.User};
}

void TCpuMeter::Start(uint32_t periodMs, uint32_t processorCount) {
  TSpinLockGuard guard(lock_);
  TCpuTimes reading;
  systemPrevious_ = source_.SystemTimes(reading) ? reading : TCpuTimes{};
  systemDelta_ = {};
  processorCount_ = processorCount == 0 ? 1 : processorCount;
  // E.g. 250 ms on 4 processors is 10,000,000 units, so 2,500,000 busy units give 25 percent.
  const double periodUnits = static_cast<double>(periodMs) * 10000.0 * processorCount_;
  factor_ = periodUnits > 0 ? 100.0 / periodUnits : 0;
}

void TCpuMeter::Refresh() {
  // The exchange returns true only while another Refresh still holds the flag, so this tick
  // returns without waiting.
  if (busy_.exchange(true)) return;
  {
    TSpinLockGuard guard(lock_);
    TCpuTimes reading;
    // A failed reading keeps the old previous reading, so the next delta spans both periods.
    if (source_.SystemTimes(reading)) {
      systemDelta_ = Difference(reading, systemPrevious_);
      systemPrevious_ = reading;
    }
    for (TProcessEntry& entry : processes_) {
      if (!source_.ProcessTimes(entry.Process, reading)) continue;
      entry.Delta = Difference(reading, entry.Previous);
      entry.Previous = reading;
    }
  }
  busy_.store(false);
}

void TCpuMeter::AddProcessMeter(uintptr_t process, uint32_t processorCount) {
  TSpinLockGuard guard(lock_);
  TProcessEntry entry;
  entry.Process = process;
  // E.g. a meter of 8 processors and a process of 2 gives 4: the process fully busy on both reads
  // 100 percent.
  entry.Ratio = static_cast<double>(processorCount_) / (processorCount == 0 ? 1 : processorCount);
  TCpuTimes reading;
  // When this reading fails, Previous stays zero and the first delta covers all the time the
  // process had used.
  if (source_.ProcessTimes(process, reading)) entry.Previous = reading;
  processes_.push_back(entry);
}

void TCpuMeter::RemoveProcessMeter(uintptr_t process) {
  TSpinLockGuard guard(lock_);
  for (auto it = processes_.begin(); it != processes_.end(); ++it) {
    if (it->Process == process) {
      processes_.erase(it);
      return;
    }
  }
}

int32_t TCpuMeter::SystemCPUUsage() {
  TSpinLockGuard guard(lock_);
  if (factor_ <= 0) return 0;
  return RoundPercent(factor_ * static_cast<double>(Busy(systemDelta_)));
}

int32_t TCpuMeter::ProcessCPUUsage(uintptr_t process) {
  TSpinLockGuard guard(lock_);
  for (const TProcessEntry& entry : processes_) {
    if (entry.Process != process) continue;
    if (factor_ <= 0) return 0;
    return RoundPercent(factor_ * static_cast<double>(Busy(entry.Delta)) * entry.Ratio);
  }
  return 0;
}

int32_t TCpuMeter::ProcessCount() {
  TSpinLockGuard guard(lock_);
  return static_cast<int32_t>(processes_.size());
}

}  // namespace quarvel
