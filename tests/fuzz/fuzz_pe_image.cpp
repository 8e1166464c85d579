// The PE reader on arbitrary bytes: headers, sections, the debug directory, the resource tree with
// resource lookup, the exports, the Delphi markers and the TD32 test with lookups on what it finds. Bytes that
// are no PE image raise EBadData; any other exception is a bug and ends the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/exceptions.h"
#include "debuginfo/pe_image.h"
#include "debuginfo/td32_info.h"

using namespace quarvel;

namespace {

void Walk(const TPeImage& image, const TPeResourceList& list, int depth) {
  for (const auto& item : list.Items()) {
    if (item->IsDirectory() && depth < 4) Walk(image, item->List(), depth + 1);
    if (auto offset = image.RvaToOffset(item->DataRva())) image.FileBytes(*offset, item->DataSize());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPeBorTD32Image image;
  try {
    image.OpenBytes({data, size});
  } catch (const EBadData&) {
    return 0;  // not a PE image, or TD32 data with a directory entry length other than 12
  }
  for (const auto& e : image.DebugList().Items())
    if (auto offset = image.RvaToOffset(e.AddressOfRawData)) image.FileBytes(*offset, e.SizeOfData);
  Walk(image, image.ResourceList(), 0);
  image.ResourceList().FindResourceItem(kPeResourceRCData, "ZJDBG");
  image.FindSection("JCLDEBUG");
  // Exports: ascending, each address once, named, and found again by address.
  const std::vector<TPeExport> exports = ReadExports(image);
  if (exports.size() > kMaxPeExports) std::abort();
  for (size_t i = 0; i < exports.size(); ++i) {
    if (exports[i].Name.empty() || exports[i].Name.size() > kMaxPeExportName) std::abort();
    if (i > 0 && exports[i - 1].Rva >= exports[i].Rva) std::abort();
    if (ExportAtOrBelow(exports, exports[i].Rva) != &exports[i]) std::abort();
  }
  if (const TTD32InfoScanner* s = image.TD32Scanner()) {
    for (uint32_t x = 0; x < 0x400; x += 3) {
      s->UnitNameAt(x);
      s->ProcNameAt(x);
      s->SourceNameAt(x);
      s->LineNumberAt(x);
    }
  }
  return 0;
}
