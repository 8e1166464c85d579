// TDebugInfoSource: one form of a module's debug information behind the two questions the program
// asks of every form, where a code offset lies and which code the units cover, and the functions
// that open each form: TD32, an embedded ZJDBG resource, an embedded "JCLDEBUG" section, and the
// ".zjdbg", ".jdbg" and ".map" files.
//
// A new form is a new source class with its opening function here, and its place in the module's
// order of preference (debug_info.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debuginfo/bin_debug_scanner.h"
#include "debuginfo/code_range.h"
#include "debuginfo/location_info.h"

namespace quarvel {

class TMemoryStream;

enum class TDebugSource { None, TD32, EmbeddedZJDBG, EmbeddedJDBG, ZJDBGFile, JDBGFile, MapFile };

// A short English name of the source, for listings ("TD32", "embedded ZJDBG", "MAP file", ...).
const char* DebugSourceName(TDebugSource source);
// Whether the source holds JDBG data: embedded ZJDBG or JDBG, a ".zjdbg" or a ".jdbg" file.
bool IsJdbgSource(TDebugSource source);

class TDebugInfoSource {
 public:
  virtual ~TDebugInfoSource();
  TDebugInfoSource(const TDebugInfoSource&) = delete;
  TDebugInfoSource& operator=(const TDebugInfoSource&) = delete;

  TDebugSource Kind() const { return kind_; }
  // The file the information was read from: the module itself, its ".tds" file or a side file.
  const std::string& FileName() const { return fileName_; }

  // Fills Unit, Proc, Source and Line of location with the reader's answers for a code offset,
  // whether or not a procedure covers it: an unknown name is the empty string, an unknown line 0.
  // Module is left as it is. True when a procedure covers the offset. TD32 procedure names are
  // converted (ConvertProcName), JDBG names keep their unit prefix, and a MAP procedure name that
  // begins with its unit's name and a "." loses that prefix (found is decided before that).
  virtual bool Locate(uint32_t offset, TAddrLocationInfo& location) const = 0;

  // The code ranges of the units:
  //   TD32  per module, in list order, its first segment with flags bit 0 set;
  //   MAP   the code rows of the detailed segment map, sorted;
  //   JDBG  from each unit's start to the next unit's start.
  virtual std::vector<TCodeRange> UnitRanges() const = 0;

  // The code offsets at which the procedures start, ascending, each once: where a call into the
  // module's own code may go. Procedures of data segments are left out.
  virtual std::vector<uint32_t> ProcedureStarts() const = 0;

  // Whether the data passed its format check. Only JDBG data has one; data that fails it is still
  // a module's source and answers every offset as unknown.
  virtual bool PassesFormatCheck() const { return true; }

 protected:
  TDebugInfoSource(TDebugSource kind, std::string fileName) : kind_(kind), fileName_(std::move(fileName)) {}

 private:
  TDebugSource kind_;
  std::string fileName_;
};

// JDBG data, whichever container it came in; listings read its tables through the scanner.
class TJdbgSource final : public TDebugInfoSource {
 public:
  // bytes: the uncompressed JDBG data, kept by the source for its scanner.
  TJdbgSource(TDebugSource kind, std::string fileName, std::unique_ptr<TMemoryStream> bytes);
  ~TJdbgSource() override;

  const TBinDebugScanner& Scanner() const { return scanner_; }

  bool Locate(uint32_t offset, TAddrLocationInfo& location) const override;
  std::vector<TCodeRange> UnitRanges() const override;
  std::vector<uint32_t> ProcedureStarts() const override;
  bool PassesFormatCheck() const override { return scanner_.IsValid(); }

 private:
  std::unique_ptr<TMemoryStream> bytes_;  // declared before the scanner that reads it
  TBinDebugScanner scanner_;
};

// The TD32 information of a module, in its image or in the ".tds" file beside it; nothing when it
// has none. Opening the image raises as TPeImage::OpenImage does.
std::unique_ptr<TDebugInfoSource> OpenTD32Source(const std::string& modulePath);
// The JDBG data of the module's ZJDBG resource or of its "JCLDEBUG" section (embedding.h); nothing
// when it has none.
std::unique_ptr<TDebugInfoSource> OpenEmbeddedZJDBGSource(const std::string& modulePath);
std::unique_ptr<TDebugInfoSource> OpenEmbeddedJDBGSource(const std::string& modulePath);

// The forms that stand in a file of their own beside a module, in the order a module prefers them.
struct TDebugInfoFileKind {
  const char* Extension;  // ".zjdbg"
  const char* Name;       // as the status messages name the kind: "ZJDBG"
  TDebugSource Kind;
};
inline constexpr TDebugInfoFileKind kDebugInfoFileKinds[] = {
    {".zjdbg", "ZJDBG", TDebugSource::ZJDBGFile},
    {".jdbg", "JDBG", TDebugSource::JDBGFile},
    {".map", "MAP", TDebugSource::MapFile},
};

// The kind of a debug information file by its extension, without regard to case; None for any
// other file.
TDebugSource DebugInfoFileKind(const std::string& path);
// Opens an existing file of one of those kinds. The readers' errors raise: ZJDBG that does not
// decompress, a MAP file that cannot be mapped.
std::unique_ptr<TDebugInfoSource> OpenDebugInfoFile(const std::string& path, TDebugSource kind);
// The JDBG data of an existing file, decompressed first when compressed is set (a ".zjdbg" file).
std::unique_ptr<TJdbgSource> OpenJdbgFile(const std::string& path, bool compressed);

}  // namespace quarvel
