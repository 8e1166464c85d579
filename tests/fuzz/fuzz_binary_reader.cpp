// Fuzzes the binary reader through the persistable containers: an object list of a registered
// item class that reads values of most kinds and a nested integer list, then integer and double
// lists read from strings. Damaged input must raise EBadData (or one of its kinds, the filer's
// EReadError and EClassNotFound); anything else escaping is a bug and ends the run. What reads
// without error must write back to an image that reads back to the same image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exceptions.h"
#include "persist/binary_filer.h"
#include "persist/class_registry.h"
#include "persist/memory_streams.h"
#include "persist/object_list.h"
#include "persist/string_lists.h"
#include "persist/value_lists.h"

namespace quarvel {
namespace {

class TFuzzItem : public TReadWriteAble {
  QUARVEL_CLASS(TFuzzItem, TReadWriteAble)

 public:
  int32_t X = 0;
  std::string Name;
  double Ratio = 0;
  bool Flag = false;
  int64_t Big = 0;
  TIntegerList Numbers;
  TStringEntries Labels;
  bool LabelValues = false;

  void WriteToFiler(TVirtualWriter& writer) const override {
    TReadWriteAble::WriteToFiler(writer);
    writer.WriteVersion(0);
    writer.WriteInteger("X", X);
    writer.WriteString("Name", Name);
    writer.WriteFloat("Ratio", Ratio);
    writer.WriteBoolean("Flag", Flag);
    writer.WriteInt64("Big", Big);
    Numbers.WriteToFilerAsObject("Numbers", writer);
    WriteStringList(writer, Labels, LabelValues);
  }
  void ReadFromFiler(TVirtualReader& reader) override {
    TReadWriteAble::ReadFromFiler(reader);
    CheckArchiveVersion(reader.ReadVersion(), ClassName());
    X = reader.ReadInteger("X");
    Name = reader.ReadString("Name");
    Ratio = reader.ReadFloat("Ratio");
    Flag = reader.ReadBoolean("Flag");
    Big = reader.ReadInt64("Big");
    Numbers.ReadFromFilerAsObject("Numbers", reader);
    LabelValues = ReadStringList(reader, Labels);
  }
};

// Object lists read from a file own nested object lists, whose items nobody else frees.
void FreeDeep(TObjectList& list) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (auto* nested = dynamic_cast<TObjectList*>(list[i]); nested && !nested->Shared()) FreeDeep(*nested);
  list.FreeItems();
}

std::string Image(const TReadWriteAble& object) {
  TBlockStringStream stream;
  {
    TBinaryWriter writer(stream);
    object.WriteToFiler(writer);
  }
  return stream.AsAnsiString();
}

void ReadObjectList(const uint8_t* data, size_t size) {
  TObjectList list;
  try {
    TReadOnlyStream stream(data, size);
    TBinaryReader reader(stream);
    list.ReadFromFiler(reader);
  } catch (const EBadData&) {
    if (list.Count() != 0) __builtin_trap();  // a failed read frees what it read
    return;
  }
  // NaN payloads and non-canonical encodings may change once; after that the image is stable.
  const std::string first = Image(list);
  TObjectList again;
  again.LoadFromString(first);
  if (Image(again) != first) __builtin_trap();
  FreeDeep(again);
  FreeDeep(list);
}

template <class List>
void ReadValueList(const uint8_t* data, size_t size) {
  List list;
  try {
    list.LoadFromString(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const EBadData&) {
    return;
  }
  const std::string image = list.SaveToString();
  List again;
  again.LoadFromString(image);
  if (again.SaveToString() != image) __builtin_trap();
}

}  // namespace
}  // namespace quarvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarvel;
  static const bool registered = (RegisterClass(TFuzzItem::StaticClass()), true);
  (void)registered;
  ReadObjectList(data, size);
  ReadValueList<TIntegerList>(data, size);
  ReadValueList<TDoubleList>(data, size);
  return 0;
}
