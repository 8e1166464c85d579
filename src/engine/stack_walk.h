// The whole-stack walk of a sampled 32-bit thread: from the registers of the sample and a copy of
// its stack, the chain of calls that led to the instruction pointer, innermost first.
//
// Frames are found in a fixed order of trust, each tagged with how it was found:
//  1. the instruction pointer (TFrameSource::Context);
//  2. the EBP chain, while it is valid (TFrameSource::Chain): each frame pointer lies above the last
//     one inside the copied stack, aligned, and the word above it returns to a call;
//  3. between and beyond the chain's frames, a scanned stack word (TFrameSource::Scan).
// A word, whether the chain's or the scan's, is a return address only when
//  - it lies in the code of a known module (TCodeMap), and the bytes before it decode to a call
//    instruction (DecodeCallBefore), and
//  - for a call whose target is known (E8 rel32, followed through import thunks `FF 25` and jumps
//    `E9`, or FF 15 through a slot at a fixed address, as imports are called), the call's target is
//    the start of the procedure that holds the next inner frame; where the inner frame's module has
//    no procedure bounds (a system DLL), the target lies in the same module.
// The second test throws out return addresses left on the stack by calls that have already
// returned: such a word returns into the right code, but its call went somewhere else. A chain
// frame that fails it ends the chain (its frame pointer is a register used for something else),
// and the walk goes on scanning. Calls through registers or computed memory cannot be checked this
// way and count on the first test alone. But a frame in a procedure that sets up its own frame
// pointer (push ebp; mov ebp, esp at its start, as the executable's procedure bounds tell) has that
// frame in the chain: the words between the frame found and the procedure's own frame (the saved
// frame pointer of a chain frame; for a scanned one, the chain's next frame when that one returns
// from a call into it) are the procedure's locals and are not scanned. Where the chain has ended
// (code that keeps something else in EBP, as system DLLs built without frame pointers do), such a
// procedure takes it up again: its frame is the first word within 4 KiB above the return address
// into it that points further up the copy and lies below a return from a call into it.
//
// Frames after the first are recorded as the address of their call instruction, as callers are,
// so that they resolve to the line of the call. The walk reads only the copy of the stack and, for
// the call checks, code (and import slots) through a TCodeReader; it never raises, and its work is
// bounded by the copy's size and kMaxStackFrames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/x64_unwind.h"

namespace quarvel {

// The stack copied per sample, from the stack pointer towards the stack's base, at most.
inline constexpr uint32_t kDefaultStackBytes = 64 * 1024;
// The largest --stack-bytes accepted (a thread's default reserve is 1 MiB).
inline constexpr uint32_t kMaxStackBytes = 1024 * 1024;
// Frames of one walk, the instruction pointer included.
inline constexpr size_t kMaxStackFrames = 256;

// The modules of the target as the walk sees them: their address ranges, the pages of their code
// and, where debug information gives them, the start of each procedure. Built on the
// user-interface thread when modules come and go, then shared read-only with the sampler.
class TCodeMap {
 public:
  struct TModule {
    std::string Name;
    uint32_t Base = 0;  // the image in memory: [Base, End)
    uint32_t End = 0;
    // The executable ranges [first, second) inside the image; a word outside them is no return
    // address.
    std::vector<std::pair<uint32_t, uint32_t>> Code;
    // Absolute addresses of procedure starts, ascending; empty when the module's procedure bounds
    // are unknown.
    std::vector<uint32_t> ProcStarts;
  };

  TCodeMap();
  // Adds a module; one overlapping a module already held replaces it. Procedure starts outside
  // the module and code ranges outside the image are dropped, the rest put in order.
  void AddModule(TModule module);
  // Removes the module whose image starts at base, if any.
  void RemoveModule(uint32_t base);

  // The module whose image holds address, or null.
  const TModule* ModuleAt(uint32_t address) const;
  // Whether address lies in an executable range of a module (to the page: a page bitmap).
  bool IsCode(uint32_t address) const {
    const uint32_t page = address >> kPageShift;
    return (pages_[page >> 6] >> (page & 63)) & 1;
  }
  // The start of the procedure of module that holds address: the greatest start at or below it.
  // 0 when the module has no bounds or address lies before its first procedure.
  static uint32_t ProcStartAt(const TModule& module, uint32_t address);
  const std::vector<TModule>& Modules() const { return modules_; }

  // The modules of a 64-bit target, for the unwinder (none for a 32-bit target): one at the same
  // base is replaced. Shared between the maps built as modules come and go.
  void AddX64Module(std::shared_ptr<const TX64Module> module);
  void RemoveX64Module(uint64_t base);
  const TX64ModuleSet& X64Modules() const { return x64Set_; }
  bool HasX64Module(uint64_t base) const;

 private:
  static constexpr unsigned kPageShift = 12;
  // Sets or clears the bits of the pages of a module's code ranges.
  void MarkPages(const TModule& module, bool code);
  // After removed modules' pages were cleared: sets those of the modules held again, since a page
  // may hold the end of one module's code and the start of another's.
  void RemarkPages();

  std::vector<TModule> modules_;  // ascending by Base, not overlapping
  std::vector<uint64_t> pages_;   // one bit per 4 KiB page of the 32-bit address space
  std::vector<std::shared_ptr<const TX64Module>> x64Modules_;
  TX64ModuleSet x64Set_;  // of x64Modules_
};

// The module of an image loaded at base, from the first bytes of the image in memory (its headers
// and section table): its extent from the size of the image, its code from the sections marked as
// code or executable. Null when the bytes are no headers of a 32-bit image.
std::optional<TCodeMap::TModule> CodeModuleOfImage(std::span<const uint8_t> headers, uint32_t base, std::string name);

// Reads the target's memory for the walk: code in front of return addresses, the code at call
// targets and import slots. All of size bytes or nothing.
class TCodeReader {
 public:
  virtual ~TCodeReader() = default;
  virtual bool Read(uint32_t address, void* buffer, uint32_t size) = 0;
};

enum class TCallKind : uint8_t {
  None,      // the bytes before the address are no call
  Direct,    // E8 rel32: Target holds the call's target
  Slot,      // FF 15 (call [disp32]): Target holds the address of the slot the call goes through
  Indirect,  // through a register or other memory: the target is unknown
};

struct TCallSite {
  TCallKind Kind = TCallKind::None;
  uint32_t Site = 0;    // the address of the call instruction
  uint32_t Target = 0;  // Direct: the target as encoded (thunks not followed); Slot: the slot
};

// Decodes the call instruction that ends right before returnAddress. The forms recognised are
// E8 rel32 (5 bytes) and FF /2 (call through a register or memory: 2, 3, 4, 6 or 7 bytes, by its
// ModRM and SIB bytes), tried from the direct form to the shortest indirect one. A call through a
// slot at a fixed address (FF 15) is told apart: its target is the slot's content, as for a call
// of an import through its thunk, so the walk checks it as a direct call.
TCallSite DecodeCallBefore(TCodeReader& code, uint32_t returnAddress);

// Where a call goes: a direct call's target through its thunks (FollowThunks), a slot's content
// through its thunks; 0 when it cannot be known (an indirect call, an unreadable slot).
uint32_t CallTarget(TCodeReader& code, const TCallSite& call);

// Where a call to target really goes: through up to three import thunks (`FF 25` jmp [slot]) and
// relative jumps (E9 rel32). target itself when it is neither.
uint32_t FollowThunks(TCodeReader& code, uint32_t target);

enum class TFrameSource : uint8_t { Context, Chain, Scan };

struct TStackFrame {
  uint32_t Address = 0;  // the instruction pointer for the first frame, a call site for the others
  TFrameSource Source = TFrameSource::Context;
  bool operator==(const TStackFrame&) const = default;
};

struct TWalkRegisters {
  uint32_t Eip = 0;
  uint32_t Esp = 0;
  uint32_t Ebp = 0;
};

// Walks the stack copy (the bytes from registers.Esp up, as read) into frames, innermost first,
// and answers the number of frames written: at least 1 (the instruction pointer) when frames can
// hold one, at most frames.size() and kMaxStackFrames.
size_t WalkStack(const TWalkRegisters& registers, std::span<const uint8_t> stack, const TCodeMap& map,
                 TCodeReader& code, std::span<TStackFrame> frames);

// A reader over the target that keeps what it read of code pages (pages the map marks as code,
// kept whole) and reads everything else (import slots) through each time: code does not change
// while a module is loaded, an import slot may (delay-loaded imports). Not thread-safe: one per
// walking thread. Forget drops the pages of an image that went away.
class TCachingCodeReader : public TCodeReader {
 public:
  // target: the target's memory, borrowed. At most maxPages pages are kept; beyond that, the
  // oldest kept page makes room.
  explicit TCachingCodeReader(TCodeReader& target, size_t maxPages = 4096);
  // The map that tells code from data from now on (null: nothing is code); pages kept stay.
  void SetMap(std::shared_ptr<const TCodeMap> map) { map_ = std::move(map); }
  bool Read(uint32_t address, void* buffer, uint32_t size) override;
  // Drops the pages kept of [start, end).
  void Forget(uint32_t start, uint32_t end);
  // Reads through the target so far.
  size_t TargetReads() const { return targetReads_; }
  size_t PagesKept() const { return pages_.size(); }

 private:
  static constexpr uint32_t kPageSize = 4096;
  // The kept bytes of the page holding address, read now if need be; null when it is not a code
  // page or could not be read.
  const uint8_t* CodePage(uint32_t address);

  TCodeReader& target_;
  std::shared_ptr<const TCodeMap> map_;
  size_t maxPages_;
  struct TPage {
    uint32_t Number = 0;
    std::shared_ptr<uint8_t[]> Bytes;  // null: the page could not be read
  };
  std::vector<TPage> pages_;     // ascending by Number
  std::vector<uint32_t> order_;  // the page numbers kept, oldest first
  size_t targetReads_ = 0;
};

// The walk of a session: WalkStack's frames, found faster in two ways.
//  - Code is read through a TCachingCodeReader, and each return address's decoded call (and its
//    target, thunks followed) is kept in a small direct-mapped table, so that a word met again
//    costs a lookup.
//  - The last walk of each of a few stacks (told apart by the end of their copies) is kept with
//    its bytes and the state of the walk after each frame. Successive samples of a thread share
//    the outer part of its stack: when this walk reaches a state of the kept walk at the same
//    address, and the bytes from there to the end are the same, the rest of its frames are the
//    kept walk's. A sample deep in a program then costs the walk of its changed inner part and a
//    comparison of bytes.
// What is kept is dropped when the map changes (a module came or went: a thunk's slot may lead
// elsewhere) or with Forget. Not thread-safe: one per walking thread.
class TStackWalker {
 public:
  // target: the target's memory, borrowed.
  explicit TStackWalker(TCodeReader& target);
  void SetMap(std::shared_ptr<const TCodeMap> map);
  // Drops what was kept of the code in [start, end).
  void Forget(uint32_t start, uint32_t end);
  // As WalkStack with the current map (none: no module, so no frame but the first).
  size_t Walk(const TWalkRegisters& registers, std::span<const uint8_t> stack, std::span<TStackFrame> frames);
  const TCachingCodeReader& Code() const { return code_; }
  // Walks finished from a kept walk so far (for the tests and benchmarks).
  size_t WalksContinued() const { return continued_; }

 private:
  static constexpr unsigned kCallCacheBits = 13;
  static constexpr size_t kCallCacheSize = size_t{1} << kCallCacheBits;
  struct TCallEntry {
    uint32_t ReturnAddress = 0;
    uint32_t Generation = 0;  // valid while it is the walker's generation_
    TCallKind Kind = TCallKind::None;
    uint32_t Site = 0;
    uint32_t Target = 0;                              // Direct: thunks followed
    const TCodeMap::TModule* TargetModule = nullptr;  // Direct: in the current map
  };

  // A kept walk: its copy of [Esp, End), its frames, and the state after each frame.
  struct TKeptWalk {
    struct TPoint {
      uint32_t Address = 0;  // the next word to scan
      uint32_t Inner = 0;
      uint32_t Ebp = 0;
      bool Chain = false;
      uint32_t FrameCount = 0;  // the frames found before it
    };
    uint32_t Esp = 0;
    uint32_t End = 0;
    std::vector<uint8_t> Bytes;
    std::vector<TStackFrame> Frames;
    std::vector<TPoint> Points;  // ascending by Address
    bool Complete = false;       // the walk reached the copy's end (rather than the frame limit)
    uint64_t LastUse = 0;
  };
  static constexpr size_t kKeptWalks = 4;
  void ForgetWalks();

  std::shared_ptr<const TCodeMap> map_;
  TCachingCodeReader code_;
  std::vector<TCallEntry> calls_;
  uint32_t generation_ = 1;  // raised to drop every call entry at once
  void ForgetCalls();
  std::vector<TKeptWalk> kept_;
  TKeptWalk current_;
  uint64_t walks_ = 0;
  size_t continued_ = 0;
};

}  // namespace quarvel
