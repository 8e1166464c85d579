/*
 * Picks a module's debug information source by trying the openers in kSourceOpeners until one
 * answers. It then forwards lookups to that source and stamps each found location with the
 * module's file name. DebugInfoStatus repeats the same order of checks to build the project page's
 * hint, and ProgramKindText reads the image's target.
 */
#include "debuginfo/debug_info.h"

#include "base/files.h"
#include "debuginfo/embedding.h"
#include "debuginfo/pe_image.h"
#include "debuginfo/side_files.h"

namespace quarvel {

namespace {

// A side file may be this much older than its module and still count as current: the linker
// writes the MAP file before it finishes the executable.
constexpr TDateTime kSideFileTolerance = 5.0 / 86400.0;

// The first current side file of the module, in the order of kDebugInfoFileKinds.
std::unique_ptr<TDebugInfoSource> OpenCurrentSideFile(const std::string& modulePath) {
  const TDateTime reference = LastWriteTime(modulePath) - kSideFileTolerance;
  for (const TDebugInfoFileKind& kind : kDebugInfoFileKinds) {
    const std::string file = FindSideFile(modulePath, kind.Extension);
    // An outdated side file is skipped and the next kind is tried, unlike in DebugInfoStatus,
    // where the first existing side file ends the search.
    if (!file.empty() && LastWriteTime(file) >= reference) return OpenDebugInfoFile(file, kind.Kind);
  }
  return nullptr;
}

// The forms a module can have, in its order of preference; each answers nothing when the module
// does not have its form.
using TSourceOpener = std::unique_ptr<TDebugInfoSource> (*)(const std::string& modulePath);
constexpr TSourceOpener kSourceOpeners[] = {OpenTD32Source, OpenEmbeddedZJDBGSource, OpenEmbeddedJDBGSource,
                                            OpenCurrentSideFile};

// Returned by reference when there is no source, so it must outlive every use a caller makes of
// that reference.
const std::string kNoFileName;

}  // namespace

TDebugInfo::TDebugInfo(const std::string& path) : moduleFileName_(ExtractFileName(path)), modulePath_(path) {
  if (!FileExists(path)) return;
  for (TSourceOpener open : kSourceOpeners) {
    // Exceptions from an opener pass out of the constructor; a null answer moves on to the next
    // form.
    source_ = open(path);
    if (source_) return;
  }
}

TDebugInfo::~TDebugInfo() = default;

const std::string& TDebugInfo::SourceFileName() const { return source_ ? source_->FileName() : kNoFileName; }

TAddrLocationInfo TDebugInfo::Locate(uint32_t offset) const {
  TAddrLocationInfo location;
  Locate(offset, location);
  return location;
}

void TDebugInfo::Locate(uint32_t offset, TAddrLocationInfo& location) const {
  location = TAddrLocationInfo();
  if (!source_) return;
  // When the source reports no procedure, the record is reset again, which wipes any unit, source
  // or line the source filled in.
  if (source_->Locate(offset, location))
    location.Module = moduleFileName_;
  else
    location = TAddrLocationInfo();
}

std::vector<uint32_t> TDebugInfo::ProcedureStarts() const {
  return source_ ? source_->ProcedureStarts() : std::vector<uint32_t>{};
}

void TDebugInfo::UnitRanges(std::vector<int32_t>& starts, std::vector<int32_t>& ends) const {
  if (!source_) return;
  // The arrays are cleared only after a source is known, so a module without information leaves
  // the caller's arrays untouched.
  starts.clear();
  ends.clear();
  for (const TCodeRange& r : source_->UnitRanges()) {
    starts.push_back(static_cast<int32_t>(r.Start));
    ends.push_back(static_cast<int32_t>(r.End));
  }
}

std::string DebugInfoStatus(const std::string& text) {
  if (text.empty()) return kStatusSelectApplication;
  if (!FileExists(text)) return kStatusApplicationNotFound;
  bool td32;
  {
    // The image lives only in this block and is gone before the embedded checks read the file.
    TPeBorTD32Image image;
    image.OpenImage(text);
    td32 = image.TD32Present();
  }
  if (td32) return kStatusTD32Found;
  if (HasEmbeddedZJDBG(text)) return kStatusEmbeddedZJDBGFound;
  if (HasEmbeddedJDBG(text)) return kStatusEmbeddedJDBGFound;
  const TDateTime reference = LastWriteTime(text) - kSideFileTolerance;
  for (const TDebugInfoFileKind& kind : kDebugInfoFileKinds) {
    std::string file = FindSideFile(text, std::string(".") + kind.Name);
    if (file.empty()) continue;
    return std::string(kind.Name) + (LastWriteTime(file) >= reference ? kStatusSideFileFound : kStatusSideFileTooOld);
  }
  return kStatusNothingFound;
}

std::string ProgramKindText(const std::string& path, bool thisBuildIs64Bit) {
  // Any other target gives the empty string.
  switch (PeTargetOfFile(path)) {
    case TPeTarget::X86:
      return kProgram32Bit;
    case TPeTarget::X64:
      return thisBuildIs64Bit ? kProgram64Bit : kProgram64BitNeeds64;
    default:
      return {};
  }
}

}  // namespace quarvel
