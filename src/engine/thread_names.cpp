/*
 * Reads a name-thread exception into the thread and the address of the name it gives, and picks
 * the name a thread is shown under.
 */
#include "engine/thread_names.h"

#include "base/strings.h"

namespace quarvel {

std::optional<TThreadNaming> ThreadNamingOf(uint32_t code, std::span<const uint64_t> parameters,
                                            uint32_t raisingThread) {
  // parameters[1] is the name's address, so a zero address is refused; the type is compared by its
  // low half only.
  if (code != kThreadNameException || parameters.size() < 3 ||
      static_cast<uint32_t>(parameters[0]) != kThreadNameInfoType || parameters[1] == 0)
    return std::nullopt;
  const auto given = static_cast<uint32_t>(parameters[2]);
  const uint32_t thread = given == 0xFFFFFFFFu ? raisingThread : given;
  if (thread == 0) return std::nullopt;
  return TThreadNaming{thread, parameters[1]};
}

std::string ThreadDisplayName(uint32_t threadId, bool mainThread, const std::string& given) {
  if (!given.empty()) return given;
  if (mainThread) return kMainThreadName;
  return Format(kThreadNameFormat, threadId);
}

}  // namespace quarvel
