// TProfiler: a profiling session and, once its run is over, the results of that run. The session
// runs on the user-interface thread: it starts the target under the debugger, drives the start,
// pause and stop rules from the debug loop's ticks, and takes samples on the sampling timer's
// thread through its TSampler. Its stored form is a results file (".krs", see results_file.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/debuggee.h"
#include "engine/profiling_data.h"
#include "engine/sample_key.h"
#include "engine/sampler.h"
#include "engine/session_host.h"
#include "engine/session_settings.h"
#include "engine/stack_tree.h"

namespace quarvel {

// Where the numbers of a 64-bit target's wide addresses begin in the per-address records (see
// TProfiler::NarrowAddress): the top of the 32-bit range, where a program's code hardly lies.
inline constexpr uint64_t kWideAddressBase = 0xF0000000;

inline constexpr std::string_view kResultsFileHeader = "Quarvel profiler results archive ---";

// Session state texts, as the progress display shows them.
inline constexpr std::string_view kStateWaiting = "Waiting...";
inline constexpr std::string_view kStateSampling = "Sampling...";
inline constexpr std::string_view kStatePaused = "Paused...";
inline constexpr std::string_view kStateCompleted = "Completed.";

// Raw samples beyond this count are handed over to the condensed samples at the next tick.
inline constexpr int32_t kBatchThreshold = 10000;

// How long the session lets one sample stay under way before it ends the run with the samples so
// far. A sample takes well under a millisecond; under Wine on a heavily loaded machine a context
// read has been seen to wait over ten seconds for the sampled thread to answer, so the bound is
// generous: it is there so that a target that never answers cannot freeze the run.
inline constexpr uint32_t kSampleStallMs = 30000;
// A context read that has not come back after this long is nudged (see TSampler::NudgeContextRead),
// again every such period.
inline constexpr uint32_t kContextNudgeMs = 500;
// How long the end of a run waits for a sample under way once the target has been closed (the
// system ends every wait on a thread of an ended process).
inline constexpr uint32_t kSampleDrainMs = 5000;

// The message of a run that ended because a sample did not come back.
inline constexpr std::string_view kSampleStalledMessage =
    "Sampling stopped: the sampled thread of the target did not answer for 30 seconds; the run ended "
    "with the samples taken so far.";

class TProfiler : public TProfilingData, public TSessionSettings {
  QUARVEL_CLASS(TProfiler, TProfilingData)

 public:
  TProfiler() = default;
  // Stops a timer that is still running and waits (briefly) for a sample under way.
  ~TProfiler() override;

  // The session's settings; a session that starts paused is paused here.
  void ApplySettings(const TSessionSettings& settings);

  bool IsCompressed() const override { return true; }
  std::string IDHeader() const override { return std::string(kResultsFileHeader); }

  // The results clear, plus the condensed samples.
  void Clear() override;

  // Hands the raw samples over to the condensed samples: they are taken under the samples lock
  // and counted after it is released, on the calling thread (the user-interface thread).
  void HandOverBatch();
  // Turns the session's raw and condensed samples into results, and records which kinds of debug
  // information the main module has.
  void Aggregate(TLocator& locator);

  // The samples handed over so far. Used by the user-interface thread only.
  TCondensedSamples Condensed;
  // The samples not handed over yet, in the order taken. Under the samples lock.
  std::vector<TSampleKey> RawKeys;
  // Keeps one sample: its stack (innermost first: the instruction pointer, then the call sites) is
  // found or added among the run's stacks, its thread among the run's threads, and its key joins
  // RawKeys. Takes the samples lock. Called for every sample the session takes, and by whatever
  // feeds a session samples without a target.
  void Record(uint64_t address, uint64_t caller, uint32_t threadId, std::span<const uint64_t> frames);
  // What the samples of the session take so far: the bytes of their containers' storage, and the
  // nodes of their stacks. Take the samples lock.
  size_t SessionBytesHeld();
  size_t StackNodes();
  // The run's stacks and threads become CallStacks at the aggregation (its threads in the order
  // they were first sampled). Names the threads of the stacks from what the debuggee knows of
  // them: the names the target gave them, "Main thread", or "Thread <id>".
  void NameThreads(TDebuggee& debuggee);
  bool HasTD32 = false;
  bool HasMap = false;
  bool HasJDBG = false;
  std::function<void(TProfiler&, std::string_view state, float progress)> OnProgress;
  std::function<void(TProfiler&)> OnSamplingStarted;
  std::function<void(TProfiler&)> OnSamplingStopped;
  // Called by Run after the aggregation, while the debuggee still exists (tests and benchmarks look
  // at it there; how the run ended is Run's answer).
  std::function<void(TDebuggee&)> OnRunFinished;
  // The system the session runs in; borrowed, set before Run.
  TSessionHost* Host = nullptr;
  // The longest wait for a debug event, and the interval at which the application's messages are
  // pumped. 100 ms keeps the loop cheapest; the main window asks for less, so that it answers the
  // user within a few milliseconds during a run.
  uint32_t EventWaitMs = 100;
  uint32_t PumpIntervalMs = 100;

  // The whole session: starts the target (or attaches to the process of AttachProcessId), samples
  // it through the debug loop until it ends (an attached process: until the run ends, after which
  // it is detached from and runs on), stops and aggregates. Answers how the run ended. Raises
  // EAssertionFailed on a session that has run before.
  TRunOutcome Run();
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
  // 0 never started, -1 stopped, >0 running. Written on the user-interface thread, read by samples.
  std::atomic<int32_t> TimerId{0};
  // Why the run ended early or lost samples, in the program's words; empty for a normal run.
  std::vector<std::string> RunMessages;

  // The debuggee's events.
  void Tick();
  void ProcessCreated();
  void BreakpointHit(uint32_t threadId);
  // The target's commands: "SAMPLING ON", "SAMPLING OFF", "SAMPLING THREAD <id>", letter case
  // ignored, matched as a whole; anything else is ignored.
  void DebugStringReceived(const std::string& text);

  // One sample of the target when the gates let it through (CPU usage, timer state, pause);
  // timerSample: called by the sampling timer (which may have been stopped meanwhile) rather than
  // for a breakpoint. Runs on the timer's thread or, for a breakpoint, on the user-interface
  // thread, and never holds a lock while it waits on the target.
  void TakeSample(bool timerSample);
  void ComputeCallerRange();
  TSampler Sampler;
  void StartSampling();
  void StopSampling();

  TDebuggee* Debug() const { return debug_.get(); }
  // Installs the debuggee of a session driven step by step rather than by Run.
  void AttachDebuggee(std::unique_ptr<TDebuggee> debuggee);

  // The first moment sampling was enabled, on the host's monotonic clock, or none yet; a duration
  // counts from here.
  std::optional<uint64_t> SamplingStartMs;
  // The same moment on the wall clock, for display only.
  TDateTime SamplingStartTime = 0;
  uint64_t NextPump = 0;  // host clock, milliseconds
  uint32_t SampleThreadId = 0;

 private:
  static void TimerCallback(void* user);
  void BindEvents();
  void MarkSamplingStart();
  float Progress();
  // Waits up to timeoutMs for the timer's sample under way, if any; false when it is still under way.
  // nudge: its context read is nudged every kContextNudgeMs meanwhile.
  bool WaitForSampleInFlight(uint32_t timeoutMs, bool nudge = false);
  // A sample under way for kContextNudgeMs is nudged; one under way for kSampleStallMs ends the run.
  void CheckSampleStall();

  // Counts sample keys into the condensed samples and the stack counts (user-interface thread,
  // outside the samples lock).
  void CountKeys(std::span<const TSampleKey> keys);
  // Gives the sampler the debuggee's modules when they have changed.
  void UpdateCodeMap();

  std::unique_ptr<TDebuggee> debug_;
  std::atomic<bool> paused_{false};
  uint32_t codeMapVersion_ = 0;
  std::vector<TSampleKey> keysTaken_;  // the keys being counted, kept for their storage
  // The run's stacks (their nodes; the samples are counted in stackCounts_) and the ids of its
  // threads by their number in the keys. Under the samples lock.
  TStackTree stackPaths_;
  std::vector<uint32_t> threadIds_;
  // The per-address records hold 32-bit addresses. A 64-bit target's addresses from
  // kWideAddressBase up (those above 4 GiB among them) are numbered from kWideAddressBase on, in
  // the order first seen, for those records; the stacks keep them as they are, and locating a
  // number locates its address. Under the samples lock while sampling.
  uint64_t NarrowAddress(uint64_t address);
  std::unordered_map<uint64_t, uint32_t> wideNumbers_;
  std::vector<uint64_t> wideAddresses_;  // by number - kWideAddressBase
  // The samples handed over per stack node and thread number. User-interface thread.
  TLeafCounts stackCounts_;
  // Moment the target's process was created (host clock): a delayed start counts from here.
  std::optional<uint64_t> processCreatedMs_;
  // Held only to store a sample or take the raw samples out for the condensed samples; never
  // across a call into the target, so nothing ever waits on a sample through it.
  std::mutex samplesLock_;
  // A timer sample under way, and the host clock when it began (0 while none is under way or the
  // one under way has not read the clock yet). A tick that comes while the previous sample is
  // still under way is dropped rather than queued behind it.
  std::atomic<bool> timerSampleBusy_{false};
  std::atomic<uint64_t> timerSampleStart_{0};
  // The earliest moment (steady clock, nanoseconds) of the next timer sample: a sample that held
  // the target's thread for a while leaves it at least as long to run before the next one.
  std::atomic<int64_t> nextTimerSample_{0};
  bool stallReported_ = false;
  uint64_t lastNudge_ = 0;  // host clock of the last nudge of a sample under way
};

}  // namespace quarvel
