#include "engine/debug_win.h"

#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "base/exceptions.h"
#include "base/files.h"
#include "base/strings.h"
#include "engine/profiler.h"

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

}  // namespace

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

TDebugDLL::TDebugDLL(HANDLE fileHandle, uint32_t base) : Base(base) {
  FileName = PathOfFileHandle(fileHandle);
  Name = ExtractFileName(FileName);
  LARGE_INTEGER size{};
  if (fileHandle != nullptr && fileHandle != INVALID_HANDLE_VALUE && GetFileSizeEx(fileHandle, &size))
    Size = static_cast<uint32_t>(size.QuadPart);
}

TAddrLocationInfo TDebugDLL::Locate(uint32_t address, std::vector<std::string>* failures) {
  TAddrLocationInfo result;
  result.Module = Name;
  if (!InfoLoaded) {
    InfoLoaded = true;
    try {
      Info = std::make_unique<TDebugInfo>(FileName);
    } catch (const Exception& e) {
      RecordInfoFailure(failures, FileName, e);
    }
  }
  if (!Contains(address) || !Info || !Info->HasInfo()) return result;
  try {
    TAddrLocationInfo found = Info->Locate(address - Base - kCodeOffset);
    if (found.Module != "???") return found;
  } catch (const Exception& e) {
    RecordInfoFailure(failures, FileName, e);
    Info.reset();
  }
  return result;
}

// --- TDebug ---

TDebug::TDebug(const std::string& fileName, bool trackThreads, uint32_t targetAffinity, const std::string& parameters)
    : FileName(fileName), ExeName(ExtractFileName(fileName)), trackThreads_(trackThreads) {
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

TDebug::~TDebug() {
  // The session that bound the events may already be going.
  OnTick = nullptr;
  OnProcessCreated = nullptr;
  OnBreakpoint = nullptr;
  OnDebugString = nullptr;
  Terminate();
  ReleaseMainInfo();
}

void TDebug::WaitEvent(uint32_t timeoutMs) {
  if (exited_) return;
  DEBUG_EVENT event;
  if (!WaitForDebugEvent(&event, timeoutMs)) {
    started_ = true;
    return;
  }
  // The file handles that process and module events hand over are the debugger's to close.
  TWinHandle file(event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT         ? event.u.LoadDll.hFile
                  : event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT ? event.u.CreateProcessInfo.hFile
                                                                         : nullptr);
  const DWORD continueStatus = ContinueStatusOf(event);
  try {
    HandleEvent(event);
  } catch (...) {
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    throw;
  }
  ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
}

DWORD TDebug::ContinueStatusOf(const DEBUG_EVENT& event) const {
  if (event.dwDebugEventCode != EXCEPTION_DEBUG_EVENT) return DBG_CONTINUE;
  // A process this thread debugged before, still ending, handles its own exceptions.
  if (event.dwProcessId != processId_) return DBG_EXCEPTION_NOT_HANDLED;
  // Every exception but breakpoints and single steps is the target's own to handle.
  const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
  return code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP ? DBG_CONTINUE : DBG_EXCEPTION_NOT_HANDLED;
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
    case OUTPUT_DEBUG_STRING_EVENT:
      return HandleDebugStringEvent(event);
    default:
      return;
  }
}

void TDebug::HandleExceptionEvent(const DEBUG_EVENT& event) {
  if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT && OnBreakpoint)
    OnBreakpoint(event.dwThreadId);
}

void TDebug::HandleCreateProcessEvent(const DEBUG_EVENT& event) {
  if (!started_) {
    started_ = true;
    imageBase_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.u.CreateProcessInfo.lpBaseOfImage));
    if (OnProcessCreated) OnProcessCreated();
  }
}

void TDebug::HandleCreateThreadEvent(const DEBUG_EVENT& event) {
  started_ = true;
  if (!trackThreads_) return;
  // The system closes the event's handle once the thread's exit is continued: the record owns a
  // copy of its own.
  if (TThreadRef thread = OwnThreadHandle(event.u.CreateThread.hThread, event.dwThreadId)) {
    std::lock_guard<std::mutex> lock(threadsLock_);
    if (threadIndex_.emplace(event.dwThreadId, threads_.size()).second) threads_.push_back(std::move(thread));
  }
}

void TDebug::HandleExitThreadEvent(const DEBUG_EVENT& event) {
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

void TDebug::HandleExitProcessEvent(const DEBUG_EVENT& event) {
  exitCode_ = event.u.ExitProcess.dwExitCode;
  exited_ = true;
}

void TDebug::HandleLoadDllEvent(const DEBUG_EVENT& event) {
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.u.LoadDll.lpBaseOfDll));
  if (base != 0) modules_.push_back(std::make_unique<TDebugDLL>(event.u.LoadDll.hFile, base));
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

void TDebug::Terminate() {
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
    RecordInfoFailure(&infoFailures_, FileName, e);
  }
}

void TDebug::ReleaseMainInfo() {
  mainInfo_.reset();
  mainInfoLoaded_ = false;
}

TAddrLocationInfo TDebug::Locate(uint32_t address) {
  LoadMainInfo();
  for (const auto& module : modules_)
    if (module->Contains(address)) return module->Locate(address, &infoFailures_);
  if (mainInfo_) {
    try {
      TAddrLocationInfo found = mainInfo_->Locate(address - imageBase_ - kCodeOffset);
      if (found.Module != "???") return found;
    } catch (const Exception& e) {
      RecordInfoFailure(&infoFailures_, FileName, e);
      mainInfo_.reset();
    }
  }
  TAddrLocationInfo result;
  result.Module = address <= kHighestModuleAddress ? ExeName : "System";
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

bool TDebug::ReadContext(TTargetHandle thread, bool full, TSampleContext& context) {
  static_assert(offsetof(CONTEXT, SegSs) + sizeof(DWORD) - offsetof(CONTEXT, FloatSave) == kContextStateSize,
                "the compared register state runs from FloatSave to SegSs");
  alignas(16) CONTEXT registers{};
  registers.ContextFlags = full ? (CONTEXT_FULL | CONTEXT_FLOATING_POINT) : CONTEXT_CONTROL;
  if (!GetThreadContext(reinterpret_cast<HANDLE>(thread), &registers)) return false;
  context.Eip = registers.Eip;
  context.Esp = registers.Esp;
  if (full)
    std::memcpy(context.State.data(), reinterpret_cast<const uint8_t*>(&registers) + offsetof(CONTEXT, FloatSave),
                kContextStateSize);
  return true;
}

bool TDebug::ReadMemory(uint32_t address, void* buffer, uint32_t size) {
  SIZE_T read = 0;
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
