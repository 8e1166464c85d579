/*
 * Implements the forms of TDebugInfoSource: TD32 from a Borland image, MAP files through
 * TMapScanner, and JDBG data held in memory and read by TBinDebugScanner. It also holds the
 * openers that TDebugInfo tries in turn. Each source's Locate fills unit, procedure, source and
 * line, and reports whether a procedure was found. MAP and JDBG results drop the unit prefix from
 * procedure names, while TD32 names pass through as given. The ProcedureStarts of every form go
 * through SortedOnce.
 */
#include "debuginfo/debug_info_source.h"

#include <algorithm>

#include "base/files.h"
#include "base/stream.h"
#include "base/strings.h"
#include "codec/string_codec.h"
#include "debuginfo/embedding.h"
#include "debuginfo/map_scanner.h"
#include "debuginfo/pe_image.h"
#include "debuginfo/side_files.h"
#include "debuginfo/td32_info.h"

namespace quarvel {

namespace {

// The span borrows the stream's buffer. TJdbgSource builds scanner_ from bytes_ in its initializer
// list, which needs bytes_ declared before scanner_ and kept alive as long as scanner_.
std::span<const uint8_t> StreamBytes(const TMemoryStream& stream) {
  return {stream.Bytes().data(), stream.Bytes().size()};
}

std::vector<uint32_t> SortedOnce(std::vector<uint32_t> offsets) {
  // Sorts ascending and drops duplicates: {0x40, 0x10, 0x40} becomes {0x10, 0x40}.
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  return offsets;
}

class TTD32Source final : public TDebugInfoSource {
 public:
  TTD32Source(std::unique_ptr<TPeBorTD32Image> image, std::string fileName)
      : TDebugInfoSource(TDebugSource::TD32, std::move(fileName)), image_(std::move(image)) {}

  bool Locate(uint32_t offset, TAddrLocationInfo& location) const override {
    // One lookup answers all four questions.
    const TTD32InfoScanner& td32 = *image_->TD32Scanner();
    // All four answers come from one owner lookup; found means the procedure name is not empty.
    const TTD32Owners& at = td32.OwnersAt(offset);
    location.Unit = td32.UnitName(at);
    location.Proc = td32.ProcName(at);
    location.Source = td32.SourceName(at);
    location.Line = td32.LineNumber(at);
    return !location.Proc.empty();
  }

  std::vector<TCodeRange> UnitRanges() const override { return image_->TD32Scanner()->UnitRanges(); }

  std::vector<uint32_t> ProcedureStarts() const override {
    std::vector<uint32_t> starts;
    for (const TProcSymbolInfo* proc : image_->TD32Scanner()->ProcSymbols()) starts.push_back(proc->Offset);
    return SortedOnce(std::move(starts));
  }

 private:
  std::unique_ptr<TPeBorTD32Image> image_;  // keeps the data the scanner reads mapped
};

// Newer compilers qualify procedures with their unit in the MAP file, and JDBG made from such a
// file keeps the qualified names; the results show a procedure without its unit, whichever form
// the debug information has, so that the same code has the same name in every form.
std::string WithoutUnitPrefix(std::string proc, const std::string& unit) {
  // Strips only a whole unit name followed by a dot. With unit Unit1, "Unit1.TForm1.FormCreate"
  // gives "TForm1.FormCreate" and "Unit10.X" stays as is. An empty unit, or a name no longer than
  // the unit, leaves the name unchanged.
  if (!unit.empty() && proc.size() > unit.size() && proc.compare(0, unit.size(), unit) == 0 && proc[unit.size()] == '.')
    return proc.substr(unit.size() + 1);
  return proc;
}

class TMapSource final : public TDebugInfoSource {
 public:
  explicit TMapSource(const std::string& fileName)
      : TDebugInfoSource(TDebugSource::MapFile, fileName), map_(fileName) {}

  bool Locate(uint32_t offset, TAddrLocationInfo& location) const override {
    std::string proc = map_.ProcNameAt(offset);
    // Found is decided on the name before the prefix is removed, so a name that is only the unit
    // and a dot still counts as found, with an empty procedure.
    const bool found = !proc.empty();
    location.Unit = map_.UnitNameAt(offset);
    location.Proc = WithoutUnitPrefix(std::move(proc), location.Unit);
    location.Source = map_.SourceNameAt(offset);
    location.Line = map_.LineNumberAt(offset);
    return found;
  }

  std::vector<TCodeRange> UnitRanges() const override { return map_.UnitRanges(); }

  std::vector<uint32_t> ProcedureStarts() const override {
    std::vector<uint32_t> starts;
    for (const TMapProcedure& proc : map_.Procedures())
      if (map_.IsCodeSegment(proc.Segment)) starts.push_back(proc.Offset);
    return SortedOnce(std::move(starts));
  }

 private:
  TMapScanner map_;
};

}  // namespace

// None, and any value outside the enumeration, give "none".
const char* DebugSourceName(TDebugSource source) {
  switch (source) {
    case TDebugSource::TD32:
      return "TD32";
    case TDebugSource::EmbeddedZJDBG:
      return "embedded ZJDBG";
    case TDebugSource::EmbeddedJDBG:
      return "embedded JDBG";
    case TDebugSource::ZJDBGFile:
      return "ZJDBG file";
    case TDebugSource::JDBGFile:
      return "JDBG file";
    case TDebugSource::MapFile:
      return "MAP file";
    case TDebugSource::None:
      break;
  }
  return "none";
}

bool IsJdbgSource(TDebugSource source) {
  return source == TDebugSource::EmbeddedZJDBG || source == TDebugSource::EmbeddedJDBG ||
         source == TDebugSource::ZJDBGFile || source == TDebugSource::JDBGFile;
}

TDebugInfoSource::~TDebugInfoSource() = default;

// ---- JDBG ----

TJdbgSource::TJdbgSource(TDebugSource kind, std::string fileName, std::unique_ptr<TMemoryStream> bytes)
    : TDebugInfoSource(kind, std::move(fileName)), bytes_(std::move(bytes)), scanner_(StreamBytes(*bytes_)) {}

TJdbgSource::~TJdbgSource() = default;

// Each field is a separate scanner lookup, and found is judged after the unit prefix is removed.
bool TJdbgSource::Locate(uint32_t offset, TAddrLocationInfo& location) const {
  location.Unit = scanner_.UnitNameAt(offset);
  location.Proc = WithoutUnitPrefix(scanner_.ProcNameAt(offset), location.Unit);
  location.Source = scanner_.SourceNameAt(offset);
  location.Line = scanner_.LineNumberAt(offset);
  return !location.Proc.empty();
}

std::vector<TCodeRange> TJdbgSource::UnitRanges() const { return scanner_.UnitRanges(); }

std::vector<uint32_t> TJdbgSource::ProcedureStarts() const {
  std::vector<uint32_t> starts;
  // Starts come from the decoded symbol table, which keeps the records read before any damage. So
  // they need not be empty when the lookups answer unknown.
  for (const TJdbgRecord& record : scanner_.Table(TJdbgTableKind::Symbols).Records) starts.push_back(record.Start);
  return SortedOnce(std::move(starts));
}

// ---- opening ----

std::unique_ptr<TDebugInfoSource> OpenTD32Source(const std::string& modulePath) {
  auto image = std::make_unique<TPeBorTD32Image>();
  image->OpenImage(modulePath);
  // Without TD32 the image is dropped and the next opener is tried.
  if (!image->TD32Present()) return nullptr;
  // The file is the module itself when the information is in the image; otherwise it is whatever
  // FindSideFile returns for ".tds".
  std::string file = image->TD32InImage() ? modulePath : FindSideFile(modulePath, ".tds");
  return std::make_unique<TTD32Source>(std::move(image), std::move(file));
}

namespace {

std::unique_ptr<TDebugInfoSource> EmbeddedSource(TDebugSource kind, const std::string& modulePath,
                                                 std::unique_ptr<TMemoryStream> bytes) {
  // No embedded data gives no source; the file name of an embedded source is the module path.
  if (!bytes) return nullptr;
  return std::make_unique<TJdbgSource>(kind, modulePath, std::move(bytes));
}

}  // namespace

std::unique_ptr<TDebugInfoSource> OpenEmbeddedZJDBGSource(const std::string& modulePath) {
  return EmbeddedSource(TDebugSource::EmbeddedZJDBG, modulePath, LoadEmbeddedZJDBG(modulePath));
}

std::unique_ptr<TDebugInfoSource> OpenEmbeddedJDBGSource(const std::string& modulePath) {
  return EmbeddedSource(TDebugSource::EmbeddedJDBG, modulePath, LoadEmbeddedJDBG(modulePath));
}

TDebugSource DebugInfoFileKind(const std::string& path) {
  const std::string extension = ExtractFileExt(path);
  for (const TDebugInfoFileKind& kind : kDebugInfoFileKinds)
    if (SameTextAscii(extension, kind.Extension)) return kind.Kind;
  return TDebugSource::None;
}

std::unique_ptr<TJdbgSource> OpenJdbgFile(const std::string& path, bool compressed) {
  std::string bytes = ReadFileBytes(path);
  // Decompresses with the scramble byte that CompileMapCommand compresses with.
  if (compressed) bytes = DeCompressString(bytes, kZJDBGScrambleByte);
  return std::make_unique<TJdbgSource>(compressed ? TDebugSource::ZJDBGFile : TDebugSource::JDBGFile, path,
                                       std::make_unique<TMemoryStream>(std::move(bytes)));
}

std::unique_ptr<TDebugInfoSource> OpenDebugInfoFile(const std::string& path, TDebugSource kind) {
  switch (kind) {
    case TDebugSource::ZJDBGFile:
    case TDebugSource::JDBGFile:
      return OpenJdbgFile(path, kind == TDebugSource::ZJDBGFile);
    case TDebugSource::MapFile:
      return std::make_unique<TMapSource>(path);
    default:
      break;
  }
  // Only the three side-file kinds open here; any other kind raises.
  throw EAssertionFailed("OpenDebugInfoFile: not a kind of debug information file");
}

}  // namespace quarvel
