#include "debuginfo/debug_info.h"

#include "base/files.h"
#include "base/stream.h"
#include "codec/string_codec.h"
#include "debuginfo/bin_debug_scanner.h"
#include "debuginfo/embedding.h"
#include "debuginfo/map_scanner.h"
#include "debuginfo/pe_image.h"
#include "debuginfo/side_files.h"
#include "debuginfo/td32_info.h"

namespace quarvel {

namespace {

// A side file may be this much older than its module and still count as current: the linker
// writes the MAP file before it finishes the executable.
constexpr TDateTime kSideFileTolerance = 5.0 / 86400.0;

std::span<const uint8_t> StreamBytes(const TMemoryStream& stream) {
  return {stream.Bytes().data(), stream.Bytes().size()};
}

}  // namespace

const char* DebugSourceName(TDebugSource source) {
  switch (source) {
    case TDebugSource::TD32: return "TD32";
    case TDebugSource::EmbeddedZJDBG: return "embedded ZJDBG";
    case TDebugSource::EmbeddedJDBG: return "embedded JDBG";
    case TDebugSource::ZJDBGFile: return "ZJDBG file";
    case TDebugSource::JDBGFile: return "JDBG file";
    case TDebugSource::MapFile: return "MAP file";
    case TDebugSource::None: break;
  }
  return "none";
}

TDebugInfo::TDebugInfo(const std::string& path) : moduleFileName_(ExtractFileName(path)), modulePath_(path) {
  if (!FileExists(path)) return;

  td32Image_ = std::make_unique<TPeBorTD32Image>();
  td32Image_->OpenImage(path);
  if (td32Image_->TD32Present()) {
    hasTD32_ = true;
    source_ = TDebugSource::TD32;
    sourceFileName_ = td32Image_->TD32InImage() ? path : FindSideFile(path, ".tds");
    return;
  }
  td32Image_.reset();

  auto useJdbg = [&](std::unique_ptr<TMemoryStream> bytes, TDebugSource source, const std::string& file) {
    jdbgBytes_ = std::move(bytes);
    jdbgBytes_->SetPosition(0);
    jdbgScanner_ = std::make_unique<TBinDebugScanner>(StreamBytes(*jdbgBytes_));
    hasJDBG_ = true;
    source_ = source;
    sourceFileName_ = file;
  };

  if (auto zjdbg = LoadEmbeddedZJDBG(path)) {
    useJdbg(std::move(zjdbg), TDebugSource::EmbeddedZJDBG, path);
    return;
  }
  if (auto jdbg = LoadEmbeddedJDBG(path)) {
    useJdbg(std::move(jdbg), TDebugSource::EmbeddedJDBG, path);
    return;
  }

  const TDateTime reference = LastWriteTime(path) - kSideFileTolerance;
  auto current = [&](const std::string& extension) {
    std::string file = FindSideFile(path, extension);
    return !file.empty() && LastWriteTime(file) >= reference ? file : std::string();
  };
  if (std::string file = current(".zjdbg"); !file.empty()) {
    std::string bytes = DeCompressString(ReadFileBytes(file), kZJDBGScrambleByte);
    useJdbg(std::make_unique<TMemoryStream>(std::move(bytes)), TDebugSource::ZJDBGFile, file);
    return;
  }
  if (std::string file = current(".jdbg"); !file.empty()) {
    useJdbg(std::make_unique<TMemoryStream>(ReadFileBytes(file)), TDebugSource::JDBGFile, file);
    return;
  }
  if (std::string file = current(".map"); !file.empty()) {
    mapScanner_ = std::make_unique<TMapScanner>(file);
    hasMap_ = true;
    source_ = TDebugSource::MapFile;
    sourceFileName_ = file;
  }
}

TDebugInfo::~TDebugInfo() {
  jdbgScanner_.reset();
  jdbgBytes_.reset();
  mapScanner_.reset();
  td32Image_.reset();
}

TAddrLocationInfo TDebugInfo::Locate(uint32_t offset) const {
  TAddrLocationInfo location;
  Locate(offset, location);
  return location;
}

void TDebugInfo::Locate(uint32_t offset, TAddrLocationInfo& location) const {
  location = TAddrLocationInfo();
  if (hasTD32_) {
    const TTD32InfoScanner& td32 = *td32Image_->TD32Scanner();
    const TTD32Owners& at = td32.OwnersAt(offset);
    std::string proc = td32.ProcName(at);
    if (proc.empty()) return;
    location.Module = moduleFileName_;
    location.Unit = td32.UnitName(at);
    location.Proc = std::move(proc);
    location.Source = td32.SourceName(at);
    location.Line = td32.LineNumber(at);
  } else if (hasJDBG_) {
    std::string proc = jdbgScanner_->ProcNameAt(offset);
    if (proc.empty()) return;
    location.Module = moduleFileName_;
    location.Unit = jdbgScanner_->UnitNameAt(offset);
    location.Proc = std::move(proc);
    location.Source = jdbgScanner_->SourceNameAt(offset);
    location.Line = jdbgScanner_->LineNumberAt(offset);
  } else if (hasMap_) {
    std::string proc = mapScanner_->ProcNameAt(offset);
    if (proc.empty()) return;
    location.Module = moduleFileName_;
    location.Unit = mapScanner_->UnitNameAt(offset);
    const std::string& unit = location.Unit;
    // The MAP file qualifies procedures with their unit; the results show them without it.
    if (!unit.empty() && proc.size() > unit.size() && proc.compare(0, unit.size(), unit) == 0 &&
        proc[unit.size()] == '.')
      location.Proc = proc.substr(unit.size() + 1);
    else
      location.Proc = std::move(proc);
    location.Source = mapScanner_->SourceNameAt(offset);
    location.Line = mapScanner_->LineNumberAt(offset);
  }
}

void TDebugInfo::UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) const {
  if (!HasInfo()) return;
  starts.clear();
  ends.clear();
  auto add = [&](uint32_t start, uint32_t end) {
    starts.push_back(static_cast<int32_t>(start));
    ends.push_back(static_cast<int32_t>(end));
  };
  if (hasTD32_) {
    for (const TModuleInfo& module : td32Image_->TD32Scanner()->Modules())
      for (const TModuleSegmentInfo& s : module.Segments)
        if (s.Flags & 1) {
          add(s.Offset, s.Offset + s.Size);
          break;
        }
  } else if (hasMap_) {
    for (const TCodeRange& r : mapScanner_->UnitRanges()) add(r.Start, r.End);
  } else if (hasJDBG_) {
    for (const TCodeRange& r : jdbgScanner_->UnitRanges()) add(r.Start, r.End);
  } else {
    add(0, 0);
  }
}

std::string DebugInfoStatus(const std::string& text) {
  if (text.empty()) return kStatusSelectApplication;
  if (!FileExists(text)) return kStatusApplicationNotFound;
  bool td32;
  {
    TPeBorTD32Image image;
    image.OpenImage(text);
    td32 = image.TD32Present();
  }
  if (td32) return kStatusTD32Found;
  if (HasEmbeddedZJDBG(text)) return kStatusEmbeddedZJDBGFound;
  if (HasEmbeddedJDBG(text)) return kStatusEmbeddedJDBGFound;
  const TDateTime reference = LastWriteTime(text) - kSideFileTolerance;
  for (const char* kind : {"ZJDBG", "JDBG", "MAP"}) {
    std::string file = FindSideFile(text, std::string(".") + kind);
    if (file.empty()) continue;
    return std::string(kind) + (LastWriteTime(file) >= reference ? kStatusSideFileFound : kStatusSideFileTooOld);
  }
  return kStatusNothingFound;
}

}  // namespace quarvel
