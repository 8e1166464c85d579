// Detailed MAP text for tests, laid out as the Delphi linker writes it: the segment table, the
// detailed map of segments, the publics by name and by value, and a line-number section per unit.
// Addresses are written as segment and offset, as in the file; placing them is the scanner's work.
// Tests of the parser itself keep their text literal, since its exact form is what they test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace quarvel::fixtures {

class TMapTextBuilder {
 public:
  // A row of the segment table: the segment's start as written (0 or an absolute address), its
  // length, section name and class ("CODE", "ICODE", "DATA", ...).
  TMapTextBuilder& Segment(uint16_t segment, uint32_t start, uint32_t length, const std::string& section,
                           const std::string& className) {
    segments_.push_back({segment, section, className});
    segmentTable_ += Format(" %04X:%08X %08XH %-24s%s\n", segment, start, length, section.c_str(), className.c_str());
    return *this;
  }

  // A row of the detailed map: a unit's part of a segment added before, with its section and class.
  TMapTextBuilder& Unit(uint16_t segment, uint32_t offset, uint32_t length, const std::string& unit) {
    const TSegment& s = Find(segment);
    detailedMap_ += Format(" %04X:%08X %08X C=%-9s S=%-9s G=%-9s M=%-9s ACBP=A9\n", segment, offset, length,
                           s.ClassName.c_str(), s.Section.c_str(), "(none)", unit.c_str());
    return *this;
  }

  // A public symbol, listed by name and by value in the order added.
  TMapTextBuilder& Public(uint16_t segment, uint32_t offset, const std::string& name) {
    publics_ += Format(" %04X:%08X       %s\n", segment, offset, name.c_str());
    return *this;
  }

  // A line-number section of a unit's source file in a segment added before: (line, offset) pairs,
  // four to a text line.
  TMapTextBuilder& Lines(const std::string& unit, const std::string& file,
                         const std::vector<std::pair<int32_t, uint32_t>>& pairs, uint16_t segment = 1) {
    lines_ +=
        Format("Line numbers for %s(%s) segment %s\n\n", unit.c_str(), file.c_str(), Find(segment).Section.c_str());
    for (size_t i = 0; i < pairs.size(); ++i)
      lines_ += Format("%6d %04X:%08X%s", pairs[i].first, segment, pairs[i].second,
                       i % 4 == 3 || i + 1 == pairs.size() ? "\n" : "");
    lines_ += "\n";
    return *this;
  }

  std::string Text() const {
    return "\n Start         Length     Name                   Class\n" + segmentTable_ +
           "\nDetailed map of segments\n\n" + detailedMap_ + "\n  Address             Publics by Name\n\n" + publics_ +
           "\n  Address             Publics by Value\n\n" + publics_ + "\n" + lines_;
  }

 private:
  struct TSegment {
    uint16_t Number;
    std::string Section, ClassName;
  };

  const TSegment& Find(uint16_t segment) const {
    for (const TSegment& s : segments_)
      if (s.Number == segment) return s;
    static const TSegment kNone{0, "?", "?"};
    return kNone;
  }

  std::vector<TSegment> segments_;
  std::string segmentTable_, detailedMap_, publics_, lines_;
};

}  // namespace quarvel::fixtures
