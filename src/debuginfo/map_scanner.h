// TMapScanner: the tables of a detailed MAP file and lookups by code offset.
//
// Placing an address: the first segment class entry (file order) with the address's segment and
// an offset below its length gives code offset = entry start + offset - base, where the base is
// the start of the first segment class entry. Files that write absolute segment starts
// (0001:00401000) and files that write 0001:00000000 both put segment 1 offset 0 at code offset 0.
// Segments below the first one (a TLS segment at 0005:00000000 under code at 00401000) wrap above
// 0x7FFFFFFF. Unplaced rows are dropped.
//
// The tables keep only the rows of code segments (segments whose first segment class entry has the
// class "CODE" or "ICODE"): older maps write every segment from offset 0, so data units and
// variables would sit on top of the code, and wrapped TLS rows would stretch the unit ranges over
// the whole address space. The row operations still see every row. The tables are sorted by code
// offset as unsigned numbers; rows with equal offsets keep their file order, and lookups answer
// the first of them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "debuginfo/code_range.h"
#include "debuginfo/map_parser.h"

namespace quarvel {

struct TMapSegmentClass {
  uint16_t Segment = 0;
  uint32_t Start = 0;        // the offset as written in the file
  uint32_t StartOffset = 0;  // the start as a code offset
  uint32_t Length = 0;
  size_t SectionName = kNoTextPosition;
  size_t ClassName = kNoTextPosition;
  bool CodeSegment = false;  // the first entry of this segment number has the class CODE or ICODE
};

struct TMapUnitSegment {
  uint16_t Segment = 0;
  uint32_t Start = 0;  // code offsets; End = Start + length, modulo 2^32
  uint32_t End = 0;
  size_t UnitName = kNoTextPosition;
};

struct TMapProcedure {
  uint16_t Segment = 0;
  uint32_t Offset = 0;
  size_t Name = kNoTextPosition;
};

struct TMapLineNumber {
  uint16_t Segment = 0;
  uint32_t Offset = 0;
  int32_t Line = 0;
};

struct TMapSourceFile {
  uint16_t Segment = 0;
  uint32_t Offset = 0;                // of the first placed pair of its "Line numbers for" section
  size_t FileName = kNoTextPosition;  // the "(" before the file name
};

class TMapScanner : public TAbstractMapParser {
 public:
  // Maps and parses the file; a missing file gives empty tables. Mapping failures raise (see
  // TAbstractMapParser).
  explicit TMapScanner(const std::string& fileName);
  explicit TMapScanner(TMapText text);

  // The segment classes in file order, and the placed rows of code segments, sorted.
  const std::vector<TMapSegmentClass>& SegmentClasses() const { return segmentClasses_; }
  const std::vector<TMapUnitSegment>& UnitSegments() const { return unitSegments_; }
  const std::vector<TMapProcedure>& Procedures() const { return procedures_; }
  const std::vector<TMapLineNumber>& LineNumbers() const { return lineNumbers_; }
  const std::vector<TMapSourceFile>& SourceFiles() const { return sourceFiles_; }
  // Line number pairs that no segment class entry placed (or placed at code offset 0).
  uint32_t UnplacedLineNumbers() const { return unplacedLines_; }

  // Whether the first segment class entry of segment has the class "CODE" or "ICODE".
  bool IsCodeSegment(uint16_t segment) const;

  // The code ranges of the unit segments, in sorted order.
  std::vector<TCodeRange> UnitRanges() const;

  // Lookups by code offset. Procedures, lines and source files reach from their own offset up to
  // the next entry of their table, never back across the start of the unit segment holding the
  // offset; an offset outside every unit segment answers nothing. The distances, when asked,
  // are the offset less the start of the procedure or line answered (0 when none).
  uint32_t UnitStartAt(uint32_t offset) const;  // kNoUnitStart when none
  std::string UnitNameAt(uint32_t offset) const;
  std::string ProcNameAt(uint32_t offset, uint32_t* distance = nullptr) const;  // line form, unit prefix kept
  int32_t LineNumberAt(uint32_t offset, uint32_t* distance = nullptr) const;   // 0 when none
  std::string SourceNameAt(uint32_t offset) const;

 protected:
  void SegmentClassRow(TMapAddress address, uint32_t length, size_t sectionName, size_t className) override;
  void DetailedSegmentRow(TMapAddress address, uint32_t length, size_t classValue, size_t unitName) override;
  void PublicByNameRow(TMapAddress address, size_t name) override;
  void PublicByValueRow(TMapAddress address, size_t name) override;
  void LineNumbersHeader(size_t unitName, size_t fileName) override;
  void LineNumberPair(int32_t line, TMapAddress address) override;

 private:
  void BuildTables();
  // The segment class entry that places address, and its code offset; nullptr when none does.
  const TMapSegmentClass* Place(TMapAddress address, uint32_t& offset) const;
  // The index of the unit segment holding offset, or -1.
  ptrdiff_t UnitAt(uint32_t offset) const;

  std::vector<TMapSegmentClass> segmentClasses_;
  std::vector<TMapUnitSegment> unitSegments_;
  std::vector<TMapProcedure> procedures_;
  std::vector<TMapLineNumber> lineNumbers_;
  std::vector<TMapSourceFile> sourceFiles_;
  size_t pendingFileName_ = kNoTextPosition;
  uint32_t unplacedLines_ = 0;

  std::unordered_map<uint16_t, bool> codeSegments_;
  // When the unit segments are sorted and do not overlap, at most the last one starting at or
  // below an offset can hold it, and a binary search finds it.
  bool unitsDisjoint_ = false;
};

}  // namespace quarvel
