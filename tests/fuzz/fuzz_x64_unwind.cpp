// The x64 unwinder fed with an arbitrary image and stack: the input's first 12 bytes give the
// instruction pointer (relative to the image), the stack pointer (relative to the stack copy) and
// the exception directory's place and size; the rest is split into the image (as loaded) and the
// stack copy, each a heap block of exactly its size (AddressSanitizer catches a read past it). The
// same image bytes, read as a PE file, give a second module when they hold a 64-bit image. The
// walk must end within its bounds, start at the instruction pointer, and its stack pointer must
// grow from frame to frame; anything else aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "debuginfo/pe_image.h"
#include "engine/x64_unwind.h"

using namespace quarvel;

namespace {

void Fails(int line) {
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}
#define Check(holds) ((holds) ? void() : Fails(__LINE__))

constexpr uint64_t kImageBase = 0x140000000ull, kFileBase = 0x7FF800000000ull, kStackBase = 0x14F000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const uint32_t ripRva = LoadLE32(data), rspOffset = LoadLE32(data + 4);
  const uint32_t exceptionRva = LoadLE16(data + 8);
  const uint32_t exceptionSize = LoadLE16(data + 10);
  const size_t rest = size - 12, imageSize = rest / 2;
  std::vector<uint8_t> image(data + 12, data + 12 + imageSize);
  TPeImage file;
  std::optional<TX64Module> fromFile;
  if (file.TryOpenBytes(image)) fromFile = X64ModuleFromImage(file, kFileBase);
  // The stack on the heap, exactly as large as the input gives.
  const size_t stackSize = rest - imageSize;
  std::unique_ptr<uint8_t[]> stackBytes(new uint8_t[stackSize == 0 ? 1 : stackSize]);
  std::copy(data + 12 + imageSize, data + size, stackBytes.get());
  const TX64Stack stack{kStackBase, {stackBytes.get(), stackSize}};

  const TX64Module module(kImageBase, std::move(image), exceptionRva, exceptionSize);
  for (const TX64RuntimeFunction& f : module.Functions()) Check(f.Begin < f.End && module.FunctionAt(f.Begin) == &f);
  TX64ModuleSet modules;
  modules.Add(&module);
  if (fromFile) modules.Add(&*fromFile);
  TX64Context context;
  context.Regs[kRsp] = kStackBase + rspOffset % (stackSize + 16);
  for (size_t i = 0; i < 16; ++i)
    if (i != kRsp) context.Regs[i] = kStackBase + (i * 0x40) % (stackSize + 1);

  for (const TX64Module* start : std::initializer_list<const TX64Module*>{&module, fromFile ? &*fromFile : nullptr}) {
    if (!start) continue;
    context.Rip = start->Base() + ripRva % (start->End() - start->Base() + 16);
    const std::vector<TX64Frame> frames = WalkX64Stack(modules, stack, context, 64);
    Check(!frames.empty() && frames.size() <= 64);
    Check(frames.front().Rip == context.Rip && frames.front().Rsp == context.Rsp());
    for (size_t i = 1; i < frames.size(); ++i) Check(frames[i].Rsp > frames[i - 1].Rsp);
  }
  return 0;
}
