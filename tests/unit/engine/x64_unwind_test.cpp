#include "engine/x64_unwind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "debuginfo/pe_fixtures.h"
#include "debuginfo/pe_image.h"

namespace quarvel {
namespace {

constexpr uint64_t kBase = 0x140000000ull;
constexpr uint32_t kPdata = 0x3000, kImageSize = 0x4000;
// The caller's stack pointer after the return, and the return address into it.
constexpr uint64_t kStackBase = 0x7E0000, kCallerRsp = 0x800000, kReturn = 0x140001F00ull;
constexpr uint64_t kSavedRbp = 0xB0B0, kSavedRbx = 0xB1B1, kSavedRsi = 0xB2B2, kSavedRdi = 0xB3B3;

// A hand-made 64-bit image: code, unwind information and the exception directory at their places.
struct TImage {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(kImageSize, 0xCC);
  std::vector<TX64RuntimeFunction> Functions;

  void Put(uint32_t rva, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) Bytes[rva++] = b;
  }
  void Put32(uint32_t rva, uint32_t value) {
    for (int i = 0; i < 4; ++i) Bytes[rva + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // UNWIND_INFO at rva: version 1, flags, the prologue's size, the frame register and its scaled
  // offset, the codes as (offset, op | info << 4) pairs, and a chained entry.
  void Info(uint32_t rva, uint8_t flags, uint8_t prolog, uint8_t frame, std::vector<uint16_t> slots,
            const TX64RuntimeFunction* chained = nullptr) {
    Put(rva, {static_cast<uint8_t>(1 | flags << 3), prolog, static_cast<uint8_t>(slots.size()), frame});
    uint32_t at = rva + 4;
    for (uint16_t slot : slots) {
      Put(at, {static_cast<uint8_t>(slot), static_cast<uint8_t>(slot >> 8)});
      at += 2;
    }
    if (chained) {
      at = rva + 4 + 2 * ((static_cast<uint32_t>(slots.size()) + 1) & ~1u);
      Put32(at, chained->Begin);
      Put32(at + 4, chained->End);
      Put32(at + 8, chained->UnwindInfo);
    }
  }
  TX64Module Module() const {
    std::vector<uint8_t> bytes = Bytes;
    uint32_t at = kPdata;
    for (const TX64RuntimeFunction& f : Functions) {
      for (uint32_t v : {f.Begin, f.End, f.UnwindInfo}) {
        for (int i = 0; i < 4; ++i) bytes[at++] = static_cast<uint8_t>(v >> (8 * i));
      }
    }
    return TX64Module(kBase, bytes, kPdata, static_cast<uint32_t>(Functions.size() * 12));
  }
};

// A code slot: the offset of the instruction's end in the prologue, the operation and its info.
constexpr uint16_t Code(uint8_t offset, uint8_t op, uint8_t info) {
  return static_cast<uint16_t>(offset | (op | info << 4) << 8);
}
enum : uint8_t { kPush = 0, kLarge = 1, kSmall = 2, kSetFp = 3, kSave = 4, kSaveFar = 5, kXmm = 8, kMach = 10 };

// A copy of the stack from kStackBase, with words placed at addresses.
struct TStackCopy {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(0x30000, 0);
  void Word(uint64_t address, uint64_t value) {
    for (int i = 0; i < 8; ++i) Bytes[address - kStackBase + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  TX64Stack Stack() const { return {kStackBase, Bytes}; }
};

// Function A at 0x1000: push rbp; push rbx; sub rsp, 28h; ...; add rsp, 28h; pop rbx; pop rbp; ret.
// Its frame: the return address at kCallerRsp - 8, rbp below it, rbx below that, 28h of locals.
TImage ClassicFunction() {
  TImage image;
  image.Put(0x1000, {0x55, 0x53, 0x48, 0x83, 0xEC, 0x28});
  image.Put(0x1020, {0x48, 0x83, 0xC4, 0x28, 0x5B, 0x5D, 0xC3});
  image.Info(0x2000, 0, 6, 0, {Code(6, kSmall, 4), Code(2, kPush, kRbx), Code(1, kPush, kRbp)});
  image.Functions.push_back({0x1000, 0x1030, 0x2000});
  return image;
}

TStackCopy ClassicFrame() {
  TStackCopy s;
  s.Word(kCallerRsp - 8, kReturn);
  s.Word(kCallerRsp - 16, kSavedRbp);
  s.Word(kCallerRsp - 24, kSavedRbx);
  return s;
}

TX64Context At(uint32_t rva, uint64_t rsp) {
  TX64Context c;
  c.Rip = kBase + rva;
  c.Regs[kRsp] = rsp;
  c.Regs[kRbp] = 0xEEEE;  // what the registers hold in the function, where it changed them
  c.Regs[kRbx] = 0xDDDD;
  return c;
}

// Inside the prologue only what has run is undone; in the body everything; inside the epilogue
// its remaining instructions run forward.
TEST(X64Unwind, ThePrologueBodyAndEpilogueOfAFunctionEachUnwindToTheCaller) {
  const TX64Module module = ClassicFunction().Module();
  const TStackCopy copy = ClassicFrame();
  struct TCase {
    const char* Where;
    uint32_t Rva;
    uint64_t Rsp;
    uint64_t Rbx, Rbp;  // expected after the step
  } cases[] = {
      {"at the start", 0x1000, kCallerRsp - 8, 0xDDDD, 0xEEEE},
      {"after push rbp", 0x1001, kCallerRsp - 16, 0xDDDD, kSavedRbp},
      {"after push rbx", 0x1002, kCallerRsp - 24, kSavedRbx, kSavedRbp},
      {"in the body", 0x1010, kCallerRsp - 0x40, kSavedRbx, kSavedRbp},
      {"at the epilogue's add", 0x1020, kCallerRsp - 0x40, kSavedRbx, kSavedRbp},
      {"at the epilogue's pop rbx", 0x1024, kCallerRsp - 24, kSavedRbx, kSavedRbp},
      // rbx and rbp are the caller's again by now: the context holds them.
      {"at the ret", 0x1026, kCallerRsp - 8, 0xDDDD, 0xEEEE},
  };
  for (const TCase& c : cases) {
    TX64Context context = At(c.Rva, c.Rsp);
    ASSERT_EQ(UnwindStep(module, copy.Stack(), context), TX64Step::Unwound) << c.Where;
    EXPECT_EQ(context.Rip, kReturn) << c.Where;
    EXPECT_EQ(context.Rsp(), kCallerRsp) << c.Where;
    EXPECT_EQ(context.Regs[kRbx], c.Rbx) << c.Where;
    EXPECT_EQ(context.Regs[kRbp], c.Rbp) << c.Where;
  }
}

// push rbp; sub rsp, 30h; lea rbp, [rsp+20h]: the frame register is set with offset 2 (20h), and
// the body moved RSP (alloca). The frame register gives the frame back, in the body and through
// the epilogue's lea rsp, [rbp+10h].
TEST(X64Unwind, AFrameRegisterUnwindsAFunctionThatMovedItsStackPointer) {
  TImage image;
  image.Put(0x1000, {0x55, 0x48, 0x83, 0xEC, 0x30, 0x48, 0x8D, 0x6C, 0x24, 0x20});
  image.Put(0x1040, {0x48, 0x8D, 0x65, 0x10, 0x5D, 0xC3});
  image.Info(0x2000, 0, 10, kRbp | 2 << 4, {Code(10, kSetFp, 0), Code(5, kSmall, 5), Code(1, kPush, kRbp)});
  image.Functions.push_back({0x1000, 0x1050, 0x2000});
  const TX64Module module = image.Module();
  TStackCopy copy;
  copy.Word(kCallerRsp - 8, kReturn);
  copy.Word(kCallerRsp - 16, kSavedRbp);
  const uint64_t rbp = kCallerRsp - 16 - 0x30 + 0x20;
  for (uint32_t rva : {0x1020u, 0x1040u}) {
    TX64Context context = At(rva, kCallerRsp - 0x400);  // far below: alloca
    context.Regs[kRbp] = rbp;
    ASSERT_EQ(UnwindStep(module, copy.Stack(), context), TX64Step::Unwound) << std::hex << rva;
    EXPECT_EQ(context.Rip, kReturn);
    EXPECT_EQ(context.Rsp(), kCallerRsp);
    EXPECT_EQ(context.Regs[kRbp], kSavedRbp);
  }
  // Before the lea the frame register is not the frame yet: RSP counts.
  TX64Context early = At(0x1005, kCallerRsp - 16 - 0x30);
  ASSERT_EQ(UnwindStep(module, copy.Stack(), early), TX64Step::Unwound);
  EXPECT_EQ(early.Rsp(), kCallerRsp);
  EXPECT_EQ(early.Regs[kRbp], kSavedRbp);
}

// Large allocations in both forms, registers saved with mov at offsets from the frame (near and
// far), and an XMM save, whose slots must be skipped rightly.
TEST(X64Unwind, LargeAllocationsAndSavedRegistersEachTakeTheirSlots) {
  struct TCase {
    const char* Name;
    std::vector<uint16_t> Slots;
    uint64_t Frame;  // the allocation below the return address
  } cases[] = {
      {"alloc large (16-bit, scaled)",
       {Code(20, kSave, kRsi), 0x10 / 8, Code(16, kXmm, 6), 0x30 / 16, Code(8, kLarge, 0), 0x1000 / 8},
       0x1000},
      {"alloc large (32-bit)",
       {Code(20, kSaveFar, kRsi), 0x10, 0, Code(16, kXmm, 6), 0x30 / 16, Code(8, kLarge, 1), 0x2340, 0x1},
       0x12340},
  };
  for (const TCase& c : cases) {
    TImage image;
    image.Info(0x2000, 0, 24, 0, c.Slots);
    image.Functions.push_back({0x1000, 0x1100, 0x2000});
    const TX64Module module = image.Module();
    TStackCopy copy;
    const uint64_t rsp = kCallerRsp - 8 - c.Frame;
    copy.Word(kCallerRsp - 8, kReturn);
    copy.Word(rsp + 0x10, kSavedRsi);
    TX64Context context = At(0x1080, rsp);
    ASSERT_EQ(UnwindStep(module, copy.Stack(), context), TX64Step::Unwound) << c.Name;
    EXPECT_EQ(context.Rip, kReturn) << c.Name;
    EXPECT_EQ(context.Rsp(), kCallerRsp) << c.Name;
    EXPECT_EQ(context.Regs[kRsi], kSavedRsi) << c.Name;
  }
}

// A function's cold part has an entry of its own chained to the function's: the function's codes
// undo the frame from there. A leaf has no entry and returns through the word at RSP. A machine
// frame gives RIP and RSP of the interrupted code.
TEST(X64Unwind, ChainedEntriesLeavesAndMachineFrames) {
  TImage image = ClassicFunction();
  const TX64RuntimeFunction primary = image.Functions.front();
  image.Info(0x2040, 0x4, 0, 0, {}, &primary);
  image.Functions.push_back({0x1100, 0x1140, 0x2040});
  image.Info(0x2080, 0, 0, 0, {Code(0, kMach, 0)});
  image.Functions.push_back({0x1200, 0x1210, 0x2080});
  const TX64Module module = image.Module();
  TStackCopy copy = ClassicFrame();

  TX64Context cold = At(0x1120, kCallerRsp - 0x40);
  ASSERT_EQ(UnwindStep(module, copy.Stack(), cold), TX64Step::Unwound);
  EXPECT_EQ(cold.Rip, kReturn);
  EXPECT_EQ(cold.Rsp(), kCallerRsp);
  EXPECT_EQ(cold.Regs[kRbx], kSavedRbx);

  TX64Context leaf = At(0x1800, kCallerRsp - 8);
  ASSERT_EQ(UnwindStep(module, copy.Stack(), leaf), TX64Step::Unwound);
  EXPECT_EQ(leaf.Rip, kReturn);
  EXPECT_EQ(leaf.Rsp(), kCallerRsp);

  const uint64_t machine = kCallerRsp - 0x100;
  copy.Word(machine, kBase + 0x1010);          // RIP
  copy.Word(machine + 24, kCallerRsp - 0x40);  // RSP
  TX64Context dispatcher = At(0x1200, machine);
  ASSERT_EQ(UnwindStep(module, copy.Stack(), dispatcher), TX64Step::Unwound);
  EXPECT_EQ(dispatcher.Rip, kBase + 0x1010);
  EXPECT_EQ(dispatcher.Rsp(), kCallerRsp - 0x40);
}

// Damaged unwind data and stacks that were not copied fail the step and leave the context alone.
TEST(X64Unwind, DamagedDataAndUncopiedStacksFailTheStep) {
  struct TCase {
    const char* Name;
    std::function<void(TImage&)> Damage;
    uint64_t Rsp;
  };
  const TCase cases[] = {
      {"the stack pointer outside the copy", [](TImage&) {}, kStackBase - 0x100},
      {"version 3", [](TImage& i) { i.Bytes[0x2000] = 3; }, kCallerRsp - 0x40},
      {"codes past the image's end",
       [](TImage& i) {
         i.Functions.front().UnwindInfo = kImageSize - 4;
         i.Put(kImageSize - 4, {1, 0, 200, 0});
       },
       kCallerRsp - 0x40},
      {"an operation that does not exist", [](TImage& i) { i.Bytes[0x2005] = 0x0F; }, kCallerRsp - 0x40},
      {"alloc large with info 2", [](TImage& i) { i.Bytes[0x2005] = 0x21; }, kCallerRsp - 0x40},
      {"a chain to itself",
       [](TImage& i) {
         const TX64RuntimeFunction self{0x1000, 0x1030, 0x2000};
         i.Info(0x2000, 0x4, 0, 0, {}, &self);
       },
       kCallerRsp - 0x40},
      {"a frame that does not move up", [](TImage& i) { i.Info(0x2000, 0, 0, 0, {Code(0, kMach, 0)}); },
       kCallerRsp - 0x100},
  };
  for (const TCase& c : cases) {
    TImage image = ClassicFunction();
    c.Damage(image);
    const TX64Module module = image.Module();
    TStackCopy copy = ClassicFrame();
    copy.Word(kCallerRsp - 0x100, kBase + 0x1010);
    copy.Word(kCallerRsp - 0x100 + 24, kCallerRsp - 0x200);  // the machine frame's RSP lies lower
    const TX64Context before = At(0x1010, c.Rsp);
    TX64Context context = before;
    EXPECT_EQ(UnwindStep(module, copy.Stack(), context), TX64Step::Failed) << c.Name;
    EXPECT_EQ(context.Rip, before.Rip) << c.Name;
    EXPECT_EQ(context.Regs, before.Regs) << c.Name;
  }
}

// A walk through two modules: a leaf in one, called from function A in the other, called from the
// thread's start, whose return address is zero.
TEST(X64Unwind, AWalkFollowsTheFramesAcrossModulesToTheThreadsStart) {
  const TX64Module a = ClassicFunction().Module();
  TImage other;
  const uint64_t otherBase = 0x7FF800000000ull;
  const TX64Module leafModule(otherBase, other.Bytes, 0, 0);
  TX64ModuleSet modules;
  modules.Add(&leafModule);
  modules.Add(&a);
  EXPECT_EQ(modules.ModuleAt(kBase + 0x10), &a);
  EXPECT_EQ(modules.ModuleAt(otherBase + kImageSize), nullptr);

  TStackCopy copy;
  const uint64_t aFrame = kCallerRsp - 0x40;  // A's body
  copy.Word(aFrame - 8, kBase + 0x1015);      // the leaf returns into A's body
  copy.Word(kCallerRsp - 8, kBase + 0x1F00);  // A returns to code without an entry...
  copy.Word(kCallerRsp, 0);                   // ...which returns to zero: the outermost frame
  TX64Context leaf;
  leaf.Rip = otherBase + 0x500;
  leaf.Regs[kRsp] = aFrame - 8;
  const std::vector<TX64Frame> frames = WalkX64Stack(modules, copy.Stack(), leaf);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Rip, otherBase + 0x500);
  EXPECT_EQ(frames[1].Rip, kBase + 0x1015);
  EXPECT_EQ(frames[1].Rsp, aFrame);
  EXPECT_EQ(frames[2].Rip, kBase + 0x1F00);
  EXPECT_EQ(frames[2].Rsp, kCallerRsp);
  EXPECT_EQ(WalkX64Stack(modules, copy.Stack(), leaf, 2).size(), 2u);
}

// The call forms a return address is recognised after, and a walk from code outside every module
// (generated at run time): it goes on from the nearest word up the stack that returns after a
// call, passing over words that point into code but not after a call, and unwinds from there.
TEST(X64Unwind, CodeWithoutUnwindInformationIsLeftThroughTheNearestReturnAfterACall) {
  TImage image = ClassicFunction();
  image.Put(0x1010, {0xE8, 0, 0, 0, 0});        // call rel32, returning into A's body
  image.Put(0x10FA, {0xFF, 0x15, 0, 0, 0, 0});  // call [rip+disp32]
  image.Put(0x11FE, {0xFF, 0xD0});              // call rax
  image.Put(0x12FD, {0x41, 0xFF, 0xD3});        // call r11
  image.Put(0x13FD, {0xFF, 0x53, 0x08});        // call [rbx+8]
  image.Put(0x14FC, {0x48, 0x89, 0x54, 0x24});  // no call: mov [rsp+..], rdx
  const TX64Module a = image.Module();
  TX64ModuleSet modules;
  modules.Add(&a);
  const struct {
    uint64_t Address;
    uint32_t Length;
  } calls[] = {{kBase + 0x1015, 5}, {kBase + 0x1100, 6}, {kBase + 0x1200, 2}, {kBase + 0x1300, 3},
               {kBase + 0x1400, 3}, {kBase + 0x1500, 0}, {0x50000000, 0},     {kBase + 3, 0}};
  for (const auto& c : calls) EXPECT_EQ(X64CallBefore(modules, c.Address), c.Length) << std::hex << c.Address;

  TStackCopy copy;
  const uint64_t rsp = kCallerRsp - 0x80;
  copy.Word(rsp, kBase + 0x1500);       // into code, but not after a call: passed over
  copy.Word(rsp + 8, 0x12345);          // no code at all
  copy.Word(rsp + 16, kBase + 0x1015);  // A's body, after its call
  // A's frame above: 28h of locals, rbx, rbp, then its return address, zero: the outermost frame.
  const uint64_t aRsp = rsp + 24;
  copy.Word(aRsp + 0x28, kSavedRbx);
  copy.Word(aRsp + 0x30, kSavedRbp);
  copy.Word(aRsp + 0x38, 0);
  TX64Context generated;
  generated.Rip = 0x50000000;
  generated.Regs[kRsp] = rsp;
  const std::vector<TX64Frame> frames = WalkX64Stack(modules, copy.Stack(), generated);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].Rip, kBase + 0x1015);
  EXPECT_EQ(frames[1].Rsp, aRsp);

  // No such word above: the walk ends at the first frame.
  TStackCopy empty;
  EXPECT_EQ(WalkX64Stack(modules, empty.Stack(), generated).size(), 1u);
}

// The exception directory as a damaged file may hold it: out of order, overlapping, outside the
// image. The lookup stays exact for the entries that make sense.
TEST(X64Unwind, TheExceptionDirectoryIsPutInOrderAndCutToTheImage) {
  TImage image;
  image.Functions = {{0x1200, 0x1300, 0x2000},
                     {0x1000, 0x1280, 0x2000},
                     {0x1400, 0x9000, 0x2000},
                     {0x1500, 0x1400, 0x2000},
                     {0x1600, 0x1700, 0x9000}};
  const TX64Module module = image.Module();
  ASSERT_EQ(module.Functions().size(), 2u);
  EXPECT_EQ(module.FunctionAt(0x1100)->Begin, 0x1000u);
  EXPECT_EQ(module.FunctionAt(0x1250)->Begin, 0x1200u) << "the overlap goes to the later entry";
  EXPECT_EQ(module.FunctionAt(0x1300), nullptr);
  EXPECT_EQ(module.FunctionAt(0x0FFF), nullptr);
  const TX64Module empty(kBase, {}, kPdata, 0x1000);
  EXPECT_TRUE(empty.Functions().empty());
}

using fixtures::TBytes;
using fixtures::TPeBuilder;

// A 64-bit image file as the loader places it: the code and the unwind data at their addresses,
// the exception directory found through the data directory; a 32-bit image gives none.
TEST(X64Unwind, AModuleFromA64BitImageFileUnwindsItsFunctions) {
  TPeBuilder b;
  b.Machine = kPeMachineX64;
  std::string code(0x40, '\xCC');
  code.replace(0, 6, "\x55\x53\x48\x83\xEC\x28");
  TBytes rdata;
  rdata.U8(0x01).U8(0x06).U8(0x03).U8(0x00).U16(Code(6, kSmall, 4)).U16(Code(2, kPush, kRbx)).U16(Code(1, kPush, kRbp));
  rdata.PadTo(0x20).U32(0x1000).U32(0x1030).U32(0x2000);
  b.Sections = {{".text", code, 0x60000020}, {".rdata", rdata.Data, 0x40000040}};
  TBytes file{b.Build()};
  constexpr size_t kOptional = TPeBuilder::kNtOffset + 24;
  file.Put32(kOptional + 108, 16);              // the 64-bit header's count of directories
  file.Put32(kOptional + 112 + 8 * 3, 0x2020);  // the exception directory
  file.Put32(kOptional + 112 + 8 * 3 + 4, 12);
  TPeImage image;
  image.OpenBytes({reinterpret_cast<const uint8_t*>(file.Data.data()), file.Data.size()});
  ASSERT_EQ(image.Target(), TPeTarget::X64);
  const std::optional<TX64Module> module = X64ModuleFromImage(image, kBase);
  ASSERT_TRUE(module.has_value());
  ASSERT_EQ(module->Functions().size(), 1u);
  EXPECT_EQ(module->End(), kBase + 0x3000);
  EXPECT_EQ(module->BytesAt(0x1000).size(), 0x40u) << "the section's data, not the file's padding";
  EXPECT_TRUE(module->BytesAt(0x1040).empty());
  const TStackCopy copy = ClassicFrame();
  TX64Context context = At(0x1010, kCallerRsp - 0x40);
  ASSERT_EQ(UnwindStep(*module, copy.Stack(), context), TX64Step::Unwound);
  EXPECT_EQ(context.Rip, kReturn);
  EXPECT_EQ(context.Regs[kRbx], kSavedRbx);

  const std::string plain = TPeBuilder().Build();
  image.OpenBytes({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
  EXPECT_FALSE(X64ModuleFromImage(image, kBase).has_value());
}

// Pieces of an image that overlap or lie beyond it: the first one keeps its bytes.
// Resources and discardable sections hold neither code nor unwind data: the module keeps the
// code, the unwind data and the program's data, and leaves them out, unless the exception
// directory lies in one of them.
TEST(X64Unwind, AModuleLeavesOutTheResourcesAndDiscardableSections) {
  for (const bool directoryInResources : {false, true}) {
    SCOPED_TRACE(directoryInResources);
    TPeBuilder b;
    b.Machine = kPeMachineX64;
    b.Sections = {{".text", std::string(0x40, '\xCC'), 0x60000020},
                  {".rdata", std::string(0x20, '\1'), 0x40000040},
                  {".rsrc", std::string(0x30, '\2'), 0x40000040},
                  {".data", std::string(0x10, '\3'), 0xC0000040},
                  {".reloc", std::string(0x10, '\4'), 0x42000040}};
    TBytes file{b.Build()};
    constexpr size_t kOptional = TPeBuilder::kNtOffset + 24;
    file.Put32(kOptional + 112 + 8 * 2, 0x3000);  // the resource directory, in .rsrc
    file.Put32(kOptional + 112 + 8 * 2 + 4, 0x30);
    file.Put32(kOptional + 112 + 8 * 3, directoryInResources ? 0x3000 : 0x2000);  // the exception directory
    file.Put32(kOptional + 112 + 8 * 3 + 4, 12);
    TPeImage image;
    image.OpenBytes({reinterpret_cast<const uint8_t*>(file.Data.data()), file.Data.size()});
    const std::optional<TX64Module> module = X64ModuleFromImage(image, kBase);
    ASSERT_TRUE(module.has_value());
    EXPECT_EQ(module->BytesAt(0x1000).size(), 0x40u);
    EXPECT_EQ(module->BytesAt(0x2000).size(), 0x20u);
    EXPECT_EQ(module->BytesAt(0x3000).size(), directoryInResources ? 0x30u : 0u);
    EXPECT_EQ(module->BytesAt(0x4000).size(), 0x10u);
    EXPECT_TRUE(module->BytesAt(0x5000).empty());
  }
}

TEST(X64Unwind, ImagePiecesThatOverlapOrLieBeyondTheImageAreCut) {
  std::vector<TX64Segment> pieces = {{0x1000, std::vector<uint8_t>(0x100, 1)},
                                     {0x1080, std::vector<uint8_t>(0x100, 2)},
                                     {0x1F80, std::vector<uint8_t>(0x100, 3)},
                                     {0x3000, std::vector<uint8_t>(0x10, 4)}};
  const TX64Module module(kBase, 0x2000, std::move(pieces), 0, 0);
  EXPECT_EQ(module.BytesAt(0x10FF).size(), 1u);
  EXPECT_EQ(module.BytesAt(0x10FF)[0], 1);
  EXPECT_TRUE(module.BytesAt(0x1100).empty()) << "the overlapping piece was dropped";
  EXPECT_EQ(module.BytesAt(0x1F80).size(), 0x80u) << "cut at the image's end";
  EXPECT_TRUE(module.BytesAt(0x3000).empty());
}

}  // namespace
}  // namespace quarvel
