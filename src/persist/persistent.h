// Persistable objects: a root object class with a run-time class description, objects that write
// themselves to a typed value writer and read themselves back, and on top of that copying through
// a serialised image, files with an identification header, optional compression and a backup,
// strings, streams and (in the windows build) the clipboard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/stream.h"
#include "persist/filer.h"

namespace quarvel {

class TObject;
class TReadWriteAble;

// What the program knows about a class at run time: its name (stored in files to re-create
// objects), its parent (for InheritsFrom) and, for persistable classes, a parameterless
// constructor. Create is null for classes that cannot be made from their name.
struct TClassInfo {
  const char* Name;
  const TClassInfo* Parent;
  std::unique_ptr<TReadWriteAble> (*Create)();

  bool InheritsFrom(const TClassInfo& ancestor) const;
};

template <class T>
std::unique_ptr<TReadWriteAble> ConstructInstance() {
  return std::make_unique<T>();
}

// Declares the class description of a class derived from TObject. QUARVEL_CLASS gives the class
// a constructor usable by the registry (the class must be a TReadWriteAble with a public
// parameterless constructor); QUARVEL_CLASS_NO_CREATE does not.
#define QUARVEL_CLASS_INFO_IMPL(Name, ParentName, Creator)                               \
 public:                                                                                 \
  static const ::quarvel::TClassInfo& StaticClass() {                                    \
    static const ::quarvel::TClassInfo info{#Name, &ParentName::StaticClass(), Creator}; \
    return info;                                                                         \
  }                                                                                      \
  const ::quarvel::TClassInfo& ClassType() const override { return StaticClass(); }
#define QUARVEL_CLASS(Name, ParentName) QUARVEL_CLASS_INFO_IMPL(Name, ParentName, &::quarvel::ConstructInstance<Name>)
#define QUARVEL_CLASS_NO_CREATE(Name, ParentName) QUARVEL_CLASS_INFO_IMPL(Name, ParentName, nullptr)

// The root of the program's object classes. Objects of any TObject class may sit in a TObjectList;
// only TReadWriteAble descendants are persisted by it.
class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  static const TClassInfo& StaticClass();
  virtual const TClassInfo& ClassType() const { return StaticClass(); }
  const char* ClassName() const { return ClassType().Name; }
  bool InheritsFrom(const TClassInfo& ancestor) const { return ClassType().InheritsFrom(ancestor); }
};

// An object that writes its state to a TVirtualWriter and reads it back from a TVirtualReader.
// Subclasses override WriteToFiler and ReadFromFiler as a pair, call the inherited operation first,
// then write the version 0 and their fields; ReadFromFiler refuses any other version with
// EFilerException "<class>.ReadFromFiler : unknown archive version <n>" (see CheckArchiveVersion).
// A class whose objects are read back from object lists must be registered (class_registry.h).
class TReadWriteAble : public TObject {
  QUARVEL_CLASS(TReadWriteAble, TObject)

 public:
  virtual void WriteToFiler(TVirtualWriter& writer) const;
  virtual void ReadFromFiler(TVirtualReader& reader);
  // BeginObject (name), ReadFromFiler, EndObject: the reading twin of WriteToFilerAsObject.
  virtual void ReadFromFilerAsObject(std::string_view name, TVirtualReader& reader);
  // BeginObject (name, class name), WriteToFiler, EndObject. In the binary form this is exactly
  // the object's own values; the XML export wraps them in an object element.
  void WriteToFilerAsObject(std::string_view name, TVirtualWriter& writer) const;

  // Copies source into this object through a binary image of source. Raises EConvertError
  // "<class>.Assign: got a nil!" for a null source and "<class>.Assign: got wrong class type!"
  // unless source is exactly of this object's class; assigning an object to itself does nothing.
  virtual void Assign(const TObject* source);
};

// Raises EFilerException "<owner>.ReadFromFiler : unknown archive version <version>" unless the
// version is 0 (or, with newest, from 0 to newest).
void CheckArchiveVersion(int32_t version, std::string_view owner, int32_t newest = 0);

// Checks a count just read from a stream before anything is allocated for it: it must not be
// negative and count * minBytesPerItem must fit in the bytes left in the reader's stream.
// Raises EReadError "<owner>.ReadFromFiler : invalid count <count> (<n> bytes left)".
void CheckReadCount(TVirtualReader& reader, std::string_view owner, int32_t count, int64_t minBytesPerItem);

// An object that saves itself to files, strings and streams. Files carry IDHeader first and are
// compressed by the block stream codec when IsCompressed; strings and streams hold the bare
// binary image.
class TLoadSaveAble : public TReadWriteAble {
  QUARVEL_CLASS(TLoadSaveAble, TReadWriteAble)

 public:
  virtual bool IsCompressed() const { return false; }
  // Bytes written at the start of a file and checked when loading; empty for none.
  virtual std::string IDHeader() const { return {}; }

  // Writes the file through a temporary file beside it (fileName + ".$N", the first free N), then
  // moves the previous file to its backup name (BackupFileName) and renames the temporary file.
  // Any failure before the previous file is touched removes the temporary file and leaves the
  // previous file as it was. Raises EFilerException "Unable to save to file \"<fileName>\"" when
  // the previous file can be neither moved to its backup nor deleted, or when the new file cannot
  // take its name (the temporary file then keeps the saved content).
  virtual void SaveToFile(const std::string& fileName) const;
  // A missing file leaves the object unchanged. A file that does not start with IDHeader raises
  // Exception "Invalid File IDHeader" before anything is read into the object. Damaged content
  // raises the reader's or the codec's error and leaves the object partly read: discard it.
  virtual void LoadFromFile(const std::string& fileName);

  virtual std::string SaveToString() const;
  virtual void LoadFromString(const std::string& data);
  // At the stream's position; no header, no compression.
  virtual void SaveToStream(TStream& stream) const;
  virtual void LoadFromStream(TStream& stream);

  // A new T, filled from the file when it exists.
  template <class T>
  static std::unique_ptr<T> CreateFromFile(const std::string& fileName) {
    auto object = std::make_unique<T>();
    object->LoadFromFile(fileName);
    return object;
  }

  // The temporary file name SaveToFile would use now: fileName + ".$" + the first N from 0 for
  // which no file exists.
  static std::string TemporaryFileName(const std::string& fileName);
  // Writes a file through a temporary one beside it that replaces fileName once write has
  // finished and every byte is on the disk; a failure (of write, or the replacement, which raises
  // EFilerException "Unable to save to file") removes the temporary file and leaves the previous
  // file as it was.
  static void SaveThroughTemporary(const std::string& fileName, const std::function<void(TFileStream&)>& write);
  // fileName with its last four characters replaced by ".bak" when the fourth character from the
  // end is a dot, else fileName + ".bak".
  static std::string BackupFileName(const std::string& fileName);
};

// An object that can also go to and come from the clipboard, under the clipboard format named
// "CF_" + its class name.
class TClipBoardAble : public TLoadSaveAble {
  QUARVEL_CLASS(TClipBoardAble, TLoadSaveAble)

 public:
  std::string ClipboardFormatName() const { return ClipboardFormatNameOf(ClassType()); }
  static std::string ClipboardFormatNameOf(const TClassInfo& cls);

#ifdef _WIN32
  // Places the SaveToString image under the registered format and the format name as text.
  // Raises Exception "Cannot open clipboard" when the clipboard is held by another program.
  void CopyToClipboard() const;
  // Copies the object, then destroys it.
  static void CutToClipboard(std::unique_ptr<TClipBoardAble> object);
  // Reads the object from clipboard data in its format; without such data nothing changes.
  void PasteFromClipboard();
#endif
};

}  // namespace quarvel
