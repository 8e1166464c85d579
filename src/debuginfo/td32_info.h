// TTD32InfoParser and TTD32InfoScanner: the TD32 debug information that Delphi and C++Builder
// linkers write into an image or a ".tds" file, and lookups by code offset.
//
// Layout (little-endian, offsets from the start of the data):
//   0   "FB09" or "FB0A", then the offset of the first subsection directory
//   end the same signature and the distance from the data's start to its end
// A directory: header length (2), entry length (2, always 12), entry count (4), next directory (4,
// 0 for none), flags (4), then entries of subsection type (2), module index (2), offset (4), size
// (4). Subsections used: 0x120 module, 0x125 aligned symbols, 0x127 source module, 0x12B global
// types (walked, nothing kept), 0x130 names; others are skipped.
//
// Damaged data never makes the parser read outside it: a directory that does not fit ends the
// walk (following directories are not visited, and a directory met twice ends it too), a
// subsection outside the data is skipped, and a subsection that ends inside one of its records
// keeps what was read before that record. A directory whose entry length is not 12 raises
// EAssertionFailed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

// Answers "the first entry, in list order, whose interval holds x" in logarithmic time. Intervals
// are added in list order; where they overlap, the one added first owns the overlap.
class TFirstMatchIndex {
 public:
  // [low, high) with high up to 2^32; an empty interval is ignored.
  void Add(uint64_t low, uint64_t high, int32_t value);
  void Build();
  // The value of the first interval holding x, or -1.
  int32_t Find(uint32_t x) const;

 private:
  struct TInterval {
    uint64_t Low, High;
    int32_t Value;
  };
  std::vector<TInterval> pending_;
  std::vector<uint64_t> bounds_;  // elementary interval j is [bounds_[j], bounds_[j + 1])
  std::vector<int32_t> owner_;    // per elementary interval, -1 when none holds it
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
// call, the scanner builds an index once, at creation, that returns the same entry; the Linear*
// lookups keep the scans as the reference the index answers like.
class TTD32InfoScanner : public TTD32InfoParser {
 public:
  explicit TTD32InfoScanner(std::span<const uint8_t> data);
  ~TTD32InfoScanner() override;

  std::string UnitNameAt(uint32_t x) const;
  std::string ProcNameAt(uint32_t x, uint32_t* distance = nullptr) const;
  std::string SourceNameAt(uint32_t x) const;
  int32_t LineNumberAt(uint32_t x, uint32_t* distance = nullptr) const;

  // Indexes into Modules(), SourceModules() and ProcSymbols(), or -1.
  int32_t ModuleIndexAt(uint32_t x) const { return moduleIndex_.Find(x); }
  int32_t SourceIndexAt(uint32_t x) const { return sourceIndex_.Find(x); }
  int32_t ProcIndexAt(uint32_t x) const { return procIndex_.Find(x); }
  // The index of the line entry chosen in the source file of x, or -1.
  int32_t LineIndexAt(uint32_t x) const;

  int32_t LinearModuleIndexAt(uint32_t x) const;
  int32_t LinearSourceIndexAt(uint32_t x) const;
  int32_t LinearProcIndexAt(uint32_t x) const;
  int32_t LinearLineIndexAt(uint32_t x) const;

 private:
  TFirstMatchIndex moduleIndex_;
  TFirstMatchIndex sourceIndex_;
  TFirstMatchIndex procIndex_;
  std::vector<TFirstMatchIndex> lineIndexes_;  // per source file
};

// A procedure name as the program shows it: a name that begins with "@" and holds a second "@"
// loses everything up to that second "@", and each following "@" not preceded by another "@"
// becomes "." (@Unit1@TForm1@FormCreate gives TForm1.FormCreate); other names are unchanged
// (@Halt0 stays @Halt0).
std::string ConvertProcName(const std::string& name);

}  // namespace quarvel
