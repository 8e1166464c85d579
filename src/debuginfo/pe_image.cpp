#include "debuginfo/pe_image.h"

#include <algorithm>

#include "base/cursor.h"
#include "base/strings.h"
#include "debuginfo/side_files.h"
#include "debuginfo/td32_info.h"

namespace quarvel {

namespace {

// A resource tree deeper than type, name and language is not followed: real trees have three
// levels, and a damaged one could otherwise point back at itself.
constexpr int kMaxResourceDepth = 3;

}  // namespace

// ---- resource tree ----

const TPeResourceList& TPeResourceItem::List() const {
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
  if (dir.VirtualAddress == 0) return;
  std::optional<uint32_t> base = image.RvaToOffset(dir.VirtualAddress);
  if (!base) return;
  std::span<const uint8_t> file = image.Bytes();
  TByteCursor resources(file.subspan(*base));
  try {
    TByteCursor c = resources;
    c.Seek(offset);
    c.Skip(12);
    uint32_t count = uint32_t{c.U16()} + c.U16();
    count = static_cast<uint32_t>(c.CheckedCount(count, 8));
    for (uint32_t i = 0; i < count; ++i) {
      auto item = std::make_unique<TPeResourceItem>();
      item->image_ = &image;
      item->depth_ = depth;
      uint32_t name = c.U32();
      uint32_t data = c.U32();
      item->isName_ = (name & 0x80000000u) != 0;
      if (item->isName_) {
        TByteCursor n = resources;
        n.Seek(name & 0x7FFFFFFFu);
        size_t length = n.CheckedCount(n.U16(), 2);
        std::u16string wide(length, u'\0');
        for (char16_t& ch : wide) ch = static_cast<char16_t>(n.U16());
        item->name_ = Utf16ToUtf8(wide);
      } else {
        item->id_ = name;
        item->name_ = std::to_string(name);
      }
      item->isDirectory_ = (data & 0x80000000u) != 0;
      item->offset_ = data & 0x7FFFFFFFu;
      if (!item->isDirectory_) {
        TByteCursor d = resources;
        d.Seek(item->offset_);
        item->dataRva_ = d.U32();
        item->dataSize_ = d.U32();
      }
      items_.push_back(std::move(item));
    }
  } catch (const ETruncatedData&) {
    // A damaged directory keeps the entries read before the damage.
  }
}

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
  machine_ = 0;
}

void TPeImage::Close() { Clear(); }

void TPeImage::OpenImage(const std::string& path) {
  if (status_ != TPeImageStatus::NotLoaded && path == fileName_) return;
  Clear();
  fileName_ = path;
  if (!FileExists(path)) {
    status_ = TPeImageStatus::FileNotFound;
  } else if (FileSize(path).value_or(0) == 0) {
    status_ = TPeImageStatus::NotPeFormat;  // an empty file cannot be mapped, and is no image
  } else {
    mapping_ = std::make_unique<TReadOnlyFileMapping>(path);
    bytes_ = std::span<const uint8_t>(mapping_->Data(), mapping_->Size());
    Parse();
  }
  if (status_ == TPeImageStatus::Ok) AfterOpen();
  RaiseStatus();
}

void TPeImage::OpenBytes(std::span<const uint8_t> bytes) {
  Clear();
  bytes_ = bytes;
  Parse();
  if (status_ == TPeImageStatus::Ok) AfterOpen();
  RaiseStatus();
}

void TPeImage::RaiseStatus() const {
  switch (status_) {
    case TPeImageStatus::NotPeFormat:
      throw EOSError(kNotPeFormatMessage, 0);
    case TPeImageStatus::UnknownTarget:
      throw EOSError(kUnknownPeTargetMessage, 0);
    case TPeImageStatus::FileNotFound:
      throw EFOpenError(Format("Cannot open file \"%s\"", fileName_.c_str()));
    default:
      return;
  }
}

void TPeImage::Parse() {
  status_ = TPeImageStatus::NotPeFormat;
  try {
    TByteCursor c(bytes_);
    if (c.U16() != 0x5A4D) return;
    c.Seek(60);
    uint32_t nt = c.U32();
    if (nt == 0) return;
    c.Seek(nt);
    if (c.U32() != 0x00004550) return;
    uint16_t machine = c.U16();
    uint16_t sectionCount = c.U16();
    c.Skip(12);
    uint16_t optionalSize = c.U16();
    c.Skip(2);
    ntOffset_ = nt;
    machine_ = machine;
    if (machine == kPeMachineX86) {
      target_ = TPeTarget::X86;
    } else if (machine == kPeMachineX64) {
      target_ = TPeTarget::X64;
    } else {
      status_ = TPeImageStatus::UnknownTarget;
      return;
    }
    // The directory count stands just before the directory array; only the entries inside the
    // optional header and inside the file are read.
    const size_t optionalStart = size_t{nt} + 24;
    const size_t directoryStart = target_ == TPeTarget::X86 ? size_t{nt} + 120 : size_t{nt} + 136;
    if (directoryStart <= optionalStart + optionalSize) {
      TByteCursor d(bytes_);
      d.Seek(directoryStart - 4);
      uint32_t count = std::min<uint32_t>(d.U32(), 16);
      size_t fitting = (optionalStart + optionalSize - directoryStart) / 8;
      count = static_cast<uint32_t>(std::min<size_t>(count, fitting));
      for (uint32_t i = 0; i < count && d.CanRead(8); ++i) directories_.push_back({d.U32(), d.U32()});
    }
    TByteCursor s(bytes_);
    s.Seek(optionalStart + optionalSize);
    s.CheckedCount(sectionCount, kPeSectionHeaderSize);
    for (uint16_t i = 0; i < sectionCount; ++i) {
      TPeSectionHeader h;
      h.HeaderOffset = s.Position();
      std::string name = s.String(8);
      h.Name = name.substr(0, name.find('\0'));
      h.VirtualSize = s.U32();
      h.VirtualAddress = s.U32();
      h.SizeOfRawData = s.U32();
      h.PointerToRawData = s.U32();
      s.Skip(12);
      h.Characteristics = s.U32();
      sections_.push_back(std::move(h));
    }
    status_ = TPeImageStatus::Ok;
  } catch (const ETruncatedData&) {
    sections_.clear();
    directories_.clear();
    if (status_ != TPeImageStatus::UnknownTarget) status_ = TPeImageStatus::NotPeFormat;
  }
}

const TPeSectionHeader* TPeImage::FindSection(const std::string& name) const {
  for (const auto& s : sections_)
    if (SameTextAscii(s.Name, name)) return &s;
  return nullptr;
}

TPeDataDirectory TPeImage::DirectoryEntry(size_t index) const {
  if (status_ != TPeImageStatus::Ok || index >= directories_.size()) return {};
  return directories_[index];
}

std::optional<uint32_t> TPeImage::RvaToOffset(uint32_t rva) const {
  for (const auto& s : sections_) {
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData) {
      uint64_t offset = uint64_t{s.PointerToRawData} + (rva - s.VirtualAddress);
      if (offset >= bytes_.size()) return std::nullopt;
      return static_cast<uint32_t>(offset);
    }
  }
  return std::nullopt;
}

std::span<const uint8_t> TPeImage::FileBytes(uint64_t offset, uint64_t size) const {
  if (offset > bytes_.size() || size > bytes_.size() - offset) return {};
  return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
}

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
    start = (uint64_t{dir.VirtualAddress} - rdata->VirtualAddress + rdata->PointerToRawData) & 0xFFFFFFFFu;
    count = dir.Size / kPeDebugEntrySize;
  } else {
    return *debugList_;
  }
  if (count == 0 || start >= bytes_.size()) return *debugList_;
  TByteCursor c(bytes_.subspan(static_cast<size_t>(start)));
  count = std::min<uint64_t>(count, c.Remaining() / kPeDebugEntrySize);
  for (uint64_t i = 0; i < count; ++i) {
    TPeDebugEntry e;
    e.Characteristics = c.U32();
    e.TimeDateStamp = c.U32();
    e.MajorVersion = c.U16();
    e.MinorVersion = c.U16();
    e.Type = c.U32();
    e.SizeOfData = c.U32();
    e.AddressOfRawData = c.U32();
    e.PointerToRawData = c.U32();
    debugList_->items_.push_back(e);
  }
  return *debugList_;
}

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
  if (IsBorlandImage() && debug.Count() == 1 && debug.Items()[0].Type == 0) {
    const TPeDebugEntry& entry = debug.Items()[0];
    std::optional<uint32_t> offset = RvaToOffset(entry.AddressOfRawData);
    std::span<const uint8_t> data = offset ? FileBytes(*offset, entry.SizeOfData) : std::span<const uint8_t>();
    if (IsValidTD32(data)) {
      td32Data_ = data;
      inImage_ = true;
    }
  }
  if (!inImage_ && !FileName().empty()) {
    std::string tds = FindSideFile(FileName(), ".tds");
    if (!tds.empty()) {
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

}  // namespace quarvel
