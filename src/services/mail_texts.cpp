/*
 * Builds the texts that pass a crash report to a mail program: a percent-encoded mailto: address,
 * a quoted -compose argument, and helpers that take the program from the shell's mailto command
 * and choose how the report is delivered. The class name and the message go through StripAccents
 * first. For the address they then go through PercentEncode; for the compose value they go through
 * QuotesAsApostrophes and QuoteArguments. The fixed texts are added unstripped. All the functions
 * work only on their arguments and share no state.
 */
#include "services/mail_texts.h"

#include <vector>

#include "base/strings.h"

namespace quarvel {

namespace {

// Both the address body and the compose body start with this line.
constexpr std::string_view kContextRequest = "**Saisissez ici vos details sur le contexte de l'erreur**";

// Base letters of U+00C0 to U+00FF; 0 keeps the character.
constexpr char kBaseLetters[64] = {
    'A', 'A', 'A', 'A', 'A', 'A', 0,   'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',  // C0-CF
    0,   'N', 'O', 'O', 'O', 'O', 'O', 0,   'O', 'U', 'U', 'U', 'U', 'Y', 0,   0,    // D0-DF
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // E0-EF
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   'y',  // F0-FF
};

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Example: say "x" becomes say ''x''.
std::string QuotesAsApostrophes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"')
      out += "''";
    else
      out += c;
  }
  return out;
}

// Only ASCII letters are folded; both sides are lowered before the search.
bool ContainsAscii(std::string_view text, std::string_view part) {
  return AsciiLower(text).find(AsciiLower(part)) != std::string::npos;
}

}  // namespace

std::string StripAccents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only two-byte sequences led by C3 are changed. The index next - 0x80 runs from 0 to 63, which
  // matches the 64-entry table. A zero entry, or a C3 at the very end, leaves the bytes as they
  // are. Other multi-byte characters pass through byte by byte.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // U+00C0..U+00FF is C3 80..C3 BF in UTF-8.
    if (lead == 0xC3 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0xBF && kBaseLetters[next - 0x80] != 0) {
        out += kBaseLetters[next - 0x80];
        // Skips the continuation byte, so one letter replaces both bytes.
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string PercentEncode(std::string_view text, std::string_view keep) {
  std::string out;
  for (char c : text) {
    if (IsUnreserved(c) || keep.find(c) != std::string_view::npos)
      out += c;
    else
      out += Format("%%%02X", static_cast<unsigned char>(c));
  }
  return out;
}

std::string MailtoAddress(std::string_view supportAddress, std::string_view className, std::string_view message,
                          std::string_view reportFile) {
  // Subject and body are encoded separately, so "&", "=" or "?" in the message become %26, %3D and
  // %3F.
  const std::string subject = "ERR : " + StripAccents(className);
  std::string body(kContextRequest);
  body += "\r\n\r\n**Vérifiez que la pièce jointe ";
  body += reportFile;
  body += " est bien présente**\r\n\r\nMessage de l'erreur : \r\n";
  body += StripAccents(message);
  // The quotes are encoded as well, as %22.
  const std::string attachment = "\"" + std::string(reportFile) + "\"";
  return "mailto:" + PercentEncode(supportAddress, "@") + "?subject=" + PercentEncode(subject) +
         "&body=" + PercentEncode(body) + "&attachment=" + PercentEncode(attachment);
}

std::string ThunderbirdComposeValue(std::string_view supportAddress, std::string_view className,
                                    std::string_view message, std::string_view reportFile) {
  std::string value = "to=";
  value += supportAddress;
  // Quotes inside the class name and message are replaced, so that only the value's own quotes
  // delimit each field. Unlike the address, this body does not name the report file.
  value += ",subject=\"ERR : " + QuotesAsApostrophes(StripAccents(className)) + "\",";
  value += "body=\"";
  value += kContextRequest;
  value += "\r\n\r\nMessage de l'erreur : \r\n" + QuotesAsApostrophes(StripAccents(message)) + "\",";
  value += "attachment=\"file:///";
  value += reportFile;
  value += '"';
  return value;
}

std::string ThunderbirdComposeArgument(std::string_view supportAddress, std::string_view className,
                                       std::string_view message, std::string_view reportFile) {
  // The value is passed as a one-element list, so it stays a single argument.
  return "-compose " + QuoteArguments({ThunderbirdComposeValue(supportAddress, className, message, reportFile)});
}

// Examples: "C:\P F\m.exe" /x gives C:\P F\m.exe. "C:\a.exe" gives C:\a.exe. "C:\a b without a
// closing quote gives everything after the first quote. m.exe -x gives m.exe. Text without a blank
// comes back whole.
std::string MailProgramFromCommand(std::string_view command) {
  if (!command.empty() && command.front() == '"') {
    size_t close = command.find("\" ", 1);
    // The size check keeps a lone double quote from counting as both the opening and the closing
    // quote; that input then returns empty.
    if (close == std::string_view::npos && command.size() > 1 && command.back() == '"') close = command.size() - 1;
    if (close != std::string_view::npos) return std::string(command.substr(1, close - 1));
    return std::string(command.substr(1));
  }
  return std::string(command.substr(0, command.find(' ')));
}

TMailProgramKind MailProgramKind(std::string_view program) {
  // These are substring matches, so a folder name containing one of these names also matches. The
  // Compose case is checked first.
  if (ContainsAscii(program, "mozilla.exe") || ContainsAscii(program, "thunderbird.exe")) {
    return TMailProgramKind::Compose;
  }
  if (ContainsAscii(program, "msimn.exe") || ContainsAscii(program, "outlook.exe")) return TMailProgramKind::Keystrokes;
  return TMailProgramKind::Address;
}

}  // namespace quarvel
