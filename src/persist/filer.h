// The typed value filer: persistable objects write a sequence of named, typed values to a
// TVirtualWriter and read them back from a TVirtualReader. The binary back end stores one tag byte
// per value and no names, so the order of the calls is the format; the names form the vocabulary
// of the XML export.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "base/stream.h"

namespace quarvel {

// Tag bytes of the binary form; the names appear in the read error messages.
enum class TValueType : uint8_t {
  vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue,
  vaBinary, vaSet, vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString,
  vaInt64, vaUTF8String, vaDouble
};
inline constexpr int kValueTypeCount = 22;
// The name of a tag for messages; a number outside 0..21 is given as its decimal value.
std::string ValueTypeName(int tag);

struct TGUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const TGUID&) const = default;
};

// Currency: a fixed-point amount stored as the value times 10000.
struct TCurrency {
  int64_t Scaled = 0;
  bool operator==(const TCurrency&) const = default;
};

class TReadWriteAble;

// Holds the stream a filer works on. The filer does not own it.
class TVirtualFiler {
 public:
  // bufferSizeHint is accepted for compatibility with the callers and has no effect.
  TVirtualFiler(TStream& stream, int32_t bufferSizeHint) : stream_(stream) { (void)bufferSizeHint; }
  virtual ~TVirtualFiler() = default;
  TVirtualFiler(const TVirtualFiler&) = delete;
  TVirtualFiler& operator=(const TVirtualFiler&) = delete;
  virtual const char* ClassName() const = 0;
  TStream& Stream() { return stream_; }

 private:
  TStream& stream_;
};

// Strings passed to the writer are UTF-8 text (WriteString, WriteWideString) or raw 8-bit bytes
// in the system ANSI code page (WriteAnsiString).
class TVirtualWriter : public TVirtualFiler {
 public:
  using TVirtualFiler::TVirtualFiler;

  virtual void WriteData(std::string_view name, const void* buffer, size_t byteCount) = 0;
  virtual void WriteVersion(int32_t version) { WriteInteger("Version", version); }
  virtual void WriteInteger(std::string_view name, int32_t value) = 0;
  virtual void WriteInt64(std::string_view name, int64_t value) = 0;
  virtual void WriteBoolean(std::string_view name, bool value) = 0;
  virtual void WriteChar(std::string_view name, char16_t value) = 0;
  virtual void WriteAnsiString(std::string_view name, std::string_view bytes) = 0;
  virtual void WriteString(std::string_view name, std::string_view text) = 0;
  virtual void WriteWideString(std::string_view name, std::u16string_view text) = 0;
  virtual void WriteCurrency(std::string_view name, TCurrency value) = 0;
  virtual void WriteSingle(std::string_view name, float value) = 0;
  virtual void WriteFloat(std::string_view name, double value) = 0;
  virtual void WriteDate(std::string_view name, TDateTime value) = 0;
  virtual void WriteGUID(std::string_view name, const TGUID& value) = 0;
  virtual void BeginList(std::string_view name) = 0;
  virtual void EndList() = 0;
  // className is empty when no class is given.
  virtual void BeginObject(std::string_view name, std::string_view className) = 0;
  virtual void EndObject() = 0;

  void WriteData(const void* buffer, size_t byteCount) { WriteData({}, buffer, byteCount); }
  void BeginObject(std::string_view name) { BeginObject(name, {}); }
};

class TVirtualReader : public TVirtualFiler {
 public:
  using TVirtualFiler::TVirtualFiler;

  virtual void ReadData(std::string_view name, void* buffer, size_t byteCount) = 0;
  // The next tag byte without consuming it; a tag no read accepts at the end of the stream.
  virtual int PeekValueType() = 0;
  virtual int32_t ReadVersion() { return ReadInteger("Version"); }
  virtual int32_t ReadInteger(std::string_view name) = 0;
  virtual int64_t ReadInt64(std::string_view name) = 0;
  virtual bool ReadBoolean(std::string_view name) = 0;
  virtual char16_t ReadChar(std::string_view name) = 0;
  virtual std::string ReadAnsiString(std::string_view name) = 0;
  // UTF-8 text.
  virtual std::string ReadString(std::string_view name) = 0;
  virtual std::u16string ReadWideString(std::string_view name) = 0;
  virtual TCurrency ReadCurrency(std::string_view name) = 0;
  virtual float ReadSingle(std::string_view name) = 0;
  virtual double ReadFloat(std::string_view name) = 0;
  virtual TDateTime ReadDate(std::string_view name) = 0;
  virtual TGUID ReadGUID(std::string_view name) = 0;
  virtual void BeginList(std::string_view name) = 0;
  virtual void EndList() = 0;
  virtual bool EndOfList() = 0;
  virtual void BeginObject(std::string_view name) = 0;
  virtual void EndObject() = 0;

  void ReadData(void* buffer, size_t byteCount) { ReadData({}, buffer, byteCount); }
};

}  // namespace quarvel
