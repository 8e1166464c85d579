// The TD32 parser on arbitrary bytes, with lookups: the index must answer like the list scans.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/exceptions.h"
#include "debuginfo/td32_info.h"

using namespace quarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TTD32InfoScanner s({data, size});
    std::vector<uint32_t> probes = {0, 1, 0xFFFFFFFFu};
    for (const auto& m : s.Modules())
      for (const auto& g : m.Segments) probes.insert(probes.end(), {g.Offset, g.Offset + g.Size, g.Offset + g.Size + 1});
    for (const auto* p : s.ProcSymbols()) probes.insert(probes.end(), {p->Offset, p->Offset + p->Size - 1, p->Offset + p->Size});
    for (const auto& f : s.SourceModules()) {
      for (const auto& r : f.Segments) probes.insert(probes.end(), {r.Start, r.End - 1, r.End});
      for (const auto& l : f.Lines) probes.insert(probes.end(), {l.Offset - 1, l.Offset, l.Offset + 1});
    }
    if (probes.size() > 4096) probes.resize(4096);
    for (uint32_t x : probes) {
      if (s.ModuleIndexAt(x) != s.LinearModuleIndexAt(x) || s.SourceIndexAt(x) != s.LinearSourceIndexAt(x) ||
          s.ProcIndexAt(x) != s.LinearProcIndexAt(x) || s.LineIndexAt(x) != s.LinearLineIndexAt(x))
        std::abort();
      s.UnitNameAt(x);
      s.ProcNameAt(x);
      s.SourceNameAt(x);
      s.LineNumberAt(x);
    }
  } catch (const EBadData& e) {
    // A directory entry length other than 12 is the only damage that raises; the rest is skipped.
    if (e.Message() != kTD32EntryLengthMessage) std::abort();
  }
  return 0;
}
