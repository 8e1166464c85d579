// The parse loop of a Delphi detailed MAP file. It recognises the five sections in their order
//   segment table            header words "Start" "Length" "Name" "Class"
//   detailed segment map     "Detailed" "map" "of" "segments"
//   publics by name          "Address" "Publics" "by" "Name"
//   publics by address       "Address" "Publics" "by" "Value"
//   line numbers             sections beginning "Line numbers for"
// and reports each row to a derived class. Headers are searched forward only, so a missing header
// also hides every later section. Rows that do not follow the format end their section early;
// nothing reads past the end of the text, and numbers too large for 32 bits wrap.
//
// Names are never copied while parsing: rows carry text positions (offsets into the text), turned
// into strings, from the system ANSI code page, only when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/files.h"

namespace quarvel {

// A MAP address as written: segment number and offset, both hexadecimal in the text.
struct TMapAddress {
  uint16_t Segment = 0;
  uint32_t Offset = 0;
};

// A text position that holds no name.
inline constexpr size_t kNoTextPosition = static_cast<size_t>(-1);

// MAP text held in memory, for parsers built on text that is not a file.
struct TMapText {
  std::string Bytes;
};

class TAbstractMapParser {
 public:
  virtual ~TAbstractMapParser();
  TAbstractMapParser(const TAbstractMapParser&) = delete;
  TAbstractMapParser& operator=(const TAbstractMapParser&) = delete;

  // The file the parser was created with (empty for in-memory text).
  const std::string& FileName() const { return fileName_; }
  // False when the file did not exist: the parser then has no text and reports no rows.
  bool Found() const { return found_; }
  std::span<const uint8_t> Text() const { return text_; }

  // Names at a text position, converted to UTF-8; kNoTextPosition or a position beyond the text
  // gives the empty string.
  // Word form: up to the first white space or "(".
  std::string WordAt(size_t position) const;
  // Line form: up to the first "(" or line end; may hold blanks.
  std::string LineAt(size_t position) const;
  // At a "(": the text after it up to ")" or the line end.
  std::string ParenthesizedAt(size_t position) const;

 protected:
  // Maps the file read-only when it exists. A file that exists but cannot be opened or mapped
  // raises the errors of TReadOnlyFileMapping (an empty file cannot be mapped).
  explicit TAbstractMapParser(const std::string& fileName);
  explicit TAbstractMapParser(TMapText text);

  // Runs the parse loop over the whole text, calling the row operations below in file order.
  void Parse();

  virtual void SegmentClassRow(TMapAddress address, uint32_t length, size_t sectionName, size_t className) = 0;
  virtual void DetailedSegmentRow(TMapAddress address, uint32_t length, size_t classValue, size_t unitName) = 0;
  virtual void PublicByNameRow(TMapAddress address, size_t name) = 0;
  virtual void PublicByValueRow(TMapAddress address, size_t name) = 0;
  // fileName is the position of the "(" that opens the source file name, or kNoTextPosition.
  virtual void LineNumbersHeader(size_t unitName, size_t fileName) = 0;
  virtual void LineNumberPair(int32_t line, TMapAddress address) = 0;

 private:
  std::string fileName_;
  bool found_ = false;
  std::unique_ptr<TReadOnlyFileMapping> mapping_;
  std::string ownText_;
  std::span<const uint8_t> text_;
};

}  // namespace quarvel
