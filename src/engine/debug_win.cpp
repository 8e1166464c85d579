#include "engine/debug_win.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "base/bytes.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/strings.h"
#include "engine/exit_status.h"
#include "engine/profiler.h"
#include "engine/thread_names.h"

namespace quarvel {

namespace {

// The code section is taken to start this far after a module's base.
constexpr uint32_t kCodeOffset = 0x1000;
// Addresses above this that no module claims belong to the system.
constexpr uint32_t kHighestModuleAddress = 0x02000000;
// Rounds of Terminate's wait for a target asked to close, each up to kCloseWaitMs.
constexpr int kCloseRounds = 200;
constexpr DWORD kCloseWaitMs = 10;
// How long the events of a terminated target are drained before its handles are closed.
constexpr DWORD kDrainMs = 2000;
// How long a detach waits for the system's break-in to arrive, if it has not yet, and the most
// events it takes from the queue before it lets the process go.
constexpr DWORD kBreakInWaitMs = 10000;
constexpr int kDetachDrainEvents = 10000;
// The exit probe's first instruction, how the system's calls begin: in 32-bit code mov eax, imm32
// (the call's number); in 64-bit code mov r10, rcx (the first argument, which the system call
// takes from r10).
constexpr uint8_t kMovEaxImm32 = 0xB8;
constexpr uint32_t kMovEaxImm32Size = 5;
constexpr uint8_t kMovR10Rcx[] = {0x4C, 0x8B, 0xD1};

// The register state of a 32-bit thread: the x86 context record itself in the 32-bit build; in the
// 64-bit build the record the system's 32-bit layer (WOW64) keeps for the thread, of the same
// layout.
#ifdef _WIN64
using TX86Context = WOW64_CONTEXT;
constexpr DWORD kX86ContextControl = WOW64_CONTEXT_CONTROL;
constexpr DWORD kX86ContextInteger = WOW64_CONTEXT_INTEGER;
constexpr DWORD kX86ContextFull = WOW64_CONTEXT_FULL | WOW64_CONTEXT_FLOATING_POINT;
BOOL GetX86Context(HANDLE thread, TX86Context* context) { return Wow64GetThreadContext(thread, context); }
BOOL SetX86Context(HANDLE thread, const TX86Context* context) { return Wow64SetThreadContext(thread, context); }
#else
using TX86Context = CONTEXT;
constexpr DWORD kX86ContextControl = CONTEXT_CONTROL;
constexpr DWORD kX86ContextInteger = CONTEXT_INTEGER;
constexpr DWORD kX86ContextFull = CONTEXT_FULL | CONTEXT_FLOATING_POINT;
BOOL GetX86Context(HANDLE thread, TX86Context* context) { return GetThreadContext(thread, context); }
BOOL SetX86Context(HANDLE thread, const TX86Context* context) { return SetThreadContext(thread, context); }
#endif
static_assert(offsetof(TX86Context, SegSs) + sizeof(DWORD) - offsetof(TX86Context, FloatSave) == kContextStateSize,
              "the compared register state runs from FloatSave to SegSs");

// The breakpoint and single-step exceptions of a 32-bit thread as a 64-bit debugger sees them.
constexpr DWORD kWx86Breakpoint = 0x4000001F;
constexpr DWORD kWx86SingleStep = 0x4000001E;
bool IsBreakpoint(DWORD code) { return code == EXCEPTION_BREAKPOINT || code == kWx86Breakpoint; }
bool IsSingleStep(DWORD code) { return code == EXCEPTION_SINGLE_STEP || code == kWx86SingleStep; }

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share", "\??\C:\x" -> "C:\x".
std::wstring StripNamespacePrefix(const std::wstring& path) {
  if (StartsWith(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\??\\")) return path.substr(4);
  return path;
}

bool IsDrivePath(const std::wstring& path) {
  return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// A device path (\Device\HarddiskVolume1\dir\file) in drive-letter form: the first local drive
// whose device name the path begins with, followed by a backslash.
std::wstring DrivePathOfDevicePath(const std::wstring& devicePath) {
  wchar_t drives[512];
  const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives)) - 1, drives);
  if (length == 0 || length >= std::size(drives)) return {};
  for (const wchar_t* drive = drives; *drive; drive += wcslen(drive) + 1) {
    const wchar_t letter[3] = {drive[0], L':', 0};
    wchar_t device[MAX_PATH];
    if (QueryDosDeviceW(letter, device, MAX_PATH) == 0) continue;
    const std::wstring prefix = std::wstring(device) + L"\\";
    if (devicePath.compare(0, prefix.size(), prefix) == 0)
      return std::wstring(letter) + L"\\" + devicePath.substr(prefix.size());
  }
  return {};
}

// A thread record that owns its handle: a copy of the handle the system gave, with the rights the
// sampler needs, so that it stays valid after the system closes its own on the thread's exit.
class TOwnedThread : public TDebugThread {
 public:
  using TDebugThread::TDebugThread;
  ~TOwnedThread() override { CloseHandle(reinterpret_cast<HANDLE>(Handle)); }
};

TThreadRef OwnThreadHandle(HANDLE handle, uint32_t threadId) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                       THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0))
    return nullptr;
  return std::make_shared<TOwnedThread>(reinterpret_cast<TTargetHandle>(copy), threadId);
}

// Adds a reader's failure once: the same file fails the same way on every later attempt.
void RecordInfoFailure(std::vector<std::string>* failures, const std::string& fileName, const Exception& e) {
  if (failures == nullptr) return;
  const std::string text = fileName + ": " + e.Message();
  if (std::find(failures->begin(), failures->end(), text) == failures->end()) failures->push_back(text);
}

// The system's reason for the last failure, with its code: "Access is denied. (error 5)".
std::string LastSystemReason() {
  const uint32_t code = LastSystemErrorCode();
  std::string text = LastSystemErrorMessage();
  return (text.empty() ? std::string() : text + " ") + "(error " + std::to_string(code) + ")";
}

// Where the system's remote break-in starts in this program's own system library: a thread the
// debugger's attach injects into the process, which stops at a breakpoint and ends. The system's
// modules lie at the same address in every process of one kind; a target of the other kind has
// its break-in in its own system library (see TDebug::targetBreakInStart_).
uintptr_t OwnBreakInStart() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(GetProcAddress(ntdll, "DbgUiRemoteBreakin"))) : 0;
}

// Whether the process runs code of this program's kind: both under the system's 32-bit layer, or
// neither. Not known: taken as the same kind.
bool IsSameKindProcess(HANDLE process) {
  BOOL selfWow64 = FALSE, targetWow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &selfWow64) || !IsWow64Process(process, &targetWow64)) return true;
  return selfWow64 == targetWow64;
}

bool ProcessIsListed(uint32_t processId, std::string* name) {
  TWinHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ProcessID != processId) continue;
    if (name) *name = Narrow(entry.szExeFile);
    return true;
  }
  return false;
}

}  // namespace

std::vector<TProcessEntry> FindProcessesByName(const std::string& name) {
  std::vector<TProcessEntry> found;
  const std::wstring wanted = Widen(name);
  const std::wstring wantedExe = wanted + L".exe";
  TWinHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || wanted.empty()) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
    const std::wstring exe = entry.szExeFile;
    const auto same = [&exe](const std::wstring& text) {
      return CompareStringOrdinal(exe.c_str(), static_cast<int>(exe.size()), text.c_str(),
                                  static_cast<int>(text.size()), TRUE) == CSTR_EQUAL;
    };
    if (same(wanted) || same(wantedExe)) found.push_back({entry.th32ProcessID, Narrow(exe)});
  }
  std::sort(found.begin(), found.end(), [](const TProcessEntry& a, const TProcessEntry& b) { return a.Id < b.Id; });
  return found;
}

std::string ProcessImagePath(uint32_t processId) {
  TWinHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return {};
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(process.Get(), 0, path.data(), &size)) return Narrow(path.substr(0, size));
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    path.resize(path.size() * 4);
  }
  return {};
}

std::string PathOfFileHandle(HANDLE file) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return {};
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length > 0 && length < buffer.size()) {
    const std::wstring path = StripNamespacePrefix(buffer.substr(0, length));
    if (IsDrivePath(path) || StartsWith(path, L"\\\\")) return Narrow(path);
  }

  // Older systems: the name of a mapping of the file, in device form.
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) return {};
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 1, nullptr);
  if (mapping == nullptr) return {};
  std::wstring path;
  if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1)) {
    wchar_t name[MAX_PATH + 1];
    const DWORD nameLength = GetMappedFileNameW(GetCurrentProcess(), view, name, MAX_PATH);
    if (nameLength > 0) {
      const std::wstring mapped = StripNamespacePrefix(std::wstring(name, nameLength));
      path = IsDrivePath(mapped) ? mapped : DrivePathOfDevicePath(mapped);
    }
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return Narrow(path);
}

// --- TDebugDLL ---

TDebugDLL::TDebugDLL(HANDLE fileHandle, uint64_t base) : Base(base) {
  FileName = PathOfFileHandle(fileHandle);
  Name = ExtractFileName(FileName);
  LARGE_INTEGER size{};
  if (fileHandle != nullptr && fileHandle != INVALID_HANDLE_VALUE && GetFileSizeEx(fileHandle, &size))
    Size = static_cast<uint32_t>(size.QuadPart);
}

TAddrLocationInfo TDebugDLL::Locate(uint64_t address, std::vector<std::string>* failures) {
  TAddrLocationInfo result;
  result.Module = Name;
  if (!InfoLoaded) {
    InfoLoaded = true;
    try {
      Info = std::make_unique<TDebugInfo>(FileName);
    } catch (const Exception& e) {
      if (!IsUserFailure(e)) throw;
      RecordInfoFailure(failures, FileName, e);
    }
  }
  if (!Contains(address)) return result;
  if (!Info || !Info->HasInfo()) {
    // A system DLL has no debug information, but its exports name its entry points.
    if (!ExportsLoaded) {
      ExportsLoaded = true;
      try {
        TPeImage image;
        if (!FileName.empty() && image.TryOpenImage(FileName)) Exports = ReadExports(image);
      } catch (const Exception& e) {
        if (!IsUserFailure(e)) throw;  // a file that cannot be mapped: no names
      }
    }
    if (const TPeExport* found = ExportAtOrBelow(Exports, static_cast<uint32_t>(address - Base)))
      result.Proc = found->Name;
    return result;
  }
  try {
    TAddrLocationInfo found = Info->Locate(static_cast<uint32_t>(address - Base - kCodeOffset));
    if (found.Module != "???") return found;
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    RecordInfoFailure(failures, FileName, e);
    Info.reset();
  }
  return result;
}

// --- TDebug ---

TDebug::TDebug(const std::string& fileName, bool trackThreads, uint32_t targetAffinity, const std::string& parameters)
    : FileName(fileName), ExeName(ExtractFileName(fileName)), trackThreads_(trackThreads) {
  if (sizeof(void*) == 4 && PeTargetOfFile(fileName) == TPeTarget::X64) {
    // The system would start it, but a 32-bit debugger cannot read a 64-bit program's threads.
    createError_ = k64BitTargetNeeds64BitQuarvel;
    exited_ = true;
    return;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring commandLine = L"\"" + Widen(fileName) + L"\" " + Widen(parameters);
  std::wstring directory = Widen(ExtractFileDir(fileName));
  if (!directory.empty() && directory.back() != L'\\') directory += L'\\';
  const std::wstring application = Widen(fileName);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS, nullptr, directory.empty() ? nullptr : directory.c_str(),
                      &startup, &info)) {
    createError_ = LastSystemErrorMessage();
    exited_ = true;
    return;
  }
  process_.Reset(info.hProcess);
  mainThreadHandle_.Reset(info.hThread);
  processId_ = info.dwProcessId;
  mainThreadId_ = info.dwThreadId;
  sameKindTarget_ = IsSameKindProcess(process_.Get());

  if (targetAffinity != 0) {
    DWORD_PTR processMask = 0, systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
      affinity_ = targetAffinity & static_cast<uint32_t>(systemMask);
      if (affinity_ != 0 && !SetProcessAffinityMask(process_.Get(), affinity_)) affinity_ = 0;
    }
  }
  mainThread_ = OwnThreadHandle(mainThreadHandle_.Get(), mainThreadId_);
  if (trackThreads_ && mainThread_) {
    threadIndex_[mainThreadId_] = 0;
    threads_.push_back(mainThread_);
  }
}

TDebug::TDebug(uint32_t processId, bool trackThreads)
    : FileName(ProcessImagePath(processId)),
      ExeName(ExtractFileName(FileName)),
      trackThreads_(trackThreads),
      attached_(true) {
  processId_ = processId;
  const std::string failure = Attach();
  if (!failure.empty()) FailAttach(failure);
}

std::string TDebug::Attach() {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ |
                                   PROCESS_VM_OPERATION | SYNCHRONIZE,
                               FALSE, processId_);
  if (process == nullptr) {
    const std::string reason = LastSystemReason();
    if (!ProcessIsListed(processId_, nullptr)) return "no running process has that id";
    return "opening the process failed: " + reason;
  }
  process_.Reset(process);

  // A 32-bit debugger cannot follow a 64-bit process: on a 64-bit system this program runs under
  // the 32-bit layer, and so does every process it can debug.
  BOOL selfWow64 = FALSE, targetWow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &selfWow64) || !IsWow64Process(process, &targetWow64))
    return "asking whether it is a 32-bit process failed: " + LastSystemReason();
  if (selfWow64 && !targetWow64) return "it is a 64-bit process, and only 32-bit programs can be profiled";
  sameKindTarget_ = selfWow64 == targetWow64;

  BOOL debugged = FALSE;
  const bool alreadyDebugged = CheckRemoteDebuggerPresent(process, &debugged) && debugged;
  if (!DebugActiveProcess(processId_)) {
    const std::string reason = LastSystemReason();
    return alreadyDebugged ? "it is already being debugged (the system answered: " + reason + ")"
                           : "the system refused to debug it: " + reason;
  }
  // Should this program end before it detaches, the process is let go rather than ended with it.
  DebugSetProcessKillOnExit(FALSE);
  return {};
}

void TDebug::FailAttach(const std::string& reason) {
  std::string subject = "process " + std::to_string(processId_);
  std::string name = ExeName;
  if (name.empty()) ProcessIsListed(processId_, &name);
  if (!name.empty()) subject += " (" + name + ")";
  createError_ = "Could not attach to " + subject + ": " + reason;
  exited_ = true;
  process_.Reset();
}

TDebug::~TDebug() {
  // The session that bound the events may already be going.
  OnTick = nullptr;
  OnProcessCreated = nullptr;
  OnBreakpoint = nullptr;
  OnDebugString = nullptr;
  Terminate();
  ReleaseMainInfo();
}

bool TDebug::WaitEvent(uint32_t timeoutMs) {
  if (exited_) return false;
  DEBUG_EVENT event;
  if (!WaitForDebugEvent(&event, timeoutMs)) {
    // A started target runs once its first wait passes; a process attached to counts from its
    // creation event.
    if (!attached_) started_ = true;
    return false;
  }
  // The file handles that process and module events hand over are the debugger's to close.
  TWinHandle file(event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT         ? event.u.LoadDll.hFile
                  : event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT ? event.u.CreateProcessInfo.hFile
                                                                         : nullptr);
  const DWORD continueStatus = ContinueStatusOf(event);
  eventHeld_.store(true, std::memory_order_relaxed);
  try {
    HandleEvent(event);
  } catch (...) {
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    eventHeld_.store(false, std::memory_order_relaxed);
    throw;
  }
  ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
  eventHeld_.store(false, std::memory_order_relaxed);
  return true;
}

DWORD TDebug::ContinueStatusOf(const DEBUG_EVENT& event) const {
  if (event.dwDebugEventCode != EXCEPTION_DEBUG_EVENT) return DBG_CONTINUE;
  // A process this thread debugged before, still ending, handles its own exceptions.
  if (event.dwProcessId != processId_) return DBG_EXCEPTION_NOT_HANDLED;
  // Every exception but breakpoints, single steps and the naming of a thread (which a program
  // raises for its debugger, and which needs no handler of its own once one took it) is the
  // target's own to handle.
  const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
  return IsBreakpoint(code) || IsSingleStep(code) || code == kThreadNameException ? DBG_CONTINUE
                                                                                  : DBG_EXCEPTION_NOT_HANDLED;
}

void TDebug::HandleEvent(const DEBUG_EVENT& event) {
  if (event.dwProcessId != processId_) return;  // a process this thread debugged before, still ending
  switch (event.dwDebugEventCode) {
    case EXCEPTION_DEBUG_EVENT:
      return HandleExceptionEvent(event);
    case CREATE_PROCESS_DEBUG_EVENT:
      return HandleCreateProcessEvent(event);
    case CREATE_THREAD_DEBUG_EVENT:
      return HandleCreateThreadEvent(event);
    case EXIT_THREAD_DEBUG_EVENT:
      return HandleExitThreadEvent(event);
    case EXIT_PROCESS_DEBUG_EVENT:
      return HandleExitProcessEvent(event);
    case LOAD_DLL_DEBUG_EVENT:
      return HandleLoadDllEvent(event);
    case UNLOAD_DLL_DEBUG_EVENT:
      return HandleUnloadDllEvent(event);
    case OUTPUT_DEBUG_STRING_EVENT:
      return HandleDebugStringEvent(event);
    default:
      return;
  }
}

void TDebug::HandleExceptionEvent(const DEBUG_EVENT& event) {
  const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
  if (!event.u.Exception.dwFirstChance && !IsBreakpoint(record.ExceptionCode) && !IsSingleStep(record.ExceptionCode)) {
    // The target's own handlers have all declined it: the system ends the target with this
    // status.
    unhandled_ = true;
    unhandledCode_ = record.ExceptionCode;
    unhandledAddress_ = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
  }
  if (record.ExceptionCode == kThreadNameException && event.u.Exception.dwFirstChance) {
    uint64_t parameters[EXCEPTION_MAXIMUM_PARAMETERS] = {};
    const DWORD count = std::min<DWORD>(record.NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
    for (DWORD i = 0; i < count; ++i) parameters[i] = record.ExceptionInformation[i];
    if (const auto naming = ThreadNamingOf(record.ExceptionCode, {parameters, count}, event.dwThreadId)) {
      if (std::string name = ReadTargetName(naming->NameAddress); !name.empty())
        threadNames_[naming->ThreadId] = std::move(name);
    }
    return;
  }
  if (!IsBreakpoint(record.ExceptionCode)) return;
  if (HitExitProbe(event)) return;
  // The system's break-in after an attach is continued as it is, without a sample: it is not the
  // target's own breakpoint.
  if (attached_ && !breakInSeen_ && event.dwThreadId == breakInThreadId_) {
    breakInSeen_ = true;
    return;
  }
  if (OnBreakpoint) OnBreakpoint(event.dwThreadId);
}

void TDebug::HandleCreateProcessEvent(const DEBUG_EVENT& event) {
  if (!started_) {
    started_ = true;
    imageBase_ = reinterpret_cast<uintptr_t>(event.u.CreateProcessInfo.lpBaseOfImage);
    imageSize_ = ImageSizeInTarget();
    if (attached_) {
      // The thread this event names is the process's first: the main thread, as for a started
      // target.
      mainThreadId_ = event.dwThreadId;
      mainThread_ = OwnThreadHandle(event.u.CreateProcessInfo.hThread, mainThreadId_);
      if (trackThreads_ && mainThread_) {
        std::lock_guard<std::mutex> lock(threadsLock_);
        if (threadIndex_.emplace(mainThreadId_, threads_.size()).second) threads_.push_back(mainThread_);
      }
    } else if (sameKindTarget_) {
      // A started target gets the exit probe; a process attached to is left as it is. The
      // system's modules lie at the same address in every process of one kind: the call's address
      // here is its address in the target. A target of the other kind is armed from its own
      // system library as it loads (TakeSystemEntries).
      HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
      if (ntdll)
        ArmExitProbe(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtTerminateProcess"))));
    }
    AddCodeModule(imageBase_, ExeName, FileName);
    if (OnProcessCreated) OnProcessCreated();
  }
}

void TDebug::HandleCreateThreadEvent(const DEBUG_EVENT& event) {
  const auto start = reinterpret_cast<uintptr_t>(event.u.CreateThread.lpStartAddress);
  if (attached_ && !breakInSeen_ && breakInThreadId_ == 0 && start != 0 &&
      (start == OwnBreakInStart() || start == targetBreakInStart_)) {
    breakInThreadId_ = event.dwThreadId;  // lives only for its breakpoint: not a thread to sample
    return;
  }
  if (!attached_) started_ = true;
  if (!trackThreads_) return;
  // The system closes the event's handle once the thread's exit is continued: the record owns a
  // copy of its own.
  if (TThreadRef thread = OwnThreadHandle(event.u.CreateThread.hThread, event.dwThreadId)) {
    std::lock_guard<std::mutex> lock(threadsLock_);
    if (threadIndex_.emplace(event.dwThreadId, threads_.size()).second) threads_.push_back(std::move(thread));
  }
}

void TDebug::HandleExitThreadEvent(const DEBUG_EVENT& event) {
  // A description the thread was given goes with it: kept while the thread still exists.
  if (!threadNames_.contains(event.dwThreadId)) {
    if (std::string description = ThreadDescription(event.dwThreadId); !description.empty())
      threadNames_[event.dwThreadId] = std::move(description);
  }
  if (!trackThreads_) return;
  TThreadRef ended;  // released after the lock: a sample may still hold the record
  std::lock_guard<std::mutex> lock(threadsLock_);
  const auto found = threadIndex_.find(event.dwThreadId);
  if (found == threadIndex_.end()) return;
  const size_t index = found->second;
  threadIndex_.erase(found);
  ended = std::move(threads_[index]);
  if (index + 1 != threads_.size()) {
    threads_[index] = std::move(threads_.back());
    threadIndex_[threads_[index]->ThreadId] = index;
  }
  threads_.pop_back();
}

uint32_t TDebug::ImageSizeInTarget() const {
  // The PE header as the loader mapped it: e_lfanew at 0x3C, SizeOfImage 80 bytes into the
  // NT headers (4 of signature, 20 of file header, 56 into the optional header).
  uint32_t headerOffset = 0, size = 0;
  SIZE_T read = 0;
  const auto at = [this](uint32_t offset) { return reinterpret_cast<const void*>(imageBase_ + offset); };
  if (!ReadProcessMemory(process_.Get(), at(0x3C), &headerOffset, sizeof headerOffset, &read) || read != 4 ||
      headerOffset > 0x10000000)
    return 0;
  if (!ReadProcessMemory(process_.Get(), at(headerOffset + 80), &size, sizeof size, &read) || read != 4) return 0;
  return size;
}

void TDebug::ArmExitProbe(uintptr_t call) {
  // The call must begin with the instruction the probe replaces and carries out itself.
  uint8_t code[kMovEaxImm32Size];
  SIZE_T read = 0;
  const auto* remote = reinterpret_cast<const void*>(call);
  if (exitProbeSet_ || call == 0 || (!Is64Bit() && call > UINT32_MAX) ||
      !ReadProcessMemory(process_.Get(), remote, code, sizeof code, &read) || read != sizeof code)
    return;
  if (Is64Bit() ? std::memcmp(code, kMovR10Rcx, sizeof kMovR10Rcx) != 0 : code[0] != kMovEaxImm32) return;
  const uint8_t breakpoint = 0xCC;
  SIZE_T written = 0;
  if (!WriteProcessMemory(process_.Get(), const_cast<void*>(remote), &breakpoint, 1, &written) || written != 1) return;
  FlushInstructionCache(process_.Get(), remote, 1);
  exitProbe_ = call;
  exitProbeEax_ = LoadLE32(code + 1);
  exitProbeSet_ = true;
}

void TDebug::TakeSystemEntries(TDebugDLL& module) {
  // The target's own system library: its exports say where its calls lie. This program's own
  // system library is of the other kind when a 64-bit build debugs a 32-bit program.
  if (CompareTextAscii(module.Name, "ntdll.dll") != 0 || module.FileName.empty()) return;
  try {
    TPeImage image;
    if (!image.TryOpenImage(module.FileName) || image.Machine() != kPeMachineX86) return;
    module.Exports = ReadExports(image);
    module.ExportsLoaded = true;
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    return;
  }
  for (const TPeExport& entry : module.Exports) {
    if (entry.Name == "NtTerminateProcess" && !attached_) ArmExitProbe(static_cast<uintptr_t>(module.Base + entry.Rva));
    if (entry.Name == "DbgUiRemoteBreakin") targetBreakInStart_ = static_cast<uintptr_t>(module.Base + entry.Rva);
  }
}

bool TDebug::HitExitProbe(const DEBUG_EVENT& event) {
  const auto address = reinterpret_cast<uintptr_t>(event.u.Exception.ExceptionRecord.ExceptionAddress);
  // Some systems report a breakpoint at the instruction after it.
  if (exitProbe_ == 0 || (address != exitProbe_ && address != exitProbe_ + 1)) return false;
  // The breakpoint stays: taken out, it could live on in the translated code of an emulator under
  // the target, which does not see another process write. The thread goes on after the instruction
  // it replaced, done here; the call's arguments tell whether the target ends itself (the current
  // process's handle, or none: its other threads first) or another process.
  TWinHandle thread(::OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId));
#ifdef _WIN64
  if (Is64Bit()) {
    alignas(16) CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (!thread || !GetThreadContext(thread.Get(), &context)) {
      exitProbeSet_ = false;
      return true;
    }
    if (context.Rcx == 0 || context.Rcx == ~DWORD64{0}) exitRequested_ = true;
    context.R10 = context.Rcx;
    context.Rip = exitProbe_ + sizeof kMovR10Rcx;
    if (!SetThreadContext(thread.Get(), &context)) exitProbeSet_ = false;
    return true;
  }
#endif
  TX86Context context{};
  context.ContextFlags = kX86ContextControl | kX86ContextInteger;
  if (!thread || !GetX86Context(thread.Get(), &context)) {
    exitProbeSet_ = false;  // the end cannot be judged
    return true;
  }
  uint32_t arguments[3] = {};  // return address, process handle, exit status
  if (ReadMemory(context.Esp, arguments, sizeof arguments) && (arguments[1] == 0 || arguments[1] == 0xFFFFFFFFu))
    exitRequested_ = true;
  context.Eax = exitProbeEax_;
  context.Eip = static_cast<DWORD>(exitProbe_ + kMovEaxImm32Size);
  if (!SetX86Context(thread.Get(), &context)) exitProbeSet_ = false;
  return true;
}

TRunOutcome TDebug::Outcome() const {
  return {createError_, exitCode_, detached_, detachError_, infoFailures_, FileName};
}

std::string TDebug::AbnormalEnd() const {
  if (!exited_ || !createError_.empty() || detached_) return {};
  if (unhandled_)
    return Format("The target ended abnormally: exception %08X at address %08llX was not handled.", unhandledCode_,
                  static_cast<unsigned long long>(unhandledAddress_));
  // Without the probe's answer nothing is known; an end asked for or made here is the normal one.
  if (!exitProbeSet_ || exitRequested_ || terminatedHere_) return {};
  return "The target ended abnormally: it did not exit by itself (it was ended from outside, or the system under it "
         "failed), with exit code " +
         std::to_string(exitCode_) + ".";
}

void TDebug::HandleExitProcessEvent(const DEBUG_EVENT& event) {
  exitCode_ = event.u.ExitProcess.dwExitCode;
  exited_ = true;
  // The loader ends a program it cannot start with its own status: nothing of the program ran.
  if (!attached_ && createError_.empty() && IsStartFailureStatus(exitCode_))
    createError_ = StartFailureReason(exitCode_);
}

void TDebug::HandleLoadDllEvent(const DEBUG_EVENT& event) {
  const uint64_t base = reinterpret_cast<uintptr_t>(event.u.LoadDll.lpBaseOfDll);
  // The 64-bit modules of the system's 32-bit layer lie above a 32-bit program's reach: none of
  // its code runs there.
  if (!Is64Bit() && base > UINT32_MAX) return;
  // The executable itself is the main module, not one of the DLLs.
  if (base != 0 && base != imageBase_) {
    modules_.push_back(std::make_unique<TDebugDLL>(event.u.LoadDll.hFile, base));
    if (!sameKindTarget_) TakeSystemEntries(*modules_.back());
    AddCodeModule(base, modules_.back()->Name, modules_.back()->FileName);
  }
}

std::string TDebug::ReadTargetName(uint64_t address) {
  // Piece by piece within pages: the page after a short name may not be readable.
  std::string name;
  while (name.size() < kMaxThreadNameBytes) {
    const uint64_t at = address + name.size();
    const uint32_t piece =
        std::min<uint32_t>(kMaxThreadNameBytes - static_cast<uint32_t>(name.size()), 4096 - at % 4096);
    char bytes[kMaxThreadNameBytes];
    if (!ReadMemory(at, bytes, piece)) break;
    const auto end = std::find(bytes, bytes + piece, '\0');
    name.append(bytes, end);
    if (end != bytes + piece) break;
  }
  return AnsiToUtf8(name);
}

std::string TDebug::ThreadDescription(uint32_t threadId) {
  // Only systems from Windows 10 on have thread descriptions.
  using TGetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto get = reinterpret_cast<TGetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get) return {};
  TWinHandle thread(::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId));
  PWSTR description = nullptr;
  if (!thread || FAILED(get(thread.Get(), &description)) || !description) return {};
  std::string text = Utf16ToUtf8(reinterpret_cast<const char16_t*>(description));
  LocalFree(description);
  return text;
}

std::string TDebug::ThreadName(uint32_t threadId) {
  const auto found = threadNames_.find(threadId);
  return found != threadNames_.end() ? found->second : ThreadDescription(threadId);
}

void TDebug::HandleUnloadDllEvent(const DEBUG_EVENT& event) {
  // Kept for locating the samples taken while it was there; only the walk forgets it.
  RemoveCodeModule(reinterpret_cast<uintptr_t>(event.u.UnloadDll.lpBaseOfDll));
}

void TDebug::AddCodeModule(uint64_t base, const std::string& name, const std::string& fileName) {
  auto map = codeMap_ ? std::make_shared<TCodeMap>(*codeMap_) : std::make_shared<TCodeMap>();
  if (Is64Bit()) {
    // The unwinder reads the module's exception directory and code from its file, as the loader
    // places them.
    if (fileName.empty()) return;
    try {
      TPeImage image;
      if (!image.TryOpenImage(fileName)) return;
      std::optional<TX64Module> module = X64ModuleFromImage(image, base);
      if (!module) return;
      map->AddX64Module(std::make_shared<const TX64Module>(std::move(*module)));
    } catch (const Exception& e) {
      if (!IsUserFailure(e)) throw;  // a file that cannot be mapped: no unwinding through it
      return;
    }
  } else {
    // The headers and the section table lie in the image's first page.
    std::vector<uint8_t> headers(4096);
    if (base > UINT32_MAX || !ReadMemory(base, headers.data(), static_cast<uint32_t>(headers.size()))) return;
    std::optional<TCodeMap::TModule> module = CodeModuleOfImage(headers, static_cast<uint32_t>(base), name);
    if (!module) return;
    map->AddModule(std::move(*module));
  }
  codeMap_ = std::move(map);
  ++codeMapVersion_;
}

void TDebug::RemoveCodeModule(uint64_t base) {
  if (!codeMap_) return;
  if (Is64Bit()) {
    if (!codeMap_->HasX64Module(base)) return;
    auto map = std::make_shared<TCodeMap>(*codeMap_);
    map->RemoveX64Module(base);
    codeMap_ = std::move(map);
    ++codeMapVersion_;
    return;
  }
  if (base > UINT32_MAX) return;
  const auto base32 = static_cast<uint32_t>(base);
  if (!codeMap_->ModuleAt(base32) || codeMap_->ModuleAt(base32)->Base != base32) return;
  auto map = std::make_shared<TCodeMap>(*codeMap_);
  map->RemoveModule(base32);
  codeMap_ = std::move(map);
  ++codeMapVersion_;
}

void TDebug::HandleDebugStringEvent(const DEBUG_EVENT& event) {
  const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
  const uint32_t length = info.nDebugStringLength;  // counts the terminating zero
  if (!OnDebugString || length <= 1) return;
  std::string text(length - 1, '\0');
  SIZE_T read = 0;
  if (ReadProcessMemory(process_.Get(), info.lpDebugStringData, text.data(), text.size(), &read) && read == text.size())
    OnDebugString(text);
}

void TDebug::DebugLoop(uint32_t timeoutMs) {
  while (!exited_) {
    if (started_ && OnTick) OnTick();
    WaitEvent(timeoutMs);
  }
}

namespace {

BOOL CALLBACK PostCloseToWindowOfThread(HWND window, LPARAM threadId) {
  if (GetWindowThreadProcessId(window, nullptr) == static_cast<DWORD>(threadId)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

void TDebug::CloseWindowsOfMainThread() { EnumWindows(&PostCloseToWindowOfThread, static_cast<LPARAM>(mainThreadId_)); }

void TDebug::Detach() {
  if (!exited_) {
    // The break-in's thread waits on this debugger until its breakpoint is continued, and every
    // queued event holds a thread of the target the same way: all are taken and continued as
    // usual before the process is let go.
    const DWORD start = GetTickCount();
    while (!exited_ && !breakInSeen_ && GetTickCount() - start < kBreakInWaitMs) WaitEvent(kCloseWaitMs);
    for (int taken = 0; !exited_ && taken < kDetachDrainEvents && WaitEvent(0); ++taken) {
    }
    if (!exited_) {
      if (DebugActiveProcessStop(processId_))
        detached_ = true;
      else
        detachError_ = LastSystemReason();
    }
    exited_ = true;
  }
  mainThreadHandle_.Reset();
  process_.Reset();
}

void TDebug::Terminate() {
  if (attached_) return Detach();
  if (!exited_) {
    CloseWindowsOfMainThread();
    for (int round = 0; round < kCloseRounds && !exited_; ++round) {
      WaitEvent(0);
      if (WaitForSingleObject(process_.Get(), kCloseWaitMs) != WAIT_TIMEOUT) break;
    }
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(process_.Get(), &exitCode);
    exitCode_ = exitCode;
    if (exitCode == STILL_ACTIVE) {
      exitCode_ = 0;
      terminatedHere_ = true;
      TerminateProcess(process_.Get(), 0);
    }
    // The target's last events, its exit among them, are taken here: left in the queue they would
    // reach the next session that debugs from this thread.
    const DWORD start = GetTickCount();
    while (!exited_ && GetTickCount() - start < kDrainMs) WaitEvent(kCloseWaitMs);
    exited_ = true;
  }
  mainThreadHandle_.Reset();
  process_.Reset();
}

void TDebug::LoadMainInfo() {
  if (mainInfoLoaded_) return;
  mainInfoLoaded_ = true;
  try {
    mainInfo_ = std::make_unique<TDebugInfo>(FileName);
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    RecordInfoFailure(&infoFailures_, FileName, e);
  }
  AddMainProcStarts();
}

void TDebug::AddMainProcStarts() {
  // Once: the information is released during the run and loaded again at its end.
  // The 64-bit unwinder needs none: the exception directory bounds every procedure.
  if (mainProcStartsAdded_ || !mainInfo_ || !codeMap_ || Is64Bit() || imageBase_ > UINT32_MAX) return;
  const auto imageBase = static_cast<uint32_t>(imageBase_);
  const TCodeMap::TModule* main = codeMap_->ModuleAt(imageBase);
  if (!main || main->Base != imageBase) return;
  mainProcStartsAdded_ = true;
  TCodeMap::TModule module = *main;
  const uint32_t codeBase = imageBase + kCodeOffset;
  for (uint32_t offset : mainInfo_->ProcedureStarts()) module.ProcStarts.push_back(codeBase + offset);
  auto map = std::make_shared<TCodeMap>(*codeMap_);
  map->AddModule(std::move(module));
  codeMap_ = std::move(map);
  ++codeMapVersion_;
}

void TDebug::ReleaseMainInfo() {
  mainInfo_.reset();
  mainInfoLoaded_ = false;
}

TAddrLocationInfo TDebug::Locate(uint64_t address) {
  LoadMainInfo();
  for (const auto& module : modules_)
    if (module->Contains(address)) return module->Locate(address, &infoFailures_);
  // Only the executable's own addresses: debug information that knows where units start but not
  // where the last one ends would claim any address beyond it, or below the image.
  const uint64_t offset = address - imageBase_ - kCodeOffset;
  if (mainInfo_ && (imageSize_ == 0 || address - imageBase_ < imageSize_) && offset <= UINT32_MAX) {
    try {
      TAddrLocationInfo found = mainInfo_->Locate(static_cast<uint32_t>(offset));
      if (found.Module != "???") return found;
    } catch (const Exception& e) {
      if (!IsUserFailure(e)) throw;
      RecordInfoFailure(&infoFailures_, FileName, e);
      mainInfo_.reset();
    }
  }
  TAddrLocationInfo result;
  // Without the image's size, low addresses are taken as the executable's, as a 32-bit program's
  // are.
  const bool inImage = imageSize_ != 0 ? address - imageBase_ < imageSize_ : address <= kHighestModuleAddress;
  result.Module = inImage ? ExeName : "System";
  return result;
}

void TDebug::UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) {
  starts.clear();
  ends.clear();
  LoadMainInfo();
  if (!mainInfo_) return;
  try {
    mainInfo_->UnitRanges(starts, ends);
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    RecordInfoFailure(&infoFailures_, FileName, e);
    starts.clear();
    ends.clear();
  }
}

TThreadRef TDebug::MainThread() { return mainThread_; }

int32_t TDebug::ThreadCount() {
  std::lock_guard<std::mutex> lock(threadsLock_);
  return static_cast<int32_t>(threads_.size());
}

TThreadRef TDebug::PickThread(uint32_t random) {
  std::lock_guard<std::mutex> lock(threadsLock_);
  if (threads_.empty()) return nullptr;
  return threads_[random % threads_.size()];
}

bool TDebug::SuspendThread(TTargetHandle thread) {
  if (::SuspendThread(reinterpret_cast<HANDLE>(thread)) == static_cast<DWORD>(-1)) return false;
  ++suspends_;
  return true;
}

void TDebug::ResumeThread(TTargetHandle thread) {
  ::ResumeThread(reinterpret_cast<HANDLE>(thread));
  ++resumes_;
}

uint64_t TDebug::ReadStackBase(const TDebugThread& thread) {
  // The thread information block's second word is the stack's base. Its address comes from the
  // system's thread query, which the handles of the debug events may not be allowed to make.
  struct TThreadBasicInformation {
    LONG ExitStatus;
    PVOID TebBaseAddress;
    PVOID UniqueProcess;
    PVOID UniqueThread;
    ULONG_PTR AffinityMask;
    LONG Priority;
    LONG BasePriority;
  };
  using TQueryThread = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<TQueryThread>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  constexpr ULONG kThreadBasicInformation = 0;
  if (!query) return 0;
  TWinHandle handle(::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread.ThreadId));
  if (!handle) return 0;
  TThreadBasicInformation info{};
  if (query(handle.Get(), kThreadBasicInformation, &info, sizeof info, nullptr) < 0) return 0;
  const auto teb = reinterpret_cast<uintptr_t>(info.TebBaseAddress);
  if (Is64Bit()) {
    // The 64-bit block: its self pointer at 0x30, the stack's base at 8.
    uint64_t self = 0, base = 0;
    return teb != 0 && ReadMemory(teb + 0x30, &self, 8) && self == teb && ReadMemory(teb + 8, &base, 8) ? base : 0;
  }
  // The 32-bit block of a thread of the system's 32-bit layer lies 0x2000 bytes after the 64-bit
  // one the query names; where the layer gives the 32-bit block itself, that one. Either is known
  // by its self pointer (0x18).
  for (const uint64_t candidate : {uint64_t{teb}, uint64_t{teb} + 0x2000}) {
    uint32_t self = 0, base = 0;
    if (candidate == 0 || candidate > UINT32_MAX || !ReadMemory(candidate + 0x18, &self, 4) || self != candidate)
      continue;
    return ReadMemory(candidate + 4, &base, sizeof base) ? base : 0;
  }
  return 0;
}

bool TDebug::ReadContext(TTargetHandle thread, bool full, TSampleContext& context) {
#ifdef _WIN64
  if (Is64Bit()) {
    alignas(16) CONTEXT registers{};
    registers.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (!GetThreadContext(reinterpret_cast<HANDLE>(thread), &registers)) return false;
    context.X64 = true;
    context.Ip = registers.Rip;
    context.Sp = registers.Rsp;
    context.Fp = registers.Rbp;
    // The integer registers lie in the record in the order of their numbers, RAX to R15.
    static_assert(offsetof(CONTEXT, R15) - offsetof(CONTEXT, Rax) == 15 * sizeof(DWORD64));
    std::memcpy(context.X64Regs.data(), &registers.Rax, sizeof context.X64Regs);
    if (full) {
      static_assert(sizeof context.X64Regs + sizeof registers.Rip + sizeof registers.EFlags <= kContextStateSize);
      context.State.fill(0);
      std::memcpy(context.State.data(), context.X64Regs.data(), sizeof context.X64Regs);
      std::memcpy(context.State.data() + sizeof context.X64Regs, &registers.Rip, sizeof registers.Rip);
      std::memcpy(context.State.data() + sizeof context.X64Regs + sizeof registers.Rip, &registers.EFlags,
                  sizeof registers.EFlags);
    }
    return true;
  }
#endif
  alignas(16) TX86Context registers{};
  registers.ContextFlags = full ? kX86ContextFull : kX86ContextControl;
  if (!GetX86Context(reinterpret_cast<HANDLE>(thread), &registers)) return false;
  context.X64 = false;
  context.Ip = registers.Eip;
  context.Sp = registers.Esp;
  context.Fp = registers.Ebp;
  if (full)
    std::memcpy(context.State.data(), reinterpret_cast<const uint8_t*>(&registers) + offsetof(TX86Context, FloatSave),
                kContextStateSize);
  return true;
}

bool TDebug::ReadMemory(uint64_t address, void* buffer, uint32_t size) {
  SIZE_T read = 0;
  if (address > UINTPTR_MAX) return false;
  return ReadProcessMemory(process_.Get(), reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), buffer, size,
                           &read) &&
         read == size;
}

bool TDebug::IsTargetThread(uint32_t threadId) {
  if (!process_) return false;
  HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return false;
  const bool ours = GetProcessIdOfThread(thread) == processId_;
  CloseHandle(thread);
  return ours;
}

TThreadRef TDebug::OpenThread(uint32_t threadId) {
  HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, threadId);
  if (thread == nullptr) return nullptr;
  return std::make_shared<TOwnedThread>(reinterpret_cast<TTargetHandle>(thread), threadId);
}

}  // namespace quarvel
