// The XML back end of the typed value filer: an export-only document that mirrors the writer calls
// one to one. Each value becomes an element named after its kind with the value's name as an
// attribute; lists and objects nest. Nothing is escaped: short text made only of harmless
// characters is written as it is, any other text is base64-encoded inside its element.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "persist/filer.h"

namespace quarvel {

// The user's separators for numbers and dates in the document. The defaults are those of the host
// build; the windows program passes the ones of the user's locale.
struct TXMLFormatSettings {
  std::string DecimalSeparator = ".";
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
};

// Streams the document: every element goes to the stream as soon as it is complete, so nothing
// but the current element is held in memory. Write failures are those of the stream (EWriteError).
//
// The document is closed by Finish(), which writes "</root>" when every list and object has been
// ended and otherwise raises EAssertionFailed "IndentLevel=<open containers>" and leaves the root
// open. The destructor closes a balanced document that was not finished, but it cannot report a
// failure, so callers that need to know call Finish() before the writer goes away.
class TXMLWriter : public TVirtualWriter {
 public:
  // Writes the XML declaration and opens the root.
  explicit TXMLWriter(TStream& stream, int32_t bufferSizeHint = 16384, TXMLFormatSettings format = {});
  ~TXMLWriter() override;
  const char* ClassName() const override { return "TXMLWriter"; }

  void Finish();
  // Open containers plus one for the root.
  int32_t IndentLevel() const { return level_; }

  using TVirtualWriter::BeginObject;
  using TVirtualWriter::WriteData;
  void WriteData(std::string_view name, const void* buffer, size_t byteCount) override;
  void WriteVersion(int32_t version) override;
  void WriteInteger(std::string_view name, int32_t value) override;
  void WriteInt64(std::string_view name, int64_t value) override;
  void WriteBoolean(std::string_view name, bool value) override;
  // An ASCII letter or digit as it is; anything else as a double quote and the code in hex.
  void WriteChar(std::string_view name, char16_t value) override;
  void WriteAnsiString(std::string_view name, std::string_view bytes) override;
  void WriteString(std::string_view name, std::string_view text) override;
  void WriteWideString(std::string_view name, std::u16string_view text) override;
  void WriteCurrency(std::string_view name, TCurrency value) override;
  void WriteSingle(std::string_view name, float value) override;
  void WriteFloat(std::string_view name, double value) override;
  void WriteDate(std::string_view name, TDateTime value) override;
  void WriteGUID(std::string_view name, const TGUID& value) override;
  void BeginList(std::string_view name) override;
  void EndList() override;
  void BeginObject(std::string_view name, std::string_view className) override;
  void EndObject() override;

 private:
  void Emit(std::string_view text);
  void SetLevel(int32_t level);
  void SimpleElement(std::string_view element, std::string_view name, std::string_view value);
  // A string or widestring element whose content is text (8-bit bytes or UTF-8).
  void TextElement(std::string_view element, std::string_view name, size_t size, std::string_view text);
  // Writes the encoding attribute, the base64 lines and the closing tag of an element whose start
  // tag is in line (without its ">"); the line is emitted along the way.
  void Base64Content(std::string& line, std::string_view element, std::string_view bytes);

  TXMLFormatSettings format_;
  int32_t level_ = 1;
  std::string indent_;
  bool finished_ = false;
};

// The text forms of the document's values, exposed for the tests and for other exports.
// Up to 15 significant digits, trailing zeros removed; the exponent form ("1.5E20", "1E-7") where
// %g would use it; "INF", "-INF" and "NAN".
std::string XMLFloatText(double value, std::string_view decimalSeparator);
// The exact amount rounded to 15 significant digits (halves away from zero).
std::string XMLCurrencyText(TCurrency value, std::string_view decimalSeparator);
// "yyyy/mm/dd hh:nn:ss.zzz" with the given date and time separators.
std::string XMLDateText(TDateTime value, const TXMLFormatSettings& format);
// Base64 (RFC 4648 alphabet, "=" padding) with CR LF after every 76 characters if more follow.
std::string Base64Lines(std::string_view bytes);

}  // namespace quarvel
