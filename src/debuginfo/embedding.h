// Debug information embedded into executables: the ZJDBG resource (RCDATA "ZJDBG", language
// neutral, the bytes of a ".zjdbg" file) and the "JCLDEBUG" section (JDBG data without checksum).
//
// Reading goes through the program's own PE reader in both builds, which gives the same bytes as
// the system's resource functions on the image. Writing the resource needs the system's resource
// update functions: the host build cannot embed ZJDBG.
#pragma once

#include <memory>
#include <string>

#include "base/stream.h"

namespace quarvel {

inline constexpr const char* kJdbgSectionName = "JCLDEBUG";
inline constexpr const char* kZJDBGResourceName = "ZJDBG";
inline constexpr uint32_t kJdbgSectionCharacteristics = 0x40000040;  // initialised data, readable

// The content of the image's "JCLDEBUG" section (found without regard to case): the smaller of its
// virtual and raw sizes from its raw data offset, in a new stream at position 0. Nothing when there
// is no file, no section, or the section's data is not inside the file. The image's errors raise.
std::unique_ptr<TMemoryStream> LoadEmbeddedJDBG(const std::string& path);
bool HasEmbeddedJDBG(const std::string& path);

// The uncompressed JDBG data of the image's ZJDBG resource, in a new stream at position 0, or
// nothing when there is no file, the file is no image, or it has no such resource. Decompression
// errors raise.
std::unique_ptr<TMemoryStream> LoadEmbeddedZJDBG(const std::string& path);
bool HasEmbeddedZJDBG(const std::string& path);

// Whether EmbedZJDBG can work in this build.
bool CanEmbedResources();

// Adds (or replaces) the ZJDBG resource of exePath with the content of the ".zjdbg" file beside
// it, keeping the other resources. False when either file is missing, the update cannot start or
// cannot be written; the host build always answers false.
bool EmbedZJDBG(const std::string& exePath);

// Generates JDBG data from mapPath and adds it to exePath as a new last section "JCLDEBUG".
// True without change when the image has such a section already. False, leaving the file as it
// was, when the MAP file is missing, the file is not an x86 or x64 image, the header area has no
// room for one more section header before the first section's data, or anything fails: the image
// is written to a temporary file beside it first, which then replaces it in one step. The image's
// checksum is not recomputed.
bool InsertJDBGSection(const std::string& exePath, const std::string& mapPath);

}  // namespace quarvel
