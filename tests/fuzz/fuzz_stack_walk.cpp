// The stack walk fed with arbitrary stack and code bytes: a module with procedure bounds and one
// without share the code bytes, the registers and the procedure starts come from the input, and the
// stack copy is a heap block of exactly its size (AddressSanitizer catches a read past it). The
// walk must end within its bounds, put the instruction pointer first and only call sites of
// decoded calls after it; the walker with its kept code and calls, and the plain walk through the
// caching code reader, must find the same frames as the plain walk. Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "engine/stack_walk.h"

using namespace quarvel;

namespace {

void Differs(int line) {
  std::fprintf(stderr, "difference at line %d\n", line);
  std::abort();
}
#define Same(same) ((same) ? void() : Differs(__LINE__))

constexpr uint32_t kAppCode = 0x401000, kDllCode = 0x10001000, kStack = 0x12F000;

// The code bytes at both modules' code, the stack's bytes at the stack pointer, and nothing else.
class TMemory : public TCodeReader {
 public:
  TMemory(const std::vector<uint8_t>& code, const std::vector<uint8_t>& stack) : code_(code), stack_(stack) {}
  TMemory(const TMemory&) = delete;
  bool Read(uint32_t address, void* buffer, uint32_t size) override {
    for (const auto& [base, bytes] :
         {std::pair{kAppCode, &code_}, std::pair{kDllCode, &code_}, std::pair{kStack, &stack_}}) {
      const uint64_t offset = uint64_t{address} - base;
      if (address >= base && offset + size <= bytes->size()) {
        std::memcpy(buffer, bytes->data() + offset, size);
        return true;
      }
    }
    return false;
  }

 private:
  const std::vector<uint8_t>& code_;
  const std::vector<uint8_t>& stack_;
};

// What every input reuses, as a session reuses its walker and its map from sample to sample: a
// map whose modules are replaced, and a walker given that map and told to forget everything, which
// must then walk as a new one does. (Made afresh for each input, their tables' allocations were
// most of the harness's time.)
struct TReused {
  std::vector<uint8_t> Code, Stack;
  TMemory Memory{Code, Stack};
  TStackWalker Walker{Memory};
  std::shared_ptr<TCodeMap> Map = std::make_shared<TCodeMap>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // 12 bytes of registers (offsets into the code and the stack, or raw when their top bit is
  // set), 1 byte of procedure starts, 2 bytes of code length, then the code (at most 4 KiB) and the
  // stack.
  if (size < 15) return 0;
  const uint32_t eipWord = LoadLE32(data), espWord = LoadLE32(data + 4), ebpWord = LoadLE32(data + 8);
  const uint8_t procs = data[12];
  const size_t codeSize = std::min<size_t>({LoadLE16(data + 13), size - 15, 4096});
  data += 15;
  size -= 15;
  static TReused& reused = *new TReused;
  // Memory is readable by whole pages: the code page is padded with zeros.
  std::vector<uint8_t>& code = reused.Code;
  code.assign(data, data + codeSize);
  code.resize(4096);
  const std::vector<uint8_t>& stackBytes = reused.Stack;
  reused.Stack.assign(data + codeSize, data + size);

  const std::shared_ptr<TCodeMap>& map = reused.Map;
  TCodeMap::TModule app{"app.exe", 0x400000, 0x410000, {{kAppCode, kAppCode + 0x1000}}, {}};
  for (uint32_t i = 0; i < procs % 32; ++i) app.ProcStarts.push_back(kAppCode + (i * 0x9E3779B1u) % 0x1000);
  map->AddModule(std::move(app));
  map->AddModule({"sys.dll", 0x10000000, 0x10010000, {{kDllCode, kDllCode + 0x1000}}, {}});
  Same(map->Modules().size() == 2);

  TWalkRegisters registers;
  registers.Eip = eipWord & 0x80000000 ? eipWord : (eipWord & 1 ? kDllCode : kAppCode) + eipWord % 0x1000;
  registers.Esp = espWord & 0x80000000 ? espWord : kStack;
  registers.Ebp = ebpWord & 0x80000000 ? ebpWord : registers.Esp + ebpWord % 0x2000;

  // The copy the walk gets: exactly the stack's bytes, on the heap.
  std::unique_ptr<uint8_t[]> stack(new uint8_t[stackBytes.size() + 1]);
  if (!stackBytes.empty()) std::memcpy(stack.get(), stackBytes.data(), stackBytes.size());
  const std::span<const uint8_t> copy(stack.get(), stackBytes.size());

  TMemory& memory = reused.Memory;
  std::vector<TStackFrame> frames(kMaxStackFrames + 4);
  const size_t n = WalkStack(registers, copy, *map, memory, frames);
  Same(n >= 1 && n <= kMaxStackFrames);
  Same(frames[0] == (TStackFrame{registers.Eip, TFrameSource::Context}));
  // A frame is a call site: some code word on the stack decodes to a call that starts there.
  std::vector<uint32_t> sites;
  for (size_t at = 0; at + 4 <= copy.size(); at += 4) {
    const uint32_t word = LoadLE32(copy.data() + at);
    if (!map->IsCode(word)) continue;
    const TCallSite call = DecodeCallBefore(memory, word);
    if (call.Kind != TCallKind::None) sites.push_back(call.Site);
  }
  std::sort(sites.begin(), sites.end());
  for (size_t i = 1; i < n; ++i) {
    Same(frames[i].Source != TFrameSource::Context);
    Same(std::binary_search(sites.begin(), sites.end(), frames[i].Address));
  }

  // The walker, twice (the second time from what it kept), finds the same frames.
  TStackWalker& walker = reused.Walker;
  walker.SetMap(map);
  walker.Forget(0, UINT32_MAX);
  for (int round = 0; round < 2; ++round) {
    std::vector<TStackFrame> kept(kMaxStackFrames);
    Same(walker.Walk(registers, copy, kept) == n);
    for (size_t i = 0; i < n; ++i) Same(kept[i] == frames[i]);
  }
  // A later sample of the same stack whose inner part changed (its first bytes cleared, the
  // frame pointer moved): the walker, continuing what it kept where it can, answers as the plain
  // walk does.
  std::vector<uint8_t> later(copy.begin(), copy.end());
  std::fill(later.begin(), later.begin() + std::min<size_t>(later.size(), procs * 4u), 0);
  const TWalkRegisters laterRegisters{registers.Eip ^ (procs & 1), registers.Esp, registers.Ebp + (procs & 4)};
  std::vector<TStackFrame> plainLater(kMaxStackFrames), keptLater(kMaxStackFrames);
  const size_t p = WalkStack(laterRegisters, later, *map, memory, plainLater);
  Same(walker.Walk(laterRegisters, later, keptLater) == p);
  for (size_t i = 0; i < p; ++i) Same(keptLater[i] == plainLater[i]);

  // So does the plain walk over the caching reader, holding two pages at most.
  TCachingCodeReader cache(memory, 2);
  cache.SetMap(map);
  std::vector<TStackFrame> cached(kMaxStackFrames);
  Same(WalkStack(registers, copy, *map, cache, cached) == n);
  for (size_t i = 0; i < n; ++i) Same(cached[i] == frames[i]);

  // A smaller frame buffer holds the same first frames.
  std::vector<TStackFrame> few(3);
  const size_t m = WalkStack(registers, copy, *map, memory, few);
  Same(m == std::min<size_t>(n, 3));
  for (size_t i = 0; i < m; ++i) Same(few[i] == frames[i]);
  return 0;
}
