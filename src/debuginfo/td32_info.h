// TTD32InfoParser and TTD32InfoScanner: the TD32 debug information that Delphi and C++Builder
// linkers write into an image or a ".tds" file, and lookups by code offset.
//
// Layout (little-endian, offsets from the start of the data):
//   0   "FB09" or "FB0A", then the offset of the first subsection directory
//   end the same signature and the distance from the data's start to its end
// A chain of subsection directories, each a header and its entries, names the subsections by type
// and place: 0x120 module, 0x125 aligned symbols, 0x127 source module, 0x12B global types (walked,
// nothing kept), 0x130 names; others are skipped. The records are described field by field in the
// layout tables below.
//
// Damaged data never makes the parser read outside it: a directory that does not fit ends the
// walk (following directories are not visited, and a directory met twice ends it too), a
// subsection outside the data is skipped, and a subsection that ends inside one of its records
// keeps what was read before that record. The parser checks each length before it reads. A
// directory whose entry length is not 12 raises EBadData.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/cursor.h"
#include "debuginfo/code_range.h"

namespace quarvel {

inline constexpr const char* kTD32EntryLengthMessage = "TTD32InfoParser: subsection directory entry length is not 12";

struct TModuleSegmentInfo {
  uint16_t Segment = 0;
  uint16_t Flags = 0;
  uint32_t Offset = 0;
  uint32_t Size = 0;
};

// One module subsection: a unit and its segments.
struct TModuleInfo {
  uint32_t NameIndex = 0;
  std::vector<TModuleSegmentInfo> Segments;
};

struct TLineInfo {
  uint32_t LineNo = 0;
  uint32_t Offset = 0;
};

struct TSourceSegmentRange {
  uint32_t Start = 0;
  uint32_t End = 0;  // excluded
};

// One source file of a source module subsection: its lines, all line blocks in order in one list.
struct TSourceModuleInfo {
  uint32_t NameIndex = 0;
  std::vector<TLineInfo> Lines;
  std::vector<TSourceSegmentRange> Segments;
};

class TSymbolInfo {
 public:
  explicit TSymbolInfo(uint16_t kind) : Kind(kind) {}
  virtual ~TSymbolInfo() = default;
  uint16_t Kind;
};

class TProcSymbolInfo : public TSymbolInfo {
 public:
  using TSymbolInfo::TSymbolInfo;
  uint32_t NameIndex = 0;
  uint32_t Offset = 0;
  uint32_t Size = 0;
};
class TLocalProcSymbolInfo : public TProcSymbolInfo {  // kind 0x204
 public:
  using TProcSymbolInfo::TProcSymbolInfo;
};
class TGlobalProcSymbolInfo : public TProcSymbolInfo {  // kind 0x205
 public:
  using TProcSymbolInfo::TProcSymbolInfo;
};
class TDataSymbolInfo : public TSymbolInfo {
 public:
  using TSymbolInfo::TSymbolInfo;
};
class TLDataSymbolInfo : public TDataSymbolInfo {  // kind 0x201
 public:
  using TDataSymbolInfo::TDataSymbolInfo;
};
class TGDataSymbolInfo : public TDataSymbolInfo {  // kind 0x202
 public:
  using TDataSymbolInfo::TDataSymbolInfo;
};
class TPublicSymbolInfo : public TDataSymbolInfo {  // kind 0x203
 public:
  using TDataSymbolInfo::TDataSymbolInfo;
};
class TObjNameSymbolInfo : public TSymbolInfo {  // kind 9
 public:
  using TSymbolInfo::TSymbolInfo;
};
class TWithSymbolInfo : public TSymbolInfo {  // kind 0x208
 public:
  using TSymbolInfo::TSymbolInfo;
};
class TLabelSymbolInfo : public TSymbolInfo {  // kind 0x209
 public:
  using TSymbolInfo::TSymbolInfo;
};
class TConstantSymbolInfo : public TSymbolInfo {  // kind 3
 public:
  using TSymbolInfo::TSymbolInfo;
};
class TUdtSymbolInfo : public TSymbolInfo {  // kind 4
 public:
  using TSymbolInfo::TSymbolInfo;
};
class TVftPathSymbolInfo : public TSymbolInfo {  // kind 0x20B
 public:
  using TSymbolInfo::TSymbolInfo;
};

// ---- layout ----
// The records of the data; bytes no field names are not used.

inline constexpr uint16_t kTD32ModuleSubsection = 0x120;
inline constexpr uint16_t kTD32AlignedSymbolsSubsection = 0x125;
inline constexpr uint16_t kTD32SourceModuleSubsection = 0x127;
inline constexpr uint16_t kTD32GlobalTypesSubsection = 0x12B;
inline constexpr uint16_t kTD32NamesSubsection = 0x130;

// A subsection directory: this header, then EntryCount entries of EntryLength bytes.
struct TTD32DirectoryHeader {
  uint16_t HeaderLength = 0;
  uint16_t EntryLength = 0;  // the size of a TTD32DirectoryEntry
  uint32_t EntryCount = 0;
  uint32_t NextDirectory = 0;  // 0 for none
  uint32_t Flags = 0;
};
inline constexpr auto kTD32DirectoryHeaderLayout = RecordLayout<TTD32DirectoryHeader>(
    16, Field<&TTD32DirectoryHeader::HeaderLength>(0), Field<&TTD32DirectoryHeader::EntryLength>(2),
    Field<&TTD32DirectoryHeader::EntryCount>(4), Field<&TTD32DirectoryHeader::NextDirectory>(8),
    Field<&TTD32DirectoryHeader::Flags>(12));

struct TTD32DirectoryEntry {
  uint16_t Type = 0;
  uint16_t ModuleIndex = 0;
  uint32_t Offset = 0;  // of the subsection, from the start of the data
  uint32_t Size = 0;
};
inline constexpr auto kTD32DirectoryEntryLayout = RecordLayout<TTD32DirectoryEntry>(
    12, Field<&TTD32DirectoryEntry::Type>(0), Field<&TTD32DirectoryEntry::ModuleIndex>(2),
    Field<&TTD32DirectoryEntry::Offset>(4), Field<&TTD32DirectoryEntry::Size>(8));

// A module subsection: this header, then SegmentCount segments (kTD32ModuleSegmentLayout).
struct TTD32ModuleHeader {
  uint16_t SegmentCount = 0;
  uint32_t NameIndex = 0;
};
inline constexpr auto kTD32ModuleHeaderLayout = RecordLayout<TTD32ModuleHeader>(
    28, Field<&TTD32ModuleHeader::SegmentCount>(4), Field<&TTD32ModuleHeader::NameIndex>(8));
inline constexpr auto kTD32ModuleSegmentLayout =
    RecordLayout<TModuleSegmentInfo>(12, Field<&TModuleSegmentInfo::Segment>(0), Field<&TModuleSegmentInfo::Flags>(2),
                                     Field<&TModuleSegmentInfo::Offset>(4), Field<&TModuleSegmentInfo::Size>(8));

// A source module subsection: this header, then FileCount 32-bit offsets of file entries, from
// the start of the subsection.
struct TTD32SourceModuleHeader {
  uint16_t FileCount = 0;
  uint16_t SegmentCount = 0;
};
inline constexpr auto kTD32SourceModuleHeaderLayout = RecordLayout<TTD32SourceModuleHeader>(
    4, Field<&TTD32SourceModuleHeader::FileCount>(0), Field<&TTD32SourceModuleHeader::SegmentCount>(2));

// A file entry: this header, then SegmentCount 32-bit offsets of line blocks (from the start of
// the subsection), then SegmentCount code ranges (kTD32SourceRangeLayout).
struct TTD32SourceFileHeader {
  uint16_t SegmentCount = 0;
  uint32_t NameIndex = 0;
};
inline constexpr auto kTD32SourceFileHeaderLayout = RecordLayout<TTD32SourceFileHeader>(
    6, Field<&TTD32SourceFileHeader::SegmentCount>(0), Field<&TTD32SourceFileHeader::NameIndex>(2));
inline constexpr auto kTD32SourceRangeLayout =
    RecordLayout<TSourceSegmentRange>(8, Field<&TSourceSegmentRange::Start>(0), Field<&TSourceSegmentRange::End>(4));

// A line block: this header, then PairCount 32-bit code offsets, then PairCount 16-bit lines.
struct TTD32LineBlockHeader {
  uint16_t Segment = 0;
  uint16_t PairCount = 0;
};
inline constexpr auto kTD32LineBlockHeaderLayout = RecordLayout<TTD32LineBlockHeader>(
    4, Field<&TTD32LineBlockHeader::Segment>(0), Field<&TTD32LineBlockHeader::PairCount>(2));

// An aligned symbols subsection: a 4-byte signature, then records, each Length + 2 bytes long.
inline constexpr size_t kTD32SymbolsSignatureSize = 4;
struct TTD32SymbolHeader {
  uint16_t Length = 0;  // not counting this field
  uint16_t Kind = 0;
};
inline constexpr auto kTD32SymbolHeaderLayout =
    RecordLayout<TTD32SymbolHeader>(4, Field<&TTD32SymbolHeader::Length>(0), Field<&TTD32SymbolHeader::Kind>(2));
// A procedure record (kinds 0x204 and 0x205); a shorter record is damaged.
inline constexpr auto kTD32ProcSymbolLayout = RecordLayout<TProcSymbolInfo>(
    44, Field<&TProcSymbolInfo::Size>(16), Field<&TProcSymbolInfo::Offset>(28), Field<&TProcSymbolInfo::NameIndex>(40));

// The TD32 data test: more than 8 bytes; the last 8 are a signature ("FB09" or "FB0A") and a
// distance not beyond the size; a signature stands that distance before the end.
bool IsValidTD32(std::span<const uint8_t> data);

// Parses TD32 data held in memory; the data must pass IsValidTD32, otherwise the
// parser stays empty and invalid. The data is borrowed and must outlive the parser.
class TTD32InfoParser {
 public:
  explicit TTD32InfoParser(std::span<const uint8_t> data);
  virtual ~TTD32InfoParser();
  TTD32InfoParser(const TTD32InfoParser&) = delete;
  TTD32InfoParser& operator=(const TTD32InfoParser&) = delete;

  bool IsValid() const { return valid_; }
  // Name index k is the k-th name of the names subsection; index 0 and indexes beyond the names
  // give the empty name.
  const std::string& Names(uint32_t index) const;
  size_t NameCount() const { return names_.size(); }  // including the reserved entry 0
  const std::vector<TModuleInfo>& Modules() const { return modules_; }
  const std::vector<TSourceModuleInfo>& SourceModules() const { return sourceModules_; }
  const std::vector<std::unique_ptr<TSymbolInfo>>& Symbols() const { return symbols_; }
  // The local and global procedure symbols, in the order met.
  const std::vector<const TProcSymbolInfo*>& ProcSymbols() const { return procSymbols_; }

 protected:
  void ReadNames(std::span<const uint8_t> subsection);
  void WalkGlobalTypes(std::span<const uint8_t> subsection);
  void ReadAlignedSymbols(std::span<const uint8_t> subsection);
  void ReadModule(std::span<const uint8_t> subsection);
  void ReadSourceModule(std::span<const uint8_t> subsection);
  void SkipSubsection(std::span<const uint8_t> subsection);

 private:
  void Parse();

  std::span<const uint8_t> data_;
  bool valid_ = false;
  std::vector<std::string> names_;
  std::vector<TModuleInfo> modules_;
  std::vector<TSourceModuleInfo> sourceModules_;
  std::vector<std::unique_ptr<TSymbolInfo>> symbols_;
  std::vector<const TProcSymbolInfo*> procSymbols_;
};

// What owns one piece of the code offsets: indexes into Modules(), SourceModules(), the line list
// of that source file, and ProcSymbols(); -1 for none.
struct TTD32Owners {
  int32_t Module = -1;
  int32_t Source = -1;
  int32_t Line = -1;
  int32_t Proc = -1;
  bool operator==(const TTD32Owners&) const = default;
};

// The code offsets 0 to 2^32 - 1 cut into pieces with one owner set each; piece i runs from
// starts[i] to starts[i + 1], the last one to the end of the offsets, and starts[0] is 0.
// A bucket table over the range between the second and the last start narrows a lookup to the few
// pieces of one bucket, so lookups in the dense code of a real program take constant time; a
// bucket that holds many pieces (offsets far apart in damaged data) is searched by bisection.
class TTD32OffsetTable {
 public:
  TTD32OffsetTable();
  // starts ascending without repeats, starts[0] == 0, one owner set per start.
  void Assign(std::vector<uint32_t> starts, std::vector<TTD32Owners> owners);
  const TTD32Owners& At(uint32_t x) const { return owners_[PieceAt(x)]; }

 private:
  size_t PieceAt(uint32_t x) const {
    if (x < low_) return 0;
    if (x >= high_) return starts_.size() - 1;
    const uint32_t b = (x - low_) >> shift_;
    size_t i = buckets_[b];
    const size_t last = buckets_[b + 1];
    if (last - i <= kScanLimit) {
      // starts_.back() == high_ > x stops the walk at the last piece at the latest.
      while (starts_[i + 1] <= x) ++i;
      return i;
    }
    return SearchPieces(x, i, last);
  }
  size_t SearchPieces(uint32_t x, size_t first, size_t last) const;

  static constexpr size_t kScanLimit = 8;
  std::vector<uint32_t> starts_;
  std::vector<TTD32Owners> owners_;
  // buckets_[b] is the piece that holds low_ + (b << shift_); the last entry is the last piece.
  std::vector<uint32_t> buckets_;
  uint32_t low_ = 0;   // starts_[1]: below it lies piece 0
  uint32_t high_ = 0;  // starts_.back(): from it on lies the last piece
  unsigned shift_ = 0;
};

// Lookups by code offset (comparisons unsigned):
//   UnitNameAt    the first module with a segment whose flags are exactly 1 and whose code offset o
//                 satisfies o <= x and x - o <= size: a module segment's end is included;
//   SourceNameAt  the first source file with a segment range start <= x < end;
//   ProcNameAt    the first procedure symbol with offset <= x < offset + size, its name converted
//                 (ConvertProcName);
//   LineNumberAt  in the source file of x, the first line entry whose offset equals x, or, from the
//                 second entry on, the first one above x whose predecessor lies below x: then the
//                 predecessor's line. Otherwise 0.
// First matches in list order win where ranges overlap. Rather than scanning the lists on each
// call, the scanner builds one offset table at creation whose pieces carry the entries these scans
// choose, so one lookup answers all four questions; the Linear* lookups keep the scans as the
// reference the table answers like.
class TTD32InfoScanner : public TTD32InfoParser {
 public:
  explicit TTD32InfoScanner(std::span<const uint8_t> data);
  ~TTD32InfoScanner() override;

  std::string UnitNameAt(uint32_t x) const;
  std::string ProcNameAt(uint32_t x, uint32_t* distance = nullptr) const;
  std::string SourceNameAt(uint32_t x) const;
  int32_t LineNumberAt(uint32_t x, uint32_t* distance = nullptr) const;

  // Everything that answers for x, found by one lookup, and the answers of the lookups above
  // for such an owner set.
  const TTD32Owners& OwnersAt(uint32_t x) const { return table_.At(x); }
  const std::string& UnitName(const TTD32Owners& at) const;
  std::string ProcName(const TTD32Owners& at) const;
  const std::string& SourceName(const TTD32Owners& at) const;
  int32_t LineNumber(const TTD32Owners& at) const;
  // Indexes into Modules(), SourceModules() and ProcSymbols(), or -1.
  int32_t ModuleIndexAt(uint32_t x) const { return table_.At(x).Module; }
  int32_t SourceIndexAt(uint32_t x) const { return table_.At(x).Source; }
  int32_t ProcIndexAt(uint32_t x) const { return table_.At(x).Proc; }
  // The index of the line entry chosen in the source file of x, or -1.
  int32_t LineIndexAt(uint32_t x) const { return table_.At(x).Line; }

  // The code ranges of the units: per module, in list order, its first segment with flags bit 0
  // set (where UnitNameAt wants the flags to be exactly 1); a module without one gives none.
  std::vector<TCodeRange> UnitRanges() const;

  int32_t LinearModuleIndexAt(uint32_t x) const;
  int32_t LinearSourceIndexAt(uint32_t x) const;
  int32_t LinearProcIndexAt(uint32_t x) const;
  int32_t LinearLineIndexAt(uint32_t x) const;

 private:
  TTD32OffsetTable table_;
};

// A procedure name as the program shows it: a name that begins with "@" and holds a second "@"
// loses everything up to that second "@", and each following "@" not preceded by another "@"
// becomes "." (@Unit1@TForm1@FormCreate gives TForm1.FormCreate); other names are unchanged
// (@Halt0 stays @Halt0).
std::string ConvertProcName(const std::string& name);

}  // namespace quarvel
