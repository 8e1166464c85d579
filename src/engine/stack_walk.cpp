#include "engine/stack_walk.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "debuginfo/pe_image.h"

namespace quarvel {

// ---- TCodeMap ----

TCodeMap::TCodeMap() : pages_((uint64_t{1} << (32 - kPageShift)) / 64, 0) {}

void TCodeMap::AddModule(TModule module) {
  if (module.End <= module.Base) return;
  const auto inside = [&](uint32_t a) { return a >= module.Base && a < module.End; };
  std::erase_if(module.ProcStarts, [&](uint32_t a) { return !inside(a); });
  std::sort(module.ProcStarts.begin(), module.ProcStarts.end());
  module.ProcStarts.erase(std::unique(module.ProcStarts.begin(), module.ProcStarts.end()), module.ProcStarts.end());
  for (auto& range : module.Code) {
    range.first = std::clamp(range.first, module.Base, module.End);
    range.second = std::clamp(range.second, range.first, module.End);
  }
  std::erase_if(module.Code, [](const auto& range) { return range.second <= range.first; });
  const auto overlaps = [&](const TModule& m) { return m.Base < module.End && module.Base < m.End; };
  bool replaced = false;
  for (const TModule& m : modules_) {
    if (!overlaps(m)) continue;
    MarkPages(m, false);
    replaced = true;
  }
  if (replaced) std::erase_if(modules_, overlaps);
  const auto at = std::upper_bound(modules_.begin(), modules_.end(), module.Base,
                                   [](uint32_t base, const TModule& m) { return base < m.Base; });
  MarkPages(*modules_.insert(at, std::move(module)), true);
  if (replaced) RemarkPages();
}

void TCodeMap::RemoveModule(uint32_t base) {
  const auto removed = [&](const TModule& m) { return m.Base == base; };
  const auto at = std::find_if(modules_.begin(), modules_.end(), removed);
  if (at == modules_.end()) return;
  MarkPages(*at, false);
  modules_.erase(at);
  RemarkPages();
}

void TCodeMap::AddX64Module(std::shared_ptr<const TX64Module> module) {
  if (!module) return;
  RemoveX64Module(module->Base());
  x64Set_.Add(module.get());
  x64Modules_.push_back(std::move(module));
}

void TCodeMap::RemoveX64Module(uint64_t base) {
  const auto at =
      std::find_if(x64Modules_.begin(), x64Modules_.end(), [&](const auto& m) { return m->Base() == base; });
  if (at == x64Modules_.end()) return;
  x64Set_.Remove(at->get());
  x64Modules_.erase(at);
}

bool TCodeMap::HasX64Module(uint64_t base) const {
  return std::any_of(x64Modules_.begin(), x64Modules_.end(), [&](const auto& m) { return m->Base() == base; });
}

void TCodeMap::MarkPages(const TModule& module, bool code) {
  for (const auto& [start, end] : module.Code) {
    for (uint64_t page = start >> kPageShift; page <= (end - 1) >> kPageShift; ++page) {
      const uint64_t bit = uint64_t{1} << (page & 63);
      if (code)
        pages_[page >> 6] |= bit;
      else
        pages_[page >> 6] &= ~bit;
    }
  }
}

void TCodeMap::RemarkPages() {
  for (const TModule& module : modules_) MarkPages(module, true);
}

const TCodeMap::TModule* TCodeMap::ModuleAt(uint32_t address) const {
  auto at = std::upper_bound(modules_.begin(), modules_.end(), address,
                             [](uint32_t a, const TModule& m) { return a < m.Base; });
  if (at == modules_.begin()) return nullptr;
  --at;
  return address < at->End ? &*at : nullptr;
}

uint32_t TCodeMap::ProcStartAt(const TModule& module, uint32_t address) {
  const auto& starts = module.ProcStarts;
  const auto at = std::upper_bound(starts.begin(), starts.end(), address);
  return at == starts.begin() ? 0 : *(at - 1);
}

std::optional<TCodeMap::TModule> CodeModuleOfImage(std::span<const uint8_t> headers, uint32_t base, std::string name) {
  TPeImage image;
  if (!image.TryOpenBytes(headers) || image.Target() != TPeTarget::X86 || !image.OptionalHeader()) return std::nullopt;
  constexpr uint32_t kContainsCode = 0x20, kExecutable = 0x20000000;
  TCodeMap::TModule module;
  module.Name = std::move(name);
  module.Base = base;
  const uint64_t end = uint64_t{base} + image.OptionalHeader()->SizeOfImage;
  module.End = static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
  for (const TPeSectionHeader& section : image.Sections()) {
    if ((section.Characteristics & (kContainsCode | kExecutable)) == 0) continue;
    const uint32_t size = section.VirtualSize != 0 ? section.VirtualSize : section.SizeOfRawData;
    const uint64_t start = uint64_t{base} + section.VirtualAddress;
    if (start >= module.End || size == 0) continue;
    module.Code.emplace_back(static_cast<uint32_t>(start),
                             static_cast<uint32_t>(std::min<uint64_t>(start + size, module.End)));
  }
  return module;
}

// ---- Call decoding ----

namespace {

// The ModRM byte of an FF /2 (call near, absolute indirect).
bool IsCallModRm(uint8_t modRm) { return ((modRm >> 3) & 7) == 2; }
uint8_t Mod(uint8_t modRm) { return modRm >> 6; }
uint8_t Rm(uint8_t modRm) { return modRm & 7; }

}  // namespace

TCallSite DecodeCallBefore(TCodeReader& code, uint32_t returnAddress) {
  uint8_t b[8];
  if (returnAddress < sizeof b || !code.Read(returnAddress - sizeof b, b, sizeof b)) return {};
  // b[8 - n] is the first byte of an instruction of n bytes ending at the return address.
  if (b[3] == 0xE8) {
    const uint32_t target = returnAddress + LoadLE32(b + 4);
    return {TCallKind::Direct, returnAddress - 5, target};
  }
  const auto indirect = [&](uint32_t length) { return TCallSite{TCallKind::Indirect, returnAddress - length, 0}; };
  // call [disp32]: through a slot at a fixed address, as compilers call imported functions.
  if (b[2] == 0xFF && b[3] == 0x15) return {TCallKind::Slot, returnAddress - 6, LoadLE32(b + 4)};
  // call [reg+disp32]
  if (b[2] == 0xFF && IsCallModRm(b[3]) && Mod(b[3]) == 2 && Rm(b[3]) != 4) return indirect(6);
  // call [sib+disp32], call [index*scale+disp32]
  if (b[1] == 0xFF && IsCallModRm(b[2]) && Rm(b[2]) == 4 && (Mod(b[2]) == 2 || (Mod(b[2]) == 0 && (b[3] & 7) == 5)))
    return indirect(7);
  // call [reg+disp8], call [sib] with a base
  if (b[5] == 0xFF && IsCallModRm(b[6]) &&
      ((Mod(b[6]) == 1 && Rm(b[6]) != 4) || (Mod(b[6]) == 0 && Rm(b[6]) == 4 && (b[7] & 7) != 5)))
    return indirect(3);
  // call [sib+disp8]
  if (b[4] == 0xFF && IsCallModRm(b[5]) && Mod(b[5]) == 1 && Rm(b[5]) == 4) return indirect(4);
  // call reg, call [reg]
  if (b[6] == 0xFF && IsCallModRm(b[7]) && (Mod(b[7]) == 3 || (Mod(b[7]) == 0 && Rm(b[7]) != 4 && Rm(b[7]) != 5)))
    return indirect(2);
  return {};
}

uint32_t CallTarget(TCodeReader& code, const TCallSite& call) {
  if (call.Kind == TCallKind::Direct) return FollowThunks(code, call.Target);
  uint8_t slot[4];
  if (call.Kind == TCallKind::Slot && code.Read(call.Target, slot, sizeof slot))
    return FollowThunks(code, LoadLE32(slot));
  return 0;
}

uint32_t FollowThunks(TCodeReader& code, uint32_t target) {
  for (int hop = 0; hop < 3; ++hop) {
    uint8_t b[6];
    if (code.Read(target, b, sizeof b) && b[0] == 0xFF && b[1] == 0x25) {
      uint8_t slot[4];
      if (!code.Read(LoadLE32(b + 2), slot, sizeof slot)) break;
      target = LoadLE32(slot);
    } else if (code.Read(target, b, 5) && b[0] == 0xE9) {
      target = target + 5 + LoadLE32(b + 1);
    } else {
      break;
    }
  }
  return target;
}

// ---- The walk ----

namespace {

// Whether a direct call to target (thunks followed) may have led to inner: the start of inner's
// procedure where its module has bounds, the same module otherwise.
bool DirectCallReaches(uint32_t target, const TCodeMap::TModule* targetModule, const TCodeMap::TModule* innerModule,
                       uint32_t innerStart) {
  if (innerStart != 0) return target == innerStart;
  return targetModule == innerModule;
}

// The caller of a return address after a call whose target is not known (through a register or
// memory): its call site, unless that is the inner frame itself. A function that realigns its stack
// at entry copies its return address into its aligned frame, so the same return address lies on
// the stack twice, one right above the other's frame; a call whose target is known is checked
// against the inner frame instead, and keeps a direct recursion's repeated call site.
uint32_t IndirectCaller(uint32_t site, uint32_t innerAddress) { return site == innerAddress ? 0 : site; }

// How far above a return address into a procedure that sets up its frame pointer the walk looks
// for that procedure's frame when the chain has ended: room for a few kilobytes of locals.
constexpr uint32_t kOwnFrameReach = 4096;

// Where a walk stands after a frame: the next stack word to scan (an offset from the stack
// pointer), the frame the next one must return into, the chain's next frame pointer and whether the
// chain still holds. The rest of the walk follows from it and the stack's bytes from Pos on.
struct TWalkState {
  uint32_t Pos = 0;
  uint32_t Inner = 0;
  uint32_t Ebp = 0;
  bool Chain = true;
};

// Whether the procedure holding address begins by setting up its frame pointer (push ebp, then
// mov ebp, esp in either encoding); false where the module's procedure bounds are unknown.
bool SetsUpFrame(const TCodeMap& map, TCodeReader& code, uint32_t address) {
  const TCodeMap::TModule* module = map.ModuleAt(address);
  const uint32_t start = module ? TCodeMap::ProcStartAt(*module, address) : 0;
  uint8_t prologue[3];
  return start != 0 && code.Read(start, prologue, sizeof prologue) && prologue[0] == 0x55 &&
         ((prologue[1] == 0x8B && prologue[2] == 0xEC) || (prologue[1] == 0x89 && prologue[2] == 0xE5));
}

// How much of the stack a procedure without a frame pointer holds below its return address at a
// call in its body, at the least: the registers its prologue saves and the room it reserves there
// for its locals (push reg; sub esp, n or add esp, -n; in any order, up to the first other
// instruction). A call site's return address is followed by that much of its procedure's own
// frame, where another return address can only be left over from a call that has returned. 0
// where the module's procedure bounds are unknown, where the procedure sets up its frame pointer
// (its frame is found in the chain instead) or where nothing of the prologue can be read.
uint32_t PrologueHeight(const TCodeMap& map, TCodeReader& code, uint32_t site) {
  const TCodeMap::TModule* module = map.ModuleAt(site);
  const uint32_t start = module ? TCodeMap::ProcStartAt(*module, site) : 0;
  if (start == 0 || site <= start) return 0;
  // Only the bytes before the call site: they are the procedure's code.
  uint8_t bytes[24];
  const uint32_t available = std::min<uint32_t>(sizeof bytes, site - start);
  if (!code.Read(start, bytes, available)) return 0;
  if (available >= 3 && bytes[0] == 0x55 &&
      ((bytes[1] == 0x8B && bytes[2] == 0xEC) || (bytes[1] == 0x89 && bytes[2] == 0xE5)))
    return 0;
  uint32_t height = 0;
  for (uint32_t at = 0; at < available;) {
    const uint8_t op = bytes[at];
    if (op >= 0x50 && op <= 0x57) {  // push reg
      height += 4;
      at += 1;
      continue;
    }
    // sub esp, imm (83 EC ib, 81 EC id) and add esp, imm (83 C4 ib, 81 C4 id) with a negative amount.
    const bool short8 = op == 0x83 && available - at >= 3, long32 = op == 0x81 && available - at >= 6;
    if (!(short8 || long32) || (bytes[at + 1] != 0xEC && bytes[at + 1] != 0xC4)) break;
    const int64_t amount =
        short8 ? int64_t{static_cast<int8_t>(bytes[at + 2])} : int64_t{static_cast<int32_t>(LoadLE32(bytes + at + 2))};
    const int64_t reserved = bytes[at + 1] == 0xEC ? amount : -amount;
    if (reserved <= 0) break;
    height += static_cast<uint32_t>(std::min<int64_t>(reserved, kMaxStackBytes));
    at += short8 ? 3 : 6;
  }
  return std::min<uint32_t>(height, kMaxStackBytes);
}

// The answer to whether a stack word returns from a call into the procedure of an inner frame: the
// call site (0: it does not), and whether the call's target was checked against that procedure (a
// call through a register or memory passes unchecked: its target is not known).
struct TCaller {
  uint32_t Site = 0;
  bool Checked = false;
};

// The frames of a walk: the loop shared by the plain walk and the walker, which differ only in how
// they answer callerOf(returnAddress, inner) (a TCaller: the call site of returnAddress when it
// returns from a call into the procedure holding inner) and in afterFrame(state, n), called after
// each frame with the walk's state and the frames so far: 0 to go on, or the number of frames
// when it has completed the walk itself. setsUpFrame(site) tells whether the procedure holding a
// call site sets up its frame pointer (SetsUpFrame), prologueHeight(site) how much of the stack it
// holds at least otherwise (PrologueHeight).
template <typename CallerOf, typename SetsUpFrameAt, typename PrologueHeightAt, typename AfterFrame>
size_t WalkFrames(const TWalkRegisters& registers, std::span<const uint8_t> stack, CallerOf&& callerOf,
                  SetsUpFrameAt&& setsUpFrame, PrologueHeightAt&& prologueHeight, AfterFrame&& afterFrame,
                  std::span<TStackFrame> frames) {
  const size_t limit = std::min(frames.size(), kMaxStackFrames);
  if (limit == 0) return 0;
  size_t n = 0;
  frames[n++] = {registers.Eip, TFrameSource::Context};

  // Offsets into the copy, which starts at the stack pointer; only whole words are read.
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(stack.size(), kMaxStackBytes)) & ~3u;
  const uint8_t* bytes = stack.data();
  const auto word = [&](uint32_t offset) { return LoadLE32(bytes + offset); };
  // The frame of a procedure that sets up its frame pointer, above the return address into it at
  // from (its locals lie between): the first word within kOwnFrameReach bytes that links up the
  // copy, like a saved frame pointer, below a return from a call into the procedure; size when no
  // word does.
  const auto ownFrame = [&](uint32_t from, uint32_t inner) -> uint32_t {
    const uint32_t reach = static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{from} + kOwnFrameReach));
    for (uint32_t x = from; x < reach && size - x >= 8; x += 4) {
      const uint64_t link = word(x), here = uint64_t{registers.Esp} + x;
      if (link % 4 != 0 || link <= here || link - registers.Esp >= size) continue;
      if (callerOf(word(x + 4), inner).Site != 0) return x;
    }
    return size;
  };
  TWalkState at{0, registers.Eip, registers.Ebp, true};
  if (const size_t done = afterFrame(at, n)) return done;
  while (n < limit && at.Pos < size) {
    // The chain's next frame: a saved frame pointer and a return address, at or above the scan.
    const uint32_t frame = at.Ebp - registers.Esp;
    at.Chain = at.Chain && frame % 4 == 0 && frame >= at.Pos && frame < size && size - frame >= 8;
    const uint32_t scanEnd = at.Chain ? frame : size;
    bool retaken = false;  // the chain, ended, was taken up again: the frame above is new
    while (at.Pos < scanEnd && n < limit) {
      const TCaller caller = callerOf(word(at.Pos), at.Inner);
      const uint32_t site = caller.Site;
      at.Pos += 4;
      if (site != 0) {
        frames[n++] = {site, TFrameSource::Scan};
        at.Inner = site;
        // A procedure that sets up its frame pointer has its frame in the chain, at the chain's
        // next frame when that one returns from a call into it: the words up to there are its
        // locals, where a return address can only be left over. They are skipped.
        const bool framed = setsUpFrame(site);
        if (at.Chain) {
          if (at.Pos < scanEnd && framed && callerOf(word(frame + 4), site).Site != 0) at.Pos = scanEnd;
        } else if (framed) {
          // The chain had ended (in code that keeps something else in EBP, such as a system DLL
          // built without frame pointers): it is taken up again at that procedure's own frame.
          const uint32_t own = ownFrame(at.Pos, site);
          if (own < size) {
            at.Pos = own;
            at.Ebp = registers.Esp + own;
            at.Chain = retaken = true;
          }
        }
        // A procedure without a frame pointer: the registers it saved and its locals are skipped,
        // up to the chain's next frame at most. Only above a frame whose call was checked: a left-
        // over return address after an unchecked call may pass as a frame, and must not make the
        // walk skip the true one above it.
        if (!framed && caller.Checked) at.Pos += std::min(prologueHeight(site), scanEnd - at.Pos);
        if (const size_t done = afterFrame(at, n)) return done;
        if (retaken) break;
      }
    }
    if (retaken || !at.Chain || n == limit) continue;
    if (const uint32_t site = callerOf(word(frame + 4), at.Inner).Site) {
      frames[n++] = {site, TFrameSource::Chain};
      at.Inner = site;
      at.Pos = frame + 8;
      const uint32_t saved = word(frame);
      // A chain goes up the stack: a saved frame pointer at or below this one ends it.
      at.Chain = saved > at.Ebp;
      at.Ebp = saved;
      // A caller that set up its own frame pointer has its frame at the saved one: the words up to
      // it are its locals and the arguments it pushed, where a return address can only be left over
      // from a call that has returned (one through a register would pass the call check). They are
      // skipped.
      if (setsUpFrame(site)) {
        const uint32_t next = saved - registers.Esp;
        if (at.Chain && next % 4 == 0 && next < size && size - next >= 8) at.Pos = next;
      } else {
        // A caller without a frame pointer: its saved registers and locals, up to the chain's next
        // frame at most.
        const uint32_t next = at.Chain ? std::min<uint64_t>(uint64_t{saved} - registers.Esp, size) : size;
        if (next > at.Pos) at.Pos += std::min(prologueHeight(site), next - at.Pos);
      }
      if (const size_t done = afterFrame(at, n)) return done;
    } else {
      // Not a frame: the register held something else. The scan goes on from here.
      at.Chain = false;
    }
  }
  return n;
}

// The inner frame's module and procedure start, looked up once per frame found rather than once
// per stack word.
class TInner {
 public:
  explicit TInner(const TCodeMap& map) : map_(map) {}
  void Set(uint32_t inner) {
    if (inner == address_ && known_) return;
    address_ = inner;
    known_ = true;
    module_ = map_.ModuleAt(inner);
    start_ = module_ ? TCodeMap::ProcStartAt(*module_, inner) : 0;
  }
  const TCodeMap::TModule* Module() const { return module_; }
  uint32_t Start() const { return start_; }

 private:
  const TCodeMap& map_;
  uint32_t address_ = 0;
  bool known_ = false;
  const TCodeMap::TModule* module_ = nullptr;
  uint32_t start_ = 0;
};

}  // namespace

size_t WalkStack(const TWalkRegisters& registers, std::span<const uint8_t> stack, const TCodeMap& map,
                 TCodeReader& code, std::span<TStackFrame> frames) {
  TInner inner(map);
  const auto callerOf = [&](uint32_t returnAddress, uint32_t innerAddress) -> TCaller {
    if (!map.IsCode(returnAddress)) return {};
    const TCallSite call = DecodeCallBefore(code, returnAddress);
    if (call.Kind == TCallKind::None) return {};
    if (call.Kind == TCallKind::Indirect) return {IndirectCaller(call.Site, innerAddress), false};
    // A slot that cannot be read holds no call target: the bytes were no call.
    const uint32_t target = CallTarget(code, call);
    if (target == 0) return {};
    inner.Set(innerAddress);
    if (!DirectCallReaches(target, map.ModuleAt(target), inner.Module(), inner.Start())) return {};
    return {call.Site, true};
  };
  const auto setsUpFrame = [&](uint32_t site) { return SetsUpFrame(map, code, site); };
  const auto prologueHeight = [&](uint32_t site) { return PrologueHeight(map, code, site); };
  return WalkFrames(
      registers, stack, callerOf, setsUpFrame, prologueHeight, [](const TWalkState&, size_t) { return size_t{0}; },
      frames);
}

// ---- TStackWalker ----

TStackWalker::TStackWalker(TCodeReader& target) : code_(target) {}

void TStackWalker::SetMap(std::shared_ptr<const TCodeMap> map) {
  map_ = std::move(map);
  code_.SetMap(map_);
  // Entries point into the old map's modules, and thunks may lead elsewhere now.
  ForgetCalls();
  ForgetWalks();
}

void TStackWalker::Forget(uint32_t start, uint32_t end) {
  code_.Forget(start, end);
  ForgetCalls();
  ForgetWalks();
}

void TStackWalker::ForgetCalls() {
  if (++generation_ != 0) return;
  // After 2^32 forgets, entries of the first generations could pass as current again.
  std::fill(calls_.begin(), calls_.end(), TCallEntry{});
  generation_ = 1;
}

void TStackWalker::ForgetWalks() { kept_.clear(); }

namespace {

// The highest address in [from, end) at which a and b (copies of [aStart, end) and [bStart, end))
// differ, or from - 1 when they agree on all of it; compared from the end, a block at a time.
uint64_t LastDifference(const uint8_t* a, uint32_t aStart, const uint8_t* b, uint32_t bStart, uint32_t from,
                        uint32_t end) {
  constexpr uint32_t kBlock = 256;
  uint32_t at = end;
  while (at > from) {
    const uint32_t block = std::min(kBlock, at - from);
    at -= block;
    const uint8_t* x = a + (at - aStart);
    const uint8_t* y = b + (at - bStart);
    if (std::memcmp(x, y, block) == 0) continue;
    for (uint32_t i = block; i-- > 0;)
      if (x[i] != y[i]) return uint64_t{at} + i;
  }
  return uint64_t{from} - 1;
}

}  // namespace

size_t TStackWalker::Walk(const TWalkRegisters& registers, std::span<const uint8_t> stack,
                          std::span<TStackFrame> frames) {
  if (!map_) {
    static const TCodeMap kNoModules;
    return WalkStack(registers, stack, kNoModules, code_, frames);
  }
  const TCodeMap& map = *map_;
  // Made by the first walk: a profiler that only reads results never walks.
  if (calls_.empty()) calls_.resize(kCallCacheSize);
  TInner inner(map);
  const auto callerOf = [&](uint32_t returnAddress, uint32_t innerAddress) -> TCaller {
    if (!map.IsCode(returnAddress)) return {};
    TCallEntry& entry = calls_[(returnAddress * 0x9E3779B1u) >> (32 - kCallCacheBits)];
    if (entry.Generation != generation_ || entry.ReturnAddress != returnAddress) {
      const TCallSite call = DecodeCallBefore(code_, returnAddress);
      entry = {returnAddress, generation_, call.Kind, call.Site, 0, nullptr};
      if (call.Kind == TCallKind::Direct || call.Kind == TCallKind::Slot) {
        entry.Target = CallTarget(code_, call);
        entry.TargetModule = map.ModuleAt(entry.Target);
        if (entry.Target == 0) entry.Kind = TCallKind::None;
      }
    }
    if (entry.Kind == TCallKind::None) return {};
    if (entry.Kind == TCallKind::Indirect) return {IndirectCaller(entry.Site, innerAddress), false};
    inner.Set(innerAddress);
    if (!DirectCallReaches(entry.Target, entry.TargetModule, inner.Module(), inner.Start())) return {};
    return {entry.Site, true};
  };

  // The copy as the walk reads it: whole words, within the bound, and not past the address space.
  const uint32_t esp = registers.Esp;
  uint32_t size = static_cast<uint32_t>(std::min<size_t>(stack.size(), kMaxStackBytes)) & ~3u;
  if (size > UINT32_MAX - esp) size = 0;  // a copy that would wrap is not kept
  const uint32_t end = esp + size;
  const size_t limit = std::min(frames.size(), kMaxStackFrames);

  // The kept walk of this stack, and from which address on the bytes are the same.
  TKeptWalk* kept = nullptr;
  for (TKeptWalk& k : kept_)
    if (k.End == end && size != 0) kept = &k;
  uint64_t sameAbove = UINT64_MAX;  // a point at or above this address may continue the kept walk
  if (kept) {
    const uint32_t from = std::max(esp, kept->Esp);
    sameAbove = LastDifference(stack.data(), esp, kept->Bytes.data(), kept->Esp, from, end) + 1;
  }

  TKeptWalk& now = current_;
  now.Points.clear();
  now.Frames.clear();
  now.Complete = false;
  bool continued = false;
  const auto afterFrame = [&](const TWalkState& at, size_t n) -> size_t {
    const uint32_t address = esp + at.Pos;
    // An ended chain is taken up again only from the stack's bytes: its old frame pointer no
    // longer matters.
    const uint32_t ebp = at.Chain ? at.Ebp : 0;
    now.Points.push_back({address, at.Inner, ebp, at.Chain, static_cast<uint32_t>(n)});
    if (!kept || address < sameAbove) return 0;
    const auto point = std::lower_bound(kept->Points.begin(), kept->Points.end(), address,
                                        [](const TKeptWalk::TPoint& p, uint32_t a) { return p.Address < a; });
    if (point == kept->Points.end() || point->Address != address || point->Inner != at.Inner || point->Ebp != ebp ||
        point->Chain != at.Chain)
      return 0;
    // The kept walk's frames from that point on; unless it reached the copy's end, only as many as
    // it found before its own limit stopped it.
    const size_t rest = kept->Frames.size() - point->FrameCount;
    if (!kept->Complete && rest < limit - n) return 0;
    const size_t take = std::min(rest, limit - n);
    std::copy_n(kept->Frames.begin() + point->FrameCount, take, frames.begin() + static_cast<ptrdiff_t>(n));
    for (auto p = point + 1; p != kept->Points.end() && p->FrameCount - point->FrameCount <= take; ++p)
      now.Points.push_back(
          {p->Address, p->Inner, p->Ebp, p->Chain, static_cast<uint32_t>(p->FrameCount - point->FrameCount + n)});
    now.Complete = kept->Complete && take == rest;
    continued = true;
    return n + take;
  };
  const auto setsUpFrame = [&](uint32_t site) { return SetsUpFrame(map, code_, site); };
  const auto prologueHeight = [&](uint32_t site) { return PrologueHeight(map, code_, site); };
  const size_t n = WalkFrames(registers, stack, callerOf, setsUpFrame, prologueHeight, afterFrame, frames);
  if (continued) {
    ++continued_;
  } else {
    now.Complete = n < limit;
  }

  // This walk is kept in place of the last one of its stack, or of the least recently used.
  if (size == 0) return n;
  if (!kept) {
    if (kept_.size() < kKeptWalks) {
      kept = &kept_.emplace_back();
    } else {
      kept = &*std::min_element(kept_.begin(), kept_.end(),
                                [](const TKeptWalk& a, const TKeptWalk& b) { return a.LastUse < b.LastUse; });
    }
  }
  now.Esp = esp;
  now.End = end;
  now.Bytes.assign(stack.begin(), stack.begin() + size);
  now.Frames.assign(frames.begin(), frames.begin() + static_cast<ptrdiff_t>(n));
  now.LastUse = ++walks_;
  std::swap(*kept, now);
  return n;
}

// ---- TCachingCodeReader ----

TCachingCodeReader::TCachingCodeReader(TCodeReader& target, size_t maxPages)
    : target_(target), maxPages_(std::max<size_t>(maxPages, 1)) {}

const uint8_t* TCachingCodeReader::CodePage(uint32_t address) {
  if (!map_ || !map_->IsCode(address)) return nullptr;
  const uint32_t number = address / kPageSize;
  auto at =
      std::lower_bound(pages_.begin(), pages_.end(), number, [](const TPage& p, uint32_t n) { return p.Number < n; });
  if (at != pages_.end() && at->Number == number) return at->Bytes.get();
  std::shared_ptr<uint8_t[]> bytes(new uint8_t[kPageSize]);
  ++targetReads_;
  if (!target_.Read(number * kPageSize, bytes.get(), kPageSize)) bytes.reset();
  if (pages_.size() >= maxPages_) {
    const uint32_t oldest = order_.front();
    order_.erase(order_.begin());
    std::erase_if(pages_, [&](const TPage& p) { return p.Number == oldest; });
    at =
        std::lower_bound(pages_.begin(), pages_.end(), number, [](const TPage& p, uint32_t n) { return p.Number < n; });
  }
  order_.push_back(number);
  return pages_.insert(at, TPage{number, std::move(bytes)})->Bytes.get();
}

bool TCachingCodeReader::Read(uint32_t address, void* buffer, uint32_t size) {
  if (size == 0) return true;
  if (address + (size - 1) < address) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  // Piece by piece within pages: a code page from what is kept, anything else through.
  while (size > 0) {
    const uint32_t inPage = std::min(size, kPageSize - address % kPageSize);
    if (map_ && map_->IsCode(address)) {
      const uint8_t* page = CodePage(address);
      if (!page) return false;
      std::memcpy(out, page + address % kPageSize, inPage);
    } else {
      ++targetReads_;
      if (!target_.Read(address, out, inPage)) return false;
    }
    out += inPage;
    address += inPage;
    size -= inPage;
  }
  return true;
}

void TCachingCodeReader::Forget(uint32_t start, uint32_t end) {
  const auto gone = [&](uint32_t number) {
    const uint64_t page = uint64_t{number} * kPageSize;
    return page + kPageSize > start && page < end;
  };
  std::erase_if(pages_, [&](const TPage& p) { return gone(p.Number); });
  std::erase_if(order_, gone);
}

}  // namespace quarvel
