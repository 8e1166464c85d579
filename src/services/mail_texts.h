// The texts that hand a crash report to the user's mail program.
//
// The exception's class name and message can hold any character, so every piece of them is made
// safe for where it goes: the mailto: address is percent-encoded throughout (RFC 6068: UTF-8 bytes,
// everything but unreserved characters encoded, so that nothing in a message can end the address,
// start another parameter or change the recipient), and the Thunderbird/Mozilla "-compose" value is
// passed as one command-line argument quoted for the system's argument splitter. Both reduce the
// class name and the message to unaccented letters first; the program's own texts are kept as they
// are (the address carries them encoded).
#pragma once

#include <string>
#include <string_view>

namespace quarvel {

// The support mailbox used when the setting does not name another.
inline constexpr std::string_view kDefaultSupportAddress = "support@ostrabel.example";

// UTF-8 text with each accented Latin-1 letter (U+00C0 to U+00FF: "À" to "ÿ") replaced by its base
// letter; "Ø" and "ø" count as accented "O" and "o". Other characters, including "Æ", "Ð", "Þ" and
// "ß", are kept.
std::string StripAccents(std::string_view text);

// Percent-encoding of UTF-8 text: every byte but ALPHA, DIGIT, "-", ".", "_" and "~" becomes "%XX"
// (upper-case hexadecimal), plus those of keep.
std::string PercentEncode(std::string_view text, std::string_view keep = {});

// The mailto: address for the report: to the support address, subject "ERR : " and the class name,
// a body asking for the context and giving the report's file name and the message, and the report
// file as an "attachment" parameter in double quotes.
std::string MailtoAddress(std::string_view supportAddress, std::string_view className, std::string_view message,
                          std::string_view reportFile);

// The parameters for Thunderbird or the Mozilla suite: "-compose", a blank, then the value
// to=...,subject="ERR : class",body="...",attachment="file:///report" as one quoted argument. Double
// quotes inside the class name and the message become two apostrophes, as the compose syntax uses
// them as delimiters.
std::string ThunderbirdComposeValue(std::string_view supportAddress, std::string_view className,
                                    std::string_view message, std::string_view reportFile);
std::string ThunderbirdComposeArgument(std::string_view supportAddress, std::string_view className,
                                       std::string_view message, std::string_view reportFile);

// The mail program of the shell's "mailto" command text: the text up to the first blank or, when
// the command starts with a double quote, the text between it and the next double quote followed
// by a blank (or ending the command). The platform side replaces a result without "%" by the file's
// name as stored on disk, in lower case.
std::string MailProgramFromCommand(std::string_view command);

// How the report reaches the mail program (names compared without regard to ASCII case).
enum class TMailProgramKind {
  Compose,     // "mozilla.exe" or "thunderbird.exe" in the name: started with the -compose argument
  Keystrokes,  // "msimn.exe" or "outlook.exe": the mailto: address, then the attachment by keystrokes
  Address,     // any other: the mailto: address only
};
TMailProgramKind MailProgramKind(std::string_view program);

}  // namespace quarvel
