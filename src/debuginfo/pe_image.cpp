/*
 * Reads a PE image from a mapped file or from caller bytes. It checks the DOS and NT headers and
 * records the machine target, the data directories and the section headers. Opening clears the
 * previous state, parses the headers and, only on success, calls AfterOpen; derived classes extend
 * AfterOpen and Clear and call the base versions. The debug directory list and the resource tree
 * are built on first request from the bytes_ span and cached until Clear. The Delphi classes use
 * them to detect marker resources and to find TD32 data, either inside the image or in a ".tds"
 * side file; ReadExports walks the export directory.
 */
#include "debuginfo/pe_image.h"

#include <algorithm>

#include "base/cursor.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/strings.h"
#include "debuginfo/side_files.h"
#include "debuginfo/td32_info.h"

namespace quarvel {

namespace {

// A resource tree deeper than type, name and language is not followed: real trees have three
// levels, and a damaged one could otherwise point back at itself.
constexpr int kMaxResourceDepth = 3;

// A resource directory: this header, then NamedEntries + IdEntries entries.
struct TResourceDirectoryHeader {
  uint16_t NamedEntries = 0;
  uint16_t IdEntries = 0;
};
// The header is 16 bytes with the two counts as its last words, so the entries start right after
// it.
constexpr auto kResourceDirectoryHeaderLayout = RecordLayout<TResourceDirectoryHeader>(
    16, Field<&TResourceDirectoryHeader::NamedEntries>(12), Field<&TResourceDirectoryHeader::IdEntries>(14));

// An entry: its name (bit 31 set: the offset of a UTF-16 name) and its data (bit 31 set: the
// offset of a child directory, otherwise of a data entry), offsets from the start of the tree.
struct TResourceEntry {
  uint32_t Name = 0;
  uint32_t Data = 0;
};
constexpr auto kResourceEntryLayout =
    RecordLayout<TResourceEntry>(8, Field<&TResourceEntry::Name>(0), Field<&TResourceEntry::Data>(4));
// In both the name and the data words, the high bit selects the kind and the low 31 bits give an
// offset from the start of the tree.
constexpr uint32_t kResourceFlag = 0x80000000u;

// The part of a data entry that is read: a code page and a reserved word follow, and a damaged
// tree whose last data entry stops before them still gives its data.
struct TResourceDataEntry {
  uint32_t DataRva = 0;
  uint32_t Size = 0;
};
constexpr auto kResourceDataEntryLayout =
    RecordLayout<TResourceDataEntry>(8, Field<&TResourceDataEntry::DataRva>(0), Field<&TResourceDataEntry::Size>(4));

// The name at offset of the tree (a count, then that many UTF-16 units) as UTF-8; false when it
// is not all inside.
bool ReadResourceName(TByteCursor tree, uint32_t offset, std::string& name) {
  if (!tree.TrySeek(offset) || !tree.CanRead(2)) return false;
  const size_t length = tree.U16();
  // The count is checked against the bytes left before the string is allocated. Example: with 10
  // bytes after the count, at most 5 units are accepted.
  if (length > tree.Remaining() / 2) return false;
  std::u16string wide(length, u'\0');
  for (char16_t& ch : wide) ch = static_cast<char16_t>(tree.U16());
  name = Utf16ToUtf8(wide);
  return true;
}

}  // namespace

// ---- resource tree ----

const TPeResourceList& TPeResourceItem::List() const {
  // The child list is built once, on first call. Data items, items without an image, and items at
  // the depth limit get an empty list: roots are depth 0, and items at depth 2 no longer open
  // children.
  if (!list_) {
    if (isDirectory_ && image_ && depth_ + 1 < kMaxResourceDepth)
      list_ = std::make_unique<TPeResourceList>(*image_, offset_, depth_ + 1);
    else
      list_ = std::make_unique<TPeResourceList>();
  }
  return *list_;
}

TPeResourceList::TPeResourceList(const TPeImage& image, uint32_t offset, int depth) {
  TPeDataDirectory dir = image.DirectoryEntry(kPeDirectoryResource);
  // A zero directory address means the image has no resources, and the list stays empty.
  if (dir.VirtualAddress == 0) return;
  std::optional<uint32_t> base = image.RvaToOffset(dir.VirtualAddress);
  if (!base) return;
  std::span<const uint8_t> file = image.Bytes();
  // The tree cursor runs from the start of the resource data to the end of the file, so every
  // offset from an entry is taken relative to it.
  const TByteCursor tree(file.subspan(*base));
  // A damaged directory keeps the entries read before the damage.
  TByteCursor c = tree;
  TResourceDirectoryHeader header;
  if (!c.TrySeek(offset) || !c.TryRead(kResourceDirectoryHeaderLayout, header)) return;
  // The sum is taken in 32 bits, since two 16-bit counts can reach 131070.
  const uint32_t count = uint32_t{header.NamedEntries} + header.IdEntries;
  // All entries must fit before any is read; this is what lets c.Read below read without its own
  // check.
  if (count > c.Remaining() / kResourceEntryLayout.Size()) return;
  for (uint32_t i = 0; i < count; ++i) {
    TResourceEntry entry;
    c.Read(kResourceEntryLayout, entry);
    auto item = std::make_unique<TPeResourceItem>();
    item->image_ = &image;
    item->depth_ = depth;
    item->isName_ = (entry.Name & kResourceFlag) != 0;
    if (item->isName_) {
      // A name outside the tree ends the list, keeping the items already pushed.
      if (!ReadResourceName(tree, entry.Name & ~kResourceFlag, item->name_)) return;
    } else {
      item->id_ = entry.Name;
      // Numeric entries also get their number as decimal text, so FindResourceItem can match them
      // by name.
      item->name_ = std::to_string(entry.Name);
    }
    item->isDirectory_ = (entry.Data & kResourceFlag) != 0;
    item->offset_ = entry.Data & ~kResourceFlag;
    if (!item->isDirectory_) {
      TByteCursor d = tree;
      TResourceDataEntry data;
      // A data entry that cannot be read also ends the list at this item.
      if (!d.TrySeek(item->offset_) || !d.TryRead(kResourceDataEntryLayout, data)) return;
      item->dataRva_ = data.DataRva;
      item->dataSize_ = data.Size;
    }
    items_.push_back(std::move(item));
  }
}

// Only the first root item with the given type is searched; a later root of the same type is never
// reached.
const TPeResourceItem* TPeRootResourceList::FindResourceItem(int type, const std::string& name) const {
  for (const auto& root : Items()) {
    if (root->ResourceType() != type) continue;
    for (const auto& child : root->List().Items())
      if (child->Name() == name) return child.get();
    return nullptr;
  }
  return nullptr;
}

// ---- image ----

TPeImage::~TPeImage() = default;

// The cached debug and resource lists are dropped so that the next open rebuilds them from the new
// bytes.
void TPeImage::Clear() {
  debugList_.reset();
  resourceList_.reset();
  sections_.clear();
  directories_.clear();
  bytes_ = {};
  mapping_.reset();
  fileName_.clear();
  status_ = TPeImageStatus::NotLoaded;
  target_ = TPeTarget::Unknown;
  ntOffset_ = 0;
  fileHeader_ = {};
  optionalHeader_.reset();
}

void TPeImage::Close() { Clear(); }

void TPeImage::OpenImage(const std::string& path) {
  TryOpenImage(path);
  RaiseStatus();
}

bool TPeImage::TryOpenImage(const std::string& path) {
  // Opening the same path again answers from the earlier result without reading the file again,
  // including an earlier FileNotFound.
  if (status_ != TPeImageStatus::NotLoaded && path == fileName_) return status_ == TPeImageStatus::Ok;
  Clear();
  fileName_ = path;
  if (!FileExists(path)) {
    status_ = TPeImageStatus::FileNotFound;
  } else if (FileSize(path).value_or(0) == 0) {
    status_ = TPeImageStatus::NotPeFormat;  // an empty file cannot be mapped, and is no image
  } else {
    // The mapping raises its own errors when the file exists but cannot be mapped.
    mapping_ = std::make_unique<TReadOnlyFileMapping>(path);
    bytes_ = std::span<const uint8_t>(mapping_->Data(), mapping_->Size());
    Parse();
  }
  if (status_ == TPeImageStatus::Ok) AfterOpen();
  return status_ == TPeImageStatus::Ok;
}

void TPeImage::OpenBytes(std::span<const uint8_t> bytes) {
  TryOpenBytes(bytes);
  RaiseStatus();
}

bool TPeImage::TryOpenBytes(std::span<const uint8_t> bytes) {
  // bytes_ refers to the caller's bytes without owning them, so they must stay alive as long as
  // the image is open.
  Clear();
  bytes_ = bytes;
  Parse();
  if (status_ == TPeImageStatus::Ok) AfterOpen();
  return status_ == TPeImageStatus::Ok;
}

// Ok and NotLoaded return without raising.
void TPeImage::RaiseStatus() const {
  switch (status_) {
    case TPeImageStatus::NotPeFormat:
      throw EBadData(kNotPeFormatMessage);
    case TPeImageStatus::UnknownTarget:
      throw EBadData(kUnknownPeTargetMessage);
    case TPeImageStatus::FileNotFound:
      throw EFOpenError(Format("Cannot open file \"%s\"", fileName_.c_str()));
    default:
      return;
  }
}

// A failed read drops the sections, directories and optional header. fileHeader_, ntOffset_ and
// target_ may still hold values read before the failure.
void TPeImage::Parse() {
  status_ = ReadHeaders();
  if (status_ != TPeImageStatus::Ok) {
    sections_.clear();
    directories_.clear();
    optionalHeader_.reset();
  }
}

TPeImageStatus TPeImage::ReadHeaders() {
  constexpr TPeImageStatus kNotPe = TPeImageStatus::NotPeFormat;
  TByteCursor c(bytes_);
  TPeDosHeader dos;
  if (!c.TryRead(kPeDosHeaderLayout, dos) || dos.Signature != kPeDosSignature || dos.NtHeadersOffset == 0)
    return kNotPe;
  // The NT signature must sit at the offset that the DOS header gives.
  if (!c.TrySeek(dos.NtHeadersOffset) || !c.CanRead(kPeNtSignatureSize) || c.U32() != kPeNtSignature) return kNotPe;
  TPeFileHeader file;
  if (!c.TryRead(kPeFileHeaderLayout, file)) return kNotPe;
  ntOffset_ = dos.NtHeadersOffset;
  fileHeader_ = file;
  if (file.Machine == kPeMachineX86)
    target_ = TPeTarget::X86;
  else if (file.Machine == kPeMachineX64)
    target_ = TPeTarget::X64;
  else
    return TPeImageStatus::UnknownTarget;

  // Only the directory entries inside the optional header and inside the file are read.
  const size_t optionalStart = c.Position();
  const auto& layout = PeOptionalHeaderLayoutFor(target_);
  // When the declared optional header is smaller than this target's layout, the image still opens,
  // with no optional header and no directories.
  if (file.SizeOfOptionalHeader >= layout.Size()) {
    TByteCursor o = c;
    TPeOptionalHeader optional;
    if (!o.TryRead(layout, optional)) return kNotPe;
    // Example: if the declared size leaves 128 bytes past the layout, and each directory entry
    // takes 8 bytes, then 16 entries fit.
    const size_t fitting = (file.SizeOfOptionalHeader - layout.Size()) / kPeDataDirectoryLayout.Size();
    const size_t count = std::min<size_t>({optional.NumberOfRvaAndSizes, 16, fitting});
    for (size_t i = 0; i < count && o.CanRead(kPeDataDirectoryLayout.Size()); ++i) {
      TPeDataDirectory d;
      o.Read(kPeDataDirectoryLayout, d);
      directories_.push_back(d);
    }
    optionalHeader_ = optional;
  }

  TByteCursor s(bytes_);
  // Section headers start where the declared optional header ends, whatever was read of it. The
  // count is checked against the bytes left, so the loop's Read calls stay inside.
  if (!s.TrySeek(optionalStart + file.SizeOfOptionalHeader) ||
      file.NumberOfSections > s.Remaining() / kPeSectionHeaderSize)
    return kNotPe;
  for (uint16_t i = 0; i < file.NumberOfSections; ++i) {
    TPeSectionHeader h;
    h.HeaderOffset = s.Position();
    const std::string name = s.Slice(s.Position(), kPeSectionNameSize).String(kPeSectionNameSize);
    // A name with no NUL keeps every byte of its field.
    h.Name = name.substr(0, name.find('\0'));
    s.Read(kPeSectionHeaderLayout, h);
    sections_.push_back(std::move(h));
  }
  return TPeImageStatus::Ok;
}

// Matching ignores ASCII case, and the first matching section wins.
const TPeSectionHeader* TPeImage::FindSection(const std::string& name) const {
  for (const auto& s : sections_)
    if (SameTextAscii(s.Name, name)) return &s;
  return nullptr;
}

// A zeroed entry comes back when nothing is loaded or the index lies past the entries read, so
// callers test VirtualAddress for 0.
TPeDataDirectory TPeImage::DirectoryEntry(size_t index) const {
  if (status_ != TPeImageStatus::Ok || index >= directories_.size()) return {};
  return directories_[index];
}

std::optional<uint32_t> TPeImage::RvaToOffset(uint32_t rva) const {
  for (const auto& s : sections_) {
    // Only raw data counts. Example: for a section at 0x1000 with 0x400 raw bytes at file offset
    // 0x200, rva 0x1010 gives 0x210, and rva 0x1500 matches nothing. The subtraction avoids the
    // overflow that adding VirtualAddress and SizeOfRawData could cause.
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData) {
      uint64_t offset = uint64_t{s.PointerToRawData} + (rva - s.VirtualAddress);
      if (offset >= bytes_.size()) return std::nullopt;
      return static_cast<uint32_t>(offset);
    }
  }
  return std::nullopt;
}

std::span<const uint8_t> TPeImage::FileBytes(uint64_t offset, uint64_t size) const {
  // Written as subtractions so that a large offset plus size cannot wrap. A request that does not
  // fit wholly in the file gives an empty span.
  if (offset > bytes_.size() || size > bytes_.size() - offset) return {};
  return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
}

// The list is built once, even when it ends up empty.
const TPeDebugList& TPeImage::DebugList() const {
  if (debugList_) return *debugList_;
  debugList_ = std::make_unique<TPeDebugList>();
  TPeDataDirectory dir = DirectoryEntry(kPeDirectoryDebug);
  uint64_t start = 0, count = 0;
  const TPeSectionHeader* debug = FindSection(".debug");
  const TPeSectionHeader* rdata = FindSection(".rdata");
  if (debug && debug->VirtualAddress == dir.VirtualAddress) {
    // Old linkers put the directory at the start of a ".debug" section and write the number of
    // entries, not their size.
    std::optional<uint32_t> offset = RvaToOffset(dir.VirtualAddress);
    if (!offset) return *debugList_;
    start = *offset;
    count = dir.Size;
  } else if (rdata) {
    // Example: a directory at 0x2010 in an ".rdata" section at 0x2000 with raw data at 0x600
    // starts at file offset 0x610. A directory below the section wraps in 32 bits and fails the
    // file-size check below when that lands past the end.
    start = (uint64_t{dir.VirtualAddress} - rdata->VirtualAddress + rdata->PointerToRawData) & 0xFFFFFFFFu;
    count = dir.Size / kPeDebugEntrySize;
  } else {
    return *debugList_;
  }
  if (count == 0 || start >= bytes_.size()) return *debugList_;
  TByteCursor c(bytes_.subspan(static_cast<size_t>(start)));
  // Only as many entries as fit in the rest of the file are read.
  count = std::min<uint64_t>(count, c.Remaining() / kPeDebugEntrySize);
  for (uint64_t i = 0; i < count; ++i) {
    TPeDebugEntry e;
    c.Read(kPeDebugEntryLayout, e);
    debugList_->items_.push_back(e);
  }
  return *debugList_;
}

// Images that failed to open get an empty list without touching bytes_.
const TPeRootResourceList& TPeImage::ResourceList() const {
  if (!resourceList_) {
    if (status_ == TPeImageStatus::Ok)
      resourceList_ = std::make_unique<TPeRootResourceList>(*this, 0, 0);
    else
      resourceList_ = std::make_unique<TPeRootResourceList>();
  }
  return *resourceList_;
}

// ---- Delphi markers ----

void TPeBorImage::AfterOpen() {
  TPeImage::AfterOpen();
  const TPeRootResourceList& resources = ResourceList();
  // A package needs both package resources. A Borland image is either a package or carries
  // "DVCLAL".
  package_ = resources.FindResourceItem(kPeResourceRCData, "PACKAGEINFO") &&
             resources.FindResourceItem(kPeResourceRCData, "PACKAGEOPTIONS");
  borland_ = package_ || resources.FindResourceItem(kPeResourceRCData, "DVCLAL");
}

void TPeBorImage::Clear() {
  borland_ = package_ = false;
  TPeImage::Clear();
}

// ---- TD32 ----

TPeBorTD32Image::TPeBorTD32Image() = default;
TPeBorTD32Image::~TPeBorTD32Image() = default;

// The scanner was built over td32Data_, which may lie in tdsMapping_, so it is released before
// that mapping.
void TPeBorTD32Image::Clear() {
  scanner_.reset();
  td32Data_ = {};
  tdsMapping_.reset();
  inImage_ = false;
  TPeBorImage::Clear();
}

void TPeBorTD32Image::AfterOpen() {
  TPeBorImage::AfterOpen();
  const TPeDebugList& debug = DebugList();
  // Embedded TD32 data is looked for only in a Borland image whose single debug entry has type 0.
  if (IsBorlandImage() && debug.Count() == 1 && debug.Items()[0].Type == 0) {
    const TPeDebugEntry& entry = debug.Items()[0];
    std::optional<uint32_t> offset = RvaToOffset(entry.AddressOfRawData);
    // A missing address or a size past the end of the file gives empty data, which IsValidTD32
    // then judges.
    std::span<const uint8_t> data = offset ? FileBytes(*offset, entry.SizeOfData) : std::span<const uint8_t>();
    if (IsValidTD32(data)) {
      td32Data_ = data;
      inImage_ = true;
    }
  }
  // Images opened from bytes have no file name, so they never look for a side file.
  if (!inImage_ && !FileName().empty()) {
    std::string tds = FindSideFile(FileName(), ".tds");
    if (!tds.empty()) {
      // The mapping is kept only when its data is valid TD32; otherwise it is released at the end
      // of this block.
      auto mapping = std::make_unique<TReadOnlyFileMapping>(tds);
      std::span<const uint8_t> data(mapping->Data(), mapping->Size());
      if (IsValidTD32(data)) {
        tdsMapping_ = std::move(mapping);
        td32Data_ = data;
      }
    }
  }
  if (!td32Data_.empty()) scanner_ = std::make_unique<TTD32InfoScanner>(td32Data_);
}

// Missing files, non-PE files and failures that IsUserFailure accepts give Unknown; other
// exceptions propagate.
TPeTarget PeTargetOfFile(const std::string& path) {
  if (path.empty() || !FileExists(path)) return TPeTarget::Unknown;
  try {
    TPeImage image;
    return image.TryOpenImage(path) ? image.Target() : TPeTarget::Unknown;
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    return TPeTarget::Unknown;
  }
}

std::vector<TPeExport> ReadExports(const TPeImage& image) {
  std::vector<TPeExport> exports;
  const TPeDataDirectory dir = image.DirectoryEntry(kPeDirectoryExport);
  const std::span<const uint8_t> file = image.Bytes();
  // The bytes of the file from an address in the image on, through the section that holds it.
  const auto at = [&](uint32_t rva) -> std::optional<TByteCursor> {
    const std::optional<uint32_t> offset = image.RvaToOffset(rva);
    if (!offset || *offset >= file.size()) return std::nullopt;
    return TByteCursor(file.subspan(*offset));
  };
  std::optional<TByteCursor> directory = dir.VirtualAddress != 0 ? at(dir.VirtualAddress) : std::nullopt;
  if (!directory || !directory->CanRead(40)) return exports;
  // In the export directory, the function and name counts and the three table addresses follow 20
  // bytes of other fields.
  directory->Skip(20);
  const uint32_t functionCount = directory->U32();
  const uint32_t nameCount = directory->U32();
  const uint32_t functionsRva = directory->U32(), namesRva = directory->U32(), ordinalsRva = directory->U32();
  std::optional<TByteCursor> functions = at(functionsRva), names = at(namesRva), ordinals = at(ordinalsRva);
  if (!functions || !names || !ordinals) return exports;
  // Counts are checked against the bytes that hold their tables before anything is read.
  const size_t count = std::min<size_t>({nameCount, names->Remaining() / 4, ordinals->Remaining() / 2, kMaxPeExports});
  const size_t functionsHeld = std::min<size_t>(functionCount, functions->Remaining() / 4);
  const uint64_t directoryEnd = uint64_t{dir.VirtualAddress} + dir.Size;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t nameRva = names->U32();
    const uint16_t index = ordinals->U16();
    if (index >= functionsHeld) continue;
    TByteCursor function = *functions;
    function.Seek(size_t{index} * 4);
    const uint32_t rva = function.U32();
    // Zero addresses are skipped, as are addresses inside the export directory itself, which the
    // PE format uses for forwarder strings.
    if (rva == 0 || (rva >= dir.VirtualAddress && rva < directoryEnd)) continue;
    std::optional<TByteCursor> name = at(nameRva);
    if (!name) continue;
    std::string text;
    // Names stop at a NUL, at kMaxPeExportName bytes or at the end of the file, whichever comes
    // first.
    while (text.size() < kMaxPeExportName && name->CanRead(1)) {
      const char ch = static_cast<char>(name->U8());
      if (ch == '\0') break;
      text += ch;
    }
    if (text.empty()) continue;
    exports.push_back({rva, std::move(text)});
  }
  // Stable sorting followed by unique keeps, for each address, the name that came first in the
  // name table.
  std::stable_sort(exports.begin(), exports.end(),
                   [](const TPeExport& a, const TPeExport& b) { return a.Rva < b.Rva; });
  exports.erase(std::unique(exports.begin(), exports.end(),
                            [](const TPeExport& a, const TPeExport& b) { return a.Rva == b.Rva; }),
                exports.end());
  return exports;
}

// The list must be sorted by Rva. Example: for Rvas 0x1000 and 0x2000, rva 0x1800 gives the first
// export and 0x0800 gives nullptr.
const TPeExport* ExportAtOrBelow(const std::vector<TPeExport>& exports, uint32_t rva) {
  const auto after =
      std::upper_bound(exports.begin(), exports.end(), rva, [](uint32_t r, const TPeExport& e) { return r < e.Rva; });
  return after == exports.begin() ? nullptr : &*(after - 1);
}

}  // namespace quarvel
