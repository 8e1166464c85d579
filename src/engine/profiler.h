// TProfiler: a profiling session and, once its run is over, the results of that run. Its stored
// form is a results file (".krs"): a 36-byte identification header, then the results' value
// stream compressed by the block stream codec.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "engine/debuggee.h"
#include "engine/profiling_data.h"
#include "engine/session_host.h"

namespace quarvel {

inline constexpr std::string_view kResultsFileHeader = "Quarvel profiler results archive ---";

// Session state texts, as the progress display shows them.
inline constexpr std::string_view kStateWaiting = "Waiting...";
inline constexpr std::string_view kStateSampling = "Sampling...";
inline constexpr std::string_view kStatePaused = "Paused...";
inline constexpr std::string_view kStateCompleted = "Completed.";

// Raw samples beyond this count are condensed into a batch at the next tick.
inline constexpr int32_t kBatchThreshold = 10000;
// Bytes of the sampled thread's stack searched for a caller, and the page size of that search.
inline constexpr uint32_t kStackScanBytes = 1024;
inline constexpr uint32_t kStackPageSize = 4096;

// Serialises taking a sample, handing raw samples to a batch, stopping the sampling timer, changes
// of the debuggee's thread list and changes of the designated thread. One for all sessions; the
// CPU meter's lock is only ever taken inside it.
std::mutex& SamplingLock();

// CRC-32 of the reflected polynomial 0xEDB88320 starting from 0, without final inversion.
uint32_t ContextCrc(const uint8_t* data, size_t size);

class TProfiler : public TProfilingData {
  QUARVEL_CLASS(TProfiler, TProfilingData)

 public:
  TProfiler() = default;
  // Stops a timer that is still running and closes the designated thread's handle before the
  // debuggee goes.
  ~TProfiler() override;

  bool IsCompressed() const override { return true; }
  std::string IDHeader() const override { return std::string(kResultsFileHeader); }

  // The results clear, plus the pending batches and their count.
  void Clear() override;

  // Hands the raw samples over to a new batch at the head of the chain.
  void HandOverBatch();
  // Turns the session's raw samples and batches into results, and records which kinds of debug
  // information the main module has.
  void Aggregate(TLocator& locator);

  std::unique_ptr<TSamplingBaseBatch> Batches;  // newest batch of the chain
  int32_t BatchedSamples = 0;
  bool HasTD32 = false;
  bool HasMap = false;
  bool HasJDBG = false;
  bool IgnoreIdle = false;

  // Session settings, filled before Run.
  std::string FileName;
  std::string Parameters;
  bool MonteCarlo = false;
  int32_t StartDelay = 0;      // seconds: -1 immediately, 0 at start-up (or on command), >0 delayed
  int32_t SampleDuration = 0;  // seconds of sampling; 0 until the target ends
  bool AutoTerminate = false;
  bool IgnoreSystemCallers = false;
  uint32_t ProfilerAffinity = 0;  // 0 = unchanged
  uint32_t TargetAffinity = 0;    // 0 = unchanged
  int32_t ProcessCPUThreshold = 0;  // percent; 0 = off
  int32_t SystemCPUThreshold = 0;   // percent; 0 = off
  int32_t Frequency = 0;            // samples per second, 10..1000
  std::function<void(TProfiler&, std::string_view state, float progress)> OnProgress;
  std::function<void(TProfiler&)> OnSamplingStarted;
  std::function<void(TProfiler&)> OnSamplingStopped;
  // Called by Run after the aggregation, while the debuggee still exists: what the run learnt of the
  // target (its exit, failed debug-information readers) can be read here.
  std::function<void(TDebuggee&)> OnRunFinished;
  // The system the session runs in; borrowed, set before Run.
  TSessionHost* Host = nullptr;

  // The whole session: starts the target, samples it through the debug loop until it ends, stops
  // and aggregates. Raises EAssertionFailed on a session that has run before.
  void Run();
  // Ends sampling and the target.
  void Stop();
  // Pausing keeps the timer running; its ticks take no sample.
  void SetPaused(bool paused);
  // Samples only that thread from now on (0: the default choice). An id that is not a thread of
  // the target is ignored, so the target cannot make the profiler suspend a thread of its own or
  // of another process.
  void SetSampleThread(uint32_t threadId);
  bool IsSampling() const { return TimerId > 0; }
  bool Paused() const { return paused_.load(std::memory_order_relaxed); }
  int32_t TimerId = 0;  // 0 never started, -1 stopped, >0 running; written under the sampling lock

  // The debuggee's events.
  void Tick();
  void ProcessCreated();
  void BreakpointHit(uint32_t threadId);
  // The target's commands: "SAMPLING ON", "SAMPLING OFF", "SAMPLING THREAD <id>", letter case
  // ignored, matched as a whole; anything else is ignored.
  void DebugStringReceived(const std::string& text);

  // One sample of the target, under the sampling lock; timerSample: called by the sampling timer
  // (which may have been stopped meanwhile) rather than for a breakpoint.
  void TakeSample(bool timerSample);
  // The address of the call instruction that candidate returns to, or 0.
  uint32_t CallSiteOf(uint32_t candidate);
  void ComputeCallerRange();
  void StartSampling();
  void StopSampling();

  TDebuggee* Debug() const { return debug_.get(); }
  // Installs the debuggee of a session driven step by step rather than by Run.
  void AttachDebuggee(std::unique_ptr<TDebuggee> debuggee);

  TDateTime SamplingStart = 0;  // first moment sampling was enabled; 0 = not yet
  uint32_t NextPump = 0;
  uint32_t SampleThreadId = 0;
  uint32_t CallerRangeStart = 0;
  uint32_t CallerRangeEnd = 0;
  uint32_t CallerRangeSize = 0;

 private:
  static void TimerCallback(void* user);
  // Copies the top of the sampled thread's stack (the thread is suspended); answers the bytes copied.
  uint32_t ReadStack(uint32_t esp);
  // The nearest call site in the caller range on the copied stack, or 0.
  uint32_t FindCaller(uint32_t stackBytes);
  void BindEvents();
  float Progress();

  std::unique_ptr<TDebuggee> debug_;
  std::atomic<bool> paused_{false};
  // Moment the target's process was created: a delayed start counts from here.
  TDateTime processCreated_ = 0;
  TTargetHandle sampleThreadHandle_ = 0;
  // The last call-site checks; used only under the sampling lock, emptied when a session starts.
  struct TCallSiteEntry {
    uint32_t Candidate = 0;
    uint32_t CallSite = 0;
  };
  std::array<TCallSiteEntry, 8> callSiteCache_{};
  uint32_t nextCallSiteSlot_ = 0;
  std::array<uint8_t, kStackScanBytes> stack_{};  // used only under the sampling lock
  std::minstd_rand random_;
};

// Loads a results file into a new results object. A missing file gives empty results; a damaged
// one raises the program's error and nothing is returned.
std::unique_ptr<TProfiler> LoadResultsFile(const std::string& fileName);

// Writes the results as an XML document. The document is written beside the target and then
// replaces it, so a failed export leaves an existing file as it was; no backup is made.
void ExportResultsXML(const TProfilingData& results, const std::string& fileName);

}  // namespace quarvel
