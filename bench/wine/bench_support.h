// What the benchmarks of the windows build share: the performance counter, text helpers, the path
// of a test target, and a debuggee that forwards everything to the session's real one, for a
// benchmark to time the calls it cares about.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/debuggee.h"

namespace quarvel::bench {

inline int64_t QpcFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  return frequency;
}

inline int64_t Qpc() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<int64_t>(now.QuadPart);
}

inline double Seconds(int64_t ticks) { return static_cast<double>(ticks) / static_cast<double>(QpcFrequency()); }
inline double Milliseconds(int64_t ticks) { return Seconds(ticks) * 1e3; }
inline double Microseconds(int64_t ticks) { return Seconds(ticks) * 1e6; }

inline std::wstring WideOf(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A test target in the build's targets folder as the program sees it: Wine shows the Linux root
// as drive Z:.
inline std::string TargetPath(const std::string& exeName) {
  std::string path = std::string(QUARVEL_TARGETS_DIR) + "/" + exeName;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

inline std::string Fixed(double value, int decimals, const char* unit = "") {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, value, unit);
  return text;
}

inline std::string Ratio(double value, double reference) {
  return reference > 0 ? Fixed(value / reference, 2, "x") : "-";
}

// Forwards every call to the session's real debuggee; the events the session binds here go on to
// the real one, which raises them. A benchmark overrides what it times and calls on to this.
class TForwardingDebuggee : public TDebuggee {
 public:
  explicit TForwardingDebuggee(std::unique_ptr<TDebuggee> inner) : inner_(std::move(inner)) {}

  TDebuggee& Inner() { return *inner_; }

  // TDebuggee
  void DebugLoop(uint32_t timeoutMs) override {
    inner_->OnTick = OnTick;
    inner_->OnProcessCreated = OnProcessCreated;
    inner_->OnBreakpoint = OnBreakpoint;
    inner_->OnDebugString = OnDebugString;
    inner_->DebugLoop(timeoutMs);
  }
  void Terminate() override { inner_->Terminate(); }
  bool Exited() const override { return inner_->Exited(); }
  uint64_t ImageBase() const override { return inner_->ImageBase(); }
  TTargetHandle ProcessHandle() const override { return inner_->ProcessHandle(); }
  std::string AbnormalEnd() const override { return inner_->AbnormalEnd(); }
  TRunOutcome Outcome() const override { return inner_->Outcome(); }
  void UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) override {
    inner_->UnitRanges(starts, ends);
  }
  void ReleaseMainInfo() override { inner_->ReleaseMainInfo(); }

  // TLocator
  void LoadMainInfo() override { inner_->LoadMainInfo(); }
  bool MainHasTD32() const override { return inner_->MainHasTD32(); }
  bool MainHasMap() const override { return inner_->MainHasMap(); }
  bool MainHasJDBG() const override { return inner_->MainHasJDBG(); }
  TAddrLocationInfo Locate(uint64_t address) override { return inner_->Locate(address); }

  // TSampleTarget
  TThreadRef MainThread() override { return inner_->MainThread(); }
  int32_t ThreadCount() override { return inner_->ThreadCount(); }
  TThreadRef PickThread(uint32_t random) override { return inner_->PickThread(random); }
  bool EventHeld() const override { return inner_->EventHeld(); }
  bool SuspendThread(TTargetHandle thread) override { return inner_->SuspendThread(thread); }
  void ResumeThread(TTargetHandle thread) override { inner_->ResumeThread(thread); }
  bool ReadContext(TTargetHandle thread, bool full, TSampleContext& context) override {
    return inner_->ReadContext(thread, full, context);
  }
  bool ReadMemory(uint64_t address, void* buffer, uint32_t size) override {
    return inner_->ReadMemory(address, buffer, size);
  }
  bool IsTargetThread(uint32_t threadId) override { return inner_->IsTargetThread(threadId); }
  TThreadRef OpenThread(uint32_t threadId) override { return inner_->OpenThread(threadId); }

 private:
  std::unique_ptr<TDebuggee> inner_;
};

}  // namespace quarvel::bench
