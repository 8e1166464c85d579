// Project files fed with arbitrary bytes: reading must end without reading past the bytes or
// overflowing into undefined behaviour (AddressSanitizer and UndefinedBehaviorSanitizer watch), and
// raise nothing but EBadData for bytes beyond the reader's bounds. Then:
//  - the values read, written over the same bytes, read back as they were (a mask of 0 reading as
//    every processor, and the version as the one written);
//  - every other section and every other key keeps its value through the update;
//  - the session the values describe stays within the settings' ranges;
//  - the path helpers, on the first line taken as a path, end, and shortening keeps the file name.
// Any difference aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/exceptions.h"
#include "base/strings.h"
#include "ui/model/ini_document.h"
#include "ui/model/project_file.h"
#include "ui/model/recent_projects.h"
#include "ui/model/source_paths.h"

using namespace quarvel;

namespace {

void Same(bool same) {
  if (!same) std::abort();
}

bool OwnKey(std::string_view key) {
  static const char* const kKeys[] = {"FormVersion",
                                      "FEProcess_FileName",
                                      "RBSampleDelayed_Checked",
                                      "RBSampleImmediate_Checked",
                                      "RBSampleLimited_Checked",
                                      "RBSampleTillEnd_Checked",
                                      "SECollectLength_Value",
                                      "SESamplingDelay_Value",
                                      "SESamplingFrequency_Value",
                                      "CBUsePaths_ItemIndex",
                                      "CBUsePaths_Text",
                                      "CBAutoTerminate_Checked",
                                      "CBIncludeAppPath_Checked",
                                      "RBSampleAtApplicationStartup_Checked",
                                      "CBIgnoreSystemCallers_Checked",
                                      "CBIgnoreApplicationIdle_Checked",
                                      "EDCustomPaths_Text",
                                      "EDCmdLineParameters_Text",
                                      "CBThreading_ItemIndex",
                                      "RBStartSamplingonCommand_Checked",
                                      "CBSystemCPUUsage_Checked",
                                      "CBProcessCPUUsage_Checked",
                                      "SEProcessCPUUsage_Value",
                                      "SESytemCPUUsage_Value",
                                      "QuarvelAffinity",
                                      "ApplicationAffinity",
                                      "Version",
                                      "EDMyCodeUnits_Text"};
  for (const char* own : kKeys) {
    if (SameTextAscii(own, key)) return true;
  }
  return false;
}

void CheckPathHelpers(std::string_view bytes) {
  const std::string line =
      Utf16ToUtf8(Utf8ToUtf16(bytes.substr(0, std::min<size_t>(bytes.find_first_of("\r\n"), 512))));
  const std::string shortened = ShortenPath(line, 20, [](std::string_view t) { return static_cast<int>(t.size()); });
  const size_t folderEnd = line.find_last_of("\\:");
  Same(shortened.ends_with(folderEnd == std::string::npos ? line : line.substr(folderEnd + 1)));
  TMacroContext macros;
  macros.DelphiRoot = "R\\";
  macros.Environment = {{"A", "$(B)"}, {"B", "x;y"}};
  macros.DocumentsFolder = "Studio";
  for (const std::string& piece : SplitPathList(ExpandMacros(line, macros))) {
    Same(!piece.empty() && static_cast<unsigned char>(piece.front()) > ' ' &&
         static_cast<unsigned char>(piece.back()) > ' ');
    Same(ExpandPathPiece(piece, macros).size() <= 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckPathHelpers(bytes);

  TProjectValues values;
  std::string written;
  try {
    values = ReadProject(bytes, TProjectValues{});
    written = WriteProject(values, bytes);
  } catch (const EBadData&) {
    return 0;  // beyond the bounds
  }

  TProjectValues changed;
  changed.FEProcess = "other";
  changed.SESamplingDelay = 3;
  changed.RBSampleDelayed = true;
  changed.RBSampleImmediate = false;
  const TProjectValues reread = ReadProject(written, changed);
  TProjectValues expected = values;
  expected.Version = kProjectFileVersion;
  if (expected.QuarvelAffinity == 0) expected.QuarvelAffinity = 15;
  if (expected.ApplicationAffinity == 0) expected.ApplicationAffinity = 15;
  Same(reread == expected);

  const TIniDocument before(bytes);
  const TIniDocument after(written);
  for (const std::string& section : before.Sections()) {
    const bool own = SameTextAscii(section, kProjectSection);
    for (const std::string& key : before.Keys(section)) {
      if (own && OwnKey(key)) continue;
      Same(before.Value(section, key) == after.Value(section, key));
    }
  }

  const TSessionSettings session = ProjectSessionSettings(values, true);
  Same(session.Frequency >= kMinFrequency && session.Frequency <= kMaxFrequency);
  Same(session.StartDelay >= -1 && session.StartDelay <= kMaxStartDelay);
  Same(session.SampleDuration >= 0 && session.SampleDuration <= kMaxSampleDuration);
  Same(session.ProcessCPUThreshold >= 0 && session.ProcessCPUThreshold <= kMaxCPUThreshold);
  Same(session.ProfilerAffinity <= 15 && session.TargetAffinity <= 15);
  return 0;
}
