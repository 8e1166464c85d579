// TPeImage and its descendants: a portable reader of 32-bit and 64-bit PE images over a read-only
// file mapping or a borrowed byte buffer.
//
// The reader yields what the system's image-mapping library gives for a file mapped as a flat
// file: the headers, the section table, the data directories, the debug directory and the
// resource tree. Addresses inside the image are file offsets; a relative virtual address is
// translated through the section that holds it (RvaToOffset). Every field of the file is read
// through the bounded cursor: a damaged image is "not a PE format", a damaged debug directory or
// resource tree is cut where the damage starts, and nothing outside the file is ever read.
//
// TPeBorImage adds the Delphi markers (the RCDATA resources "DVCLAL", or "PACKAGEINFO" with
// "PACKAGEOPTIONS"); TPeBorTD32Image adds the TD32 debug information, found in the image or in a
// ".tds" file beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/cursor.h"
#include "base/exceptions.h"
#include "base/files.h"

namespace quarvel {

class TTD32InfoScanner;

enum class TPeImageStatus { NotLoaded, Ok, NotPeFormat, UnknownTarget, FileNotFound, OtherError };
enum class TPeTarget { Unknown, X86, X64 };

inline constexpr const char* kNotPeFormatMessage = "This is not a PE format";
inline constexpr const char* kUnknownPeTargetMessage = "Unknown PE target";

inline constexpr uint16_t kPeMachineX86 = 0x014C;
inline constexpr uint16_t kPeMachineX64 = 0x8664;
inline constexpr size_t kPeDirectoryDebug = 6;
inline constexpr size_t kPeDirectoryResource = 2;
inline constexpr size_t kPeDirectoryException = 3;
inline constexpr size_t kPeDirectoryExport = 0;

// The resource types as the resource tree names them: a numeric identifier up to 24 is its own
// type; a named entry or a larger identifier is user-defined.
inline constexpr int kPeResourceRCData = 10;
inline constexpr int kPeResourceUserDefined = 25;

// ---- layout ----
// The records of the headers as the program reads and writes them; bytes no field names are not
// used. The NT headers are a signature, the file header and the optional header, in that order;
// the data directories follow the fields of the optional header, the section table follows the
// optional header.

inline constexpr uint16_t kPeDosSignature = 0x5A4D;     // "MZ"
inline constexpr uint32_t kPeNtSignature = 0x00004550;  // "PE\0\0"
inline constexpr size_t kPeNtSignatureSize = 4;

struct TPeDosHeader {
  uint16_t Signature = 0;
  uint32_t NtHeadersOffset = 0;
};
inline constexpr auto kPeDosHeaderLayout =
    RecordLayout<TPeDosHeader>(64, Field<&TPeDosHeader::Signature>(0), Field<&TPeDosHeader::NtHeadersOffset>(60));

struct TPeFileHeader {
  uint16_t Machine = 0;
  uint16_t NumberOfSections = 0;
  uint32_t TimeDateStamp = 0;
  uint32_t PointerToSymbolTable = 0;
  uint32_t NumberOfSymbols = 0;
  uint16_t SizeOfOptionalHeader = 0;
  uint16_t Characteristics = 0;
};
inline constexpr auto kPeFileHeaderLayout = RecordLayout<TPeFileHeader>(
    20, Field<&TPeFileHeader::Machine>(0), Field<&TPeFileHeader::NumberOfSections>(2),
    Field<&TPeFileHeader::TimeDateStamp>(4), Field<&TPeFileHeader::PointerToSymbolTable>(8),
    Field<&TPeFileHeader::NumberOfSymbols>(12), Field<&TPeFileHeader::SizeOfOptionalHeader>(16),
    Field<&TPeFileHeader::Characteristics>(18));

// The fields of the optional header the program uses. The 32-bit and the 64-bit form place them
// alike up to SizeOfHeaders; the 64-bit form's wider fields after it make it 16 bytes longer. Both
// end with the number of data directories, and the directories follow.
struct TPeOptionalHeader {
  uint16_t Magic = 0;
  uint32_t SizeOfInitializedData = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t NumberOfRvaAndSizes = 0;
};
consteval auto PeOptionalHeaderLayout(size_t size) {
  return RecordLayout<TPeOptionalHeader>(
      size, Field<&TPeOptionalHeader::Magic>(0), Field<&TPeOptionalHeader::SizeOfInitializedData>(8),
      Field<&TPeOptionalHeader::SectionAlignment>(32), Field<&TPeOptionalHeader::FileAlignment>(36),
      Field<&TPeOptionalHeader::SizeOfImage>(56), Field<&TPeOptionalHeader::SizeOfHeaders>(60),
      Field<&TPeOptionalHeader::NumberOfRvaAndSizes>(size - 4));
}
inline constexpr auto kPeOptionalHeader32Layout = PeOptionalHeaderLayout(96);
inline constexpr auto kPeOptionalHeader64Layout = PeOptionalHeaderLayout(112);

struct TPeDataDirectory {
  uint32_t VirtualAddress = 0;
  uint32_t Size = 0;
};
inline constexpr auto kPeDataDirectoryLayout =
    RecordLayout<TPeDataDirectory>(8, Field<&TPeDataDirectory::VirtualAddress>(0), Field<&TPeDataDirectory::Size>(4));

// A section header: the name in its first kPeSectionNameSize bytes, then the fields of the layout.
struct TPeSectionHeader {
  std::string Name;  // the 8-byte name cut at its first zero byte
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t SizeOfRawData = 0;
  uint32_t PointerToRawData = 0;
  uint32_t Characteristics = 0;
  size_t HeaderOffset = 0;  // where the header stands in the file
};
inline constexpr size_t kPeSectionNameSize = 8;
inline constexpr auto kPeSectionHeaderLayout = RecordLayout<TPeSectionHeader>(
    40, Field<&TPeSectionHeader::VirtualSize>(8), Field<&TPeSectionHeader::VirtualAddress>(12),
    Field<&TPeSectionHeader::SizeOfRawData>(16), Field<&TPeSectionHeader::PointerToRawData>(20),
    Field<&TPeSectionHeader::Characteristics>(36));
inline constexpr size_t kPeSectionHeaderSize = kPeSectionHeaderLayout.Size();

// One debug directory record.
struct TPeDebugEntry {
  uint32_t Characteristics = 0;
  uint32_t TimeDateStamp = 0;
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;
  uint32_t Type = 0;
  uint32_t SizeOfData = 0;
  uint32_t AddressOfRawData = 0;
  uint32_t PointerToRawData = 0;
};
inline constexpr auto kPeDebugEntryLayout = RecordLayout<TPeDebugEntry>(
    28, Field<&TPeDebugEntry::Characteristics>(0), Field<&TPeDebugEntry::TimeDateStamp>(4),
    Field<&TPeDebugEntry::MajorVersion>(8), Field<&TPeDebugEntry::MinorVersion>(10), Field<&TPeDebugEntry::Type>(12),
    Field<&TPeDebugEntry::SizeOfData>(16), Field<&TPeDebugEntry::AddressOfRawData>(20),
    Field<&TPeDebugEntry::PointerToRawData>(24));
inline constexpr size_t kPeDebugEntrySize = kPeDebugEntryLayout.Size();

// The image's debug directory entries.
class TPeDebugList {
 public:
  const std::vector<TPeDebugEntry>& Items() const { return items_; }
  size_t Count() const { return items_.size(); }

 private:
  friend class TPeImage;
  std::vector<TPeDebugEntry> items_;
};

class TPeResourceList;

// One entry of a resource directory: a child directory or a leaf with its data.
class TPeResourceItem {
 public:
  bool IsName() const { return isName_; }
  uint32_t Id() const { return id_; }                // the numeric identifier (0 for a named entry)
  const std::string& Name() const { return name_; }  // UTF-8 of the UTF-16 name, or the decimal identifier
  bool IsDirectory() const { return isDirectory_; }
  // The child directory, read on first use (empty for a leaf or a damaged directory).
  const TPeResourceList& List() const;
  // A leaf's data as (relative virtual address, size).
  uint32_t DataRva() const { return dataRva_; }
  uint32_t DataSize() const { return dataSize_; }
  // The resource type of a root entry.
  int ResourceType() const { return !isName_ && id_ <= 24 ? static_cast<int>(id_) : kPeResourceUserDefined; }

 private:
  friend class TPeResourceList;
  const class TPeImage* image_ = nullptr;
  int depth_ = 0;
  bool isName_ = false;
  uint32_t id_ = 0;
  std::string name_;
  bool isDirectory_ = false;
  uint32_t offset_ = 0;  // of the child directory or data entry, from the start of the resource data
  uint32_t dataRva_ = 0;
  uint32_t dataSize_ = 0;
  mutable std::unique_ptr<TPeResourceList> list_;
};

// One level of the resource tree.
class TPeResourceList {
 public:
  TPeResourceList() = default;
  TPeResourceList(const TPeImage& image, uint32_t offset, int depth);
  const std::vector<std::unique_ptr<TPeResourceItem>>& Items() const { return items_; }
  size_t Count() const { return items_.size(); }

 private:
  std::vector<std::unique_ptr<TPeResourceItem>> items_;
};

class TPeRootResourceList : public TPeResourceList {
 public:
  using TPeResourceList::TPeResourceList;
  // Among the root entries the first of the type, then among its children the first whose name is
  // name exactly (a named child by its name, a numeric child by its decimal identifier).
  const TPeResourceItem* FindResourceItem(int type, const std::string& name) const;
};

// The optional header's layout for a target; the 32-bit one for an unknown target.
constexpr const auto& PeOptionalHeaderLayoutFor(TPeTarget target) {
  return target == TPeTarget::X64 ? kPeOptionalHeader64Layout : kPeOptionalHeader32Layout;
}

class TPeImage {
 public:
  TPeImage() = default;
  virtual ~TPeImage();
  TPeImage(const TPeImage&) = delete;
  TPeImage& operator=(const TPeImage&) = delete;

  // Closes what was open and maps the file read-only. Opening the name that is open already does
  // nothing. A status other than Ok raises: "This is not a PE format", "Unknown PE target",
  // EFOpenError "Cannot open file \"<path>\"" for a missing file, or the mapping's system error.
  void OpenImage(const std::string& path);
  // The same, answering whether the image opened with status Ok instead of raising for another
  // status; a file that cannot be mapped still raises the system's error.
  bool TryOpenImage(const std::string& path);
  // The same over bytes the caller keeps alive while the image is open (no file name, so no side
  // files are looked for).
  void OpenBytes(std::span<const uint8_t> bytes);
  // The same without raising: false when the bytes are no PE image of a known target.
  bool TryOpenBytes(std::span<const uint8_t> bytes);
  void Close();

  const std::string& FileName() const { return fileName_; }
  TPeImageStatus Status() const { return status_; }
  TPeTarget Target() const { return target_; }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  uint32_t NtHeadersOffset() const { return ntOffset_; }
  uint16_t Machine() const { return fileHeader_.Machine; }
  // Where the file header and the optional header stand in the file.
  size_t FileHeaderOffset() const { return size_t{ntOffset_} + kPeNtSignatureSize; }
  size_t OptionalHeaderOffset() const { return FileHeaderOffset() + kPeFileHeaderLayout.Size(); }
  const TPeFileHeader& FileHeader() const { return fileHeader_; }
  // The optional header, when the header is at least as long as the target's layout says; the
  // data directories are read only then.
  const std::optional<TPeOptionalHeader>& OptionalHeader() const { return optionalHeader_; }

  const std::vector<TPeSectionHeader>& Sections() const { return sections_; }
  // The section of that name, without regard to ASCII case, or nullptr.
  const TPeSectionHeader* FindSection(const std::string& name) const;
  // The data directory entry, or (0, 0) when the status is not Ok or the index is beyond the
  // directories the header declares.
  TPeDataDirectory DirectoryEntry(size_t index) const;
  // The file offset of a relative virtual address, through the section that holds it.
  std::optional<uint32_t> RvaToOffset(uint32_t rva) const;
  // The bytes [offset, offset + size) of the file, or an empty span when they are not all inside.
  std::span<const uint8_t> FileBytes(uint64_t offset, uint64_t size) const;

  // Built on first use.
  const TPeDebugList& DebugList() const;
  const TPeRootResourceList& ResourceList() const;

 protected:
  // Runs when an image opened with status Ok.
  virtual void AfterOpen() {}
  virtual void Clear();

 private:
  void Parse();
  // Reads the headers, the data directories and the section table; the status they give.
  TPeImageStatus ReadHeaders();
  void RaiseStatus() const;

  std::string fileName_;
  std::unique_ptr<TReadOnlyFileMapping> mapping_;
  std::span<const uint8_t> bytes_;
  TPeImageStatus status_ = TPeImageStatus::NotLoaded;
  TPeTarget target_ = TPeTarget::Unknown;
  uint32_t ntOffset_ = 0;
  TPeFileHeader fileHeader_;
  std::optional<TPeOptionalHeader> optionalHeader_;
  std::vector<TPeDataDirectory> directories_;
  std::vector<TPeSectionHeader> sections_;
  mutable std::unique_ptr<TPeDebugList> debugList_;
  mutable std::unique_ptr<TPeRootResourceList> resourceList_;
};

class TPeBorImage : public TPeImage {
 public:
  bool IsBorlandImage() const { return borland_; }  // Delphi markers present
  bool IsPackage() const { return package_; }

 protected:
  void AfterOpen() override;
  void Clear() override;

 private:
  bool borland_ = false;
  bool package_ = false;
};

class TPeBorTD32Image : public TPeBorImage {
 public:
  TPeBorTD32Image();
  ~TPeBorTD32Image() override;

  bool TD32Present() const { return scanner_ != nullptr; }
  // Where the data was found: true for the image, false for the ".tds" file.
  bool TD32InImage() const { return inImage_; }
  std::span<const uint8_t> TD32Data() const { return td32Data_; }
  // The scanner over the TD32 data, or nullptr when none is present.
  const TTD32InfoScanner* TD32Scanner() const { return scanner_.get(); }

 protected:
  void AfterOpen() override;
  void Clear() override;

 private:
  std::unique_ptr<TReadOnlyFileMapping> tdsMapping_;
  std::span<const uint8_t> td32Data_;
  bool inImage_ = false;
  std::unique_ptr<TTD32InfoScanner> scanner_;
};

// One named export of an image: where it lies (relative to the image) and its name.
struct TPeExport {
  uint32_t Rva = 0;
  std::string Name;
  bool operator==(const TPeExport&) const = default;
};
// The most exports read from one image, and the longest name read.
inline constexpr size_t kMaxPeExports = 65536;
inline constexpr size_t kMaxPeExportName = 512;

// The target of the image file at path: Unknown for no file, a file that cannot be read, or one
// that is no image of a known target. Never raises for such a file.
TPeTarget PeTargetOfFile(const std::string& path);

// The named exports of an open image, ascending by address; of names that share an address the
// first in the image's name table stays. Forwarders (an address inside the export directory names
// another module's export) and exports without an address are left out. A damaged directory gives
// the exports read before the damage; none for an image without one.
std::vector<TPeExport> ReadExports(const TPeImage& image);
// The export at or nearest below rva, or null when there is none.
const TPeExport* ExportAtOrBelow(const std::vector<TPeExport>& exports, uint32_t rva);

}  // namespace quarvel
