#include "engine/x64_unwind.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "debuginfo/pe_image.h"

namespace quarvel {

namespace {

// The unwind operations of UNWIND_INFO's codes.
enum TUnwindOp : uint8_t {
  kPushNonVol = 0,
  kAllocLarge = 1,
  kAllocSmall = 2,
  kSetFpReg = 3,
  kSaveNonVol = 4,
  kSaveNonVolFar = 5,
  kEpilog = 6,  // version 2 (version 1: the 128-bit save of an XMM register's lower half)
  kSpare = 7,   // (version 1: its far form)
  kSaveXmm128 = 8,
  kSaveXmm128Far = 9,
  kPushMachFrame = 10,
};

constexpr uint8_t kChainInfo = 0x4;  // UNW_FLAG_CHAININFO
// Chained entries followed per step; real code has one or two.
constexpr int kMaxChain = 32;

// Little-endian fields of the image's copy, at offsets the callers have checked.
uint16_t Get16(std::span<const uint8_t> b, size_t at) { return LoadLE16(b.data() + at); }
uint32_t Get32(std::span<const uint8_t> b, size_t at) { return LoadLE32(b.data() + at); }

// The slots (16-bit units of the code array) an operation takes; 0 for an operation that does not
// exist.
int SlotsOf(uint8_t op, uint8_t info) {
  switch (op) {
    case kPushNonVol:
    case kAllocSmall:
    case kSetFpReg:
    case kPushMachFrame:
      return 1;
    case kAllocLarge:
      return info == 0 ? 2 : info == 1 ? 3 : 0;
    case kSaveNonVol:
    case kEpilog:
    case kSaveXmm128:
      return 2;
    case kSaveNonVolFar:
    case kSpare:
    case kSaveXmm128Far:
      return 3;
    default:
      return 0;
  }
}

struct TUnwindInfo {
  uint8_t Flags = 0;
  uint8_t FrameRegister = 0;       // 0: none
  uint8_t FrameOffset = 0;         // scaled by 16
  std::span<const uint8_t> Codes;  // 2 bytes a slot
  std::optional<TX64RuntimeFunction> Chained;
};

std::optional<TUnwindInfo> ReadUnwindInfo(const TX64Module& module, uint32_t rva) {
  const std::span<const uint8_t> b = module.BytesAt(rva);
  if (b.size() < 4) return std::nullopt;
  const uint8_t version = b[0] & 0x7;
  if (version != 1 && version != 2) return std::nullopt;
  TUnwindInfo info;
  info.Flags = b[0] >> 3;
  const size_t count = b[2];
  info.FrameRegister = b[3] & 0xF;
  info.FrameOffset = b[3] >> 4;
  if (b.size() < 4 + 2 * count) return std::nullopt;
  info.Codes = b.subspan(4, 2 * count);
  if (info.Flags & kChainInfo) {
    const size_t at = 4 + 2 * ((count + 1) & ~size_t{1});
    if (b.size() < at + 12) return std::nullopt;
    info.Chained = TX64RuntimeFunction{Get32(b, at), Get32(b, at + 4), Get32(b, at + 8)};
  }
  return info;
}

// The state of one step: the registers being unwound, and whether RIP was already taken (from a
// machine frame, or by the return of an epilogue run forward).
struct TStepState {
  TX64Context Context;
  bool ReturnTaken = false;
};

// Applies an UNWIND_INFO's codes; primary: the info of the function holding RIP, whose codes past
// prologOffset have not run yet.
bool ApplyCodes(const TUnwindInfo& info, bool primary, uint32_t prologOffset, const TX64Stack& stack,
                TStepState& state) {
  auto& regs = state.Context.Regs;
  // The frame's base, which SAVE_NONVOL offsets count from: the frame register's value less its
  // offset once the prologue has set it, else the stack pointer.
  uint64_t frame = regs[kRsp];
  if (info.FrameRegister != 0) {
    for (size_t i = 0; i + 1 < info.Codes.size(); i += 2) {
      if ((info.Codes[i + 1] & 0xF) == kSetFpReg && (!primary || info.Codes[i] <= prologOffset)) {
        frame = regs[info.FrameRegister] - 16ull * info.FrameOffset;
        break;
      }
    }
  }
  const size_t slots = info.Codes.size() / 2;
  for (size_t i = 0; i < slots;) {
    const uint8_t offset = info.Codes[2 * i];
    const uint8_t op = info.Codes[2 * i + 1] & 0xF, opInfo = info.Codes[2 * i + 1] >> 4;
    const int n = SlotsOf(op, opInfo);
    if (n == 0 || i + static_cast<size_t>(n) > slots) return false;
    const auto slot = [&](size_t k) { return Get16(info.Codes, 2 * (i + k)); };
    const bool ran = !primary || offset <= prologOffset || op == kEpilog;
    if (ran) {
      switch (op) {
        case kPushNonVol: {
          const std::optional<uint64_t> value = stack.Read64(regs[kRsp]);
          if (!value) return false;
          regs[opInfo] = *value;
          regs[kRsp] += 8;
          break;
        }
        case kAllocLarge:
          regs[kRsp] += opInfo == 0 ? 8ull * slot(1) : (static_cast<uint64_t>(slot(1)) | uint64_t{slot(2)} << 16);
          break;
        case kAllocSmall:
          regs[kRsp] += 8ull * opInfo + 8;
          break;
        case kSetFpReg:
          if (info.FrameRegister == 0) return false;
          regs[kRsp] = regs[info.FrameRegister] - 16ull * info.FrameOffset;
          break;
        case kSaveNonVol:
        case kSaveNonVolFar: {
          const uint64_t at =
              frame + (op == kSaveNonVol ? 8ull * slot(1) : (static_cast<uint64_t>(slot(1)) | uint64_t{slot(2)} << 16));
          const std::optional<uint64_t> value = stack.Read64(at);
          if (!value) return false;
          regs[opInfo] = *value;
          break;
        }
        case kPushMachFrame: {
          // The processor pushed SS, RSP, EFLAGS, CS and RIP (and with info 1 an error code).
          const uint64_t at = regs[kRsp] + (opInfo != 0 ? 8 : 0);
          const std::optional<uint64_t> rip = stack.Read64(at), rsp = stack.Read64(at + 24);
          if (!rip || !rsp) return false;
          state.Context.Rip = *rip;
          regs[kRsp] = *rsp;
          state.ReturnTaken = true;
          break;
        }
        default:  // epilogue descriptions and XMM saves restore nothing the walk follows
          break;
      }
    }
    i += static_cast<size_t>(n);
  }
  return true;
}

// The epilogue that starts at the instruction pointer, run forward: true when the code there is
// the rest of an epilogue (an add to RSP or a lea of RSP from the frame register, pops of
// registers, then ret or a jump out of the function), with the state after its return.
bool RunEpilogue(const TX64Module& module, const TX64RuntimeFunction& function, const TUnwindInfo& info,
                 const TX64Stack& stack, TStepState& state) {
  const uint32_t rva = static_cast<uint32_t>(state.Context.Rip - module.Base());
  const std::span<const uint8_t> code = module.BytesAt(rva);
  TX64Context context = state.Context;
  auto& regs = context.Regs;
  size_t at = 0;
  const auto byte = [&](size_t k) -> int { return at + k < code.size() ? code[at + k] : -1; };
  // add rsp, imm8 / imm32
  if (byte(0) == 0x48 && byte(1) == 0x83 && byte(2) == 0xC4 && byte(3) >= 0) {
    regs[kRsp] += static_cast<uint8_t>(byte(3));
    at += 4;
  } else if (byte(0) == 0x48 && byte(1) == 0x81 && byte(2) == 0xC4 && code.size() >= at + 7) {
    regs[kRsp] += Get32(code, at + 3);
    at += 7;
  } else if ((byte(0) == 0x48 || byte(0) == 0x49) && byte(1) == 0x8D && byte(2) >= 0) {
    // lea rsp, [frame register + disp8 / disp32]
    const int modrm = byte(2), mod = modrm >> 6, reg = (modrm >> 3) & 7;
    const int base = (modrm & 7) | (byte(0) == 0x49 ? 8 : 0);
    if (reg != kRsp || info.FrameRegister == 0 || base != info.FrameRegister || (modrm & 7) == 4) return false;
    if (mod == 1 && byte(3) >= 0) {
      regs[kRsp] = regs[base] + static_cast<int8_t>(byte(3));
      at += 4;
    } else if (mod == 2 && code.size() >= at + 7) {
      regs[kRsp] = regs[base] + static_cast<int32_t>(Get32(code, at + 3));
      at += 7;
    } else {
      return false;
    }
  }
  for (int pops = 0;; ++pops) {
    int reg = -1;
    if (byte(0) >= 0x58 && byte(0) <= 0x5F) {
      reg = byte(0) - 0x58;
      at += 1;
    } else if (byte(0) == 0x41 && byte(1) >= 0x58 && byte(1) <= 0x5F) {
      reg = byte(1) - 0x58 + 8;
      at += 2;
    }
    if (reg < 0) break;
    if (pops >= 16) return false;
    const std::optional<uint64_t> value = stack.Read64(regs[kRsp]);
    if (!value) return false;
    regs[reg] = *value;
    regs[kRsp] += 8;
  }
  const uint64_t next = module.Base() + rva + at;
  const auto outside = [&](int64_t displacement, size_t length) {
    const uint64_t target = next + length + static_cast<uint64_t>(displacement);
    return target < module.Base() + function.Begin || target >= module.Base() + function.End;
  };
  bool ends = byte(0) == 0xC3 || (byte(0) == 0xF3 && byte(1) == 0xC3) || (byte(0) == 0xFF && byte(1) == 0x25) ||
              (byte(0) == 0x48 && byte(1) == 0xFF && byte(2) == 0x25);
  if (!ends && byte(0) == 0xEB && byte(1) >= 0) ends = outside(static_cast<int8_t>(byte(1)), 2);
  if (!ends && byte(0) == 0xE9 && code.size() >= at + 5) ends = outside(static_cast<int32_t>(Get32(code, at + 1)), 5);
  if (!ends) return false;
  const std::optional<uint64_t> rip = stack.Read64(regs[kRsp]);
  if (!rip) return false;
  context.Rip = *rip;
  regs[kRsp] += 8;
  state.Context = context;
  state.ReturnTaken = true;
  return true;
}

}  // namespace

std::optional<uint64_t> TX64Stack::Read64(uint64_t address) const {
  if (address < Base || address - Base > Bytes.size() || Bytes.size() - (address - Base) < 8) return std::nullopt;
  return LoadLE<uint64_t>(Bytes.data() + (address - Base));
}

TX64Module::TX64Module(uint64_t base, std::vector<uint8_t> image, uint32_t exceptionRva, uint32_t exceptionSize)
    : base_(base), size_(static_cast<uint32_t>(std::min<size_t>(image.size(), UINT32_MAX))) {
  image.resize(size_);
  segments_.push_back({0, std::move(image)});
  ReadDirectory(exceptionRva, exceptionSize);
}

TX64Module::TX64Module(uint64_t base, uint32_t size, std::vector<TX64Segment> segments, uint32_t exceptionRva,
                       uint32_t exceptionSize)
    : base_(base), size_(size) {
  std::stable_sort(segments.begin(), segments.end(),
                   [](const TX64Segment& a, const TX64Segment& b) { return a.Rva < b.Rva; });
  for (TX64Segment& segment : segments) {
    if (segment.Rva >= size_ || segment.Bytes.empty()) continue;
    const uint64_t start = segments_.empty() ? 0 : uint64_t{segments_.back().Rva} + segments_.back().Bytes.size();
    if (segment.Rva < start) continue;  // inside the piece before it, which was first
    segment.Bytes.resize(std::min<uint64_t>(segment.Bytes.size(), size_ - segment.Rva));
    segments_.push_back(std::move(segment));
  }
  ReadDirectory(exceptionRva, exceptionSize);
}

void TX64Module::ReadDirectory(uint32_t exceptionRva, uint32_t exceptionSize) {
  const std::span<const uint8_t> at = BytesAt(exceptionRva);
  const std::span<const uint8_t> directory = at.first(std::min<size_t>(exceptionSize, at.size()));
  functions_.reserve(directory.size() / 12);
  for (size_t i = 0; i + 12 <= directory.size(); i += 12) {
    const TX64RuntimeFunction f{Get32(directory, i), Get32(directory, i + 4), Get32(directory, i + 8)};
    if (f.Begin >= f.End || f.End > size_ || f.UnwindInfo >= size_) continue;
    functions_.push_back(f);
  }
  // The directory is sorted by the linker; a damaged one is put in order, one entry per start, and
  // overlapping entries cut back so that the lookup stays a binary search.
  std::sort(functions_.begin(), functions_.end(),
            [](const TX64RuntimeFunction& a, const TX64RuntimeFunction& b) { return a.Begin < b.Begin; });
  functions_.erase(
      std::unique(functions_.begin(), functions_.end(),
                  [](const TX64RuntimeFunction& a, const TX64RuntimeFunction& b) { return a.Begin == b.Begin; }),
      functions_.end());
  for (size_t i = 0; i + 1 < functions_.size(); ++i)
    functions_[i].End = std::min(functions_[i].End, functions_[i + 1].Begin);
}

const TX64RuntimeFunction* TX64Module::FunctionAt(uint32_t rva) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), rva,
                             [](uint32_t value, const TX64RuntimeFunction& f) { return value < f.Begin; });
  if (it == functions_.begin()) return nullptr;
  --it;
  return rva < it->End ? &*it : nullptr;
}

std::span<const uint8_t> TX64Module::BytesAt(uint32_t rva) const {
  auto it = std::upper_bound(segments_.begin(), segments_.end(), rva,
                             [](uint32_t value, const TX64Segment& s) { return value < s.Rva; });
  if (it == segments_.begin()) return {};
  --it;
  const size_t offset = rva - it->Rva;
  if (offset >= it->Bytes.size()) return {};
  return std::span<const uint8_t>(it->Bytes).subspan(offset);
}

namespace {
constexpr uint32_t kSectionDiscardable = 0x02000000;  // IMAGE_SCN_MEM_DISCARDABLE
}  // namespace

std::optional<TX64Module> X64ModuleFromImage(const TPeImage& image, uint64_t base) {
  if (image.Status() != TPeImageStatus::Ok || image.Target() != TPeTarget::X64 || !image.OptionalHeader())
    return std::nullopt;
  const std::span<const uint8_t> file = image.Bytes();
  const TPeOptionalHeader& optional = *image.OptionalHeader();
  // The pieces come from the file, so they hold no more than its bytes once per section.
  const auto piece = [&](uint32_t rva, uint64_t offset, uint64_t size) {
    TX64Segment segment{rva, {}};
    if (offset < file.size()) {
      const std::span<const uint8_t> bytes = file.subspan(static_cast<size_t>(offset));
      segment.Bytes.assign(bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(size, bytes.size())));
    }
    return segment;
  };
  // Resources and what the loader discards after loading (relocations, debug data) hold no code
  // and no unwind data, unless the exception directory lies in them; they are often the largest
  // part of a system DLL.
  const TPeDataDirectory exceptions = image.DirectoryEntry(kPeDirectoryException);
  const TPeDataDirectory resources = image.DirectoryEntry(kPeDirectoryResource);
  const auto holds = [](const TPeSectionHeader& section, uint32_t rva) {
    return rva != 0 && rva - section.VirtualAddress < std::max(section.VirtualSize, section.SizeOfRawData);
  };
  std::vector<TX64Segment> segments;
  segments.push_back(piece(0, 0, optional.SizeOfHeaders));
  for (const TPeSectionHeader& section : image.Sections()) {
    const bool unneeded =
        (section.Characteristics & kSectionDiscardable) != 0 || holds(section, resources.VirtualAddress);
    if (unneeded && !holds(section, exceptions.VirtualAddress)) continue;
    const uint32_t size =
        section.VirtualSize != 0 ? std::min(section.VirtualSize, section.SizeOfRawData) : section.SizeOfRawData;
    segments.push_back(piece(section.VirtualAddress, section.PointerToRawData, size));
  }
  return TX64Module(base, optional.SizeOfImage, std::move(segments), exceptions.VirtualAddress, exceptions.Size);
}

TX64Step UnwindStep(const TX64Module& module, const TX64Stack& stack, TX64Context& context) {
  if (!module.Contains(context.Rip)) return TX64Step::Failed;
  const uint32_t rva = static_cast<uint32_t>(context.Rip - module.Base());
  TStepState state{context, false};
  const TX64RuntimeFunction* function = module.FunctionAt(rva);
  if (function) {
    std::optional<TUnwindInfo> info = ReadUnwindInfo(module, function->UnwindInfo);
    if (!info) return TX64Step::Failed;
    if (!RunEpilogue(module, *function, *info, stack, state)) {
      if (!ApplyCodes(*info, true, rva - function->Begin, stack, state)) return TX64Step::Failed;
      for (int chain = 0; info->Chained; ++chain) {
        if (chain == kMaxChain) return TX64Step::Failed;
        info = ReadUnwindInfo(module, info->Chained->UnwindInfo);
        if (!info || !ApplyCodes(*info, false, 0, stack, state)) return TX64Step::Failed;
      }
    }
  }
  // A leaf (no entry), or the function's frame undone: the return address is at the stack pointer.
  if (!state.ReturnTaken) {
    const std::optional<uint64_t> rip = stack.Read64(state.Context.Regs[kRsp]);
    if (!rip) return TX64Step::Failed;
    state.Context.Rip = *rip;
    state.Context.Regs[kRsp] += 8;
  }
  if (state.Context.Regs[kRsp] <= context.Regs[kRsp]) return TX64Step::Failed;  // no progress: a loop
  context = state.Context;
  return TX64Step::Unwound;
}

void TX64ModuleSet::Add(const TX64Module* module) {
  Remove(module);
  auto at = std::lower_bound(modules_.begin(), modules_.end(), module,
                             [](const TX64Module* a, const TX64Module* b) { return a->Base() < b->Base(); });
  modules_.insert(at, module);
}

void TX64ModuleSet::Remove(const TX64Module* module) { std::erase(modules_, module); }

const TX64Module* TX64ModuleSet::ModuleAt(uint64_t address) const {
  auto it = std::upper_bound(modules_.begin(), modules_.end(), address,
                             [](uint64_t value, const TX64Module* m) { return value < m->Base(); });
  if (it == modules_.begin()) return nullptr;
  --it;
  return (*it)->Contains(address) ? *it : nullptr;
}

uint32_t X64CallBefore(const TX64ModuleSet& modules, uint64_t address) {
  const TX64Module* module = modules.ModuleAt(address);
  if (!module || address - module->Base() < 7) return 0;
  const auto rva = static_cast<uint32_t>(address - module->Base());
  // The forms a compiler calls with: E8 rel32; FF 15 [rip+disp32]; FF /2 through a register
  // (FF D0+r, 41 FF D0+r) or through memory at a register with a byte's displacement (FF 50+r d8).
  const auto before = [&](uint32_t back) -> std::span<const uint8_t> {
    std::span<const uint8_t> bytes = module->BytesAt(rva - back);
    return bytes.size() >= back ? bytes.first(back) : std::span<const uint8_t>();
  };
  if (auto b = before(5); !b.empty() && b[0] == 0xE8) return 5;
  if (auto b = before(6); !b.empty() && b[0] == 0xFF && b[1] == 0x15) return 6;
  if (auto b = before(3); !b.empty() && ((b[0] == 0x41 && b[1] == 0xFF && (b[2] & 0xF8) == 0xD0) ||
                                         (b[0] == 0xFF && (b[1] & 0xF8) == 0x50 && b[1] != 0x54)))
    return 3;
  if (auto b = before(2); !b.empty() && b[0] == 0xFF && (b[1] & 0xF8) == 0xD0) return 2;
  return 0;
}

std::vector<TX64Frame> WalkX64Stack(const TX64ModuleSet& modules, const TX64Stack& stack, TX64Context context,
                                    size_t maxFrames) {
  std::vector<TX64Frame> frames;
  if (maxFrames == 0) return frames;
  frames.push_back({context.Rip, context.Rsp()});
  while (frames.size() < maxFrames) {
    const TX64Module* module = modules.ModuleAt(context.Rip);
    if (module && UnwindStep(*module, stack, context) == TX64Step::Unwound) {
      if (context.Rip == 0) break;  // the thread's outermost frame
      frames.push_back({context.Rip, context.Rsp()});
      continue;
    }
    // Code without unwind information (generated at run time, or outside every module), or
    // information that does not allow a step: the nearest word further up the copy that returns
    // into a module's code right after a call.
    const uint64_t from = std::max(context.Rsp(), stack.Base);
    const uint64_t end = stack.Base + stack.Bytes.size();
    uint64_t slot = from + (8 - (from - stack.Base) % 8) % 8;
    for (; slot + 8 <= end; slot += 8)
      if (X64CallBefore(modules, *stack.Read64(slot)) != 0) break;
    if (slot + 8 > end) break;
    context.Rip = *stack.Read64(slot);
    context.Regs[kRsp] = slot + 8;
    frames.push_back({context.Rip, context.Rsp()});
  }
  return frames;
}

}  // namespace quarvel
