// Fixtures for the PE and TD32 tests, built in code: a little-endian byte writer, a TD32 writer
// (names, modules, source modules with line blocks, aligned symbols) and a minimal PE image
// builder (sections, a debug directory in ".rdata", a resource tree in ".rsrc").
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quarvel::fixtures {

// Builds a little-endian byte string: U16 and U32 write the low byte first, so U32(0x12345678)
// appends 78 56 34 12.
class TBytes {
 public:
  std::string Data;
  size_t Size() const { return Data.size(); }
  TBytes& U8(uint32_t v) {
    Data += static_cast<char>(v & 0xFF);
    return *this;
  }
  TBytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  TBytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  TBytes& Str(const std::string& s) {
    Data += s;
    return *this;
  }
  TBytes& Zeros(size_t n) {
    Data.append(n, '\0');
    return *this;
  }
  // Only grows. A string already past size is left as it is.
  TBytes& PadTo(size_t size) {
    if (Data.size() < size) Data.resize(size, '\0');
    return *this;
  }
  // Overwrites four bytes at a known position, growing the data if needed. The writers use it to
  // fill in offsets once what they point to has been laid out.
  void Put32(size_t at, uint32_t v) {
    if (Data.size() < at + 4) Data.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i) Data[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void Put16(size_t at, uint32_t v) {
    if (Data.size() < at + 2) Data.resize(at + 2, '\0');
    Data[at] = static_cast<char>(v & 0xFF);
    Data[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
};

// Rounds v up to a multiple of a, which must be nonzero: AlignUp(0x401, 0x200) = 0x600, and an
// aligned value stays unchanged.
inline uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// ---- TD32 ----

struct TTd32Segment {
  // The three fields form each 12-byte segment record of a module, after the segment's 1-based
  // index.
  uint16_t Flags = 1;
  uint32_t Offset = 0;
  uint32_t Size = 0;
};
struct TTd32Module {
  std::string Name;
  std::vector<TTd32Segment> Segments;
};
// A line record. Only the low 16 bits of Line are written.
struct TTd32Line {
  uint32_t Line = 0;
  uint32_t Offset = 0;
};
struct TTd32Source {
  std::string Name;  // empty: written with name index 0
  // One (start, end) pair per block, taken by index. Blocks beyond the list get (0, 0).
  std::vector<std::pair<uint32_t, uint32_t>> Ranges;
  std::vector<std::vector<TTd32Line>> Blocks;
};
struct TTd32Proc {
  std::string Name;
  uint32_t Offset = 0;
  uint32_t Size = 0;
  uint16_t Kind = 0x205;
};

// Builds a TD32 blob: the signature and the directory's offset, the subsections each padded to 4
// bytes, the directory, then the signature again with the blob's total length. Names are shared
// through one names subsection, filled while the others are built.
class TTd32Writer {
 public:
  std::vector<TTd32Module> Modules;
  std::vector<TTd32Source> Sources;                // all in one source module subsection
  std::vector<std::vector<TTd32Proc>> SymbolSets;  // one aligned symbols subsection each
  std::vector<uint16_t> DataSymbolKinds;           // extra records in the first symbols subsection
  // Written both at the start and before the closing length.
  const char* Signature = "FB0A";
  // Written into each directory header as it stands. Every entry is still written as 12 bytes,
  // whatever this says.
  uint16_t EntryLength = 12;
  // When set, the first directory's header points to a second directory holding only the last
  // entry.
  bool SplitDirectory = false;  // the last entry in a second, chained directory

  // 1-based index of a name in the names subsection, adding it on first use. Index 0 is left for
  // no name, as sources with an empty name use.
  uint32_t NameIndex(const std::string& name) {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<uint32_t>(i + 1);
    names_.push_back(name);
    return static_cast<uint32_t>(names_.size());
  }

  std::string Build() {
    struct TEntry {
      uint16_t Type;
      uint32_t Offset, Size;
    };
    std::vector<std::pair<uint16_t, std::string>> subsections;
    for (const auto& m : Modules) {
      TBytes b;
      // Module layout: 4 zero bytes, segment count, 2 zero bytes, name index and 16 zero bytes,
      // then a 12-byte record per segment: 1-based index, flags, offset and size.
      b.Zeros(4).U16(static_cast<uint32_t>(m.Segments.size())).Zeros(2).U32(NameIndex(m.Name)).Zeros(16);
      for (size_t i = 0; i < m.Segments.size(); ++i)
        b.U16(static_cast<uint32_t>(i + 1)).U16(m.Segments[i].Flags).U32(m.Segments[i].Offset).U32(m.Segments[i].Size);
      subsections.emplace_back(0x120, b.Data);
    }
    if (!Sources.empty()) subsections.emplace_back(0x127, SourceModule());
    for (size_t s = 0; s < SymbolSets.size(); ++s) {
      TBytes b;
      b.U32(1);
      if (s == 0)
        for (uint16_t kind : DataSymbolKinds) b.U16(10).U16(kind).Zeros(8);
      for (const auto& p : SymbolSets[s]) {
        size_t at = b.Size();
        // A 44-byte procedure record: length 42, the kind and 40 bytes into which size, offset and
        // name index are patched at +16, +28 and +40.
        b.U16(42).U16(p.Kind).Zeros(40);
        b.Put32(at + 16, p.Size);
        b.Put32(at + 28, p.Offset);
        b.Put32(at + 40, NameIndex(p.Name));
      }
      subsections.emplace_back(0x125, b.Data);
    }
    subsections.emplace_back(0x12B, std::string(8, '\x11'));  // global types: skipped over
    TBytes names;
    names.U32(static_cast<uint32_t>(names_.size()));
    // The names count, then each name as a length byte, its bytes and a zero terminator. This
    // comes last because NameIndex keeps adding names while the other subsections are built.
    for (const auto& n : names_) names.U8(static_cast<uint32_t>(n.size())).Str(n).U8(0);
    subsections.emplace_back(0x130, names.Data);

    TBytes out;
    // The 4 bytes after the signature hold the first directory's offset, patched once the
    // subsections are laid out.
    out.Str(Signature).U32(0);
    std::vector<TEntry> entries;
    for (const auto& [type, bytes] : subsections) {
      entries.push_back({type, static_cast<uint32_t>(out.Size()), static_cast<uint32_t>(bytes.size())});
      out.Str(bytes);
      out.PadTo(AlignUp(static_cast<uint32_t>(out.Size()), 4));
    }
    size_t firstCount = SplitDirectory ? entries.size() - 1 : entries.size();
    auto directory = [&](size_t from, size_t to, bool chained) {
      size_t at = out.Size();
      // Header of 16 bytes: its own size, the entry length, the entry count and two zero dwords.
      // The first zero dword, at +8, gets the next directory's offset when chained. Each entry
      // then gives the type, 1, the offset from the blob's start and the size.
      out.U16(16).U16(EntryLength).U32(static_cast<uint32_t>(to - from)).U32(0).U32(0);
      for (size_t i = from; i < to; ++i) out.U16(entries[i].Type).U16(1).U32(entries[i].Offset).U32(entries[i].Size);
      if (chained) out.Put32(at + 8, static_cast<uint32_t>(out.Size()));
      return at;
    };
    out.Put32(4, static_cast<uint32_t>(directory(0, firstCount, SplitDirectory)));
    if (SplitDirectory) directory(firstCount, entries.size(), false);
    out.Str(Signature);
    // The closing dword counts the whole blob including itself: with 0x100 bytes before it, it
    // holds 0x104.
    out.U32(static_cast<uint32_t>(out.Size() + 4));
    return out.Data;
  }

 private:
  // Layout: file count and a zero word, then a dword per file pointing at its record. Each record
  // holds the block count, the name index, a dword per block pointing at that block, and the block
  // ranges. The blocks follow all the records: a word 1, the line count, the offsets as dwords,
  // the lines as words, each block padded to 4.
  std::string SourceModule() {
    TBytes b;
    b.U16(static_cast<uint32_t>(Sources.size())).U16(0);
    size_t offsets = b.Size();
    b.Zeros(4 * Sources.size());
    std::vector<size_t> blockOffsetSlots;
    // Points into Sources, which must not change while the blocks are written.
    std::vector<const std::vector<TTd32Line>*> blocks;
    for (size_t f = 0; f < Sources.size(); ++f) {
      const TTd32Source& s = Sources[f];
      b.Put32(offsets + 4 * f, static_cast<uint32_t>(b.Size()));
      b.U16(static_cast<uint32_t>(s.Blocks.size())).U32(s.Name.empty() ? 0 : NameIndex(s.Name));
      for (const auto& block : s.Blocks) {
        blockOffsetSlots.push_back(b.Size());
        blocks.push_back(&block);
        b.U32(0);
      }
      for (size_t i = 0; i < s.Blocks.size(); ++i) {
        auto range = i < s.Ranges.size() ? s.Ranges[i] : std::pair<uint32_t, uint32_t>{0, 0};
        b.U32(range.first).U32(range.second);
      }
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      b.Put32(blockOffsetSlots[i], static_cast<uint32_t>(b.Size()));
      b.U16(1).U16(static_cast<uint32_t>(blocks[i]->size()));
      for (const auto& l : *blocks[i]) b.U32(l.Offset);
      for (const auto& l : *blocks[i]) b.U16(l.Line);
      b.PadTo(AlignUp(static_cast<uint32_t>(b.Size()), 4));
    }
    return b.Data;
  }

  std::vector<std::string> names_;
};

// ---- PE ----

struct TPeSection {
  std::string Name;
  std::string Data;
  uint32_t Characteristics = 0x60000020;
};

// A resource key: a numeric identifier or a name.
using TResKey = std::variant<uint32_t, std::u16string>;

struct TPeResource {
  TResKey Type;
  TResKey Name;
  std::string Data;
  uint16_t Language = 0;
};

struct TPeDebug {
  uint32_t Type = 0;
  std::string Data;
};

// Builds a PE image with one header page followed by each section at the next 0x200-aligned file
// offset. .rdata for the debug entries and .rsrc for the resources are added after the given
// sections only when these are non-empty.
class TPeBuilder {
 public:
  uint16_t Machine = 0x014C;
  std::vector<TPeSection> Sections;
  std::vector<TPeResource> Resources;
  std::vector<TPeDebug> DebugEntries;  // with their data, in ".rdata"
  // RawOffset rounds this up to 0x200, so 0x300 places the first section at 0x400.
  uint32_t HeaderSize = 0x400;         // where the first section's raw data starts
  static constexpr uint32_t kNtOffset = 0x40;
  static constexpr uint32_t kFileAlignment = 0x200;
  static constexpr uint32_t kSectionAlignment = 0x1000;
  // 0x40 + 24 + 224 = 0x128: the section table after the PE signature, the file header and a
  // 224-byte optional header.
  static constexpr uint32_t kSectionTable = kNtOffset + 24 + 224;

  // Marks the image as Delphi's: an RCDATA resource "DVCLAL".
  TPeBuilder& Delphi() {
    Resources.push_back({uint32_t{10}, std::u16string(u"DVCLAL"), std::string(16, '\xA5')});
    return *this;
  }

  std::string Build() const {
    std::vector<TPeSection> sections = Sections;
    size_t rdataIndex = SIZE_MAX, rsrcIndex = SIZE_MAX;
    if (!DebugEntries.empty()) {
      rdataIndex = sections.size();
      sections.push_back({".rdata", "", 0x40000040});
    }
    if (!Resources.empty()) {
      rsrcIndex = sections.size();
      sections.push_back({".rsrc", "", 0x40000040});
    }
    // Section i is placed at virtual address 0x1000 * (i + 1), so the third is at 0x3000, and
    // va(count) is the size of the image.
    auto va = [&](size_t i) { return static_cast<uint32_t>(kSectionAlignment * (i + 1)); };
    // The debug directory holds both RVAs and file offsets, so .rdata needs its raw offset. That
    // depends only on the earlier sections' sizes, which are already known.
    if (rdataIndex != SIZE_MAX) sections[rdataIndex].Data = DebugData(va(rdataIndex), RawOffset(sections, rdataIndex));
    if (rsrcIndex != SIZE_MAX) sections[rsrcIndex].Data = ResourceData(va(rsrcIndex));

    TBytes out;
    out.U16(0x5A4D).PadTo(60);
    out.U32(kNtOffset).PadTo(kNtOffset);
    // After the signature come the machine, the section count and 12 zero bytes for the timestamp
    // and the symbol table fields.
    out.Str(std::string("PE\0\0", 4)).U16(Machine).U16(static_cast<uint32_t>(sections.size())).Zeros(12);
    // An x64 image has the PE32+ optional header: an 8-byte image base where PE32 has BaseOfData
    // and a 4-byte one, 8-byte stack and heap sizes, so its directories start 16 bytes later.
    const bool plus = Machine == 0x8664;
    const size_t directories = plus ? 112 : 96;
    out.U16(plus ? 240 : 224).U16(0x2102);
    size_t opt = out.Size();
    out.U16(plus ? 0x20B : 0x10B).Zeros(plus ? 238 : 222);
    out.Put32(opt + 16, 0x1000);                  // entry point
    out.Put32(opt + (plus ? 24 : 28), 0x400000);  // image base (the low half of PE32+'s)
    out.Put32(opt + 32, kSectionAlignment);
    out.Put32(opt + 36, kFileAlignment);
    out.Put32(opt + 56, va(sections.size()));  // size of image
    out.Put32(opt + 60, HeaderSize);
    // The directory count of 16 sits in the dword just before the data directories.
    out.Put32(opt + directories - 4, 16);
    if (rsrcIndex != SIZE_MAX) {
      // Data directory 2, the resource table, covers the whole .rsrc section.
      out.Put32(opt + directories + 8 * 2, va(rsrcIndex));
      out.Put32(opt + directories + 8 * 2 + 4, static_cast<uint32_t>(sections[rsrcIndex].Data.size()));
    }
    if (rdataIndex != SIZE_MAX) {
      // Data directory 6, the debug directory, is sized at 28 bytes per entry.
      out.Put32(opt + directories + 8 * 6, va(rdataIndex));
      out.Put32(opt + directories + 8 * 6 + 4, static_cast<uint32_t>(28 * DebugEntries.size()));
    }
    for (size_t i = 0; i < sections.size(); ++i) {
      // Names are cut or zero-padded to exactly 8 bytes.
      std::string name = sections[i].Name.substr(0, 8);
      name.resize(8, '\0');
      uint32_t raw = AlignUp(static_cast<uint32_t>(sections[i].Data.size()), kFileAlignment);
      // The virtual size is the data's size, and the raw size is rounded up to 0x200.
      out.Str(name).U32(static_cast<uint32_t>(sections[i].Data.size())).U32(va(i)).U32(raw);
      out.U32(RawOffset(sections, i)).Zeros(12).U32(sections[i].Characteristics);
    }
    out.PadTo(HeaderSize);
    for (size_t i = 0; i < sections.size(); ++i) {
      out.PadTo(RawOffset(sections, i));
      out.Str(sections[i].Data);
    }
    out.PadTo(AlignUp(static_cast<uint32_t>(out.Size()), kFileAlignment));
    return out.Data;
  }

 private:
  // The header rounded to 0x200 plus each earlier section rounded to 0x200: with a 0x400 header
  // and a 0x210-byte first section, the second starts at 0x800.
  uint32_t RawOffset(const std::vector<TPeSection>& sections, size_t index) const {
    uint32_t at = AlignUp(HeaderSize, kFileAlignment);
    for (size_t i = 0; i < index; ++i) at += AlignUp(static_cast<uint32_t>(sections[i].Data.size()), kFileAlignment);
    return at;
  }

  // The directory entries, then each entry's data; the data sizes are known beforehand, so the
  // section's size does not depend on where it lands.
  std::string DebugData(uint32_t va, uint32_t raw) const {
    TBytes b;
    // Data begins after the 28-byte entries: with two entries the first data is at 56, and each
    // later data at the next 4-byte boundary.
    uint32_t at = static_cast<uint32_t>(28 * DebugEntries.size());
    for (const auto& e : DebugEntries) {
      b.U32(0).U32(0).U16(0).U16(0).U32(e.Type).U32(static_cast<uint32_t>(e.Data.size())).U32(va + at).U32(raw + at);
      at += AlignUp(static_cast<uint32_t>(e.Data.size()), 4);
    }
    // Pads exactly as the offsets above assumed, so the RVAs and file offsets point at the data.
    for (const auto& e : DebugEntries) b.Str(e.Data).PadTo(AlignUp(static_cast<uint32_t>(b.Size()), 4));
    return b.Data;
  }

  std::string ResourceData(uint32_t va) const {
    // Three levels: types, names, languages. Strings and data follow the directories.
    std::vector<TResKey> types;
    // Distinct types in order of first appearance. Each gets one second-level directory listing
    // its resources in order.
    for (const auto& r : Resources)
      if (std::find(types.begin(), types.end(), r.Type) == types.end()) types.push_back(r.Type);
    TBytes dirs;
    std::vector<std::pair<size_t, std::u16string>> namePatches;  // slot, name
    std::vector<std::pair<size_t, size_t>> dataPatches;          // slot of data entry offset, resource
    // A 16-byte header whose last word holds the entry count, followed by 8 bytes per entry, which
    // are filled in later.
    auto directory = [&](size_t count) {
      size_t at = dirs.Size();
      dirs.Zeros(12).U16(0).U16(static_cast<uint32_t>(count));
      dirs.Zeros(8 * count);
      return at;
    };
    // A numeric ID is written directly. A name is deferred, since strings go after every directory
    // and their offsets are not known yet.
    auto key = [&](size_t slot, const TResKey& k) {
      if (std::holds_alternative<uint32_t>(k))
        dirs.Put32(slot, std::get<uint32_t>(k));
      else
        namePatches.emplace_back(slot, std::get<std::u16string>(k));
    };
    size_t root = directory(types.size());
    for (size_t t = 0; t < types.size(); ++t) {
      std::vector<size_t> members;
      for (size_t r = 0; r < Resources.size(); ++r)
        if (Resources[r].Type == types[t]) members.push_back(r);
      size_t typeDir = directory(members.size());
      key(root + 16 + 8 * t, types[t]);
      // The high bit marks an offset to a subdirectory, counted from the section's start.
      dirs.Put32(root + 16 + 8 * t + 4, 0x80000000u | static_cast<uint32_t>(typeDir));
      for (size_t m = 0; m < members.size(); ++m) {
        // Each resource gets its own one-entry language directory, whose entry points to a data
        // entry placed later.
        size_t nameDir = directory(1);
        key(typeDir + 16 + 8 * m, Resources[members[m]].Name);
        dirs.Put32(typeDir + 16 + 8 * m + 4, 0x80000000u | static_cast<uint32_t>(nameDir));
        dirs.Put32(nameDir + 16, Resources[members[m]].Language);
        dataPatches.emplace_back(nameDir + 16 + 4, members[m]);
      }
    }
    for (auto& [slot, name] : namePatches) {
      // Each name is written as a 16-bit length followed by UTF-16 units, and its slot gets the
      // string's offset with the high bit set.
      dirs.Put32(slot, 0x80000000u | static_cast<uint32_t>(dirs.Size()));
      dirs.U16(static_cast<uint32_t>(name.size()));
      for (char16_t ch : name) dirs.U16(ch);
    }
    dirs.PadTo(AlignUp(static_cast<uint32_t>(dirs.Size()), 4));
    std::vector<size_t> entrySlots;
    for (auto& [slot, r] : dataPatches) {
      // Each 16-byte data entry holds the data's RVA, patched below, its size and two zero dwords.
      // Its slot gets a plain section offset without the high bit.
      dirs.Put32(slot, static_cast<uint32_t>(dirs.Size()));
      entrySlots.push_back(dirs.Size());
      dirs.U32(0).U32(static_cast<uint32_t>(Resources[r].Data.size())).U32(0).U32(0);
    }
    for (size_t i = 0; i < dataPatches.size(); ++i) {
      // Unlike the directory offsets, the data's address is an RVA: the section's va plus the
      // offset.
      dirs.Put32(entrySlots[i], va + static_cast<uint32_t>(dirs.Size()));
      dirs.Str(Resources[dataPatches[i].second].Data);
      dirs.PadTo(AlignUp(static_cast<uint32_t>(dirs.Size()), 4));
    }
    return dirs.Data;
  }
};

}  // namespace quarvel::fixtures
