// TDebugInfo: the debug information of one module file (the executable or a DLL) and the
// resolution of code offsets into locations.
//
// At creation the module chooses one source, in this order of preference:
//   1. TD32 information in the image or in a ".tds" file beside it;
//   2. a ZJDBG resource (RCDATA "ZJDBG") embedded in the image;
//   3. a "JCLDEBUG" section embedded in the image (JDBG data), as the Tools commands write it;
//   4. the first current side file of ".zjdbg", ".jdbg" and ".map": a side file is current when
//      it is at most 5 seconds older than the module file; an outdated one is passed over.
// Errors of the readers (an image that is no PE file, ZJDBG that does not decompress, a MAP file
// that cannot be mapped) leave the constructor; a path without a file gives a module without
// information. The object does not change after creation.
//
// Code offsets are addresses less the module's load base less 0x1000; every reader answers in
// that origin, and the unit ranges are code offsets too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debuginfo/location_info.h"

namespace quarvel {

class TPeBorTD32Image;
class TBinDebugScanner;
class TMapScanner;
class TMemoryStream;

enum class TDebugSource { None, TD32, EmbeddedZJDBG, EmbeddedJDBG, ZJDBGFile, JDBGFile, MapFile };

// A short English name of the source, for listings ("TD32", "embedded ZJDBG", "MAP file", ...).
const char* DebugSourceName(TDebugSource source);

class TDebugInfo {
 public:
  explicit TDebugInfo(const std::string& path);
  ~TDebugInfo();
  TDebugInfo(const TDebugInfo&) = delete;
  TDebugInfo& operator=(const TDebugInfo&) = delete;

  const std::string& ModuleFileName() const { return moduleFileName_; }
  const std::string& ModulePath() const { return modulePath_; }
  bool HasInfo() const { return hasMap_ || hasTD32_ || hasJDBG_; }
  bool HasMap() const { return hasMap_; }
  bool HasTD32() const { return hasTD32_; }
  bool HasJDBG() const { return hasJDBG_; }  // embedded ZJDBG or JDBG, ".zjdbg" or ".jdbg"
  TDebugSource Source() const { return source_; }
  // The file the information was read from: the module itself, its ".tds" file or a side file.
  const std::string& SourceFileName() const { return sourceFileName_; }

  // The location of a code offset. The record is reset to "???" and line 0 first (the module name
  // too); it is filled only when a procedure covers the offset, and then an unknown unit or source
  // is the empty string. With a MAP source, a procedure name that begins with its unit's name and
  // a "." loses that prefix; TD32 names are converted, JDBG names keep their unit prefix.
  void Locate(uint32_t offset, TAddrLocationInfo& location) const;
  TAddrLocationInfo Locate(uint32_t offset) const;

  // The code ranges of the units as half-open intervals [starts[i], ends[i]). Without information
  // the arrays are left as given; with information but no ranges from the reader, the single
  // range [0, 0].
  //   TD32  per module, in list order, its first segment with flags bit 0 set;
  //   MAP   the code rows of the detailed segment map, sorted;
  //   JDBG  from each unit's start to the next unit's start.
  void UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) const;

 private:
  std::string moduleFileName_;
  std::string modulePath_;
  bool hasMap_ = false;
  bool hasTD32_ = false;
  bool hasJDBG_ = false;
  TDebugSource source_ = TDebugSource::None;
  std::string sourceFileName_;
  std::unique_ptr<TPeBorTD32Image> td32Image_;
  std::unique_ptr<TMemoryStream> jdbgBytes_;  // declared before the scanner that reads it
  std::unique_ptr<TBinDebugScanner> jdbgScanner_;
  std::unique_ptr<TMapScanner> mapScanner_;
};

// The messages of DebugInfoStatus.
inline constexpr const char* kStatusNothingFound = "No detailed debug information found.";
inline constexpr const char* kStatusSelectApplication = "Select the application to be profiled.";
inline constexpr const char* kStatusApplicationNotFound = "Application file not found.";
inline constexpr const char* kStatusTD32Found = "TD32 information found.";
inline constexpr const char* kStatusEmbeddedZJDBGFound = "Embedded ZJDBG information found.";
inline constexpr const char* kStatusEmbeddedJDBGFound = "Embedded JDBG information found.";
inline constexpr const char* kStatusSideFileFound = " information found.";
inline constexpr const char* kStatusSideFileTooOld = " file found, but too old.";

// The project page's hint about the debug information of the executable named text. Side files
// are checked in the order ZJDBG, JDBG, MAP and the first one that exists decides, current or not,
// so an outdated one hides the kinds after it. Opening the image may raise as in TDebugInfo.
std::string DebugInfoStatus(const std::string& text);

}  // namespace quarvel
