// The readable-name parsers fed with arbitrary bytes as a stored procedure name (names come from
// MAP, JDBG and TD32 files, all untrusted): every name must come back without a crash, undefined
// behaviour or unbounded work, within the documented length limit, and the same on every call; a
// name without any of the characters the parsers look at must come back unchanged, and a changed
// one must have been read whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "debuginfo/readable_names.h"

using namespace quarvel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view stored(reinterpret_cast<const char*>(data), size);
  const std::string readable = ReadableProcedureName(stored);
  Check(readable.size() <= ReadableNameLimit(stored.size()));
  Check(ReadableProcedureName(stored) == readable);
  if (stored.find_first_of("$@%&<{") == std::string_view::npos) Check(readable == stored);
  // A name that reads was read whole: identifiers never hold "$", so none of the compiler's "$"
  // forms ($q, $bctr, $0$ActRec, $ClassInitFlag) is left in it.
  if (readable != stored) Check(readable.find('$') == std::string::npos);
  return 0;
}
