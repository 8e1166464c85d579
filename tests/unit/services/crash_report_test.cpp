/*
 * Tests the crash report pieces one by one. EscapeReportText turns message text into XML character
 * data. WriteReportXml serialises a TReportNode tree. BuildReport turns TReportFacts into the
 * report tree, and both full-document tests go through it and then WriteReportXml.
 * CrashDialogMessageText formats the text shown to the user.
 */
#include "services/crash_report.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

TEST(CrashReport, TextEscaping) {
  struct Case {
    std::string Text, Expected;
  };
  // The five markup characters become entities, with the apostrophe as &#39;. A decimal character
  // reference such as &#233; is kept, but a named entity, a hexadecimal reference or an unfinished
  // reference gets its ampersand escaped. Control characters below 0x20 are dropped except CR and
  // LF, while DEL and UTF-8 bytes pass unchanged. The explicit length of 14 keeps the embedded NUL
  // in the test string.
  const Case cases[] = {
      {"a < b > c", "a &lt; b &gt; c"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
      {"caf&#233; &#10;", "caf&#233; &#10;"},
      {"&#; &#x41; &#12 &#3a; &", "&amp;#; &amp;#x41; &amp;#12 &amp;#3a; &amp;"},
      {"&amp;", "&amp;amp;"},
      {std::string("tab\there\x01\x1F\0end", 14), "tabhereend"},
      {"line\r\nbreak\n", "line\r\nbreak\n"},
      {"caf\xC3\xA9 \x7F", "caf\xC3\xA9 \x7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeReportText(c.Text), c.Expected) << c.Text;
}

TEST(CrashReport, DocumentForm) {
  // Add returns the new child, so calls chain. A node's text comes before its children, and a node
  // with neither becomes self-closing. After a UTF-8 BOM and a declaration ending in CRLF, the
  // document has no whitespace at all.
  TReportNode root{"root", {}, {}};
  TReportNode& a = root.Add("A", "x<y");
  a.Add("Empty");
  a.Add("B", "1").Add("C");
  root.Add("D");
  EXPECT_EQ(WriteReportXml(root),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<root><A>x&lt;y<Empty/><B>1<C/></B></A><D/></root>");
  EXPECT_EQ(WriteReportXml(TReportNode{"only", {}, {}}),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<only/>");
}

TReportFacts SampleFacts() {
  TReportFacts facts;
  facts.Exception = {"EConvertError", "'<x>' & \"y\"\tis not a valid caf&#233;"};
  // This shows as 0001A2BC: eight uppercase hexadecimal digits with zero padding.
  facts.ExceptAddr = 0x1A2bC;
  // Each later inner exception is written inside the previous one rather than beside it. An empty
  // message becomes a self-closing Message element.
  facts.InnerExceptions = {{"EInOutError", "File not found"}, {"EOSError", ""}};
  facts.ExeName = "Quarvel.exe";
  facts.FileVersion = "2.0.1.17";
  facts.FileDate = "04/03/2024 14:05:09";
  // This is above the int32 range and must come out as an unsigned decimal.
  facts.FileSize = 3456789012u;
  facts.CommandLine = "\"C:\\Quarvel\\Quarvel.exe\" -s";
  // Version 10.0 with this build number is written as Windows 11, and a remote session with no
  // client name gives TSESession Y and a self-closing TSEComputerName.
  facts.MajorVersion = 10;
  facts.MinorVersion = 0;
  facts.BuildNumber = 22631;
  facts.CSDVersion = "";
  facts.UserName = "jdupont";
  facts.ComputerName = "PC-42";
  facts.DomainName = "OSTRABEL";
  facts.RemoteSession = true;
  facts.RemoteClientName = "";
  facts.WindowsFolder = "C:\\Windows";
  facts.SystemFolder = "C:\\Windows\\system32";
  facts.TempFolder = "C:\\Users\\jdupont\\AppData\\Local\\Temp";
  facts.ProgramFilesFolder = "C:\\Program Files (x86)";
  return facts;
}

TEST(CrashReport, ReportDocumentByteForByte) {
  // The tab inside the exception message is dropped, which joins the quoted word to "is".
  const std::string expected =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<root><Root><Version>1.00</Version>"
      "<Exception><Class>EConvertError</Class>"
      "<Message>&#39;&lt;x&gt;&#39; &amp; &quot;y&quot;is not a valid caf&#233;</Message>"
      "<ExceptAddr>0001A2BC</ExceptAddr>"
      "<InnerException><Class>EInOutError</Class><Message>File not found</Message>"
      "<InnerException><Class>EOSError</Class><Message/></InnerException>"
      "</InnerException></Exception>"
      "<Application><ExeName>Quarvel.exe</ExeName><Version>2.0.1.17</Version>"
      "<FileDate>04/03/2024 14:05:09</FileDate><FileSize>3456789012</FileSize>"
      "<CommandLine>&quot;C:\\Quarvel\\Quarvel.exe&quot; -s</CommandLine></Application>"
      "<OperatingSystem><Version>Windows 11</Version><CSDVersion/><VersionNumber>10.0</VersionNumber>"
      "<Build>22631</Build></OperatingSystem>"
      "<UserSession><UserName>jdupont</UserName><ComputerName>PC-42</ComputerName>"
      "<DomainName>OSTRABEL</DomainName><TSESession>Y</TSESession><TSEComputerName/>"
      "<Paths><Windows>C:\\Windows</Windows><System>C:\\Windows\\system32</System>"
      "<Temp>C:\\Users\\jdupont\\AppData\\Local\\Temp</Temp><ProgramFiles>C:\\Program Files (x86)</ProgramFiles>"
      "</Paths></UserSession></Root></root>";
  EXPECT_EQ(WriteReportXml(BuildReport(SampleFacts())), expected);
}

TEST(CrashReport, WineElementAndOlderSystems) {
  // With no inner exceptions, ExceptAddr closes the Exception element. Version 5.1 is named
  // Windows XP, and the Wine element appears after Build only when WineVersion is set.
  TReportFacts facts = SampleFacts();
  facts.InnerExceptions.clear();
  facts.MajorVersion = 5;
  facts.MinorVersion = 1;
  facts.BuildNumber = 2600;
  facts.CSDVersion = "Service Pack 3";
  facts.RemoteSession = false;
  facts.WineVersion = "9.0";
  const std::string xml = WriteReportXml(BuildReport(facts));
  EXPECT_NE(xml.find("<OperatingSystem><Version>Windows XP</Version><CSDVersion>Service Pack 3</CSDVersion>"
                     "<VersionNumber>5.1</VersionNumber><Build>2600</Build><Wine>9.0</Wine></OperatingSystem>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<ExceptAddr>0001A2BC</ExceptAddr></Exception>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<TSESession>N</TSESession>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("InnerException"), std::string::npos);
}

TEST(CrashReport, DialogMessageShowsTabsAsBlanks) {
  // Each tab becomes three spaces, markup characters are left alone, and the class name follows on
  // a new line in parentheses. An empty message still leaves that line break.
  EXPECT_EQ(CrashDialogMessageText("a\tb <&>", "EFoo"), "a   b <&>\r\n(EFoo)");
  EXPECT_EQ(CrashDialogMessageText("", "E\t"), "\r\n(E   )");
}

}  // namespace
}  // namespace quarvel
