// Stack-walk benchmark: the walk of a full 64 KiB stack copy, as a sample of a deep thread gives
// it, against a plain copy of the same bytes, measured in the same run. The program is an
// executable of 5,000 procedures with bounds and three system DLLs without; the stack holds a call
// chain of 60 frames (every third one framed, the others found by the scan) spread over the whole
// copy, and between them the noise of a real stack: small integers, stack and heap pointers,
// pointers into code that follow no call, and return addresses of calls that have returned. Code is
// read through the caching reader, warm after the first walk, as it is during a run. Reports the
// microseconds per walk at p50 and p99 for the session's walker (the same stack again, and the
// stack with its inner 4 KiB changed, as successive samples of a thread are) and for the plain walk
// that keeps nothing, the copy's, and their ratios. Run by hand:
//   build/host/bench/stack_walk_bench [WALKS, default 5000]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/bytes.h"
#include "engine/stack_walk.h"

using namespace quarvel;

namespace {

constexpr uint32_t kImageBase = 0x400000, kCode = 0x401000, kCodeSize = 0x800000;
constexpr uint32_t kDllBase[] = {0x76000000, 0x77000000, 0x77800000};
constexpr uint32_t kDllCodeSize = 0x80000;
constexpr uint32_t kEsp = 0x00120000;
constexpr int kProcs = 5000, kDepth = 60;

// Code of the executable and the DLLs, zero but for the calls written into it.
class TMemory : public TCodeReader {
 public:
  TMemory() : app_(kCodeSize), dlls_(3, std::vector<uint8_t>(kDllCodeSize)) {}
  bool Read(uint32_t address, void* buffer, uint32_t size) override {
    if (const uint8_t* at = At(address, size)) {
      std::memcpy(buffer, at, size);
      return true;
    }
    return false;
  }
  uint8_t* At(uint32_t address, uint32_t size) {
    if (address >= kCode && uint64_t{address} + size <= uint64_t{kCode} + kCodeSize) return &app_[address - kCode];
    for (int d = 0; d < 3; ++d) {
      const uint32_t code = kDllBase[d] + 0x1000;
      if (address >= code && uint64_t{address} + size <= uint64_t{code} + kDllCodeSize)
        return &dlls_[d][address - code];
    }
    return nullptr;
  }
  // E8 rel32 at address to target; the return address.
  uint32_t Call(uint32_t address, uint32_t target) {
    uint8_t* at = At(address, 5);
    at[0] = 0xE8;
    StoreLE32(at + 1, target - (address + 5));
    return address + 5;
  }

 private:
  std::vector<uint8_t> app_;
  std::vector<std::vector<uint8_t>> dlls_;
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int walks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
  std::mt19937 random(42);
  TMemory memory;
  TCodeMap map;

  // Procedures of 0x100 to 0x700 bytes; the chain's procedures call each other at random offsets.
  std::vector<uint32_t> starts;
  for (uint32_t at = kCode; starts.size() < kProcs; at += 0x100 + (random() % 0x600)) starts.push_back(at);
  map.AddModule({"app.exe", kImageBase, kCode + kCodeSize, {{kCode, kCode + kCodeSize}}, starts});
  for (uint32_t base : kDllBase)
    map.AddModule({"sys.dll", base, base + 0x1000 + kDllCodeSize, {{base + 0x1000, base + 0x1000 + kDllCodeSize}}, {}});

  // The chain, innermost first: the last frames in a DLL, the rest in the executable.
  std::vector<uint32_t> chain;  // the procedure (or DLL address) of each frame
  for (int i = 0; i < kDepth; ++i) {
    chain.push_back(i < 3 ? kDllBase[i % 3] + 0x1000 + static_cast<uint32_t>(random() % (kDllCodeSize - 0x100))
                          : starts[random() % kProcs]);
  }
  // Calls that have returned: their return addresses lie about the stack. Their targets are no
  // procedure of the chain, so that the chain found is exactly the one built. Written first: the
  // chain's calls overwrite them where they meet.
  std::vector<uint32_t> staleReturns;
  for (int i = 0; i < 200; ++i) {
    const uint32_t proc = starts[random() % kProcs];
    uint32_t target = starts[random() % kProcs];
    while (std::find(chain.begin(), chain.end(), target) != chain.end()) target = starts[random() % kProcs];
    staleReturns.push_back(memory.Call(proc + 0x08 + static_cast<uint32_t>(random() % 0x40), target));
  }
  // Frame i+1 calls frame i: its return address, from a call at some offset in its procedure.
  std::vector<uint32_t> returns;
  for (int i = 0; i + 1 < kDepth; ++i) {
    const uint32_t caller = chain[static_cast<size_t>(i) + 1];
    const uint32_t site = caller + 0x10 + static_cast<uint32_t>(random() % 0xE0);
    // A call into a DLL from the executable goes to the DLL's procedure; DLLs have no bounds, any
    // target in the module passes.
    returns.push_back(memory.Call(site, chain[static_cast<size_t>(i)]));
  }

  // 64 KiB of stack: the return addresses spread evenly, every third with a frame pointer below
  // it, noise around them.
  const uint32_t words = kDefaultStackBytes / 4;
  std::vector<uint32_t> stack(words);
  for (uint32_t& w : stack) {
    switch (random() % 10) {
      case 0:
      case 1:
      case 2:
        w = random() % 256;
        break;
      case 3:
      case 4:
        w = kEsp + (random() % kDefaultStackBytes & ~3u);
        break;
      case 5:
      case 6:
        w = 0x02000000 + (random() % 0x1000000 & ~3u);
        break;
      case 7:
        w = starts[random() % kProcs] + random() % 0x80;
        break;
      case 8:
        w = staleReturns[random() % staleReturns.size()];
        break;
      default:
        w = random();
        break;
    }
  }
  uint32_t firstFrame = 0, previousFrame = 0;
  for (size_t i = 0; i < returns.size(); ++i) {
    const uint32_t slot = static_cast<uint32_t>((i + 1) * (words - 8) / (returns.size() + 1)) + 4;
    stack[slot] = returns[i];
    if (i % 3 == 0) {
      const uint32_t frame = kEsp + (slot - 1) * 4;
      if (previousFrame != 0)
        stack[(previousFrame - kEsp) / 4] = frame;
      else
        firstFrame = frame;
      previousFrame = frame;
    }
  }
  stack[(previousFrame - kEsp) / 4] = 0;
  std::vector<uint8_t> bytes(kDefaultStackBytes);
  for (uint32_t i = 0; i < words; ++i) StoreLE32(&bytes[i * 4], stack[i]);

  const TWalkRegisters registers{chain[0] + 0x20, kEsp, firstFrame};
  TStackWalker walker(memory);
  walker.SetMap(std::make_shared<TCodeMap>(map));
  std::vector<TStackFrame> frames(kMaxStackFrames);
  const size_t found = walker.Walk(registers, bytes, frames);  // warms the code pages and calls kept
  // The plain walk, for the same frames and as the figure without the walker's tables.
  std::vector<TStackFrame> plainFrames(kMaxStackFrames);
  const size_t plainFound = WalkStack(registers, bytes, map, memory, plainFrames);
  const bool same = plainFound == found &&
                    std::equal(frames.begin(), frames.begin() + static_cast<ptrdiff_t>(found), plainFrames.begin());

  // Samples as a thread gives them: its stack's outer part stays, its inner part changes. Sixteen
  // variants of the stack whose first 4 KiB of noise differ (the chain's words kept), taken in
  // turn; and, as the worst case, a walker that keeps nothing between walks (a new one each time
  // costs its tables, so the plain walk stands for it).
  constexpr uint32_t kInnerBytes = 4096;
  std::vector<std::vector<uint8_t>> variants(16, bytes);
  for (auto& variant : variants) {
    for (uint32_t w = 0; w < kInnerBytes / 4; ++w) {
      if (std::find(returns.begin(), returns.end(), stack[w]) != returns.end()) continue;
      if (w * 4 + kEsp == firstFrame) continue;
      StoreLE32(&variant[w * 4], static_cast<uint32_t>(random() % 4096));
    }
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> walkUs, changingUs, copyUs, plainUs;
  std::vector<uint8_t> copy(kDefaultStackBytes);
  size_t sink = 0;
  bool allSame = true;
  for (int i = 0; i < walks; ++i) {
    auto start = Clock::now();
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    sink += copy[static_cast<size_t>(i) % copy.size()];
    copyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    start = Clock::now();
    sink += walker.Walk(registers, bytes, frames);
    walkUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    start = Clock::now();
    const size_t changed = walker.Walk(registers, variants[static_cast<size_t>(i) % variants.size()], frames);
    changingUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    allSame = allSame && changed == found;
    if (i % 10 == 0) {
      start = Clock::now();
      sink += WalkStack(registers, bytes, map, memory, plainFrames);
      plainUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }

  size_t scanned = 0, chained = 0;
  for (size_t i = 1; i < found; ++i) (frames[i].Source == TFrameSource::Chain ? chained : scanned)++;
  std::printf("stack of %u KiB, a chain of %d frames: walk found %zu (%zu chained, %zu scanned)%s\n",
              kDefaultStackBytes / 1024, kDepth, found, chained, scanned, found == kDepth ? "" : "  << NOT THE CHAIN");
  std::printf("%-36s %10s %10s %10s\n", "", "p50 us", "p99 us", "/ memcpy");
  const double copy50 = Percentile(copyUs, 0.5), copy99 = Percentile(copyUs, 0.99);
  const auto row = [&](const char* what, const std::vector<double>& us) {
    std::printf("%-36s %10.2f %10.2f %10.1f\n", what, Percentile(us, 0.5), Percentile(us, 0.99),
                Percentile(us, 0.5) / copy50);
  };
  row("walker, the same stack again", walkUs);
  row("walker, inner 4 KiB changed", changingUs);
  row("plain walk (nothing kept)", plainUs);
  std::printf("%-36s %10.2f %10.2f\n", "memcpy of the same 64 KiB", copy50, copy99);
  std::printf("walks continued from a kept walk: %zu of %d\n", walker.WalksContinued(), 2 * walks + 1);
  std::printf("target reads: %zu (code pages read once, then kept)  [%zu]\n", walker.Code().TargetReads(), sink % 2);
  if (!same || !allSame) std::printf("a walk found other frames  << DIFFERENCE\n");
  return found == kDepth && same && allSame ? 0 : 1;
}
