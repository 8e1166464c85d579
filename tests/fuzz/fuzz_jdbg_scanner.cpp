// The JDBG scanner fed with arbitrary bytes: the indexed lookups must answer every offset exactly
// as the sequential walk does, for damaged and hostile data too, and nothing may read outside the
// data (AddressSanitizer watches a copy of exactly the input's size). Any difference aborts.
//
// Most mutations break the signature or the checksum, which makes every lookup unknown; so the
// input is also tried repaired: signature and version set, checksum not present, length rounded
// up to a multiple of 4, so that the tables themselves get explored.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "debuginfo/bin_debug_scanner.h"
#include "debuginfo/bin_debug_walk.h"
#include "debuginfo/jdbg_format.h"

using namespace quarvel;

namespace {

constexpr size_t kMaxOffsets = 64;

void Same(bool same) {
  if (!same) std::abort();
}

void Compare(const std::vector<uint8_t>& data) {
  TBinDebugScanner indexed(data);
  TBinDebugWalk walk(data);
  Same(indexed.IsValid() == walk.IsValid());
  Same(indexed.TablesIntact() == walk.TablesIntact());

  // Everything a listing of the data would touch.
  (void)indexed.ModuleName();
  std::vector<uint32_t> offsets = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  for (TJdbgTableKind kind : {TJdbgTableKind::Units, TJdbgTableKind::SourceFiles, TJdbgTableKind::Symbols,
                              TJdbgTableKind::LineNumbers}) {
    const TJdbgTable& table = indexed.Table(kind);
    for (const TJdbgRecord& r : table.Records) {
      if (kind != TJdbgTableKind::LineNumbers) {
        (void)indexed.NameAt(r.Value1);
        (void)indexed.NameAt(r.Value2);
      }
    }
    const size_t step = std::max<size_t>(1, table.Records.size() * 4 * 3 / kMaxOffsets);
    for (size_t i = 0; i < table.Records.size(); i += step) {
      const uint32_t s = table.Records[i].Start;
      offsets.insert(offsets.end(), {s - 1, s, s + 1});
    }
  }
  const std::vector<TCodeRange> ranges = indexed.UnitRanges();
  if (!indexed.Usable()) Same(ranges.empty());

  for (uint32_t x : offsets) {
    uint32_t d1 = 0, d2 = 0, l1 = 0, l2 = 0;
    Same(indexed.UnitStartAt(x) == walk.UnitStartAt(x));
    Same(indexed.UnitNameAt(x) == walk.UnitNameAt(x));
    Same(indexed.ProcNameAt(x, &d1) == walk.ProcNameAt(x, &d2) && d1 == d2);
    Same(indexed.SourceNameAt(x) == walk.SourceNameAt(x));
    Same(indexed.LineNumberAt(x, &l1) == walk.LineNumberAt(x, &l2) && l1 == l2);
    if (!indexed.Usable()) Same(indexed.UnitStartAt(x) == kNoUnitStart && indexed.ProcNameAt(x).empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Compare(std::vector<uint8_t>(data, data + size));

  std::vector<uint8_t> repaired(data, data + size);
  repaired.resize(std::max<size_t>((size + 3) / 4 * 4, kJdbgHeaderSize + 2), 0);
  TJdbgHeader h;
  ReadJdbgHeader(repaired, h);
  h.Signature = kJdbgSignature;
  h.Version = kJdbgVersion;
  h.ChecksumPresent = 0;
  StoreJdbgHeader(h, repaired);
  Compare(repaired);
  return 0;
}
