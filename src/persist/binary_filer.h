// The binary back end of the typed value filer: one tag byte per value, then its payload, all
// numbers little-endian, no names. This is the form of the results files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "persist/filer.h"

namespace quarvel {

// The 80-bit x87 extended format as stored: 8 bytes of significand with an explicit integer bit,
// then 2 bytes holding the sign and the exponent biased by 16383.
using TExtended80 = std::array<uint8_t, 10>;
// Widens exactly: every double, including zeros, denormals, infinities and NaN payloads, has an
// extended form that reads back as the same double.
TExtended80 DoubleToExtended(double value);
// Rounds to the nearest double (ties to even); too large gives an infinity, too small a denormal
// or zero, with the sign kept. Unnormal and pseudo-denormal encodings are read by their value.
double ExtendedToDouble(const TExtended80& bytes);

// Writes each value as one tag byte and its payload in a single write to the stream. A stream that
// takes fewer bytes than given raises EWriteError, so a save never ends quietly truncated.
class TBinaryWriter : public TVirtualWriter {
 public:
  explicit TBinaryWriter(TStream& stream, int32_t bufferSizeHint = 16384) : TVirtualWriter(stream, bufferSizeHint) {}
  const char* ClassName() const override { return "TBinaryWriter"; }

  using TVirtualWriter::BeginObject;
  using TVirtualWriter::WriteData;
  void WriteData(std::string_view name, const void* buffer, size_t byteCount) override;
  void WriteInteger(std::string_view name, int32_t value) override;
  void WriteInt64(std::string_view name, int64_t value) override;
  void WriteBoolean(std::string_view name, bool value) override;
  void WriteChar(std::string_view name, char16_t value) override;
  void WriteAnsiString(std::string_view name, std::string_view bytes) override;
  void WriteString(std::string_view name, std::string_view text) override;
  // ASCII-heavy text goes out as UTF-8 (tag 20), text where UTF-8 is no shorter as UTF-16 (tag 18).
  // The choice counts an unpaired surrogate as U+FFFD, and the UTF-8 form stores it so.
  void WriteWideString(std::string_view name, std::u16string_view text) override;
  void WriteCurrency(std::string_view name, TCurrency value) override;
  void WriteSingle(std::string_view name, float value) override;
  void WriteFloat(std::string_view name, double value) override;
  void WriteDate(std::string_view name, TDateTime value) override;
  void WriteGUID(std::string_view name, const TGUID& value) override;
  void BeginList(std::string_view name) override;
  void EndList() override;
  // Objects have no binary form: the object's own read code knows what it contains.
  void BeginObject(std::string_view name, std::string_view className) override;
  void EndObject() override;

 private:
  void WriteTag(TValueType tag);
  void WriteTagged(TValueType tag, const void* payload, size_t size);
};

// Reads the values back in the order they were written. Every failure is an EReadError naming this
// class: "TBinaryReader, read type error" when a read accepting several tags finds another one,
// "TBinaryReader, read type error: expected <tag>, encountered <tag>" when a read accepting one
// tag finds another, and "TBinaryReader, read error: stream ended early" when a payload, a raw
// block or a declared string length goes beyond the end of the stream. At the end of the stream
// the tag is kNoValueType, which no read accepts (it is named by its number in messages), so a
// truncated stream ends in an error and a list loop on it stops at its next element read.
// Lengths are checked against the bytes that remain before anything is allocated. The stream must
// be seekable (peeking and the length checks use Position and Size).
class TBinaryReader : public TVirtualReader {
 public:
  static constexpr int kNoValueType = -1;

  explicit TBinaryReader(TStream& stream, int32_t bufferSizeHint = 16384) : TVirtualReader(stream, bufferSizeHint) {}
  const char* ClassName() const override { return "TBinaryReader"; }

  using TVirtualReader::ReadData;
  void ReadData(std::string_view name, void* buffer, size_t byteCount) override;
  int PeekValueType() override;
  int32_t ReadInteger(std::string_view name) override;
  int64_t ReadInt64(std::string_view name) override;
  bool ReadBoolean(std::string_view name) override;
  // Accepts every string tag; the text must be exactly one UTF-16 code unit.
  char16_t ReadChar(std::string_view name) override;
  std::string ReadAnsiString(std::string_view name) override;
  // 8-bit strings are converted from the system ANSI code page; UTF-8 strings are returned as
  // stored.
  std::string ReadString(std::string_view name) override;
  std::u16string ReadWideString(std::string_view name) override;
  TCurrency ReadCurrency(std::string_view name) override;
  float ReadSingle(std::string_view name) override;
  // Accepts an extended (rounded to double) or a single (widened).
  double ReadFloat(std::string_view name) override;
  TDateTime ReadDate(std::string_view name) override;
  TGUID ReadGUID(std::string_view name) override;
  void BeginList(std::string_view name) override;
  void EndList() override;
  bool EndOfList() override;
  void BeginObject(std::string_view name) override;
  void EndObject() override;

 private:
  int ReadTag();
  void Expect(TValueType expected);
  [[noreturn]] void TypeError();
  void ReadPayload(void* buffer, size_t size);
  // Reads byteCount bytes into a new string after checking that the stream holds them.
  std::string ReadBytes(uint64_t byteCount);
  uint32_t ReadCount();
  std::u16string ReadUtf16(uint32_t count);
};

}  // namespace quarvel
