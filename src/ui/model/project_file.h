// Project files (".kpj"): what the Project page says about a profiling session, as an INI file with
// one section "TMainForm" whose keys are the page's control names and properties.
//
// Keys, in the order a new file gets them: FormVersion (always 0), FEProcess_FileName,
// RBSampleDelayed_Checked, RBSampleImmediate_Checked, RBSampleLimited_Checked,
// RBSampleTillEnd_Checked, SECollectLength_Value, SESamplingDelay_Value, SESamplingFrequency_Value,
// CBUsePaths_ItemIndex, CBUsePaths_Text, CBAutoTerminate_Checked, CBIncludeAppPath_Checked,
// RBSampleAtApplicationStartup_Checked, CBIgnoreSystemCallers_Checked,
// CBIgnoreApplicationIdle_Checked, EDCustomPaths_Text, EDCmdLineParameters_Text,
// CBThreading_ItemIndex, RBStartSamplingonCommand_Checked, CBSystemCPUUsage_Checked,
// CBProcessCPUUsage_Checked, SEProcessCPUUsage_Value, SESytemCPUUsage_Value, QuarvelAffinity,
// ApplicationAffinity, Version, EDMyCodeUnits_Text (the "my code" patterns; older versions of the
// program leave the key alone). An existing file is updated key by key; whatever else it holds
// stays.
//
// Value forms:
// - booleans: "True" / "False", read in any letter case; another word leaves the value as it was;
// - integers: decimal; text that is not an integer reads as 0;
// - numbers (the spin edits): "." as the decimal separator whatever the locale, whole numbers
//   without a fraction ("1000"), otherwise the shortest form that reads back exactly; read with
//   "." or ","; text that is not a number leaves the value as it was;
// - texts: trimmed; a text that begins and ends with the same quote, double or single, is written
//   inside one more pair of double quotes, because the reader removes one pair;
// - the affinity check boxes: one bit mask per row, bit i for CPU i; a mask of 0 (or none) reads as
//   every box checked;
// - CBUsePaths: the item index, then the item text. Files before version 4 had fewer items at the top
//   of the list: their index moves down by the number of items added since (17 for version 3, 18,
//   19 and 20 for versions 2, 1 and 0), an index past the last item selecting nothing; then a stored
//   text selects the item of that text (letter case ignored), or none when no item has it. A file
//   that names its item keeps it; one that stores only an index keeps it through the move.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/session_settings.h"

namespace quarvel {

inline constexpr char kProjectSection[] = "TMainForm";
// The "Version" this program writes.
inline constexpr int32_t kProjectFileVersion = 4;
inline constexpr char kProjectFileExtension[] = ".kpj";
// What the program says when a project file is not there.
inline constexpr char kCouldNotLoadMessage[] = "Couldn't load file!";

// The stored controls of the Project page, named after them, with the page's defaults.
struct TProjectValues {
  std::string FEProcess;  // the executable
  std::string EDCmdLineParameters;
  double SESamplingFrequency = 1000;
  // The start group: at most one is checked after a load, possibly none (a file can uncheck).
  bool RBSampleImmediate = true;
  bool RBSampleAtApplicationStartup = false;
  bool RBSampleDelayed = false;
  bool RBStartSamplingonCommand = false;
  double SESamplingDelay = 0;
  // The stop group.
  bool RBSampleTillEnd = true;
  bool RBSampleLimited = false;
  double SECollectLength = 10;
  bool CBAutoTerminate = false;
  int32_t CBUsePaths = 0;  // an index of kDelphiInstallations, -1 for none
  std::string EDCustomPaths;
  bool CBIncludeAppPath = true;
  int32_t CBThreading = 0;  // 0 single-threaded, 1 Monte-Carlo, -1 none
  bool CBIgnoreSystemCallers = false;
  bool CBIgnoreApplicationIdle = false;
  uint32_t QuarvelAffinity = 15;      // CBAffSP0..CBAffSP3
  uint32_t ApplicationAffinity = 15;  // CBAffApp0..CBAffApp3
  bool CBProcessCPUUsage = false;
  double SEProcessCPUUsage = 25;
  bool CBSystemCPUUsage = false;
  double SESytemCPUUsage = 50;
  // Which units are the user's own code, for the results' "my code" views: unit name patterns
  // separated by ';', those that begin with '-' naming units that are not (see TUserCode).
  std::string EDMyCodeUnits;
  // The "Version" of the file last read (0 when it had none); files are always written with
  // kProjectFileVersion.
  int32_t Version = kProjectFileVersion;

  bool operator==(const TProjectValues&) const = default;
};

// The text of the CBUsePaths item an index selects, empty for none.
std::string UsePathsText(int32_t itemIndex);

// Reads a project file's bytes over the values the page holds: keys the file lacks leave their
// value as it was. Raises EBadData for bytes beyond the INI reader's bounds.
TProjectValues ReadProject(std::string_view bytes, const TProjectValues& current);
// The bytes of a project file: a new one, or the existing bytes updated. Raises EBadData when the
// existing bytes, or the result, are beyond the INI reader's bounds.
std::string WriteProject(const TProjectValues& values, std::optional<std::string_view> existing);

// The files themselves. Loading raises EFOpenError when the file cannot be read and EBadData when
// it is too large to be a project file. Saving writes the whole new file beside the old one and then
// replaces it, so a failed save (EFCreateError, EWriteError, or EBadData for an existing file too
// large to update) leaves the previous file as it was.
TProjectValues LoadProjectFile(const std::string& fileName, const TProjectValues& current);
void SaveProjectFile(const std::string& fileName, const TProjectValues& values);

// The spin edits hold whole numbers: a stored number is brought into the edit's range and rounded
// to the nearest whole number, halves to even.
int32_t SpinValue(double value, int32_t minValue, int32_t maxValue);

// The session a project describes, exactly as the Start command takes it from the page: the CPU
// gates count only when the system offers them (cpuGatesAvailable) and their box is checked.
TSessionSettings ProjectSessionSettings(const TProjectValues& values, bool cpuGatesAvailable);

// The file the save dialog proposes: the current project, or the executable's name with ".kpj".
std::string ProposedProjectFileName(const std::string& currentProject, const std::string& executable);

// What a file named on the command line opens: a project (".kpj", or the project beside an
// ".exe"), an executable (the caller then takes its name as stored on disk), or nothing (a missing
// file, another extension).
enum class TCommandLineOpen { Nothing, Project, Executable };
struct TCommandLineFile {
  TCommandLineOpen Open = TCommandLineOpen::Nothing;
  std::string FileName;
};
TCommandLineFile CommandLineFile(const std::string& fileName,
                                 const std::function<bool(const std::string&)>& fileExists);

}  // namespace quarvel
