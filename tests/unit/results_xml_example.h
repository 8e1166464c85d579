// The XML form of one small results object (one hit record with one caller and its location), as
// the results export writes it: a fixture of both the XML writer's tests and the export's.
#pragma once

#include <string_view>

namespace quarvel::testing {

// The fixed output of the export's calls, compared byte for byte. The declaration names
// ISO-8859-1, every line ends in CRLF, and each nesting level adds one tab. The closing root tag
// has no line break after it. String sizes count UTF-16 code units. An empty string becomes a
// self-closing element. The Source path contains a space, so it is written as base64: its encoded
// line starts at column 0 and its closing tag is indented again. Names and classes are attributes,
// and list content appears directly inside the list element. In the Items list, a ClassName string
// comes before the object it describes.
inline constexpr std::string_view kResultsXmlExample =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
      "<root>\r\n"
      "\t<version>0</version>\r\n"
      "\t<object name=\"RawSamples\" class=\"TIntegerList\">\r\n"
      "\t\t<int32 name=\"Count\">0</int32>\r\n"
      "\t</object>\r\n"
      "\t<object name=\"CallerRawSamples\" class=\"TIntegerList\">\r\n"
      "\t\t<int32 name=\"Count\">0</int32>\r\n"
      "\t</object>\r\n"
      "\t<object name=\"ProfilingInfo\" class=\"TObjectList\">\r\n"
      "\t\t<version>0</version>\r\n"
      "\t\t<list name=\"Items\">\r\n"
      "\t\t\t<widestring name=\"ClassName\" size=\"14\">TProfilingInfo</widestring>\r\n"
      "\t\t\t<object name=\"Item\" class=\"TProfilingInfo\">\r\n"
      "\t\t\t\t<version>0</version>\r\n"
      "\t\t\t\t<int32 name=\"HitCount\">3</int32>\r\n"
      "\t\t\t\t<object name=\"LocationInfo\">\r\n"
      "\t\t\t\t\t<widestring name=\"Module\" size=\"8\">demo.exe</widestring>\r\n"
      "\t\t\t\t\t<widestring name=\"Unit\" size=\"4\">Main</widestring>\r\n"
      "\t\t\t\t\t<widestring name=\"Proc\" size=\"3\">Run</widestring>\r\n"
      "\t\t\t\t\t<widestring name=\"Source\" size=\"22\" encoding=\"base64\">\r\n"
      "QzpcTXkgUHJvamVjdFxNYWluLnBhcw==\r\n"
      "\t\t\t\t\t</widestring>\r\n"
      "\t\t\t\t\t<int32 name=\"Line\">12</int32>\r\n"
      "\t\t\t\t</object>\r\n"
      "\t\t\t\t<int32 name=\"SamplingStatsCount\">1</int32>\r\n"
      "\t\t\t\t<list name=\"SamplingStats\">\r\n"
      "\t\t\t\t\t<object name=\"SamplingStat\">\r\n"
      "\t\t\t\t\t\t<int32 name=\"Value\">4198400</int32>\r\n"
      "\t\t\t\t\t\t<int32 name=\"Count\">2</int32>\r\n"
      "\t\t\t\t\t</object>\r\n"
      "\t\t\t\t</list>\r\n"
      "\t\t\t</object>\r\n"
      "\t\t</list>\r\n"
      "\t</object>\r\n"
      "\t<int32 name=\"TotalProfilingSamples\">3</int32>\r\n"
      "\t<list name=\"CallersLocationInfo\">\r\n"
      "\t\t<widestring name=\"Address\" size=\"8\">00401000</widestring>\r\n"
      "\t\t<object name=\"LocationInfo\">\r\n"
      "\t\t\t<widestring name=\"Module\" size=\"8\">demo.exe</widestring>\r\n"
      "\t\t\t<widestring name=\"Unit\" size=\"4\">Main</widestring>\r\n"
      "\t\t\t<widestring name=\"Proc\" size=\"5\">Start</widestring>\r\n"
      "\t\t\t<widestring name=\"Source\" size=\"0\"/>\r\n"
      "\t\t\t<int32 name=\"Line\">5</int32>\r\n"
      "\t\t</object>\r\n"
      "\t</list>\r\n"
      "</root>";

}  // namespace quarvel::testing
