// The x64 unwinder: from the registers of a sampled 64-bit thread and a copy of its stack, the chain
// of calls that led to the instruction pointer, innermost first, exactly as the modules' exception
// directories describe their code.
//
// Every function of a 64-bit image that allocates stack, saves a non-volatile register or calls
// another has an entry in the image's exception directory (.pdata): its code range and its unwind
// information (.xdata), the operations of its prologue in reverse order. One unwind step undoes them
// and pops the return address, giving the caller's instruction pointer, stack pointer and
// non-volatile registers. This is the system's virtual unwind, done here on copies:
//  - an address in a function without an entry is in a leaf, which returns through the word at RSP;
//  - inside the prologue, only the operations that have run are undone (an operation whose code
//    offset lies past the instruction pointer has not run);
//  - inside an epilogue (add rsp / lea rsp from the frame register, pops of registers, then ret or
//    a jump out of the function), the epilogue's remaining instructions are run forward instead;
//  - a frame register (UWOP_SET_FPREG) gives the frame's base, so functions that move RSP at run
//    time (alloca) unwind too;
//  - chained entries (UNW_FLAG_CHAININFO) continue with the unwind information of the function
//    they belong to;
//  - a machine frame (UWOP_PUSH_MACHFRAME, interrupt and exception dispatch) gives RIP and RSP
//    from the frame the processor pushed.
// Every read is bounded: the image and the stack are copies, a damaged directory or unwind code is
// a failed step (never a read outside them), and chains, codes and frames are capped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarvel {

class TPeImage;

// The integer registers by their number in the instruction encoding and the unwind codes.
enum TX64Register : uint8_t {
  kRax,
  kRcx,
  kRdx,
  kRbx,
  kRsp,
  kRbp,
  kRsi,
  kRdi,
  kR8,
  kR9,
  kR10,
  kR11,
  kR12,
  kR13,
  kR14,
  kR15
};

struct TX64Context {
  uint64_t Rip = 0;
  std::array<uint64_t, 16> Regs{};  // by TX64Register; Regs[kRsp] is the stack pointer
  uint64_t Rsp() const { return Regs[kRsp]; }
};

// The copy of a thread's stack: Bytes hold the memory from Base upwards.
struct TX64Stack {
  uint64_t Base = 0;
  std::span<const uint8_t> Bytes;
  // The 8 bytes at address, when all of them lie in the copy.
  std::optional<uint64_t> Read64(uint64_t address) const;
};

// An entry of the exception directory: relative addresses in the image.
struct TX64RuntimeFunction {
  uint32_t Begin = 0;  // the function's code: [Begin, End)
  uint32_t End = 0;
  uint32_t UnwindInfo = 0;
};

// A piece of a module's image as loaded: bytes from a relative virtual address on.
struct TX64Segment {
  uint32_t Rva = 0;
  std::vector<uint8_t> Bytes;
};

// One 64-bit module as the unwinder reads it: the pieces of its image it needs (its headers and
// sections at their relative virtual addresses) and its exception directory.
class TX64Module {
 public:
  // image: the module's bytes from its base, as loaded; exceptionRva and exceptionSize: its
  // exception directory (the data directory's values).
  TX64Module(uint64_t base, std::vector<uint8_t> image, uint32_t exceptionRva, uint32_t exceptionSize);
  // The image of size bytes as pieces; overlapping pieces are cut back to the one that starts
  // first, pieces beyond size dropped. Exception entries that do not lie in the image, are empty,
  // or are out of order are dropped; at most one entry per function start is kept.
  TX64Module(uint64_t base, uint32_t size, std::vector<TX64Segment> segments, uint32_t exceptionRva,
             uint32_t exceptionSize);

  uint64_t Base() const { return base_; }
  uint64_t End() const { return base_ + size_; }
  bool Contains(uint64_t address) const { return address >= base_ && address - base_ < size_; }
  const std::vector<TX64RuntimeFunction>& Functions() const { return functions_; }
  // The entry whose code holds the relative address, or null (a leaf, or no code).
  const TX64RuntimeFunction* FunctionAt(uint32_t rva) const;
  // Bytes of the image from a relative address on, cut at the end of the piece that holds it;
  // empty where no piece does.
  std::span<const uint8_t> BytesAt(uint32_t rva) const;

 private:
  void ReadDirectory(uint32_t exceptionRva, uint32_t exceptionSize);
  uint64_t base_ = 0;
  uint32_t size_ = 0;
  std::vector<TX64Segment> segments_;  // ascending, not overlapping
  std::vector<TX64RuntimeFunction> functions_;
};

enum class TX64Step {
  Unwound,  // the caller's context: through the unwind information, or a leaf's return address
  Failed,   // the unwind information or the stack does not allow a step (damaged, or not copied)
};

// One step of the unwind of context, whose instruction pointer lies in module: the caller's
// context replaces it. A step whose stack pointer would not grow, or whose reads leave the copy of
// the stack or the image, fails and leaves context as it was.
TX64Step UnwindStep(const TX64Module& module, const TX64Stack& stack, TX64Context& context);

// A frame of a walk: its instruction pointer (for frames after the first, the return address into
// it) and its stack pointer.
struct TX64Frame {
  uint64_t Rip = 0;
  uint64_t Rsp = 0;  // the stack pointer of the frame (for the first, the thread's)
};

// The modules of a 64-bit target the walk looks addresses up in.
class TX64ModuleSet {
 public:
  void Add(const TX64Module* module);
  void Remove(const TX64Module* module);
  const TX64Module* ModuleAt(uint64_t address) const;

 private:
  std::vector<const TX64Module*> modules_;  // by base
};

// The module of an open 64-bit image file as the loader places it at base: its headers and the
// raw data of its sections at their relative virtual addresses, with its exception directory. The
// resources and the sections the loader discards are left out, unless the exception directory
// lies in them.
// nullopt when the image is not an open x64 image.
std::optional<TX64Module> X64ModuleFromImage(const TPeImage& image, uint64_t base);

// Frames of one walk, the instruction pointer included.
inline constexpr size_t kMaxX64Frames = 256;

// The length of the call instruction that ends right before address in a module's code, of the
// forms a compiler calls with (direct, through a register, through memory at a register or RIP);
// 0 when there is none: address is no return address.
uint32_t X64CallBefore(const TX64ModuleSet& modules, uint64_t address);

// The frames of a sampled thread: the instruction pointer, then each return address the unwind
// steps find, until a return address of zero (the thread's outermost frame) or maxFrames. Where
// no step can be made (code without unwind information, outside every module, or information that
// does not allow it), the walk goes on from the nearest word further up the stack's copy that
// returns after a call (X64CallBefore), and ends when none does.
std::vector<TX64Frame> WalkX64Stack(const TX64ModuleSet& modules, const TX64Stack& stack, TX64Context context,
                                    size_t maxFrames = kMaxX64Frames);

}  // namespace quarvel
