/*
 * Writes typed values to a stream and reads them back, each value as a one-byte TValueType tag
 * followed by a little-endian payload. The writer picks the smallest integer form, stores a string
 * as UTF-8 or UTF-16 by which is shorter, and stores doubles as 10-byte extended values through
 * DoubleToExtended. The reader accepts those forms and some others (a single where a double is
 * asked for, the ANSI string forms where text is asked for), and ExtendedToDouble narrows extended
 * values back to doubles. Lists are framed by a vaList tag and a vaNull terminator, while objects
 * write nothing. Every reader failure, whether a wrong tag or a stream that ends early, throws
 * EReadError with ClassName() filled in for the first %s.
 */
#include "persist/binary_filer.h"

#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "base/strings.h"

namespace quarvel {

namespace {

constexpr const char* kReadTypeError = "%s, read type error";
constexpr const char* kReadTypeMismatch = "%s, read type error: expected %s, encountered %s";
constexpr const char* kReadShort = "%s, read error: stream ended early";

// A double stores 52 fraction bits, and the extended form stores 64 with an explicit integer bit
// at 63, so widening shifts the fraction left by 11.
constexpr uint64_t kDoubleFractionMask = (uint64_t{1} << 52) - 1;
constexpr uint64_t kExtendedIntegerBit = uint64_t{1} << 63;
constexpr int kDoubleBias = 1023;
constexpr int kExtendedBias = 16383;

}  // namespace

// Every double fits the extended format exactly, so this never rounds. Zero leaves significand and
// biased at 0, which keeps only the sign. For example, 1.0 has exponent 1023 and fraction 0,
// giving biased 16383 and significand 0x8000000000000000.
TExtended80 DoubleToExtended(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 63) << 15);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & kDoubleFractionMask;
  uint64_t significand = 0;
  int biased = 0;
  if (exponent == 0x7FF) {  // infinity or NaN, payload kept in the top fraction bits
    biased = 0x7FFF;
    significand = kExtendedIntegerBit | (fraction << 11);
  } else if (exponent != 0) {
    biased = exponent - kDoubleBias + kExtendedBias;
    significand = kExtendedIntegerBit | (fraction << 11);
  } else if (fraction != 0) {
    // A double denormal is fraction * 2^-1074; the extended range holds it as a normal number.
    const int shift = std::countl_zero(fraction);
    significand = fraction << shift;
    // For the smallest denormal (fraction 1), shift is 63, so the significand becomes 1 << 63 and
    // biased is -1074 - 63 + 63 + 16383 = 15309, which is 2^-1074.
    biased = -1074 - shift + 63 + kExtendedBias;
  }
  TExtended80 out{};
  StoreLE(out.data(), significand);
  // Bytes 0 to 7 hold the significand, and bytes 8 and 9 hold the sign in bit 15 with the biased
  // exponent below it.
  StoreLE(out.data() + 8, static_cast<uint16_t>(sign | biased));
  return out;
}

// Narrows with round-half-to-even. Values too large become infinity, and values under half the
// smallest denormal become a signed zero. A significand whose integer bit is clear is normalized
// by its leading zeros, like any other.
double ExtendedToDouble(const TExtended80& bytes) {
  const uint64_t significand = LoadLE<uint64_t>(bytes.data());
  const uint16_t top = LoadLE<uint16_t>(bytes.data() + 8);
  const uint64_t sign = static_cast<uint64_t>(top >> 15) << 63;
  const int biased = top & 0x7FFF;
  if (biased == 0x7FFF) {
    const uint64_t payload = (significand & ~kExtendedIntegerBit) >> 11;
    // The integer bit is ignored here: with no other significand bits set, the value is infinity.
    if ((significand & ~kExtendedIntegerBit) == 0) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
    // A NaN whose payload lies only in the bits a double cannot hold stays a NaN (made quiet).
    const uint64_t fraction = payload != 0 ? payload : uint64_t{1} << 51;
    return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52) | fraction);
  }
  if (significand == 0) return std::bit_cast<double>(sign);

  // value = significand * 2^scale; extended denormals use the exponent of biased 1.
  const int scale = (biased == 0 ? 1 : biased) - kExtendedBias - 63;
  const int shift = std::countl_zero(significand);
  const uint64_t normalized = significand << shift;  // leading bit at 63
  const int exponent = scale - shift + 63;           // unbiased exponent of the leading bit
  // An exponent above 1023 is beyond the largest finite double, so the result is infinity.
  if (exponent > kDoubleBias) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));

  // The double keeps normalized >> drop (with its leading bit becoming the implicit one for a
  // normal, or as the plain fraction for a denormal); the dropped bits decide the rounding.
  int drop = 11;
  // Below the smallest normal exponent, more bits are dropped. For example, exponent -1030 gives
  // drop = 11 + 8 = 19.
  if (exponent < 1 - kDoubleBias) drop = 11 + (1 - kDoubleBias - exponent);
  // A drop above 64 means the value is under 2^-1075, which rounds to zero. At exactly 64, kept is
  // 0 and the whole significand is the remainder, so it rounds to 1 unit of 2^-1074 only when the
  // value is above 2^-1075.
  if (drop > 64) return std::bit_cast<double>(sign);
  uint64_t kept = drop == 64 ? 0 : normalized >> drop;
  const uint64_t rest = drop == 64 ? normalized : normalized & ((uint64_t{1} << drop) - 1);
  const uint64_t half = uint64_t{1} << (drop - 1);
  // Rounds up above the halfway point; an exact tie rounds up only when kept is odd, which leaves
  // it even.
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  if (exponent < 1 - kDoubleBias) {
    // Denormal result: kept counts units of 2^-1074; a carry into bit 52 is exactly the smallest
    // normal, whose bit pattern is the same number.
    return std::bit_cast<double>(sign | kept);
  }
  int biasedOut = exponent + kDoubleBias;
  // For example, 53 one bits that round up become 2^53. The result is shifted back to 2^52 with
  // the exponent one higher, which can overflow to infinity.
  if (kept >> 53 != 0) {  // rounding carried into a new leading bit
    kept >>= 1;
    ++biasedOut;
    if (biasedOut >= 0x7FF) return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
  }
  // The mask removes the leading bit, which a normal double leaves implicit.
  return std::bit_cast<double>(sign | (static_cast<uint64_t>(biasedOut) << 52) | (kept & kDoubleFractionMask));
}

// ---------------------------------------------------------------------------------------------
// TBinaryWriter

void TBinaryWriter::WriteTag(TValueType tag) {
  const auto byte = static_cast<uint8_t>(tag);
  Stream().WriteBuffer(&byte, 1);
}

// The tag and payload go out in a single WriteBuffer call. The largest payload here, the GUID's,
// is 16 bytes, which with the tag fills the 17-byte buffer.
void TBinaryWriter::WriteTagged(TValueType tag, const void* payload, size_t size) {
  uint8_t buffer[17];
  buffer[0] = static_cast<uint8_t>(tag);
  std::memcpy(buffer + 1, payload, size);
  Stream().WriteBuffer(buffer, size + 1);
}

// Raw bytes are written with no tag, so the reader must know their length through ReadData.
void TBinaryWriter::WriteData(std::string_view, const void* buffer, size_t byteCount) {
  Stream().WriteBuffer(buffer, byteCount);
}

void TBinaryWriter::WriteInteger(std::string_view, int32_t value) {
  uint8_t payload[4];
  // For example, 100 goes out as vaInt8, 200 as vaInt16 and 40000 as vaInt32. ReadInteger
  // sign-extends each form back to 32 bits.
  if (value >= -128 && value <= 127) {
    StoreLE(payload, static_cast<int8_t>(value));
    WriteTagged(TValueType::vaInt8, payload, 1);
  } else if (value >= -32768 && value <= 32767) {
    StoreLE(payload, static_cast<int16_t>(value));
    WriteTagged(TValueType::vaInt16, payload, 2);
  } else {
    StoreLE(payload, value);
    WriteTagged(TValueType::vaInt32, payload, 4);
  }
}

void TBinaryWriter::WriteInt64(std::string_view, int64_t value) {
  uint8_t payload[8];
  StoreLE(payload, value);
  WriteTagged(TValueType::vaInt64, payload, 8);
}

void TBinaryWriter::WriteBoolean(std::string_view, bool value) {
  WriteTag(value ? TValueType::vaTrue : TValueType::vaFalse);
}

// A char is written as a one-unit wide string; ReadChar rejects any text that is not exactly one
// unit long.
void TBinaryWriter::WriteChar(std::string_view name, char16_t value) {
  WriteWideString(name, std::u16string_view(&value, 1));
}

void TBinaryWriter::WriteAnsiString(std::string_view, std::string_view bytes) {
  // Lengths up to 255 use vaString with a one-byte length, and longer ones use vaLString with four
  // bytes.
  if (bytes.size() <= 255) {
    const uint8_t length = static_cast<uint8_t>(bytes.size());
    WriteTagged(TValueType::vaString, &length, 1);
  } else {
    Check(bytes.size() <= UINT32_MAX, "TBinaryWriter: string too long");
    uint8_t length[4];
    StoreLE(length, static_cast<uint32_t>(bytes.size()));
    WriteTagged(TValueType::vaLString, length, 4);
  }
  Stream().WriteBuffer(bytes.data(), bytes.size());
}

void TBinaryWriter::WriteString(std::string_view name, std::string_view text) {
  WriteWideString(name, Utf8ToUtf16(text));
}

void TBinaryWriter::WriteWideString(std::string_view, std::u16string_view text) {
  const std::string utf8 = Utf16ToUtf8(text);
  Check(utf8.size() <= UINT32_MAX, "TBinaryWriter: string too long");
  uint8_t count[4];
  // UTF-8 is chosen only when strictly shorter than two bytes per unit. For example, "abc" takes 3
  // bytes against 6 and goes out as UTF-8, while text of three-byte UTF-8 characters goes out as
  // UTF-16. An empty string gives 0 < 0 and goes out as vaWString with count 0. The count is in
  // bytes for UTF-8 and in code units for UTF-16.
  if (utf8.size() < 2 * text.size()) {
    StoreLE(count, static_cast<uint32_t>(utf8.size()));
    WriteTagged(TValueType::vaUTF8String, count, 4);
    Stream().WriteBuffer(utf8.data(), utf8.size());
  } else {
    StoreLE(count, static_cast<uint32_t>(text.size()));
    WriteTagged(TValueType::vaWString, count, 4);
    std::string units(2 * text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) StoreLE(reinterpret_cast<uint8_t*>(units.data()) + 2 * i, text[i]);
    Stream().WriteBuffer(units.data(), units.size());
  }
}

void TBinaryWriter::WriteCurrency(std::string_view, TCurrency value) {
  uint8_t payload[8];
  StoreLE(payload, value.Scaled);
  WriteTagged(TValueType::vaCurrency, payload, 8);
}

void TBinaryWriter::WriteSingle(std::string_view, float value) {
  uint8_t payload[4];
  StoreLE(payload, std::bit_cast<uint32_t>(value));
  WriteTagged(TValueType::vaSingle, payload, 4);
}

void TBinaryWriter::WriteFloat(std::string_view, double value) {
  // The double is widened to the 10-byte extended form with no loss, and ReadFloat narrows it
  // back.
  const TExtended80 payload = DoubleToExtended(value);
  WriteTagged(TValueType::vaExtended, payload.data(), payload.size());
}

void TBinaryWriter::WriteDate(std::string_view, TDateTime value) {
  uint8_t payload[8];
  StoreLE(payload, std::bit_cast<uint64_t>(value));
  WriteTagged(TValueType::vaDate, payload, 8);
}

void TBinaryWriter::WriteGUID(std::string_view, const TGUID& value) {
  uint8_t payload[16];
  // The GUID's three integer fields are stored little-endian, and Data4's eight bytes as they
  // stand, all under the vaBinary tag.
  StoreLE(payload, value.Data1);
  StoreLE(payload + 4, value.Data2);
  StoreLE(payload + 6, value.Data3);
  std::memcpy(payload + 8, value.Data4, 8);
  WriteTagged(TValueType::vaBinary, payload, 16);
}

// Lists are bracketed by vaList and a vaNull terminator. Objects add no bytes, so the reader's
// BeginObject and EndObject read nothing either.
void TBinaryWriter::BeginList(std::string_view) { WriteTag(TValueType::vaList); }
void TBinaryWriter::EndList() { WriteTag(TValueType::vaNull); }
void TBinaryWriter::BeginObject(std::string_view, std::string_view) {}
void TBinaryWriter::EndObject() {}

// ---------------------------------------------------------------------------------------------
// TBinaryReader

int TBinaryReader::ReadTag() {
  uint8_t byte;
  // The end of the stream gives kNoValueType instead of throwing, so callers report it as a type
  // mismatch.
  if (Stream().Read(&byte, 1) != 1) return kNoValueType;
  return byte;
}

void TBinaryReader::Expect(TValueType expected) {
  const int tag = ReadTag();
  if (tag != static_cast<int>(expected)) {
    throw EReadError(Format(kReadTypeMismatch, ClassName(), ValueTypeName(static_cast<int>(expected)).c_str(),
                            ValueTypeName(tag).c_str()));
  }
}

void TBinaryReader::TypeError() { throw EReadError(Format(kReadTypeError, ClassName())); }

void TBinaryReader::ReadPayload(void* buffer, size_t size) {
  if (Stream().Read(buffer, size) != size) throw EReadError(Format(kReadShort, ClassName()));
}

std::string TBinaryReader::ReadBytes(uint64_t byteCount) {
  TStream& stream = Stream();
  // The length is checked against the bytes left in the stream before the string is allocated, so
  // a damaged length read from the stream throws instead of allocating that much.
  const int64_t remaining = stream.Size() - stream.Position();
  if (remaining < 0 || byteCount > static_cast<uint64_t>(remaining) || byteCount > SIZE_MAX) {
    throw EReadError(Format(kReadShort, ClassName()));
  }
  std::string bytes(static_cast<size_t>(byteCount), '\0');
  ReadPayload(bytes.data(), bytes.size());
  return bytes;
}

uint32_t TBinaryReader::ReadCount() {
  uint8_t count[4];
  ReadPayload(count, 4);
  return LoadLE<uint32_t>(count);
}

std::u16string TBinaryReader::ReadUtf16(uint32_t count) {
  // The count is widened to 64 bits before doubling, so a count near UINT32_MAX does not wrap.
  const std::string bytes = ReadBytes(uint64_t{2} * count);
  std::u16string text(count, u'\0');
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < count; ++i) text[i] = LoadLE<char16_t>(in + 2 * i);
  return text;
}

void TBinaryReader::ReadData(std::string_view, void* buffer, size_t byteCount) { ReadPayload(buffer, byteCount); }

// The position is restored, so the next read sees the same tag again.
int TBinaryReader::PeekValueType() {
  TStream& stream = Stream();
  const int64_t position = stream.Position();
  const int tag = ReadTag();
  stream.SetPosition(position);
  return tag;
}

int32_t TBinaryReader::ReadInteger(std::string_view) {
  uint8_t payload[4];
  switch (ReadTag()) {
    case static_cast<int>(TValueType::vaInt8):
      ReadPayload(payload, 1);
      return LoadLE<int8_t>(payload);
    case static_cast<int>(TValueType::vaInt16):
      ReadPayload(payload, 2);
      return LoadLE<int16_t>(payload);
    case static_cast<int>(TValueType::vaInt32):
      ReadPayload(payload, 4);
      return LoadLE<int32_t>(payload);
    default:
      TypeError();
  }
}

int64_t TBinaryReader::ReadInt64(std::string_view) {
  Expect(TValueType::vaInt64);
  uint8_t payload[8];
  ReadPayload(payload, 8);
  return LoadLE<int64_t>(payload);
}

bool TBinaryReader::ReadBoolean(std::string_view) {
  switch (ReadTag()) {
    case static_cast<int>(TValueType::vaFalse):
      return false;
    case static_cast<int>(TValueType::vaTrue):
      return true;
    default:
      TypeError();
  }
}

// The tag is peeked without being read, so ANSI forms go through ReadString's code-page
// conversion. Any other tag goes to ReadWideString, which throws unless the tag is a wide or UTF-8
// string.
char16_t TBinaryReader::ReadChar(std::string_view name) {
  std::u16string text;
  switch (PeekValueType()) {
    case static_cast<int>(TValueType::vaString):
    case static_cast<int>(TValueType::vaLString):
      text = Utf8ToUtf16(ReadString(name));
      break;
    default:
      text = ReadWideString(name);
      break;
  }
  if (text.size() != 1) TypeError();
  return text[0];
}

std::string TBinaryReader::ReadAnsiString(std::string_view) {
  switch (ReadTag()) {
    case static_cast<int>(TValueType::vaString): {
      uint8_t length;
      ReadPayload(&length, 1);
      return ReadBytes(length);
    }
    case static_cast<int>(TValueType::vaLString):
      return ReadBytes(ReadCount());
    default:
      TypeError();
  }
}

std::string TBinaryReader::ReadString(std::string_view name) {
  switch (PeekValueType()) {
    case static_cast<int>(TValueType::vaString):
    case static_cast<int>(TValueType::vaLString):
      // The ANSI bytes are converted with AnsiToUtf8. vaUTF8String bytes, in contrast, are
      // returned as they were read.
      return AnsiToUtf8(ReadAnsiString(name));
    case static_cast<int>(TValueType::vaWString):
      ReadTag();
      return Utf16ToUtf8(ReadUtf16(ReadCount()));
    case static_cast<int>(TValueType::vaUTF8String):
      ReadTag();
      return ReadBytes(ReadCount());
    default:
      // The unknown tag is read and consumed before the type error is thrown.
      ReadTag();
      TypeError();
  }
}

std::u16string TBinaryReader::ReadWideString(std::string_view) {
  switch (ReadTag()) {
    case static_cast<int>(TValueType::vaWString):
      return ReadUtf16(ReadCount());
    case static_cast<int>(TValueType::vaUTF8String):
      return Utf8ToUtf16(ReadBytes(ReadCount()));
    default:
      TypeError();
  }
}

TCurrency TBinaryReader::ReadCurrency(std::string_view) {
  Expect(TValueType::vaCurrency);
  uint8_t payload[8];
  ReadPayload(payload, 8);
  return TCurrency{LoadLE<int64_t>(payload)};
}

float TBinaryReader::ReadSingle(std::string_view) {
  Expect(TValueType::vaSingle);
  uint8_t payload[4];
  ReadPayload(payload, 4);
  return std::bit_cast<float>(LoadLE<uint32_t>(payload));
}

double TBinaryReader::ReadFloat(std::string_view) {
  switch (ReadTag()) {
    case static_cast<int>(TValueType::vaExtended): {
      TExtended80 payload;
      ReadPayload(payload.data(), payload.size());
      return ExtendedToDouble(payload);
    }
    // A stored single is widened to double here, but ReadSingle does not accept an extended value.
    case static_cast<int>(TValueType::vaSingle): {
      uint8_t payload[4];
      ReadPayload(payload, 4);
      return std::bit_cast<float>(LoadLE<uint32_t>(payload));
    }
    default:
      TypeError();
  }
}

TDateTime TBinaryReader::ReadDate(std::string_view) {
  Expect(TValueType::vaDate);
  uint8_t payload[8];
  ReadPayload(payload, 8);
  // The date is stored as the raw bit pattern of its double.
  return std::bit_cast<double>(LoadLE<uint64_t>(payload));
}

TGUID TBinaryReader::ReadGUID(std::string_view) {
  Expect(TValueType::vaBinary);
  uint8_t payload[16];
  ReadPayload(payload, 16);
  TGUID guid;
  guid.Data1 = LoadLE<uint32_t>(payload);
  guid.Data2 = LoadLE<uint16_t>(payload + 4);
  guid.Data3 = LoadLE<uint16_t>(payload + 6);
  std::memcpy(guid.Data4, payload + 8, 8);
  return guid;
}

void TBinaryReader::BeginList(std::string_view) { Expect(TValueType::vaList); }
void TBinaryReader::EndList() { Expect(TValueType::vaNull); }
// Checks for the terminator without consuming it; the caller then calls EndList to read the
// vaNull.
bool TBinaryReader::EndOfList() { return PeekValueType() == static_cast<int>(TValueType::vaNull); }
void TBinaryReader::BeginObject(std::string_view) {}
void TBinaryReader::EndObject() {}

}  // namespace quarvel
