/*
 * Implements the session host on Win32. Each timer is a multimedia timer whose user value points
 * at a heap slot in slots_, guarded by slotsLock_, so that a kill or the host's destruction can
 * stop new callbacks and wait for those under way. ClockMs reads the performance counter.
 * ProcessMessages pumps the calling thread's queue and puts WM_QUIT back for the application. CPU
 * times come from GetSystemTimes and GetProcessTimes as FILETIME counts, and the CPU meter is
 * refreshed by one of the host's own timers. Targets are TDebug objects, either started or
 * attached.
 */
#include "engine/session_host_win.h"

#include <mmsystem.h>

#include "base/datetime.h"
#include "engine/debug_win.h"

namespace quarvel {

bool CpuUsageGatesAvailable() {
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get = ntdll ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!get || get(&info) != 0) return false;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT &&
         (info.dwMajorVersion > 5 || (info.dwMajorVersion == 5 && info.dwMinorVersion >= 1));
}

namespace {

// Joins a FILETIME's two 32-bit halves into one 64-bit count.
uint64_t Ticks(const FILETIME& time) { return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime; }

}  // namespace

bool TWinCpuTimesSource::SystemTimes(TCpuTimes& times) {
  FILETIME idle, kernel, user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return false;
  times = {Ticks(idle), Ticks(kernel), Ticks(user)};
  return true;
}

bool TWinCpuTimesSource::ProcessTimes(uintptr_t process, TCpuTimes& times) {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(reinterpret_cast<HANDLE>(process), &creation, &exit, &kernel, &user)) return false;
  times = {Ticks(exit), Ticks(kernel), Ticks(user)};
  return true;
}

TWinSessionHost::TWinSessionHost() = default;

TWinSessionHost::~TWinSessionHost() {
  // The meter's timer is killed first, through KillTimer.
  StartCPUMeter(false, 0);
  std::lock_guard<std::mutex> lock(slotsLock_);
  bool quiet = true;
  for (const auto& slot : slots_) {
    if (slot->Live.exchange(false)) timeKillEvent(slot->Id);
    // WaitForCallbacks is evaluated before quiet, so every slot is still killed and waited for
    // after one has failed its wait.
    quiet = WaitForCallbacks(*slot, kTimerKillWaitMs) && quiet;
  }
  // A callback that never came back still reads its slot: the slots are left to it.
  if (!quiet)
    for (auto& slot : slots_) (void)slot.release();
}

// GetTickCount wraps, but the unsigned difference still measures the time elapsed correctly.
bool TWinSessionHost::WaitForCallbacks(const TTimerSlot& slot, uint32_t waitMs) {
  const DWORD start = GetTickCount();
  while (slot.InFlight.load() != 0) {
    if (GetTickCount() - start >= waitMs) return false;
    Sleep(1);
  }
  return true;
}

TDateTime TWinSessionHost::Now() { return quarvel::Now(); }

uint64_t TWinSessionHost::ClockMs() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  const auto ticks = static_cast<uint64_t>(counter.QuadPart);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

void CALLBACK TWinSessionHost::TimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* slot = reinterpret_cast<TTimerSlot*>(user);
  ++slot->InFlight;
  if (slot->Live.load()) slot->Callback(slot->User);
  --slot->InFlight;
}

int32_t TWinSessionHost::StartTimer(uint32_t periodMs, TTimerCallback callback, void* user) {
  auto slot = std::make_unique<TTimerSlot>();
  slot->Callback = callback;
  slot->User = user;
  std::lock_guard<std::mutex> lock(slotsLock_);
  // The slot is in place before the timer can fire.
  TTimerSlot* raw = slot.get();
  slots_.push_back(std::move(slot));
  const MMRESULT id =
      timeSetEvent(periodMs, 0, &TimerProc, reinterpret_cast<DWORD_PTR>(raw), TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
  // When the system refuses, the slot is removed under the same lock, and the system never
  // received its pointer.
  if (id == 0) {
    slots_.pop_back();
    return 0;
  }
  // Id is written while the lock is still held, so a KillTimer, which searches under that lock,
  // always finds it.
  raw->Id = id;
  return static_cast<int32_t>(id);
}

void TWinSessionHost::KillTimer(int32_t id) {
  std::lock_guard<std::mutex> lock(slotsLock_);
  for (const auto& slot : slots_) {
    // The exchange makes a second kill of the same id do nothing, and an unknown id is ignored.
    if (static_cast<int32_t>(slot->Id) == id && slot->Live.exchange(false)) {
      timeKillEvent(slot->Id);
      return;
    }
  }
}

void TWinSessionHost::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // Pumping stops at WM_QUIT and leaves the rest of the queue for the application's loop.
    if (message.message == WM_QUIT) {
      quitReceived_ = true;
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (PreTranslate && PreTranslate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TWinSessionHost::SetBusyCursor(bool busy) {
  if (busy) {
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // Only the first busy call saves the cursor, so nested calls restore the cursor from before
    // the first.
    if (savedCursor_ == nullptr) savedCursor_ = previous;
  } else {
    SetCursor(savedCursor_ ? savedCursor_ : LoadCursorW(nullptr, IDC_ARROW));
    savedCursor_ = nullptr;
  }
}

uint32_t TWinSessionHost::SystemAffinityMask() {
  DWORD_PTR processMask = 0, systemMask = 0;
  // If the query fails, the answer is a single processor.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) return 1;
  return static_cast<uint32_t>(systemMask);
}

void TWinSessionHost::SetProfilerAffinity(uint32_t mask) { SetProcessAffinityMask(GetCurrentProcess(), mask); }

void TWinSessionHost::RestoreProfilerAffinity() {
  DWORD_PTR processMask = 0, systemMask = 0;
  // The mask is only reset when it differs from the system's.
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != systemMask)
    SetProcessAffinityMask(GetCurrentProcess(), systemMask);
}

void TWinSessionHost::MeterTick(void* user) { static_cast<TCpuMeter*>(user)->Refresh(); }

void TWinSessionHost::StartCPUMeter(bool enabled, uint32_t periodMs) {
  if (meterTimer_ > 0) {
    // Any earlier meter timer is replaced, so repeated calls never stack timers.
    KillTimer(meterTimer_);
    meterTimer_ = 0;
  }
  if (!enabled) return;
  // The meter is started before its refresh timer can fire.
  meter_.Start(periodMs, ProcessorCountOfMask(SystemAffinityMask()));
  meterTimer_ = StartTimer(periodMs, &MeterTick, &meter_);
}

std::unique_ptr<TDebuggee> TWinSessionHost::StartTarget(const std::string& fileName, bool trackThreads,
                                                        uint32_t targetAffinity, const std::string& parameters) {
  return std::make_unique<TDebug>(fileName, trackThreads, targetAffinity, parameters);
}

std::unique_ptr<TDebuggee> TWinSessionHost::AttachTarget(uint32_t processId, bool trackThreads) {
  return std::make_unique<TDebug>(processId, trackThreads);
}

}  // namespace quarvel
