// Loading results files from hostile bytes: the input is a whole file (header and compressed
// body) and, after the header, also taken as a bare value stream. Every failure must be the
// program's exception; a successful load must save and load back to the same image.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/block_stream.h"
#include "engine/profiler.h"
#include "persist/memory_streams.h"

using namespace quarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    TProfiler results;
    try {
      results.LoadFromString(input);
      std::string image = results.SaveToString();
      TProfiler again;
      again.LoadFromString(image);
      if (again.SaveToString() != image) std::abort();
    } catch (const Exception&) {
    }
  }
  // The file path: header, then the compressed value stream.
  if (input.compare(0, kResultsFileHeader.size(), kResultsFileHeader) == 0) {
    TProfiler results;
    try {
      TReadOnlyStream body(input, static_cast<int32_t>(kResultsFileHeader.size()) + 1);
      TBlockStringStream plain;
      DeCompressStream(&body, &plain);
      plain.SetPosition(0);
      results.LoadFromStream(plain);
    } catch (const Exception&) {
    }
  }
  return 0;
}
