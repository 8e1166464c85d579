// The names of a target's threads: the name-thread exception that programs raise to name a thread
// for their debugger (Delphi's TThread.NameThreadForDebugging, the same convention in C and C++),
// and the name a results view shows for a thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quarvel {

// The exception code of the naming convention, and its first parameter.
inline constexpr uint32_t kThreadNameException = 0x406D1388;
inline constexpr uint32_t kThreadNameInfoType = 0x1000;
// The longest name read from the target.
inline constexpr uint32_t kMaxThreadNameBytes = 256;

inline constexpr char kMainThreadName[] = "Main thread";
inline constexpr char kThreadNameFormat[] = "Thread %u";

struct TThreadNaming {
  uint32_t ThreadId = 0;     // the thread named
  uint64_t NameAddress = 0;  // the name in the target's memory: ANSI, ending with a zero byte
};

// The naming an exception of that code and those parameters asks for, raised on raisingThread:
// the parameters are the type (kThreadNameInfoType), the name's address, the thread id (0xFFFFFFFF:
// the raising thread) and flags. A 64-bit program's record fills three 8-byte parameters: the type
// and the thread id are their low halves. None for any other exception or malformed parameters.
std::optional<TThreadNaming> ThreadNamingOf(uint32_t code, std::span<const uint64_t> parameters,
                                            uint32_t raisingThread);

// The name shown for a thread: the name it was given, else "Main thread" for the main thread,
// else "Thread <id>".
std::string ThreadDisplayName(uint32_t threadId, bool mainThread, const std::string& given);

}  // namespace quarvel
