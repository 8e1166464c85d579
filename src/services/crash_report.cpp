/*
 * Builds the crash report as a tree of TReportNode from TReportFacts, then serialises it to the
 * UTF-8 bytes of report.xml. BuildReport lays out the elements; WriteReportXml adds the byte-order
 * mark and declaration, then hands the tree to WriteNode, which recurses and passes each node's
 * text through EscapeReportText. CrashDialogMessageText is a separate text helper for the crash
 * dialog.
 */
#include "services/crash_report.h"

#include <utility>

#include "base/strings.h"
#include "services/os_names.h"

namespace quarvel {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when text at position holds "&#", one or more decimal digits and ";".
bool StartsNumericReference(std::string_view text, size_t position) {
  size_t i = position + 2;
  if (text.substr(position, 2) != "&#") return false;
  const size_t first = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i > first && i < text.size() && text[i] == ';';
}

// A node's text is written before its children, so mixed content always has the text first.
void WriteNode(const TReportNode& node, std::string& out) {
  out += '<';
  out += node.Name;
  if (node.Text.empty() && node.Children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  out += EscapeReportText(node.Text);
  for (const TReportNode& child : node.Children) WriteNode(child, out);
  out += "</";
  out += node.Name;
  out += '>';
}

}  // namespace

TReportNode& TReportNode::Add(std::string name, std::string text) {
  // The returned reference is to the new last element, so it becomes invalid once another child is
  // added to this same node.
  Children.push_back(TReportNode{std::move(name), std::move(text), {}});
  return Children.back();
}

std::string EscapeReportText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 && c != '\n' && c != '\r') continue;
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += StartsNumericReference(text, i) ? "&" : "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string WriteReportXml(const TReportNode& root) {
  std::string out = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  WriteNode(root, out);
  return out;
}

TReportNode BuildReport(const TReportFacts& facts) {
  TReportNode document{"root", {}, {}};
  TReportNode& root = document.Add("Root");
  root.Add("Version", "1.00");

  TReportNode* exception = &root.Add("Exception");
  exception->Add("Class", facts.Exception.ClassName);
  exception->Add("Message", facts.Exception.Message);
  // Eight hex digits, for example 0x91B2 is written as "000091B2".
  exception->Add("ExceptAddr", Format("%08X", facts.ExceptAddr));
  for (const TExceptionFacts& inner : facts.InnerExceptions) {
    // The pointer moves to each new element, so every inner exception is nested inside the
    // previous one. This is safe because only the new node's own Children vector grows afterwards.
    exception = &exception->Add("InnerException");
    exception->Add("Class", inner.ClassName);
    exception->Add("Message", inner.Message);
  }

  TReportNode& application = root.Add("Application");
  application.Add("ExeName", facts.ExeName);
  application.Add("Version", facts.FileVersion);
  application.Add("FileDate", facts.FileDate);
  application.Add("FileSize", std::to_string(facts.FileSize));
  application.Add("CommandLine", facts.CommandLine);

  TReportNode& system = root.Add("OperatingSystem");
  system.Add("Version", "Windows " + WindowsName(facts.MajorVersion, facts.MinorVersion, facts.BuildNumber,
                                                 facts.NtPlatform, facts.Workstation));
  system.Add("CSDVersion", facts.CSDVersion);
  system.Add("VersionNumber", std::to_string(facts.MajorVersion) + "." + std::to_string(facts.MinorVersion));
  system.Add("Build", std::to_string(facts.BuildNumber));
  if (facts.WineVersion) system.Add("Wine", *facts.WineVersion);

  TReportNode& session = root.Add("UserSession");
  session.Add("UserName", facts.UserName);
  session.Add("ComputerName", facts.ComputerName);
  session.Add("DomainName", facts.DomainName);
  session.Add("TSESession", facts.RemoteSession ? "Y" : "N");
  session.Add("TSEComputerName", facts.RemoteClientName);
  TReportNode& paths = session.Add("Paths");
  paths.Add("Windows", facts.WindowsFolder);
  paths.Add("System", facts.SystemFolder);
  paths.Add("Temp", facts.TempFolder);
  paths.Add("ProgramFiles", facts.ProgramFilesFolder);
  return document;
}

// For example, message "a\tb" and class "E" give "a   b\r\n(E)".
std::string CrashDialogMessageText(std::string_view message, std::string_view className) {
  std::string text;
  for (char c : message) {
    if (c == '\t')
      text += "   ";
    else
      text += c;
  }
  text += "\r\n(";
  for (char c : className) {
    if (c == '\t')
      text += "   ";
    else
      text += c;
  }
  text += ')';
  return text;
}

}  // namespace quarvel
