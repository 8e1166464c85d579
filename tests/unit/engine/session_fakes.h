// Fakes for the session's seams: a debuggee with scripted memory, threads and contexts, and a
// host whose clock, tick count and timer the test moves by hand.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/profiler.h"

namespace quarvel::testing {

class TFakeDebuggee : public TDebuggee {
 public:
  // Memory regions by start address; a read succeeds only inside one region.
  std::map<uint64_t, std::vector<uint8_t>> Memory;
  std::map<TTargetHandle, TSampleContext> Contexts;
  std::map<uint32_t, TTargetHandle> TargetThreads;  // thread id -> handle OpenThread gives
  std::vector<TThreadRef> Tracked;
  std::vector<int32_t> RangeStarts, RangeEnds;
  uint64_t Base = 0x400000;
  bool X64 = false;  // what Is64Bit answers
  // Names the procedure at an address for Locate; unset: "Hot" at 0x401234, "???" elsewhere.
  std::function<TAddrLocationInfo(uint64_t)> Places;
  TTargetHandle Main = 1;
  bool FailSuspend = false;
  bool FailContext = false;
  bool FailOpen = false;
  int MemoryReads = 0;
  int Suspends = 0;
  int Resumes = 0;
  int ReadsWhileSuspended = 0;
  uint32_t StackBase = 0;                   // what ReadStackBase answers
  std::shared_ptr<const TCodeMap> Modules;  // what CodeMap answers, with its version
  uint32_t ModulesVersion = 0;
  std::map<uint32_t, std::string> ThreadNames;  // what ThreadName answers
  int StackBaseReads = 0;
  int Terminates = 0;
  int Releases = 0;
  std::vector<bool> FullReads;
  std::mutex Lock;  // for samples taken on two threads at once
  // Handles of opened threads whose record has gone, in that order.
  std::shared_ptr<std::vector<TTargetHandle>> ClosedLog = std::make_shared<std::vector<TTargetHandle>>();
  std::vector<TTargetHandle>& Closed = *ClosedLog;
  // Called inside ReadContext, before it answers: a test holds a sample here.
  std::function<void()> OnReadContext;
  // Called after every suspend (true) and resume (false).
  std::function<void(bool suspend)> OnSuspendResume;
  // Steps of the debug loop, one per wait; the tick runs before each once the process exists.
  std::vector<std::function<void(TFakeDebuggee&)>> Script;
  bool Created = false;
  bool HasExited = false;
  bool Held = false;  // as if one of the target's debug events were being handled
  // Counts Terminate calls where the test can still read it after the session has freed the fake.
  int* TerminateLog = nullptr;
  std::string Abnormal;  // what AbnormalEnd answers
  TRunOutcome Finished;  // what Outcome answers

  void Track(TTargetHandle handle, uint32_t threadId) {
    Tracked.push_back(std::make_shared<TDebugThread>(handle, threadId));
  }
  void PutBytes(uint64_t address, std::vector<uint8_t> bytes) { Memory[address] = std::move(bytes); }
  void PutWords(uint64_t address, const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    Memory[address] = std::move(bytes);
  }
  // The process-creation event.
  void Create() {
    Created = true;
    if (OnProcessCreated) OnProcessCreated();
  }

  std::string AbnormalEnd() const override { return Abnormal; }
  TRunOutcome Outcome() const override { return Finished; }

  // TLocator
  void LoadMainInfo() override {}
  bool MainHasTD32() const override { return false; }
  bool MainHasMap() const override { return false; }
  bool MainHasJDBG() const override { return false; }
  TAddrLocationInfo Locate(uint64_t address) override {
    if (Places) return Places(address);
    TAddrLocationInfo info;
    info.Module = "demo.exe";
    info.Proc = address == 0x401234 ? "Hot" : "???";
    return info;
  }

  // TSampleTarget
  TThreadRef MainThread() override {
    if (!mainRecord_ || mainRecord_->Handle != Main) mainRecord_ = std::make_shared<TDebugThread>(Main, 1);
    return mainRecord_;
  }
  int32_t ThreadCount() override { return static_cast<int32_t>(Tracked.size()); }
  TThreadRef PickThread(uint32_t random) override {
    return Tracked.empty() ? nullptr : Tracked[random % Tracked.size()];
  }
  bool SuspendThread(TTargetHandle) override {
    if (FailSuspend) return false;
    ++Suspends;
    ++suspends_;
    if (OnSuspendResume) OnSuspendResume(true);
    return true;
  }
  void ResumeThread(TTargetHandle) override {
    ++Resumes;
    ++resumes_;
    if (OnSuspendResume) OnSuspendResume(false);
  }
  bool EventHeld() const override { return Held; }
  bool ReadContext(TTargetHandle thread, bool full, TSampleContext& context) override {
    if (OnReadContext) OnReadContext();
    std::lock_guard<std::mutex> lock(Lock);
    FullReads.push_back(full);
    if (FailContext) return false;
    context = Contexts[thread];
    if (!full) context.State = {};
    return true;
  }
  bool ReadMemory(uint64_t address, void* buffer, uint32_t size) override {
    ++MemoryReads;
    if (Suspends > Resumes) ++ReadsWhileSuspended;
    auto it = Memory.upper_bound(address);
    if (it == Memory.begin()) return false;
    --it;
    const uint64_t offset = address - it->first;
    if (offset + size > it->second.size()) return false;
    std::memcpy(buffer, it->second.data() + offset, size);
    return true;
  }
  std::shared_ptr<const TCodeMap> CodeMap() const override { return Modules; }
  std::string ThreadName(uint32_t threadId) override {
    const auto found = ThreadNames.find(threadId);
    return found == ThreadNames.end() ? std::string() : found->second;
  }
  uint32_t CodeMapVersion() const override { return ModulesVersion; }
  uint64_t ReadStackBase(const TDebugThread&) override {
    ++StackBaseReads;
    return StackBase;
  }
  bool IsTargetThread(uint32_t threadId) override { return TargetThreads.count(threadId) != 0; }
  TThreadRef OpenThread(uint32_t threadId) override {
    if (FailOpen) return nullptr;
    return std::make_shared<TOpenedThread>(TargetThreads.at(threadId), threadId, ClosedLog);
  }

  // TDebuggee
  void DebugLoop(uint32_t) override {
    for (auto& step : Script) {
      if (HasExited) break;
      if (Created && OnTick) OnTick();
      if (HasExited) break;
      step(*this);
    }
    HasExited = true;
  }
  void Terminate() override {
    ++Terminates;
    if (TerminateLog) ++*TerminateLog;
    HasExited = true;
  }
  bool Exited() const override { return HasExited; }
  uint64_t ImageBase() const override { return Base; }
  bool Is64Bit() const override { return X64; }
  TTargetHandle ProcessHandle() const override { return 77; }
  void UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) override {
    starts = RangeStarts;
    ends = RangeEnds;
  }
  void ReleaseMainInfo() override { ++Releases; }

 private:
  // An opened thread: its handle is logged as closed when the record goes.
  struct TOpenedThread : TDebugThread {
    TOpenedThread(TTargetHandle handle, uint32_t id, std::shared_ptr<std::vector<TTargetHandle>> log)
        : TDebugThread(handle, id), Log(std::move(log)) {}
    ~TOpenedThread() override { Log->push_back(Handle); }
    std::shared_ptr<std::vector<TTargetHandle>> Log;
  };
  TThreadRef mainRecord_;
};

class TFakeTimesSource : public TCpuTimesSource {
 public:
  TCpuTimes System;
  std::map<uintptr_t, TCpuTimes> Processes;
  bool SystemTimes(TCpuTimes& times) override {
    times = System;
    return true;
  }
  bool ProcessTimes(uintptr_t process, TCpuTimes& times) override {
    auto it = Processes.find(process);
    if (it == Processes.end()) return false;
    times = it->second;
    return true;
  }
};

class TFakeHost : public TSessionHost {
 public:
  static constexpr TDateTime kStart = 40000.0;  // a day in 2009
  TDateTime Clock = kStart;                     // the wall clock
  uint64_t Ticks = 1000;                        // the monotonic clock, milliseconds
  bool RefuseTimer = false;
  int32_t NextTimerId = 1;
  int32_t LiveTimer = 0;
  uint32_t TimerPeriod = 0;
  TTimerCallback Callback = nullptr;
  void* User = nullptr;
  int Pumps = 0;
  std::vector<bool> CursorChanges;
  uint32_t SystemMask = 0x3;
  std::vector<uint32_t> AffinitySet;
  int AffinityRestores = 0;
  bool MeterRunning = false;
  TFakeTimesSource Times;
  TCpuMeter CpuMeter{Times};
  std::unique_ptr<TDebuggee> NextTarget;
  std::function<void()> OnPump;
  // Runs once, at the next read of the monotonic clock (before it answers).
  std::function<void()> OnClock;

  void AdvanceSeconds(double seconds) {
    Clock += seconds / 86400.0;
    Ticks += static_cast<uint64_t>(seconds * 1000);
  }
  // Moves the wall clock alone, as a time-service correction or a daylight-saving change does.
  void StepWallClock(double seconds) { Clock += seconds / 86400.0; }
  // One period of the sampling timer, as its thread would run it.
  void Fire() {
    if (LiveTimer > 0) Callback(User);
  }

  TDateTime Now() override { return Clock; }
  uint64_t ClockMs() override {
    if (OnClock) std::exchange(OnClock, nullptr)();
    return Ticks;
  }
  int32_t StartTimer(uint32_t periodMs, TTimerCallback callback, void* user) override {
    if (RefuseTimer) return 0;
    TimerPeriod = periodMs;
    Callback = callback;
    User = user;
    LiveTimer = NextTimerId++;
    return LiveTimer;
  }
  void KillTimer(int32_t id) override {
    if (id == LiveTimer) LiveTimer = 0;
  }
  void ProcessMessages() override {
    ++Pumps;
    if (OnPump) OnPump();
  }
  void SetBusyCursor(bool busy) override { CursorChanges.push_back(busy); }
  uint32_t SystemAffinityMask() override { return SystemMask; }
  void SetProfilerAffinity(uint32_t mask) override { AffinitySet.push_back(mask); }
  void RestoreProfilerAffinity() override { ++AffinityRestores; }
  void StartCPUMeter(bool enabled, uint32_t periodMs) override {
    MeterRunning = enabled;
    if (enabled) CpuMeter.Start(periodMs, ProcessorCountOfMask(SystemMask));
  }
  TCpuMeter& Meter() override { return CpuMeter; }
  std::unique_ptr<TDebuggee> StartTarget(const std::string&, bool, uint32_t, const std::string&) override {
    return std::move(NextTarget);
  }
  uint32_t AttachedProcessId = 0;
  std::unique_ptr<TDebuggee> AttachTarget(uint32_t processId, bool) override {
    AttachedProcessId = processId;
    return std::move(NextTarget);
  }
};

}  // namespace quarvel::testing
