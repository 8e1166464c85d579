// The crash report: a document describing the exception, the program, the operating system and the
// user session, written as "report.xml" for support to read.
//
// The document is a tree of named nodes, each with optional text and children. Its file form is the
// UTF-8 byte-order mark, the declaration line `<?xml version="1.0" encoding="UTF-8"?>` and CR LF,
// then the elements without indentation or line breaks between them. A node with neither text nor
// children is an empty element ("<Name/>"); otherwise start tag, escaped text, children, end tag.
// Text escaping: characters 0 to 31 other than LF and CR are dropped; '"' becomes "&quot;", '\''
// "&#39;", '<' "&lt;", '>' "&gt;"; '&' becomes "&amp;" unless it starts a decimal numeric character
// reference ("&#", one or more digits, ";"), which is kept as it is. Node names are the program's
// own and written as they are.
//
// BuildReport makes the document from plain facts gathered by the platform side: the outer "root"
// holds "Root", which holds "Version" ("1.00"), "Exception" (with the inner exceptions nested as
// "InnerException" elements, each inside the previous one), "Application", "OperatingSystem" (with
// "Wine" after the other elements when the program runs under Wine) and "UserSession" (with
// "Paths"), in that order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

struct TReportNode {
  std::string Name;
  std::string Text;
  std::vector<TReportNode> Children;

  // Appends a child and returns it (valid until the next child is added to this node).
  TReportNode& Add(std::string name, std::string text = {});
};

// The text as it stands between the tags.
std::string EscapeReportText(std::string_view text);
// The report file's bytes.
std::string WriteReportXml(const TReportNode& root);

struct TExceptionFacts {
  std::string ClassName;
  std::string Message;
};

struct TReportFacts {
  // The exception at hand and, in order, the exceptions it wraps (the first wrapped one first).
  TExceptionFacts Exception;
  uint32_t ExceptAddr = 0;  // relative to the start of the program's start-up routine
  std::vector<TExceptionFacts> InnerExceptions;

  // The program.
  std::string ExeName;  // file name without folder
  std::string FileVersion;
  std::string FileDate;  // last write, in the user's short date and long time format
  uint64_t FileSize = 0;
  std::string CommandLine;

  // The operating system, as the real version numbers give it.
  uint32_t MajorVersion = 0, MinorVersion = 0, BuildNumber = 0;
  bool NtPlatform = true;
  bool Workstation = true;
  std::string CSDVersion;
  std::optional<std::string> WineVersion;  // when the program runs under Wine

  // The user session.
  std::string UserName, ComputerName, DomainName;
  bool RemoteSession = false;
  std::string RemoteClientName;
  std::string WindowsFolder, SystemFolder, TempFolder, ProgramFilesFolder;
};

TReportNode BuildReport(const TReportFacts& facts);

// The message area's text of the crash dialog: the message, CR LF, "(", the class name, ")", with
// every tab shown as three blanks.
std::string CrashDialogMessageText(std::string_view message, std::string_view className);

}  // namespace quarvel
