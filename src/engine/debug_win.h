// The debuggee controller of the windows build: starts the target under the system's debugging
// interface (or attaches to a running process and, at the end, detaches from it), follows its
// threads and modules through the debug events, gives the sampler access to its threads and
// memory, and locates addresses through each module's debug information.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "debuginfo/debug_info.h"
#include "debuginfo/pe_image.h"
#include "engine/debuggee.h"

namespace quarvel {

// One module (DLL) of the target, as its load event reported it. Owns its debug information.
class TDebugDLL {
 public:
  // fileHandle: the load event's handle of the module's file (not closed here).
  TDebugDLL(HANDLE fileHandle, uint64_t base);
  TDebugDLL(const TDebugDLL&) = delete;
  TDebugDLL& operator=(const TDebugDLL&) = delete;

  bool Contains(uint64_t address) const { return address - Base < Size; }
  // failures: a reader that failed on the module's debug information adds its message once.
  TAddrLocationInfo Locate(uint64_t address, std::vector<std::string>* failures = nullptr);

  std::string Name;      // file name without folder
  std::string FileName;  // full path; empty when it could not be derived
  uint64_t Base = 0;
  uint32_t Size = 0;  // size of the module's file, taken as its extent in memory
  bool InfoLoaded = false;
  std::unique_ptr<TDebugInfo> Info;
  // Without debug information: the named exports of the module's file, read on first use.
  bool ExportsLoaded = false;
  std::vector<TPeExport> Exports;
};

// An owned system handle, closed when the holder goes. Holds no handle when empty or invalid.
class TWinHandle {
 public:
  TWinHandle() = default;
  explicit TWinHandle(HANDLE handle) : handle_(handle) {}
  ~TWinHandle() { Close(); }
  TWinHandle(TWinHandle&& other) noexcept : handle_(other.Release()) {}
  TWinHandle& operator=(TWinHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TWinHandle(const TWinHandle&) = delete;
  TWinHandle& operator=(const TWinHandle&) = delete;

  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Reset(HANDLE handle = nullptr) {
    Close();
    handle_ = handle;
  }

 private:
  void Close() {
    if (*this) CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE handle_ = nullptr;
};

// The full path of an open file in drive-letter form, or empty. Accepts what Windows answers
// (device form, \Device\HarddiskVolumeN\...) and what Wine answers (\??\X:\...).
std::string PathOfFileHandle(HANDLE file);

// A running process as the system lists it.
struct TProcessEntry {
  uint32_t Id = 0;
  std::string Name;  // the executable's file name
};
// The running processes whose executable is named name (letter case ignored; ".exe" may be left
// out of name), from a snapshot of the system's process list, in the order of their ids (the
// system lists them in an order of its own, which reused ids upset).
std::vector<TProcessEntry> FindProcessesByName(const std::string& name);
// The full path of the process's executable, or empty when the process cannot be queried.
std::string ProcessImagePath(uint32_t processId);

// Why the 32-bit build does not start a 64-bit program.
inline constexpr char k64BitTargetNeeds64BitQuarvel[] =
    "It is a 64-bit program: profile it with the 64-bit Quarvel (quarvel.exe or quarvel-cli.exe of the 64-bit build).";

class TDebug : public TDebuggee {
 public:
  // Starts the target; a target that cannot be created leaves a debuggee that has already exited
  // (CreateError tells why).
  TDebug(const std::string& fileName, bool trackThreads, uint32_t targetAffinity, const std::string& parameters);
  // Attaches to the running 32-bit process of that id. Its process, threads and modules arrive as
  // the events of a started target would bring them, its first thread being the main thread; the
  // break-in the system injects is continued without a sample. Terminate detaches and leaves the
  // program running. A process that cannot be attached to (none of that id, not opened, 64-bit,
  // already debugged, refused) leaves a debuggee that has already exited: CreateError says which
  // process, what was attempted and the system's reason.
  TDebug(uint32_t processId, bool trackThreads);
  ~TDebug() override;
  TDebug(const TDebug&) = delete;
  TDebug& operator=(const TDebug&) = delete;

  // Waits up to timeoutMs for one debug event, handles it and continues the target; false when none
  // came.
  bool WaitEvent(uint32_t timeoutMs);
  void DebugLoop(uint32_t timeoutMs) override;
  void Terminate() override;
  bool Exited() const override { return exited_; }
  bool EventHeld() const override { return eventHeld_.load(std::memory_order_relaxed); }
  uint64_t ImageBase() const override { return imageBase_; }
  // A target of this program's kind in the 64-bit build.
  bool Is64Bit() const override { return sameKindTarget_ && sizeof(void*) == 8; }
  TTargetHandle ProcessHandle() const override { return reinterpret_cast<TTargetHandle>(process_.Get()); }

  // TLocator
  void LoadMainInfo() override;
  bool MainHasTD32() const override { return mainInfo_ && mainInfo_->HasTD32(); }
  bool MainHasMap() const override { return mainInfo_ && mainInfo_->HasMap(); }
  bool MainHasJDBG() const override { return mainInfo_ && mainInfo_->HasJDBG(); }
  TAddrLocationInfo Locate(uint64_t address) override;
  void UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) override;
  void ReleaseMainInfo() override;

  // TSampleTarget
  TThreadRef MainThread() override;
  int32_t ThreadCount() override;
  TThreadRef PickThread(uint32_t random) override;
  bool SuspendThread(TTargetHandle thread) override;
  void ResumeThread(TTargetHandle thread) override;
  bool ReadContext(TTargetHandle thread, bool full, TSampleContext& context) override;
  bool ReadMemory(uint64_t address, void* buffer, uint32_t size) override;
  uint64_t ReadStackBase(const TDebugThread& thread) override;
  std::shared_ptr<const TCodeMap> CodeMap() const override { return codeMap_; }
  uint32_t CodeMapVersion() const override { return codeMapVersion_; }
  std::string ThreadName(uint32_t threadId) override;
  bool IsTargetThread(uint32_t threadId) override;
  TThreadRef OpenThread(uint32_t threadId) override;

  int32_t ModuleCount() const { return static_cast<int32_t>(modules_.size()); }
  TDebugDLL& Modules(int32_t index) { return *modules_[static_cast<size_t>(index)]; }

  const std::string FileName;
  const std::string ExeName;
  bool Started() const { return started_; }
  uint32_t Affinity() const { return affinity_; }
  uint32_t ProcessId() const { return processId_; }
  uint32_t ExitCode() const { return exitCode_; }
  // Why the target could not be created (or attached to), or why it never ran: a started target
  // that the system's loader ended with a start failure status ("a DLL it needs was not found
  // (status C0000135)"); empty when it ran.
  const std::string& CreateError() const { return createError_; }
  // A process attached to rather than started; Detached once the debugger has let it go running.
  bool Attached() const { return attached_; }
  bool Detached() const { return detached_; }
  // The system's reason when detaching failed (the process is let go when this program ends).
  const std::string& DetachError() const { return detachError_; }
  // Why the target's end was not its own, for a target that ended: "The target ended abnormally: "
  // with an unhandled exception's code and address, or, for a started target that ended without
  // asking to (killed from outside, or the layer under it died, as an emulator can), that it did
  // not exit by itself. Empty when it exited by itself or this debugger ended it.
  std::string AbnormalEnd() const override;
  TRunOutcome Outcome() const override;
  // Messages of debug-information readers that failed while locating addresses: those modules
  // were resolved as if they had no debug information.
  const std::vector<std::string>& InfoFailures() const { return infoFailures_; }

 private:
  // How the target is continued after an event, decided before the event is handled, so that a
  // handler that raises still continues the target the same way.
  DWORD ContinueStatusOf(const DEBUG_EVENT& event) const;
  // One handler per family of debug events. The file handles that process and module events hand
  // over are owned (and closed) by WaitEvent.
  void HandleEvent(const DEBUG_EVENT& event);
  void HandleExceptionEvent(const DEBUG_EVENT& event);
  void HandleCreateProcessEvent(const DEBUG_EVENT& event);
  void HandleCreateThreadEvent(const DEBUG_EVENT& event);
  void HandleExitThreadEvent(const DEBUG_EVENT& event);
  void HandleExitProcessEvent(const DEBUG_EVENT& event);
  void HandleLoadDllEvent(const DEBUG_EVENT& event);
  void HandleDebugStringEvent(const DEBUG_EVENT& event);
  void CloseWindowsOfMainThread();
  // The exit probe: a breakpoint on the system's process-termination call (at call in the target),
  // set in a started target before its code runs, that tells a target ending itself (ExitProcess,
  // Halt, the run-time's exit, TerminateProcess on itself) from one that dies. Hit answers whether
  // the breakpoint was the probe's, and carries out the instruction it replaced.
  void ArmExitProbe(uintptr_t call);
  // For a target of the other kind than this program (a 32-bit program under the 64-bit build):
  // when the module is the target's own system library, the exit probe and the attach's break-in
  // from its exports.
  void TakeSystemEntries(TDebugDLL& module);
  // The executable's SizeOfImage from its header in the target's memory; 0 when unreadable.
  uint32_t ImageSizeInTarget() const;
  void HandleUnloadDllEvent(const DEBUG_EVENT& event);
  // The name at address in the target: ANSI up to its zero byte, at most kMaxThreadNameBytes.
  std::string ReadTargetName(uint64_t address);
  // The system's description of a thread that still exists; empty when it has none.
  static std::string ThreadDescription(uint32_t threadId);
  // The executable's procedure starts into its module of the code map, once its information is
  // loaded.
  void AddMainProcStarts();
  // Adds the module whose image is loaded at base to the code map, from its headers in memory.
  // A 64-bit target's module is read from its file (fileName) for the unwinder.
  void AddCodeModule(uint64_t base, const std::string& name, const std::string& fileName);
  void RemoveCodeModule(uint64_t base);
  bool HitExitProbe(const DEBUG_EVENT& event);
  // Ends the attach (see Terminate): the system's break-in and every queued event are taken and
  // continued, then the debugger lets the process go.
  void Detach();
  // Opens the process and attaches to it; answers why that failed, or empty.
  std::string Attach();
  // The attach failed: the message, and the debuggee counts as exited.
  void FailAttach(const std::string& reason);

  TWinHandle process_;
  TWinHandle mainThreadHandle_;
  uint32_t processId_ = 0;
  uint32_t mainThreadId_ = 0;
  bool started_ = false;
  bool exited_ = false;
  std::atomic<bool> eventHeld_{false};  // between an event's arrival and its continuation
  // The exit probe's address, the value its instruction loads, and what was learnt: whether it was
  // set, whether the target asked to end, whether this debugger ended it.
  uint64_t exitProbe_ = 0;
  uint32_t exitProbeEax_ = 0;
  bool exitProbeSet_ = false;
  bool exitRequested_ = false;
  bool terminatedHere_ = false;
  // The last exception the target left unhandled (its second chance), with its address.
  bool unhandled_ = false;
  uint32_t unhandledCode_ = 0;
  uint64_t unhandledAddress_ = 0;
  bool trackThreads_ = false;
  // Whether the target runs code of this program's kind; false for a 32-bit program debugged by
  // the 64-bit build, whose threads are read through the system's 32-bit layer.
  bool sameKindTarget_ = true;
  uint64_t imageBase_ = 0;
  uint32_t imageSize_ = 0;  // 0: not known, every address not in a DLL is tried
  uint32_t affinity_ = 0;
  uint32_t exitCode_ = STILL_ACTIVE;
  std::string createError_;
  bool mainInfoLoaded_ = false;
  std::unique_ptr<TDebugInfo> mainInfo_;
  // The modules for the stack walk: replaced, never changed, when a module comes or goes (a
  // sample may be walking the previous one), and numbered by codeMapVersion_.
  std::shared_ptr<const TCodeMap> codeMap_;
  uint32_t codeMapVersion_ = 0;
  bool mainProcStartsAdded_ = false;
  // Names the target gave its threads, by thread id, and the descriptions of threads that ended.
  std::unordered_map<uint32_t, std::string> threadNames_;
  TThreadRef mainThread_;  // set once at the start (on attaching: at the process's creation event)
  bool attached_ = false;
  bool detached_ = false;
  std::string detachError_;
  // On attaching: the thread the system injects to break in, and whether its breakpoint was seen.
  uint32_t breakInThreadId_ = 0;
  uintptr_t targetBreakInStart_ = 0;  // in a target of the other kind: its own system library's
  bool breakInSeen_ = false;
  // The tracked threads (Monte-Carlo mode), with their places by thread id. The lock is held only
  // to add, remove or pick a record: the debug loop must never wait for a sample (see
  // TSampleTarget).
  std::mutex threadsLock_;
  std::vector<TThreadRef> threads_;
  std::unordered_map<uint32_t, size_t> threadIndex_;
  // In load order, which decides between modules whose extents overlap (a module's extent is
  // taken from its file's size, which can exceed its image).
  std::vector<std::unique_ptr<TDebugDLL>> modules_;
  std::vector<std::string> infoFailures_;
};

}  // namespace quarvel
