// TDebugInfo: the debug information of one module file (the executable or a DLL) and the
// resolution of code offsets into locations.
//
// At creation the module chooses one source, in this order of preference:
//   1. TD32 information in the image or in a ".tds" file beside it;
//   2. a ZJDBG resource (RCDATA "ZJDBG") embedded in the image;
//   3. a "JCLDEBUG" section embedded in the image (JDBG data), as the Tools commands write it;
//   4. the first current side file of ".zjdbg", ".jdbg" and ".map": a side file is current when
//      it is at most 5 seconds older than the module file; an outdated one is passed over.
// Each form is a TDebugInfoSource (debug_info_source.h); the module asks its source and adds its
// own name to what the source answers. Errors of the readers (an image that is no PE file, ZJDBG
// that does not decompress, a MAP file that cannot be mapped) leave the constructor; a path
// without a file gives a module without information, which answers every offset as unknown. The
// object does not change after creation.
//
// Code offsets are addresses less the module's load base less 0x1000; every reader answers in
// that origin, and the unit ranges are code offsets too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debuginfo/debug_info_source.h"
#include "debuginfo/location_info.h"

namespace quarvel {

class TDebugInfo {
 public:
  explicit TDebugInfo(const std::string& path);
  ~TDebugInfo();
  TDebugInfo(const TDebugInfo&) = delete;
  TDebugInfo& operator=(const TDebugInfo&) = delete;

  const std::string& ModuleFileName() const { return moduleFileName_; }
  const std::string& ModulePath() const { return modulePath_; }
  bool HasInfo() const { return source_ != nullptr; }
  bool HasMap() const { return Source() == TDebugSource::MapFile; }
  bool HasTD32() const { return Source() == TDebugSource::TD32; }
  bool HasJDBG() const { return IsJdbgSource(Source()); }  // embedded ZJDBG or JDBG, ".zjdbg" or ".jdbg"
  TDebugSource Source() const { return source_ ? source_->Kind() : TDebugSource::None; }
  // The file the information was read from: the module itself, its ".tds" file or a side file.
  const std::string& SourceFileName() const;

  // The location of a code offset. The record is reset to "???" and line 0 first (the module name
  // too); it is filled only when a procedure covers the offset, and then an unknown unit or source
  // is the empty string. Procedure names as the source gives them (TDebugInfoSource::Locate).
  void Locate(uint32_t offset, TAddrLocationInfo& location) const;
  TAddrLocationInfo Locate(uint32_t offset) const;

  // The code ranges of the units as half-open intervals [starts[i], ends[i]), as the source gives
  // them (TDebugInfoSource::UnitRanges). Without information the arrays are left as given; with
  // information they are replaced, and stay empty when the source has no ranges.
  void UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) const;
  // The code offsets at which procedures start, ascending (TDebugInfoSource::ProcedureStarts);
  // empty without information.
  std::vector<uint32_t> ProcedureStarts() const;

 private:
  std::string moduleFileName_;
  std::string modulePath_;
  std::unique_ptr<TDebugInfoSource> source_;  // none for a module without information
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

// The project page's word on the kind of program the executable named path is: "32-bit program"
// or "64-bit program"; for a 64-bit program when this build is the 32-bit one, that it needs the
// 64-bit build. Empty for no file or a file that is no x86 or x64 image. Never raises.
inline constexpr const char* kProgram32Bit = "32-bit program";
inline constexpr const char* kProgram64Bit = "64-bit program";
inline constexpr const char* kProgram64BitNeeds64 = "64-bit program: profile it with the 64-bit Quarvel";
std::string ProgramKindText(const std::string& path, bool thisBuildIs64Bit = sizeof(void*) == 8);

}  // namespace quarvel
