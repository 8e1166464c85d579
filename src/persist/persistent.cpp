/*
 * Provides the common persistence machinery: walking class ancestry, the default named-object
 * wrappers, and deep-copy Assign, which writes the source to an in-memory binary image and reads
 * it back. Readers use CheckArchiveVersion and CheckReadCount to reject bad headers before they
 * allocate or loop. TLoadSaveAble saves to a file by writing the ID header and a plain or
 * compressed image to a free temporary name, flushing it, moving any existing file to a .bak name,
 * and renaming the temporary into place. Loading reverses this: it checks the header and
 * decompresses into a memory stream when needed. String and stream round-trips use the same binary
 * filers without header or compression.
 */
#include "persist/persistent.h"

#include <cstring>

#include "base/files.h"
#include "base/strings.h"
#include "codec/block_stream.h"
#include "persist/binary_filer.h"
#include "persist/memory_streams.h"

namespace quarvel {

namespace {

constexpr const char* kAssignNil = "%s.Assign: got a nil!";
constexpr const char* kAssignWrongClass = "%s.Assign: got wrong class type!";
constexpr const char* kUnknownVersion = "%s.ReadFromFiler : unknown archive version %d";
constexpr const char* kInvalidCount = "%s.ReadFromFiler : invalid count %d (%lld bytes left)";
constexpr const char* kInvalidHeader = "Invalid File IDHeader";
constexpr const char* kUnableToSave = "Unable to save to file \"%s\"";

// Filers on whole-stream saves and loads are given the larger buffer hint.
constexpr int32_t kWholeStreamHint = 65536;
constexpr int32_t kFilerHint = 16384;

}  // namespace

// The walk starts at the class itself, so every class inherits from itself.
bool TClassInfo::InheritsFrom(const TClassInfo& ancestor) const {
  for (const TClassInfo* c = this; c; c = c->Parent)
    if (c == &ancestor) return true;
  return false;
}

const TClassInfo& TObject::StaticClass() {
  static const TClassInfo info{"TObject", nullptr, nullptr};
  return info;
}

// ---- TReadWriteAble ----

void TReadWriteAble::WriteToFiler(TVirtualWriter&) const {}

void TReadWriteAble::ReadFromFiler(TVirtualReader&) {}

// The object's name is consumed here but its class is not checked.
void TReadWriteAble::ReadFromFilerAsObject(std::string_view name, TVirtualReader& reader) {
  reader.BeginObject(name);
  ReadFromFiler(reader);
  reader.EndObject();
}

void TReadWriteAble::WriteToFilerAsObject(std::string_view name, TVirtualWriter& writer) const {
  writer.BeginObject(name, ClassName());
  WriteToFiler(writer);
  writer.EndObject();
}

// Only the exact same class is accepted; a subclass or superclass raises the wrong-class error.
void TReadWriteAble::Assign(const TObject* source) {
  if (!source) throw EConvertError(Format(kAssignNil, ClassName()));
  if (source == this) return;
  if (&source->ClassType() != &ClassType()) throw EConvertError(Format(kAssignWrongClass, ClassName()));
  // Same class, so source is a TReadWriteAble.
  const auto& from = static_cast<const TReadWriteAble&>(*source);
  TBlockStringStream image;
  {
    // Scoped so the writer is finished with the image before the position is reset and a reader
    // takes over.
    TBinaryWriter writer(image, kFilerHint);
    from.WriteToFiler(writer);
  }
  // Writing left the position at the end of the image.
  image.SetPosition(0);
  TBinaryReader reader(image, kFilerHint);
  ReadFromFiler(reader);
}

void CheckArchiveVersion(int32_t version, std::string_view owner, int32_t newest) {
  // With newest 2, versions 0 to 2 pass; -1 and 3 raise.
  if (version < 0 || version > newest) throw EBadData(Format(kUnknownVersion, std::string(owner).c_str(), version));
}

// With 100 items needing at least 4 bytes each and 300 bytes left, the count is refused. left is
// clamped to 0 when the position lies past the end.
void CheckReadCount(TVirtualReader& reader, std::string_view owner, int32_t count, int64_t minBytesPerItem) {
  TStream& stream = reader.Stream();
  int64_t left = stream.Size() - stream.Position();
  if (left < 0) left = 0;
  // count is at most 2^31 and minBytesPerItem small, so the product cannot overflow 64 bits.
  if (count < 0 || static_cast<int64_t>(count) * minBytesPerItem > left)
    throw EReadError(Format(kInvalidCount, std::string(owner).c_str(), count, static_cast<long long>(left)));
}

// ---- TLoadSaveAble ----

std::string TLoadSaveAble::TemporaryFileName(const std::string& fileName) {
  // Tries name.$0, name.$1 and so on until a name is free; there is no upper bound.
  for (uint32_t n = 0;; ++n) {
    std::string name = fileName + ".$" + std::to_string(n);
    if (!FileExists(name)) return name;
  }
}

// The temporary is flushed and closed before the replace. Any failure, including those raised by
// write, deletes it and rethrows.
void TLoadSaveAble::SaveThroughTemporary(const std::string& fileName, const std::function<void(TFileStream&)>& write) {
  const std::string temporary = TemporaryFileName(fileName);
  try {
    {
      TFileStream file(temporary, TFileMode::Create);
      write(file);
      file.Flush();
      file.Close();
    }
    if (!ReplaceFileUtf8(temporary, fileName))
      throw EFilerException(Format(kUnableToSave, fileName.c_str()));
  } catch (...) {
    DeleteFileUtf8(temporary);
    throw;
  }
}

std::string TLoadSaveAble::BackupFileName(const std::string& fileName) {
  // Characters, not bytes: the name is UTF-8 and the rule counts what the user sees as characters
  // (UTF-16 code units, as the system's file names do).
  std::u16string name = Utf8ToUtf16(fileName);
  // data.cfg becomes data.bak, while data.json and a.b become data.json.bak and a.b.bak: only an
  // extension of exactly three characters is replaced.
  if (name.size() >= 4 && name[name.size() - 4] == u'.') return Utf16ToUtf8(name.substr(0, name.size() - 4)) + ".bak";
  return fileName + ".bak";
}

void TLoadSaveAble::SaveToFile(const std::string& fileName) const {
  const std::string temporary = TemporaryFileName(fileName);
  {
    TFileStream file(temporary, TFileMode::Create);
    try {
      const std::string header = IDHeader();
      file.WriteBuffer(header.data(), header.size());
      if (IsCompressed()) {
        // The whole image is built in memory and then compressed into the file after the
        // uncompressed header.
        TBlockStringStream image;
        {
          TBinaryWriter writer(image, kWholeStreamHint);
          WriteToFiler(writer);
        }
        CompressStream(&image, &file, nullptr, nullptr);
      } else {
        TBinaryWriter writer(file, kWholeStreamHint);
        WriteToFiler(writer);
      }
      // The previous file is moved away only once every byte of the new one is on the disk.
      file.Flush();
      file.Close();
    } catch (...) {
      // The temporary file holds an incomplete image: it is garbage and would only push the next
      // save to another temporary name.
      try {
        file.Close();
      } catch (...) {
      }
      DeleteFileUtf8(temporary);
      throw;
    }
  }
  // Any older backup is deleted first. The rename's result is not checked, so the existence test
  // below decides whether the original is still in the way.
  if (FileExists(fileName)) {
    const std::string backup = BackupFileName(fileName);
    if (FileExists(backup)) DeleteFileUtf8(backup);
    RenameFileUtf8(fileName, backup);
    // From here on a failure keeps the temporary file: it may be the only copy of the new content.
    if (FileExists(fileName) && !DeleteFileUtf8(fileName))
      throw EFilerException(Format(kUnableToSave, fileName.c_str()));
  }
  if (!RenameFileUtf8(temporary, fileName)) throw EFilerException(Format(kUnableToSave, fileName.c_str()));
}

void TLoadSaveAble::LoadFromFile(const std::string& fileName) {
  // A missing file leaves the object unchanged, without an error.
  if (!FileExists(fileName)) return;
  TFileStream file(fileName, TFileMode::OpenRead);
  const std::string header = IDHeader();
  // An empty header skips the check. A file shorter than the header raises the same error as a
  // different header.
  if (!header.empty()) {
    std::string found(header.size(), '\0');
    if (file.Read(found.data(), found.size()) != found.size() || found != header) throw EBadData(kInvalidHeader);
  }
  if (IsCompressed()) {
    TBlockStringStream image;
    // Decompressed completely into memory, then rewound so the reader starts at the first byte.
    DeCompressStream(&file, &image);
    image.SetPosition(0);
    TBinaryReader reader(image, kWholeStreamHint);
    ReadFromFiler(reader);
  } else {
    TBinaryReader reader(file, kWholeStreamHint);
    ReadFromFiler(reader);
  }
}

// No ID header and no compression, unlike SaveToFile; LoadFromString expects neither.
std::string TLoadSaveAble::SaveToString() const {
  TBlockStringStream image;
  {
    TBinaryWriter writer(image, kWholeStreamHint);
    WriteToFiler(writer);
  }
  return image.AsAnsiString();
}

void TLoadSaveAble::LoadFromString(const std::string& data) {
  // The stream refers to data without copying it; data outlives the stream because both live only
  // for this call.
  TReadOnlyStream stream(data);
  TBinaryReader reader(stream, kWholeStreamHint);
  ReadFromFiler(reader);
}

void TLoadSaveAble::SaveToStream(TStream& stream) const {
  TBinaryWriter writer(stream, kWholeStreamHint);
  WriteToFiler(writer);
}

void TLoadSaveAble::LoadFromStream(TStream& stream) {
  TBinaryReader reader(stream, kWholeStreamHint);
  ReadFromFiler(reader);
}

// ---- TClipBoardAble ----

std::string TClipBoardAble::ClipboardFormatNameOf(const TClassInfo& cls) { return std::string("CF_") + cls.Name; }

}  // namespace quarvel
