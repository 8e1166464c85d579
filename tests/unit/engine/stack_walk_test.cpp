#include "engine/stack_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <vector>

#include "base/bytes.h"
#include "debuginfo/pe_fixtures.h"

namespace quarvel {

void PrintTo(const TStackFrame& frame, std::ostream* out) {
  *out << std::hex << frame.Address << "/" << static_cast<int>(frame.Source);
}

namespace {

// The target's memory: regions of bytes, read all or nothing within one region.
class TFakeMemory : public TCodeReader {
 public:
  void Region(uint32_t base, uint32_t size) { regions_[base].assign(size, 0); }
  void Put(uint32_t address, std::initializer_list<uint8_t> bytes) {
    uint8_t* at = At(address, static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(at, nullptr);
    std::memcpy(at, bytes.begin(), bytes.size());
  }
  void Put32(uint32_t address, uint32_t value) {
    uint8_t* at = At(address, 4);
    ASSERT_NE(at, nullptr);
    StoreLE32(at, value);
  }
  // E8 rel32 at address to target; answers the return address.
  uint32_t Call(uint32_t address, uint32_t target) {
    Put(address, {0xE8});
    Put32(address + 1, target - (address + 5));
    return address + 5;
  }
  bool Read(uint32_t address, void* buffer, uint32_t size) override {
    ++reads;
    const uint8_t* at = At(address, size);
    if (!at) return false;
    std::memcpy(buffer, at, size);
    return true;
  }
  int reads = 0;

 private:
  uint8_t* At(uint32_t address, uint32_t size) {
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) return nullptr;
    --it;
    const uint64_t offset = address - it->first;
    if (offset + size > it->second.size()) return nullptr;
    return it->second.data() + offset;
  }
  std::map<uint32_t, std::vector<uint8_t>> regions_;
};

// A program of known procedures: an executable with procedure bounds, a system DLL without, a
// second DLL, and the call sites between them.
constexpr uint32_t kMain = 0x401000, kA = 0x401100, kB = 0x401200, kLeaf = 0x401300, kOther = 0x401400, kRec = 0x401500,
                   kThunkSys = 0x401800, kThunkGdi = 0x401810;
constexpr uint32_t kIat = 0x460000;
constexpr uint32_t kSysStart = 0x77001000, kSysFunc = 0x77002000, kGdiFunc = 0x78001000;
constexpr uint32_t kEsp = 0x0012F000;

struct TProgram {
  TFakeMemory memory;
  TCodeMap map;
  uint32_t raMain, raA, raAStale, raB, raBStale, raSys, raRec, raBToSys, raBToGdi, raBSlotSys;

  TProgram() {
    memory.Region(0x400000, 0x70000);
    memory.Region(0x77000000, 0x10000);
    memory.Region(0x78000000, 0x10000);
    map.AddModule(
        {"app.exe", 0x400000, 0x470000, {{0x401000, 0x402000}}, {kMain, kA, kB, kLeaf, kOther, kRec, kThunkSys}});
    map.AddModule({"sys.dll", 0x77000000, 0x77010000, {{0x77001000, 0x77008000}}, {}});
    map.AddModule({"gdi.dll", 0x78000000, 0x78010000, {{0x78001000, 0x78002000}}, {}});
    raMain = memory.Call(kMain + 0x10, kA);
    raA = memory.Call(kA + 0x20, kB);
    raAStale = memory.Call(kA + 0x30, kOther);
    raB = memory.Call(kB + 0x20, kLeaf);
    raBStale = memory.Call(kB + 0x40, kOther);
    raRec = memory.Call(kRec + 0x10, kRec);
    // Imports: thunks jmp [slot] in the executable, slots in its data.
    memory.Put(kThunkSys, {0xFF, 0x25});
    memory.Put32(kThunkSys + 2, kIat);
    memory.Put32(kIat, kSysFunc);
    memory.Put(kThunkGdi, {0xFF, 0x25});
    memory.Put32(kThunkGdi + 2, kIat + 4);
    memory.Put32(kIat + 4, kGdiFunc);
    raBToSys = memory.Call(kB + 0x60, kThunkSys);
    raBToGdi = memory.Call(kB + 0x70, kThunkGdi);
    // An import called through its slot, as compilers of C call them: call [slot].
    memory.Put(kB + 0x80, {0xFF, 0x15});
    memory.Put32(kB + 0x82, kIat);
    raBSlotSys = kB + 0x86;
    // The thread's start in the system calls the program through a register: call esi.
    memory.Put(kSysStart + 0x50, {0xFF, 0xD6});
    raSys = kSysStart + 0x52;
  }

  std::vector<TStackFrame> Walk(const TWalkRegisters& registers, const std::vector<uint32_t>& words,
                                size_t capacity = kMaxStackFrames) {
    std::vector<uint8_t> stack(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) StoreLE32(stack.data() + i * 4, words[i]);
    std::vector<TStackFrame> frames(capacity);
    frames.resize(WalkStack(registers, stack, map, memory, frames));
    return frames;
  }
  // The same through a session's walker, walking twice: the second walk answers from what the
  // first kept.
  std::vector<TStackFrame> WalkKept(const TWalkRegisters& registers, const std::vector<uint32_t>& words) {
    std::vector<uint8_t> stack(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) StoreLE32(stack.data() + i * 4, words[i]);
    TStackWalker walker(memory);
    walker.SetMap(std::make_shared<TCodeMap>(map));
    std::vector<TStackFrame> frames(kMaxStackFrames);
    walker.Walk(registers, stack, frames);
    frames.resize(walker.Walk(registers, stack, frames));
    return frames;
  }
};

std::vector<uint32_t> Addresses(const std::vector<TStackFrame>& frames) {
  std::vector<uint32_t> out;
  for (const TStackFrame& f : frames) out.push_back(f.Address);
  return out;
}

// main -> A -> B -> Leaf (frameless), under the system's thread start; return addresses of calls
// that have returned lie in B's and A's locals.
TEST(StackWalk, ChainAndScanFindTheCallsAndNeverAStaleReturnAddress) {
  TProgram p;
  const std::vector<uint32_t> words = {
      0x12345,     // +0  junk
      p.raB,       // +4  Leaf's return into B
      p.raBStale,  // +8  B called Other, which returned
      kLeaf,       // +12 a code pointer that follows no call
      kEsp + 32,   // +16 B's frame: A's frame pointer
      p.raA,       // +20
      p.raAStale,  // +24
      0x77001234,  // +28 a pointer into the system's code, after no call
      kEsp + 40,   // +32 A's frame
      p.raMain,    // +36
      0,           // +40 main's frame: the end of the chain
      p.raSys,     // +44
      0xFFFFFFFF,  // +48
  };
  const std::vector<uint32_t> expected = {kLeaf + 0x10, kB + 0x20, kA + 0x20, kMain + 0x10, kSysStart + 0x50};

  const auto chained = p.Walk({kLeaf + 0x10, kEsp, kEsp + 16}, words);
  EXPECT_EQ(chained, (std::vector<TStackFrame>{{kLeaf + 0x10, TFrameSource::Context},
                                               {kB + 0x20, TFrameSource::Scan},
                                               {kA + 0x20, TFrameSource::Chain},
                                               {kMain + 0x10, TFrameSource::Chain},
                                               {kSysStart + 0x50, TFrameSource::Chain}}));

  // A frame pointer that is no chain, whatever it holds, leaves the scan to find the same calls.
  struct TCase {
    const char* What;
    uint32_t Ebp;
  };
  for (const TCase& c :
       {TCase{"none", 0}, TCase{"outside the stack", 0xDEADBEEF}, TCase{"misaligned", kEsp + 18},
        TCase{"below the stack pointer", kEsp - 8}, TCase{"at the copy's last word", kEsp + 48},
        TCase{"at a word that is no return address", kEsp + 8}, TCase{"at a stale return address", kEsp + 4}}) {
    SCOPED_TRACE(c.What);
    const auto frames = p.Walk({kLeaf + 0x10, kEsp, c.Ebp}, words);
    EXPECT_EQ(Addresses(frames), expected);
    EXPECT_EQ(p.WalkKept({kLeaf + 0x10, kEsp, c.Ebp}, words), frames);
  }
}

// A stale return address from a call through a register passes the call check wherever it lies.
// In the locals of a procedure that sets up its frame pointer it is skipped: from a frame in such a
// procedure, found by the chain or by the scan, the walk goes on at the procedure's own frame, where
// a chain that had ended starts again.
TEST(StackWalk, TheLocalsOfAProcedureWithAFramePointerAreNotScanned) {
  struct TCase {
    const char* What;
    std::initializer_list<uint8_t> Prologue;  // at A's and B's starts
    bool Skipped;
  };
  for (const TCase& c : {TCase{"push ebp; mov ebp, esp", {0x55, 0x8B, 0xEC}, true},
                         TCase{"push ebp; mov ebp, esp (other encoding)", {0x55, 0x89, 0xE5}, true},
                         TCase{"no frame pointer, ebx saved", {0x53, 0x8B, 0xD8}, true},
                         TCase{"no frame pointer, nothing saved", {0x8B, 0xD8, 0x90}, false}}) {
    SCOPED_TRACE(c.What);
    TProgram p;
    p.memory.Put(kA, c.Prologue);
    p.memory.Put(kB, c.Prologue);
    p.memory.Put(kA + 0x50, {0xFF, 0xD0});  // call eax
    p.memory.Put(kB + 0x90, {0xFF, 0xD0});
    {
      SCOPED_TRACE("A found by the chain");
      const std::vector<uint32_t> words = {
          0,          // +0
          kEsp + 16,  // +4  B's frame: A's frame pointer
          p.raA,      // +8
          kA + 0x52,  // +12 A's local: the return address of its call through eax, which returned
          kEsp + 24,  // +16 A's frame
          p.raMain,   // +20
          0,          // +24 main's frame: the end of the chain
      };
      const auto frames = p.Walk({kB + 0x30, kEsp, kEsp + 4}, words);
      std::vector<uint32_t> expected = {kB + 0x30, kA + 0x20};
      if (!c.Skipped) expected.push_back(kA + 0x50);  // the scan cannot tell it from a frame
      expected.push_back(kMain + 0x10);
      EXPECT_EQ(Addresses(frames), expected);
      EXPECT_EQ(p.WalkKept({kB + 0x30, kEsp, kEsp + 4}, words), frames);
    }
    // B found by the scan, with the chain from the frame pointer register, and with no chain at
    // all (the register held something else in the leaf): B's frame takes the chain up again.
    for (const uint32_t ebp : {kEsp + 8, 0u}) {
      SCOPED_TRACE(ebp ? "B found by the scan" : "B found by the scan, no chain before it");
      const std::vector<uint32_t> words = {
          p.raB,      // +0  the frameless leaf's return into B
          kB + 0x92,  // +4  B's local, left by its call through eax
          kEsp + 16,  // +8  B's frame
          p.raA,      // +12
          0,          // +16 A's frame: the end of the chain
          p.raMain,   // +20
      };
      const auto frames = p.Walk({kLeaf + 0x10, kEsp, ebp}, words);
      std::vector<uint32_t> expected = {kLeaf + 0x10, kB + 0x20};
      if (!c.Skipped) expected.push_back(kB + 0x90);
      expected.insert(expected.end(), {kA + 0x20, kMain + 0x10});
      EXPECT_EQ(Addresses(frames), expected);
      EXPECT_EQ(p.WalkKept({kLeaf + 0x10, kEsp, ebp}, words), frames);
    }
  }
}

// main -> A -> B -> Leaf, B without a frame pointer: the registers B's prologue saves and the room
// it reserves lie between the leaf's return into B and B's own return into A. A return address left
// there by a call of B's that returned is skipped; one beyond that room cannot be told from a frame.
TEST(StackWalk, TheSavedRegistersAndLocalsOfAProcedureWithoutAFramePointerAreNotScanned) {
  struct TCase {
    const char* What;
    std::initializer_list<uint8_t> Prologue;  // at B's start
    uint32_t FrameBytes;                      // B's part of the stack between the two returns
    uint32_t StaleAt;                         // the left-over return address's offset
    bool Skipped;
    uint32_t Ebp = 0;  // the chain's next frame, or none
  };
  for (const TCase& c : {
           TCase{"push ebx; push esi; add esp, -8", {0x53, 0x56, 0x83, 0xC4, 0xF8}, 16, 16, true},
           TCase{"the same, with an argument pushed for the leaf", {0x53, 0x56, 0x83, 0xC4, 0xF8}, 20, 20, false},
           TCase{"sub esp, 0x100 (long form)", {0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 256, 16, true},
           TCase{"sub esp, 8; push edi", {0x83, 0xEC, 0x08, 0x57}, 12, 12, true},
           TCase{
               "push ebx; mov ebx, eax; push esi: the prologue ends at the mov", {0x53, 0x8B, 0xD8, 0x56}, 8, 8, false},
           TCase{"add esp, 8 reserves nothing", {0x83, 0xC4, 0x08}, 4, 4, false},
           TCase{"sub esp, 0x100, up to the chain's next frame only",
                 {0x81, 0xEC, 0x00, 0x01, 0x00, 0x00},
                 4,
                 4,
                 true,
                 kEsp + 8},
       }) {
    SCOPED_TRACE(c.What);
    TProgram p;
    p.memory.Put(kB, c.Prologue);
    p.memory.Put(kB + 0x90, {0xFF, 0xD0});  // call eax, which returned
    std::vector<uint32_t> words(1 + c.FrameBytes / 4, 0);
    words[0] = p.raB;
    words[c.StaleAt / 4] = kB + 0x92;
    // With a chain, its frame: the saved frame pointer of B's caller, then B's return.
    if (c.Ebp != 0) words.push_back(0);
    words.insert(words.end(), {p.raA, p.raMain, 0});
    const TWalkRegisters registers{kLeaf + 0x10, kEsp, c.Ebp};
    const auto frames = p.Walk(registers, words);
    std::vector<uint32_t> expected = {kLeaf + 0x10, kB + 0x20};
    if (!c.Skipped) expected.push_back(kB + 0x90);
    expected.insert(expected.end(), {kA + 0x20, kMain + 0x10});
    EXPECT_EQ(Addresses(frames), expected);
    EXPECT_EQ(p.WalkKept(registers, words), frames);
  }
}

// A system function that realigns its stack at entry copies its return address into its aligned
// frame, so the stack holds the return address of the call into it twice: once as its frame's, once
// where the call put it. A call through a register has no known target to tell the copy from a
// frame; the same call site right above its own frame is the copy.
TEST(StackWalk, AReturnAddressCopiedByAStackRealignmentIsOneFrame) {
  TProgram p;
  // A calls the system through a register (call ebx); the system calls B back through call esi.
  p.memory.Put(kA + 0x50, {0xFF, 0xD3});
  const uint32_t raAReg = kA + 0x52;
  const std::vector<uint32_t> words = {
      0,          // +0  B's locals
      kEsp + 12,  // +4  B's frame: the system's frame pointer
      p.raSys,    // +8  B's return into the system
      kEsp + 24,  // +12 the system's realigned frame: A's frame pointer
      raAReg,     // +16 the copy of its return address
      raAReg,     // +20 the return address the call pushed
      kEsp + 32,  // +24 A's frame
      p.raMain,   // +28
      0,          // +32 main's frame: the end of the chain
  };
  const std::vector<uint32_t> expected = {kB + 0x10, kSysStart + 0x50, kA + 0x50, kMain + 0x10};
  EXPECT_EQ(Addresses(p.Walk({kB + 0x10, kEsp, kEsp + 4}, words)), expected);
  EXPECT_EQ(Addresses(p.WalkKept({kB + 0x10, kEsp, kEsp + 4}, words)), expected);
  // Without the chain the scan meets the copy first.
  EXPECT_EQ(Addresses(p.Walk({kB + 0x10, kEsp, 0}, words)), expected);

  // Recursion through a direct call returns to the same call site twice, rightly.
  const std::vector<uint32_t> recursion = {p.raRec, p.raRec};
  EXPECT_EQ(Addresses(p.Walk({kRec + 0x04, kEsp, 0}, recursion)),
            (std::vector<uint32_t>{kRec + 0x04, kRec + 0x10, kRec + 0x10}));
}

TEST(StackWalk, AChainThatGoesDownTheStackEnds) {
  TProgram p;
  // A's frame points back at B's: a loop the walk must not follow.
  const std::vector<uint32_t> words = {kEsp + 8, p.raA, kEsp + 0, p.raMain, 0};
  const auto frames = p.Walk({kB + 0x50, kEsp, kEsp}, words);
  EXPECT_EQ(frames, (std::vector<TStackFrame>{{kB + 0x50, TFrameSource::Context},
                                              {kA + 0x20, TFrameSource::Chain},
                                              {kMain + 0x10, TFrameSource::Chain}}));
}

TEST(StackWalk, CallsThroughImportThunksAreCheckedAgainstTheModuleTheyReach) {
  TProgram p;
  // In a DLL without bounds: a call through a thunk into it is a caller, one into another DLL is
  // not.
  const auto frames = p.Walk({kSysFunc + 0x10, kEsp, 0}, {p.raBToGdi, p.raBToSys, p.raA, p.raMain});
  EXPECT_EQ(Addresses(frames), (std::vector<uint32_t>{kSysFunc + 0x10, kB + 0x60, kA + 0x20, kMain + 0x10}));

  // A call through a slot is checked as well: into the DLL it reaches, not into another.
  EXPECT_EQ(Addresses(p.Walk({kSysFunc + 0x10, kEsp, 0}, {p.raBSlotSys, p.raA})),
            (std::vector<uint32_t>{kSysFunc + 0x10, kB + 0x80, kA + 0x20}));
  EXPECT_EQ(Addresses(p.Walk({kGdiFunc + 0x10, kEsp, 0}, {p.raBSlotSys, p.raBToGdi, p.raA})),
            (std::vector<uint32_t>{kGdiFunc + 0x10, kB + 0x70, kA + 0x20}));

  // The same through the caching reader; a delay-loaded import whose slot changes is read anew.
  TCachingCodeReader cache(p.memory);
  cache.SetMap(std::make_shared<TCodeMap>(p.map));
  std::vector<uint8_t> stack(8);
  StoreLE32(stack.data(), p.raBToGdi);
  std::vector<TStackFrame> out(8);
  EXPECT_EQ(WalkStack({kSysFunc, kEsp, 0}, stack, p.map, cache, out), 1u);
  TStackWalker walker(p.memory);
  walker.SetMap(std::make_shared<TCodeMap>(p.map));
  EXPECT_EQ(walker.Walk({kSysFunc, kEsp, 0}, stack, out), 1u);
  p.memory.Put32(kIat + 4, kSysFunc);
  ASSERT_EQ(WalkStack({kSysFunc, kEsp, 0}, stack, p.map, cache, out), 2u);
  EXPECT_EQ(out[1].Address, kB + 0x70);
  // The walker keeps where a thunk led until the modules change.
  EXPECT_EQ(walker.Walk({kSysFunc, kEsp, 0}, stack, out), 1u);
  walker.SetMap(std::make_shared<TCodeMap>(p.map));
  EXPECT_EQ(walker.Walk({kSysFunc, kEsp, 0}, stack, out), 2u);
}

TEST(StackWalk, DepthIsCapped) {
  TProgram p;
  const std::vector<uint32_t> words(400, p.raRec);
  EXPECT_EQ(p.Walk({kRec + 0x20, kEsp, 0}, words).size(), kMaxStackFrames);
  const auto few = p.Walk({kRec + 0x20, kEsp, 0}, words, 10);
  ASSERT_EQ(few.size(), 10u);
  EXPECT_EQ(few[9], (TStackFrame{kRec + 0x10, TFrameSource::Scan}));
  std::vector<TStackFrame> none;
  EXPECT_EQ(WalkStack({kRec, kEsp, 0}, {}, p.map, p.memory, none), 0u);
}

TEST(StackWalk, AShortOrRaggedCopyIsReadOnlyToItsLastWholeWord) {
  TProgram p;
  // Seven bytes: one whole word (the return into B) and three of the next.
  std::vector<uint8_t> stack(7, 0);
  StoreLE32(stack.data(), p.raB);
  std::vector<TStackFrame> frames(8);
  EXPECT_EQ(WalkStack({kLeaf, kEsp, kEsp + 4}, stack, p.map, p.memory, frames), 2u);
  EXPECT_EQ(WalkStack({kLeaf, kEsp, kEsp}, std::span<const uint8_t>(stack.data(), 3), p.map, p.memory, frames), 1u);
}

TEST(StackWalk, DecodesEveryCallForm) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> Bytes;  // the last bytes before the return address
    TCallKind Kind;
    uint32_t Length;
  };
  const TCase cases[] = {
      {"call rel32", {0xE8, 0x10, 0, 0, 0}, TCallKind::Direct, 5},
      {"call [disp32]", {0xFF, 0x15, 0, 0x10, 0x46, 0}, TCallKind::Slot, 6},
      {"call [ecx+disp32]", {0xFF, 0x91, 0, 1, 0, 0}, TCallKind::Indirect, 6},
      {"call [esp+disp32]", {0xFF, 0x94, 0x24, 0, 1, 0, 0}, TCallKind::Indirect, 7},
      {"call [eax*4+disp32]", {0xFF, 0x14, 0x85, 0, 0x10, 0x46, 0}, TCallKind::Indirect, 7},
      {"call [ecx+disp8]", {0xFF, 0x51, 0x08}, TCallKind::Indirect, 3},
      {"call [esp]", {0xFF, 0x14, 0x24}, TCallKind::Indirect, 3},
      {"call [esp+disp8]", {0xFF, 0x54, 0x24, 0x08}, TCallKind::Indirect, 4},
      {"call esi", {0xFF, 0xD6}, TCallKind::Indirect, 2},
      {"call [eax]", {0xFF, 0x10}, TCallKind::Indirect, 2},
      {"jmp [disp32]", {0xFF, 0x25, 0, 0x10, 0x46, 0}, TCallKind::None, 0},
      {"jmp esi", {0xFF, 0xE6}, TCallKind::None, 0},
      {"push [ecx+disp8]", {0xFF, 0x71, 0x08}, TCallKind::None, 0},
      {"call [disp32] cut short", {0xFF, 0x15, 0x10}, TCallKind::None, 0},
      {"plain data", {0x90, 0x90, 0x90, 0x90}, TCallKind::None, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeMemory memory;
    memory.Region(0x401000, 0x100);
    const uint32_t ra = 0x401080;
    uint32_t at = ra - static_cast<uint32_t>(c.Bytes.size());
    for (uint8_t b : c.Bytes) memory.Put(at++, {b});
    const TCallSite call = DecodeCallBefore(memory, ra);
    EXPECT_EQ(call.Kind, c.Kind);
    EXPECT_EQ(call.Site, c.Kind == TCallKind::None ? 0 : ra - c.Length);
    if (c.Kind == TCallKind::Direct) {
      EXPECT_EQ(call.Target, ra + 0x10);
    }
    if (c.Kind == TCallKind::Slot) {
      EXPECT_EQ(call.Target, 0x461000u);
    }
  }
  // Nothing readable before the address: no call, and no read below address 0.
  TFakeMemory empty;
  EXPECT_EQ(DecodeCallBefore(empty, 0x401000).Kind, TCallKind::None);
  EXPECT_EQ(DecodeCallBefore(empty, 3).Kind, TCallKind::None);
}

TEST(StackWalk, ThunksAreFollowedAFewHopsAndNoFurther) {
  TFakeMemory memory;
  memory.Region(0x401000, 0x1000);
  memory.Put(0x401000, {0xE9});  // jmp rel32 to 0x401100
  memory.Put32(0x401001, 0x100 - 5);
  memory.Put(0x401100, {0xFF, 0x25});  // jmp [0x401200]
  memory.Put32(0x401102, 0x401200);
  memory.Put32(0x401200, 0x401300);
  EXPECT_EQ(FollowThunks(memory, 0x401000), 0x401300u);
  EXPECT_EQ(FollowThunks(memory, 0x401300), 0x401300u);
  // A thunk that jumps to itself ends after three hops.
  memory.Put(0x401400, {0xE9});
  memory.Put32(0x401401, static_cast<uint32_t>(-5));
  EXPECT_EQ(FollowThunks(memory, 0x401400), 0x401400u);
  // An unreadable slot leaves the thunk as the target.
  memory.Put(0x401500, {0xFF, 0x25});
  memory.Put32(0x401502, 0x10);
  EXPECT_EQ(FollowThunks(memory, 0x401500), 0x401500u);
}

TEST(StackWalk, CodeMapKeepsModulesApartAndKnowsTheirCodeAndProcedures) {
  TCodeMap map;
  map.AddModule(
      {"a", 0x400000, 0x410000, {{0x401000, 0x402001}, {0x500000, 0x600000}}, {0x401500, 0x401000, 0x999999}});
  map.AddModule({"b", 0x10000000, 0x10010000, {{0x10001000, 0x10002000}}, {}});
  EXPECT_TRUE(map.IsCode(0x401000));
  EXPECT_TRUE(map.IsCode(0x402000));  // the page of the range's last byte
  EXPECT_FALSE(map.IsCode(0x403000));
  EXPECT_FALSE(map.IsCode(0x500000));  // outside the image: dropped
  EXPECT_FALSE(map.IsCode(0x400FFF));
  ASSERT_NE(map.ModuleAt(0x40FFFF), nullptr);
  EXPECT_EQ(map.ModuleAt(0x40FFFF)->Name, "a");
  EXPECT_EQ(map.ModuleAt(0x410000), nullptr);
  const TCodeMap::TModule& a = *map.ModuleAt(0x400000);
  EXPECT_EQ(a.ProcStarts, (std::vector<uint32_t>{0x401000, 0x401500}));
  EXPECT_EQ(TCodeMap::ProcStartAt(a, 0x400FFF), 0u);
  EXPECT_EQ(TCodeMap::ProcStartAt(a, 0x4014FF), 0x401000u);
  EXPECT_EQ(TCodeMap::ProcStartAt(a, 0x401500), 0x401500u);

  // A module loaded where another was replaces it; a removed one leaves no code behind.
  map.AddModule({"c", 0x408000, 0x420000, {{0x408000, 0x409000}}, {}});
  EXPECT_EQ(map.ModuleAt(0x401000), nullptr);
  EXPECT_FALSE(map.IsCode(0x401000));
  EXPECT_EQ(map.ModuleAt(0x408000)->Name, "c");
  map.RemoveModule(0x408000);
  EXPECT_FALSE(map.IsCode(0x408000));
  EXPECT_EQ(map.Modules().size(), 1u);

  // A page that holds the end of one module's code and the start of another's stays code while
  // either is there, whichever goes or is replaced.
  map.AddModule({"d", 0x20000000, 0x20000800, {{0x20000000, 0x20000800}}, {}});
  map.AddModule({"e", 0x20000800, 0x20002000, {{0x20000800, 0x20002000}}, {}});
  map.RemoveModule(0x20000000);
  EXPECT_TRUE(map.IsCode(0x20000000));
  map.AddModule({"f", 0x20000800, 0x20001000, {}, {}});
  EXPECT_FALSE(map.IsCode(0x20000800));
  map.AddModule({"d", 0x20000000, 0x20000800, {{0x20000000, 0x20000800}}, {}});
  map.AddModule({"g", 0x20000800, 0x20001000, {}, {}});
  EXPECT_TRUE(map.IsCode(0x20000000));
}

TEST(StackWalk, CachingReaderReadsACodePageOnceAndDataEachTime) {
  TProgram p;
  TCachingCodeReader cache(p.memory, 2);
  cache.SetMap(std::make_shared<TCodeMap>(p.map));
  uint8_t b[8];
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cache.Read(kA + 0x20, b, 5));
  EXPECT_EQ(b[0], 0xE8);
  EXPECT_EQ(cache.TargetReads(), 1u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.Read(kIat, b, 4));
  EXPECT_EQ(cache.TargetReads(), 4u);
  // A read across a code page's end and into data takes both; kept pages are bounded.
  ASSERT_TRUE(cache.Read(0x401FFE, b, 4));
  ASSERT_TRUE(cache.Read(kSysStart, b, 4));
  ASSERT_TRUE(cache.Read(0x78001000, b, 4));
  EXPECT_EQ(cache.PagesKept(), 2u);
  // What was changed in the target after it was kept is seen once the pages are forgotten.
  p.memory.Put(0x78001000, {0xCC});
  ASSERT_TRUE(cache.Read(0x78001000, b, 1));
  EXPECT_EQ(b[0], 0);
  cache.Forget(0x78000000, 0x78010000);
  ASSERT_TRUE(cache.Read(0x78001000, b, 1));
  EXPECT_EQ(b[0], 0xCC);
  // An unreadable code page is not read again, and a read wrapping the address space fails.
  TCodeMap map;
  map.AddModule({"gap", 0x30000000, 0x30010000, {{0x30000000, 0x30010000}}, {}});
  cache.SetMap(std::make_shared<TCodeMap>(map));
  const size_t before = cache.TargetReads();
  EXPECT_FALSE(cache.Read(0x30000010, b, 4));
  EXPECT_FALSE(cache.Read(0x30000020, b, 4));
  EXPECT_EQ(cache.TargetReads(), before + 1);
  EXPECT_FALSE(cache.Read(0xFFFFFFFE, b, 4));
}

TEST(StackWalk, ModulesAreReadFromTheirHeadersInMemory) {
  fixtures::TPeBuilder builder;
  builder.Sections = {{".text", std::string(0x1800, '\x90'), 0x60000020},
                      {".data", std::string(0x200, '\0'), 0xC0000040},
                      {"CODE2", std::string(0x10, '\xC3'), 0x20000000}};
  const std::string image = builder.Build();
  const std::span<const uint8_t> headers(reinterpret_cast<const uint8_t*>(image.data()), 0x400);
  const auto module = CodeModuleOfImage(headers, 0x10000000, "x.dll");
  ASSERT_TRUE(module);
  EXPECT_EQ(module->Name, "x.dll");
  EXPECT_EQ(module->Base, 0x10000000u);
  EXPECT_EQ(module->End, 0x10004000u);  // the size of the image: three sections after the headers
  EXPECT_EQ(module->Code,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0x10001000, 0x10002800}, {0x10003000, 0x10003010}}));

  // No headers, headers cut short, a 64-bit image.
  const std::vector<uint8_t> junk(0x400, 0x4D);
  EXPECT_FALSE(CodeModuleOfImage(junk, 0x10000000, "junk"));
  EXPECT_FALSE(CodeModuleOfImage(headers.first(0x100), 0x10000000, "short"));
  builder.Machine = 0x8664;
  const std::string wide = builder.Build();
  EXPECT_FALSE(CodeModuleOfImage(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wide.data()), 0x400),
                                 0x10000000, "x64"));
}

// Samples of one thread: the outer part of its stack stays, the inner part and the registers
// change. The walker answers each as the plain walk does, most of them from its kept walk.
TEST(StackWalk, TheWalkerContinuesAKeptWalkOnlyWhereTheStateAndTheBytesAreTheSame) {
  TProgram p;
  const std::vector<uint32_t> outer = {p.raB,      p.raBStale, kLeaf,    kEsp + 32, p.raA,   p.raAStale,
                                       0x77001234, kEsp + 40,  p.raMain, 0,         p.raSys, 0xFFFFFFFF};
  const std::vector<uint32_t> noise = {0x12345, p.raB, p.raBStale, kLeaf, p.raA, p.raRec, p.raBToSys, kEsp + 16};
  const uint32_t ips[] = {kLeaf + 0x10, kB + 0x50, kSysFunc + 0x10, kRec + 0x20};
  std::mt19937 random(3);
  TStackWalker walker(p.memory);
  walker.SetMap(std::make_shared<TCodeMap>(p.map));
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(i);
    const size_t innerWords = random() % 6;
    std::vector<uint32_t> words(innerWords + outer.size());
    for (size_t w = 0; w < innerWords; ++w) words[w] = noise[random() % noise.size()];
    std::copy(outer.begin(), outer.end(), words.begin() + static_cast<ptrdiff_t>(innerWords));
    const uint32_t esp = kEsp - 4 * static_cast<uint32_t>(innerWords);
    // Now and then an outer word changes too, and then changes back.
    if (i % 50 == 25) words[words.size() - 5] = p.raMain;
    // Mostly B's frame; now and then none, or the stack pointer.
    const uint32_t ebp = random() % 5 == 0 ? (random() % 2 ? 0 : esp) : kEsp + 12;
    const TWalkRegisters registers{ips[random() % 4], esp, ebp};
    std::vector<uint8_t> stack(words.size() * 4);
    for (size_t w = 0; w < words.size(); ++w) StoreLE32(&stack[w * 4], words[w]);
    const size_t capacity = i % 7 == 0 ? 3 : kMaxStackFrames;
    std::vector<TStackFrame> expected(capacity), got(capacity);
    expected.resize(WalkStack(registers, stack, p.map, p.memory, expected));
    got.resize(walker.Walk(registers, stack, got));
    ASSERT_EQ(got, expected);
  }
  EXPECT_GT(walker.WalksContinued(), 250u);
}

}  // namespace
}  // namespace quarvel
