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
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS, nullptr, directory.empty() ? nullptr : directory.c_str(),
                      &startup, &processInfo_)) {
    createError_ = LastSystemErrorMessage();
    processInfo_ = {};
    exited_ = true;
    return;
  }
  handlesHeld_ = true;

  if (targetAffinity != 0) {
    DWORD_PTR processMask = 0, systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
      affinity_ = targetAffinity & static_cast<uint32_t>(systemMask);
      if (affinity_ != 0 && !SetProcessAffinityMask(processInfo_.hProcess, affinity_)) affinity_ = 0;
    }
  }
  mainThread_ = OwnThreadHandle(processInfo_.hThread, processInfo_.dwThreadId);
  if (trackThreads_ && mainThread_) threads_.push_back(mainThread_);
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
  DWORD continueStatus = DBG_CONTINUE;
  try {
    HandleEvent(event, continueStatus);
  } catch (...) {
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    throw;
  }
  ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
}

void TDebug::HandleEvent(const DEBUG_EVENT& event, DWORD& continueStatus) {
  if (event.dwProcessId != processInfo_.dwProcessId) {
    // A process this thread debugged before, still ending: not this session's. File handles the
    // event hands over are closed all the same.
    if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) continueStatus = DBG_EXCEPTION_NOT_HANDLED;
    if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile != nullptr)
      CloseHandle(event.u.LoadDll.hFile);
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile != nullptr)
      CloseHandle(event.u.CreateProcessInfo.hFile);
    return;
  }
  switch (event.dwDebugEventCode) {
    case EXCEPTION_DEBUG_EVENT: {
      const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
      if (code == EXCEPTION_BREAKPOINT) {
        if (OnBreakpoint) OnBreakpoint(event.dwThreadId);
      } else if (code != EXCEPTION_SINGLE_STEP) {
        continueStatus = DBG_EXCEPTION_NOT_HANDLED;
      }
      break;
    }
    case CREATE_THREAD_DEBUG_EVENT:
      started_ = true;
      if (trackThreads_) {
        if (TThreadRef thread = OwnThreadHandle(event.u.CreateThread.hThread, event.dwThreadId)) {
          std::lock_guard<std::mutex> lock(threadsLock_);
          threads_.push_back(std::move(thread));
        }
      }
      break;
    case CREATE_PROCESS_DEBUG_EVENT:
      if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
      if (!started_) {
        started_ = true;
        imageBase_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.u.CreateProcessInfo.lpBaseOfImage));
        if (OnProcessCreated) OnProcessCreated();
      }
      break;
    case EXIT_THREAD_DEBUG_EVENT:
      if (trackThreads_) {
        TThreadRef ended;  // released outside the lock
        std::lock_guard<std::mutex> lock(threadsLock_);
        for (auto it = threads_.begin(); it != threads_.end(); ++it) {
          if ((*it)->ThreadId == event.dwThreadId) {
            ended = std::move(*it);
            *it = std::move(threads_.back());
            threads_.pop_back();
            break;
          }
        }
      }
      break;
    case EXIT_PROCESS_DEBUG_EVENT:
      exitCode_ = event.u.ExitProcess.dwExitCode;
      exited_ = true;
      break;
    case LOAD_DLL_DEBUG_EVENT: {
      const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.u.LoadDll.lpBaseOfDll));
      if (base != 0) modules_.push_back(std::make_unique<TDebugDLL>(event.u.LoadDll.hFile, base));
      if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
      break;
    }
    case OUTPUT_DEBUG_STRING_EVENT: {
      const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
      const uint32_t length = info.nDebugStringLength;  // counts the terminating zero
      if (OnDebugString && length > 1) {
        std::string text(length - 1, '\0');
        SIZE_T read = 0;
        if (ReadProcessMemory(processInfo_.hProcess, info.lpDebugStringData, text.data(), text.size(), &read) &&
            read == text.size())
          OnDebugString(text);
      }
      break;
    }
    default:
      break;
  }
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

void TDebug::CloseWindowsOfMainThread() {
  EnumWindows(&PostCloseToWindowOfThread, static_cast<LPARAM>(processInfo_.dwThreadId));
}

void TDebug::Terminate() {
  if (!exited_) {
    CloseWindowsOfMainThread();
    for (int round = 0; round < kCloseRounds && !exited_; ++round) {
      WaitEvent(0);
      if (WaitForSingleObject(processInfo_.hProcess, kCloseWaitMs) != WAIT_TIMEOUT) break;
    }
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(processInfo_.hProcess, &exitCode);
    exitCode_ = exitCode;
    if (exitCode == STILL_ACTIVE) {
      exitCode_ = 0;
      TerminateProcess(processInfo_.hProcess, 0);
    }
    // The target's last events, its exit among them, are taken here: left in the queue they would
    // reach the next session that debugs from this thread.
    const DWORD start = GetTickCount();
    while (!exited_ && GetTickCount() - start < kDrainMs) WaitEvent(kCloseWaitMs);
    exited_ = true;
  }
  if (handlesHeld_) {
    CloseHandle(processInfo_.hThread);
    CloseHandle(processInfo_.hProcess);
    processInfo_.hThread = nullptr;
    processInfo_.hProcess = nullptr;
    handlesHeld_ = false;
  }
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
  return ReadProcessMemory(processInfo_.hProcess, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                           buffer, size, &read) &&
         read == size;
}

bool TDebug::IsTargetThread(uint32_t threadId) {
  if (processInfo_.hProcess == nullptr) return false;
  HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return false;
  const bool ours = GetProcessIdOfThread(thread) == processInfo_.dwProcessId;
  CloseHandle(thread);
  return ours;
}

TThreadRef TDebug::OpenThread(uint32_t threadId) {
  HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, threadId);
  if (thread == nullptr) return nullptr;
  return std::make_shared<TOwnedThread>(reinterpret_cast<TTargetHandle>(thread), threadId);
}

}  // namespace quarvel
