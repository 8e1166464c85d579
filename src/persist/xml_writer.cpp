/*
 * Writes persisted values as XML text. The constructor emits the declaration and opens the root.
 * Each Write call emits one line, an element named after the value's type with an optional name
 * attribute. BeginList and BeginObject open nested elements and add a tab of indent, and Finish,
 * or the destructor, closes the root. Short strings made only of harmless characters go as plain
 * text; other strings, and all raw data, go as base64 in lines of 76 characters, emitted one chunk
 * at a time. Free helpers format numbers, dates and GUIDs with the writer's separators.
 */
#include "persist/xml_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/strings.h"

namespace quarvel {

namespace {

// Emitted once by the constructor. The root element opened here is closed by Finish.
constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<root>\r\n";
constexpr std::string_view kRootEnd = "</root>";
constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kBase64Marker = " encoding=\"base64\">\r\n";
constexpr size_t kPlainLimit = 128;      // content of this many bytes or more is always base64
constexpr size_t kBase64LineBytes = 57;  // 76 characters per line
// 256 full lines make 14592 bytes, a multiple of 3, so only the last chunk can need padding.
constexpr size_t kBase64ChunkBytes = kBase64LineBytes * 256;

// The bytes that may stand unencoded in an element: letters, digits and ! - . / : ; ? @ \ _.
constexpr std::array<bool, 256> MakePlainTable() {
  // The table holds no <, >, &, quote or space, so plain text never needs XML escaping. Every
  // other byte forces base64.
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (char c : std::string_view("!-./:;?@\\_")) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();

bool IsPlain(std::string_view text) {
  if (text.size() >= kPlainLimit) return false;
  for (char c : text) {
    if (!kPlain[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Two base64 characters for every 12-bit value, so a group of three bytes takes two lookups.
using TBase64Pairs = std::array<std::array<char, 2>, 4096>;
const TBase64Pairs& Base64Pairs() {
  static const TBase64Pairs pairs = [] {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    TBase64Pairs table;
    // The high 6 bits of i pick the first character and the low 6 the second: 64 gives "BA", and
    // 4095 gives "//".
    for (size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return table;
  }();
  return pairs;
}

void AppendNameAttribute(std::string& line, std::string_view name) {
  if (name.empty()) return;
  line += " name=\"";
  line += name;
  line += '"';
}

void AppendSizeAttribute(std::string& line, size_t size) {
  line += " size=\"";
  line += std::to_string(size);
  line += '"';
}

}  // namespace

std::string Base64Lines(std::string_view bytes) {
  const TBase64Pairs& pairs = Base64Pairs();
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t groups = bytes.size() / 3;
  const size_t lines = bytes.size() / kBase64LineBytes;
  std::string out;
  // Room for 4 characters per started group plus a CRLF per full line. For 60 bytes that is 80
  // characters plus 2.
  out.reserve((bytes.size() + 2) / 3 * 4 + lines * 2);
  for (size_t g = 0; g < groups; ++g, in += 3) {
    // A break comes before every 19th group after the first, since 19 groups are 57 bytes, or 76
    // characters. A text of exactly 57 bytes therefore ends without a break.
    if (g != 0 && g % (kBase64LineBytes / 3) == 0) out += kCRLF;
    const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    out.append(pairs[v >> 12].data(), 2);
    out.append(pairs[v & 0xFFF].data(), 2);
  }
  const size_t rest = bytes.size() % 3;
  if (rest != 0) {
    // The padded tail follows the same rule: 58 bytes give 19 full groups and 1 byte left over, so
    // the tail starts a new line.
    if (groups != 0 && groups % (kBase64LineBytes / 3) == 0) out += kCRLF;
    // Missing bytes count as zero. One leftover byte yields 2 characters plus "==", and two yield
    // 3 characters plus "=".
    const uint32_t v = uint32_t{in[0]} << 16 | (rest == 2 ? uint32_t{in[1]} << 8 : 0);
    out.append(pairs[v >> 12].data(), 2);
    if (rest == 2) {
      out += pairs[v & 0xFFF][0];
      out += '=';
    } else {
      out += "==";
    }
  }
  return out;
}

std::string XMLFloatText(double value, std::string_view decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[64];
  // Shortest general form with 15 significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  std::string out;
  const size_t point = mantissa.find('.');
  if (point == std::string_view::npos) {
    out = mantissa;
  } else {
    // The point is replaced by the configured separator, so 2.5 with "," becomes "2,5".
    out.append(mantissa.substr(0, point)).append(decimalSeparator).append(mantissa.substr(point + 1));
  }
  if (e != std::string_view::npos) {
    // to_chars writes a sign and at least two digits ("e+20", "e-07").
    int exponent = 0;
    // Parsing starts past the 'e' and its sign, which drops the leading zeros: "1e-07" becomes
    // "1E-7" and "1e+20" becomes "1E20".
    std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
    out += 'E';
    out += std::to_string(text[e + 1] == '-' ? -exponent : exponent);
  }
  return out;
}

std::string XMLCurrencyText(TCurrency value, std::string_view decimalSeparator) {
  constexpr size_t kFractionDigits = 4;
  constexpr size_t kSignificantDigits = 15;
  const bool negative = value.Scaled < 0;
  // The negation is done in unsigned arithmetic, so the smallest int64 gets its magnitude without
  // overflow.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value.Scaled) : static_cast<uint64_t>(value.Scaled);
  std::string digits = std::to_string(magnitude);
  // Padding to at least 5 digits puts one integer digit before the 4 fraction digits: a scaled 25
  // becomes "00025", and the result is "0.0025".
  if (digits.size() <= kFractionDigits) digits.insert(0, kFractionDigits + 1 - digits.size(), '0');
  // Round the exact decimal to the significant digits, carrying to the left.
  const size_t first = digits.find_first_not_of('0');
  // Rounding applies only past 15 significant digits. A scaled 1234567890123456 is cut at position
  // 15, and the '6' there rounds up to 1234567890123460, giving "123456789012.346".
  if (first != std::string::npos && digits.size() - first > kSignificantDigits) {
    const size_t cut = first + kSignificantDigits;
    const bool up = digits[cut] >= '5';
    std::fill(digits.begin() + static_cast<std::ptrdiff_t>(cut), digits.end(), '0');
    for (size_t i = cut; up && i-- > 0;) {
      if (digits[i] == '9') {
        digits[i] = '0';
        // A carry through all leading nines adds a digit in front: 16 nines become a 1 followed by
        // 16 zeros.
        if (i == 0) digits.insert(0, 1, '1');
      } else {
        ++digits[i];
        break;
      }
    }
  }
  const size_t integerDigits = digits.size() - kFractionDigits;
  std::string fraction = digits.substr(integerDigits);
  // Trailing zeros are stripped. When the fraction is all zeros, npos + 1 wraps to 0 and empties
  // it, so no separator is written.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  std::string out = negative && first != std::string::npos ? "-" : "";
  out.append(digits, 0, integerDigits);
  if (!fraction.empty()) out.append(decimalSeparator).append(fraction);
  return out;
}

std::string XMLDateText(TDateTime value, const TXMLFormatSettings& format) {
  const TDateTimeParts p = DecodeDateTime(value);
  const char* date = format.DateSeparator.c_str();
  const char* time = format.TimeSeparator.c_str();
  // Fields are zero-padded to fixed widths (4 for the year, 3 for milliseconds). The milliseconds
  // always follow a dot, not the configured decimal separator.
  return Format("%04d%s%02d%s%02d %02d%s%02d%s%02d.%03d", p.year, date, p.month, date, p.day, p.hour, time, p.minute,
                time, p.second, p.millisecond);
}

// ---------------------------------------------------------------------------------------------
// TXMLWriter

TXMLWriter::TXMLWriter(TStream& stream, int32_t bufferSizeHint, TXMLFormatSettings format)
    : TVirtualWriter(stream, bufferSizeHint), format_(std::move(format)) {
  // Level 1 is the content of the root element; Finish expects to step back to 0.
  SetLevel(1);
  Emit(kHeader);
}

TXMLWriter::~TXMLWriter() {
  // The destructor closes the root only when every list and object has been closed. An unbalanced
  // writer is left without the closing tag, and no exception escapes.
  if (finished_ || level_ != 1) return;
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; Finish() is the way to learn about a failed last write.
  }
}

void TXMLWriter::Finish() {
  if (finished_) return;
  // finished_ is set before the check, so the destructor does not repeat a Finish that threw.
  finished_ = true;
  SetLevel(level_ - 1);
  if (level_ != 0) throw EAssertionFailed("IndentLevel=" + std::to_string(level_));
  Emit(kRootEnd);
}

void TXMLWriter::Emit(std::string_view text) { Stream().WriteBuffer(text.data(), text.size()); }

void TXMLWriter::SetLevel(int32_t level) {
  level_ = level;
  indent_.assign(static_cast<size_t>(level > 0 ? level : 0), '\t');
}

void TXMLWriter::SimpleElement(std::string_view element, std::string_view name, std::string_view value) {
  // One complete element per line, for example <int32 name="Count">3</int32> followed by CRLF.
  std::string line = indent_;
  line += '<';
  line += element;
  AppendNameAttribute(line, name);
  line += '>';
  line += value;
  line += "</";
  line += element;
  line += '>';
  line += kCRLF;
  Emit(line);
}

void TXMLWriter::TextElement(std::string_view element, std::string_view name, size_t size, std::string_view text) {
  std::string line = indent_;
  line += '<';
  line += element;
  AppendNameAttribute(line, name);
  // size carries the caller's count: bytes for 8-bit strings and UTF-16 units for wide strings, so
  // it can differ from the length of the emitted text.
  AppendSizeAttribute(line, size);
  if (text.empty()) {
    line += "/>";
    line += kCRLF;
    Emit(line);
  } else if (IsPlain(text)) {
    line += '>';
    line += text;
    line += "</";
    line += element;
    line += '>';
    line += kCRLF;
    Emit(line);
  } else {
    Base64Content(line, element, text);
  }
}

// line holds the opening tag without its '>'. The marker closes the tag, and the base64 text
// starts on the next line.
void TXMLWriter::Base64Content(std::string& line, std::string_view element, std::string_view bytes) {
  line += kBase64Marker;
  // Whole lines per chunk, so the line breaks fall where one pass over all bytes would put them.
  for (size_t offset = 0; offset < bytes.size(); offset += kBase64ChunkBytes) {
    line += Base64Lines(bytes.substr(offset, kBase64ChunkBytes));
    // A CRLF goes between chunks only. Each chunk is emitted as soon as it is built, so at most
    // one chunk of text is held at a time.
    if (offset + kBase64ChunkBytes < bytes.size()) line += kCRLF;
    Emit(line);
    line.clear();
  }
  line += kCRLF;
  line += indent_;
  line += "</";
  line += element;
  line += '>';
  line += kCRLF;
  Emit(line);
}

void TXMLWriter::WriteData(std::string_view name, const void* buffer, size_t byteCount) {
  std::string line = indent_;
  line += "<data";
  AppendNameAttribute(line, name);
  AppendSizeAttribute(line, byteCount);
  // Zero bytes give a self-closing data element with size="0". Any other block goes base64, even
  // when its bytes would pass as plain.
  if (byteCount < 1) {
    line += "/>";
    line += kCRLF;
    Emit(line);
    return;
  }
  Base64Content(line, "data", std::string_view(static_cast<const char*>(buffer), byteCount));
}

void TXMLWriter::WriteVersion(int32_t version) { SimpleElement("version", {}, std::to_string(version)); }

void TXMLWriter::WriteInteger(std::string_view name, int32_t value) {
  SimpleElement("int32", name, std::to_string(value));
}

void TXMLWriter::WriteInt64(std::string_view name, int64_t value) {
  SimpleElement("int64", name, std::to_string(value));
}

void TXMLWriter::WriteBoolean(std::string_view name, bool value) {
  SimpleElement("bool", name, value ? "true" : "false");
}

void TXMLWriter::WriteChar(std::string_view name, char16_t value) {
  const bool alphanumeric =
      (value >= u'A' && value <= u'Z') || (value >= u'a' && value <= u'z') || (value >= u'0' && value <= u'9');
  // Letters and digits stand as themselves. Any other code becomes a double quote followed by at
  // least two hex digits: a space gives "20 after the quote, and U+263A gives "263A.
  SimpleElement("char", name,
                alphanumeric ? std::string(1, static_cast<char>(value)) : Format("\"%.2X", unsigned{value}));
}

void TXMLWriter::WriteAnsiString(std::string_view name, std::string_view bytes) {
  TextElement("string", name, bytes.size(), bytes);
}

// The text goes through UTF-16 so that the size attribute counts UTF-16 units, like a wide string.
void TXMLWriter::WriteString(std::string_view name, std::string_view text) { WriteWideString(name, Utf8ToUtf16(text)); }

void TXMLWriter::WriteWideString(std::string_view name, std::u16string_view text) {
  TextElement("widestring", name, text.size(), Utf16ToUtf8(text));
}

void TXMLWriter::WriteCurrency(std::string_view name, TCurrency value) {
  SimpleElement("currency", name, XMLCurrencyText(value, format_.DecimalSeparator));
}

void TXMLWriter::WriteSingle(std::string_view name, float value) {
  // The float is widened to double, so its binary error shows in 15 digits: 0.1f becomes
  // 0.100000001490116.
  SimpleElement("single", name, XMLFloatText(value, format_.DecimalSeparator));
}

void TXMLWriter::WriteFloat(std::string_view name, double value) {
  SimpleElement("float", name, XMLFloatText(value, format_.DecimalSeparator));
}

void TXMLWriter::WriteDate(std::string_view name, TDateTime value) {
  SimpleElement("date", name, XMLDateText(value, format_));
}

void TXMLWriter::WriteGUID(std::string_view name, const TGUID& value) {
  const uint8_t* d = value.Data4;
  // Uppercase hex in braces, grouped 8-4-4-4-12, with the bytes of Data4 in stored order.
  SimpleElement("guid", name,
                Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned{value.Data1},
                       unsigned{value.Data2}, unsigned{value.Data3}, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]));
}

void TXMLWriter::BeginList(std::string_view name) {
  std::string line = indent_ + "<list";
  AppendNameAttribute(line, name);
  line += '>';
  line += kCRLF;
  Emit(line);
  // The indent rises after the opening line, so the children sit one tab deeper.
  SetLevel(level_ + 1);
}

void TXMLWriter::EndList() {
  // The indent drops before the closing tag, so it lines up with its opening tag.
  SetLevel(level_ - 1);
  Emit(indent_ + "</list>\r\n");
}

void TXMLWriter::BeginObject(std::string_view name, std::string_view className) {
  std::string line = indent_ + "<object";
  AppendNameAttribute(line, name);
  // The class attribute is written only when a class name is given.
  if (!className.empty()) {
    line += " class=\"";
    line += className;
    line += '"';
  }
  line += '>';
  line += kCRLF;
  Emit(line);
  SetLevel(level_ + 1);
}

void TXMLWriter::EndObject() {
  SetLevel(level_ - 1);
  Emit(indent_ + "</object>\r\n");
}

}  // namespace quarvel
