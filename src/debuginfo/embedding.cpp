/*
 * Reads the two embedded forms of debug information out of a PE image, and writes the section form
 * into one. Both readers open the image with the program's PE reader and copy the bytes they find
 * into a new stream at position 0; the resource reader decompresses them first. The writer
 * generates JDBG data from a MAP file and edits a copy of the whole executable in memory: it adds
 * a section header and the section's raw data and patches the file and optional headers. Only then
 * does it replace the executable through a temporary file.
 */
#include "debuginfo/embedding.h"

#include <algorithm>

#include "base/exceptions.h"
#include "base/files.h"
#include "codec/string_codec.h"
#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/pe_image.h"

namespace quarvel {

namespace {

// Rounds value up to a multiple of alignment, in 64 bits so that value plus alignment minus 1
// cannot wrap: AlignUp(0x1234, 0x200) is 0x1400. The callers make sure alignment is not 0.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return static_cast<uint32_t>((uint64_t{value} + alignment - 1) / alignment * alignment);
}

// The bytes of file from at on, for storing a record there.
std::span<uint8_t> BytesFrom(std::string& file, size_t at) {
  return std::span<uint8_t>(reinterpret_cast<uint8_t*>(file.data()), file.size()).subspan(at);
}

}  // namespace

std::unique_ptr<TMemoryStream> LoadEmbeddedJDBG(const std::string& path) {
  if (!FileExists(path)) return nullptr;
  TPeImage image;
  // OpenImage raises on a file that is no image, unlike the ZJDBG reader below.
  image.OpenImage(path);
  const TPeSectionHeader* section = image.FindSection(kJdbgSectionName);
  if (!section) return nullptr;
  // The raw size is padded up to the file alignment, so taking the smaller size keeps that padding
  // out of the stream.
  auto bytes = image.FileBytes(section->PointerToRawData, std::min(section->VirtualSize, section->SizeOfRawData));
  // An empty answer for a section with a non-zero size means its data lies outside the file; a
  // zero-sized section gives an empty stream.
  if (bytes.empty() && std::min(section->VirtualSize, section->SizeOfRawData) != 0) return nullptr;
  auto stream = std::make_unique<TMemoryStream>(std::string(bytes.begin(), bytes.end()));
  stream->SetPosition(0);
  return stream;
}

bool HasEmbeddedJDBG(const std::string& path) { return LoadEmbeddedJDBG(path) != nullptr; }

std::unique_ptr<TMemoryStream> LoadEmbeddedZJDBG(const std::string& path) {
  if (!FileExists(path)) return nullptr;
  // Any file the system would refuse to load as a resource module simply has no resource.
  TPeImage image;
  if (!image.TryOpenImage(path)) return nullptr;
  const TPeResourceItem* item = image.ResourceList().FindResourceItem(kPeResourceRCData, kZJDBGResourceName);
  if (!item) return nullptr;
  // The language-neutral entry, as the resource is written, else the first language.
  const TPeResourceItem* leaf = nullptr;
  for (const auto& language : item->List().Items()) {
    if (language->IsDirectory()) continue;
    // The first leaf found is kept until a numeric id 0, the neutral language, replaces it and
    // ends the search.
    if (!leaf || (language->Id() == 0 && !language->IsName())) leaf = language.get();
    if (language->Id() == 0 && !language->IsName()) break;
  }
  if (!leaf) return nullptr;
  std::optional<uint32_t> offset = image.RvaToOffset(leaf->DataRva());
  if (!offset) return nullptr;
  auto bytes = image.FileBytes(*offset, leaf->DataSize());
  // A resource cut short by the end of the file counts as none.
  if (bytes.size() != leaf->DataSize()) return nullptr;
  std::string data(bytes.begin(), bytes.end());
  auto stream = std::make_unique<TMemoryStream>(DeCompressString(data, kZJDBGScrambleByte));
  stream->SetPosition(0);
  return stream;
}

bool HasEmbeddedZJDBG(const std::string& path) { return LoadEmbeddedZJDBG(path) != nullptr; }

bool InsertJDBGSection(const std::string& exePath, const std::string& mapPath) {
  std::string temporary;
  try {
    if (!FileExists(mapPath)) return false;
    TBinDebugGenerator generator(mapPath);
    const std::vector<uint8_t>& jdbg = generator.Data();

    std::string file = ReadFileBytes(exePath);
    TPeImage image;
    image.OpenBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    if ((image.Machine() != kPeMachineX86 && image.Machine() != kPeMachineX64) || image.Sections().empty())
      return false;
    for (const TPeSectionHeader& s : image.Sections())
      if (s.Name == kJdbgSectionName) return true;

    // Without a whole optional header there are no alignments to place the section by.
    if (!image.OptionalHeader()) return false;
    // Copies of both headers are edited here and stored back over their own offsets in file.
    TPeOptionalHeader optional = *image.OptionalHeader();
    TPeFileHeader fileHeader = image.FileHeader();
    const size_t fileHeaderAt = image.FileHeaderOffset();
    const size_t optionalAt = image.OptionalHeaderOffset();
    const uint32_t sectionAlignment = optional.SectionAlignment;
    const uint32_t fileAlignment = optional.FileAlignment;
    if (sectionAlignment == 0 || fileAlignment == 0) return false;

    // The new header must fit in the header area, before any section's raw data.
    const TPeSectionHeader& last = image.Sections().back();
    const size_t header = last.HeaderOffset + kPeSectionHeaderSize;
    uint64_t firstRaw = optional.SizeOfHeaders;
    for (const TPeSectionHeader& s : image.Sections())
      if (s.SizeOfRawData != 0) firstRaw = std::min<uint64_t>(firstRaw, s.PointerToRawData);
    // Example: when the last header ends at 0x1D8, the new one needs bytes up to 0x200, which fits
    // when the first raw data starts at 0x400; sections without raw data set no limit.
    if (header + kPeSectionHeaderSize > firstRaw || header + kPeSectionHeaderSize > file.size()) return false;

    const auto length = static_cast<uint32_t>(jdbg.size());
    TPeSectionHeader section;
    section.VirtualSize = length;
    // The section starts after the last one's virtual end: a last section at 0x5000 of size 0x1234
    // with alignment 0x1000 puts it at 0x7000.
    section.VirtualAddress = AlignUp(last.VirtualAddress + last.VirtualSize, sectionAlignment);
    section.SizeOfRawData = AlignUp(length, fileAlignment);
    section.PointerToRawData = AlignUp(last.PointerToRawData + last.SizeOfRawData, fileAlignment);
    section.Characteristics = kJdbgSectionCharacteristics;
    const uint32_t rawOffset = section.PointerToRawData;
    const uint32_t rawSize = section.SizeOfRawData;

    std::fill(file.begin() + static_cast<ptrdiff_t>(header),
              file.begin() + static_cast<ptrdiff_t>(header + kPeSectionHeaderSize), '\0');
    // The name fills the eight name bytes exactly, with no terminator.
    file.replace(header, kPeSectionNameSize, std::string(kJdbgSectionName, kPeSectionNameSize));
    StoreRecord(kPeSectionHeaderLayout, section, BytesFrom(file, header));
    fileHeader.NumberOfSections = static_cast<uint16_t>(image.Sections().size() + 1);
    StoreRecord(kPeFileHeaderLayout, fileHeader, BytesFrom(file, fileHeaderAt));
    optional.SizeOfImage += AlignUp(length, sectionAlignment);
    optional.SizeOfInitializedData += rawSize;
    StoreRecord(PeOptionalHeaderLayoutFor(image.Target()), optional, BytesFrom(file, optionalAt));

    // Raw data past the current end grows the file with zeros; after the copy, the rest of the
    // aligned raw size is zeroed.
    if (file.size() < size_t{rawOffset} + rawSize) file.resize(size_t{rawOffset} + rawSize, '\0');
    std::copy(jdbg.begin(), jdbg.end(), file.begin() + rawOffset);
    std::fill(file.begin() + rawOffset + length, file.begin() + rawOffset + rawSize, '\0');

    // Writing beside the executable and then replacing it leaves the executable untouched when the
    // write fails; both failure paths remove the temporary file.
    temporary = exePath + ".jdbg-tmp";
    {
      TFileStream out(temporary, TFileMode::Create);
      out.WriteBuffer(file.data(), file.size());
      out.Close();
    }
    if (!ReplaceFileUtf8(temporary, exePath)) {
      DeleteFileUtf8(temporary);
      return false;
    }
    return true;
  } catch (const Exception& e) {
    // A MAP file or executable that cannot be read, or an executable that cannot be written: the
    // command says it could not embed. Anything else is a bug and goes on.
    if (!temporary.empty()) DeleteFileUtf8(temporary);
    if (!IsUserFailure(e)) throw;
    return false;
  }
}

}  // namespace quarvel
