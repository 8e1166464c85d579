/*
 * Maps the INI section of a project file onto TProjectValues through kKeys, a table pairing each
 * key name with a pointer to the field it stores, or with nothing when the key is handled by name.
 * ReadProject and WriteProject walk that table in order and dispatch on the pointer's type to
 * parse or format each value; ReadProject then repairs the affinity masks and the CBUsePaths index
 * once all keys are in. LoadProjectFile and SaveProjectFile add the size bound and the
 * write-then-replace step, and ProjectSessionSettings, through SpinValue, turns the values into a
 * session's settings.
 */
#include "ui/model/project_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <variant>

#include "base/exceptions.h"
#include "base/files.h"
#include "base/stream.h"
#include "base/strings.h"
#include "ui/model/ini_document.h"
#include "ui/model/source_paths.h"

namespace quarvel {

namespace {

using TMember = std::variant<std::monostate, std::string TProjectValues::*, bool TProjectValues::*,
                             double TProjectValues::*, int32_t TProjectValues::*, uint32_t TProjectValues::*>;

struct TKey {
  const char* Name;
  TMember Member;  // monostate for the keys without a field of their own
};

using P = TProjectValues;
// Rows are written to a new file and read in this order, so among checked radio buttons of one
// group the later key wins.
constexpr std::array<TKey, 28> kKeys = {{
    {"FormVersion", {}},
    {"FEProcess_FileName", &P::FEProcess},
    {"RBSampleDelayed_Checked", &P::RBSampleDelayed},
    {"RBSampleImmediate_Checked", &P::RBSampleImmediate},
    {"RBSampleLimited_Checked", &P::RBSampleLimited},
    {"RBSampleTillEnd_Checked", &P::RBSampleTillEnd},
    {"SECollectLength_Value", &P::SECollectLength},
    {"SESamplingDelay_Value", &P::SESamplingDelay},
    {"SESamplingFrequency_Value", &P::SESamplingFrequency},
    {"CBUsePaths_ItemIndex", &P::CBUsePaths},
    {"CBUsePaths_Text", {}},
    {"CBAutoTerminate_Checked", &P::CBAutoTerminate},
    {"CBIncludeAppPath_Checked", &P::CBIncludeAppPath},
    {"RBSampleAtApplicationStartup_Checked", &P::RBSampleAtApplicationStartup},
    {"CBIgnoreSystemCallers_Checked", &P::CBIgnoreSystemCallers},
    {"CBIgnoreApplicationIdle_Checked", &P::CBIgnoreApplicationIdle},
    {"EDCustomPaths_Text", &P::EDCustomPaths},
    {"EDCmdLineParameters_Text", &P::EDCmdLineParameters},
    {"CBThreading_ItemIndex", &P::CBThreading},
    {"RBStartSamplingonCommand_Checked", &P::RBStartSamplingonCommand},
    {"CBSystemCPUUsage_Checked", &P::CBSystemCPUUsage},
    {"CBProcessCPUUsage_Checked", &P::CBProcessCPUUsage},
    {"SEProcessCPUUsage_Value", &P::SEProcessCPUUsage},
    {"SESytemCPUUsage_Value", &P::SESytemCPUUsage},
    {"QuarvelAffinity", &P::QuarvelAffinity},
    {"ApplicationAffinity", &P::ApplicationAffinity},
    {"Version", &P::Version},
    {"EDMyCodeUnits_Text", &P::EDMyCodeUnits},
}};

// The radio groups: checking one button unchecks the others of its group.
constexpr std::array<bool P::*, 4> kStartGroup = {&P::RBSampleImmediate, &P::RBSampleAtApplicationStartup,
                                                  &P::RBSampleDelayed, &P::RBStartSamplingonCommand};
constexpr std::array<bool P::*, 2> kStopGroup = {&P::RBSampleTillEnd, &P::RBSampleLimited};

// Items each project file version added at the top of CBUsePaths (version 1 added one, ...).
constexpr std::array<int32_t, kProjectFileVersion + 1> kUsePathsItemsAdded = {0, 1, 1, 1, 17};
constexpr int32_t kThreadingItems = 2;
// One bit per CPU check box in each affinity row, so masks keep CPUs 0 to 3 only.
constexpr uint32_t kAffinityBits = 0xF;
constexpr int32_t kMinCollectLength = 1;

// Delphi's Trim: blanks and control characters.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

// The reader removes one pair of enclosing quotes; a text that has its own pair gets one more.
std::string TextValue(std::string_view text) {
  // A text such as 'abc', its single quotes included, is written with double quotes around it, so
  // the reader's removal of one pair restores it; mismatched ends are written as they are.
  std::string value = Trimmed(text);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = "\"" + value + "\"";
  return value;
}

std::optional<bool> ParseBoolean(std::string_view text) {
  if (SameTextAscii(text, "True")) return true;
  if (SameTextAscii(text, "False")) return false;
  return std::nullopt;
}

// A number as written by any locale: blanks, a sign, digits with "." or "," before the fraction,
// an exponent. Nothing for any other text, and for values beyond the range of doubles.
std::optional<double> ParseNumber(std::string_view text) {
  std::string s = Trimmed(text);
  if (!s.empty() && s.front() == '+') s.erase(0, 1);
  // from_chars accepts no '+' sign, hence the one removed above; a second one fails here.
  if (s.empty() || s.front() == '+') return std::nullopt;
  // Commas become dots, so "12,5" reads as 12.5; any letter but e or E, as in "inf" or "nan",
  // fails the text.
  for (char& c : s) {
    if (c == ',')
      c = '.';
    else if (!(c >= '0' && c <= '9') && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
      return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Text only partly consumed, like "1.5.2", or beyond a double's range reads as nothing, so the
  // caller keeps its value.
  if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string FormatNumber(double value) {
  if (!std::isfinite(value)) value = 0;
  // Whole values print as integers, 1000.0 as "1000" and -0.0 as "0"; the 1e18 bound keeps the
  // int64_t cast in range, and other values get to_chars' shortest exact form, such as "0.1".
  if (value == std::floor(value) && std::fabs(value) < 1e18)
    return std::to_string(static_cast<int64_t>(value));  // "-0" cannot come out of an integer
  std::array<char, 64> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return error == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

// A combo box's item index: anything outside its items selects none.
int32_t ComboIndex(int64_t index, int32_t items) {
  return index >= 0 && index < items ? static_cast<int32_t>(index) : -1;
}

int32_t UsePathsShift(int32_t version) {
  int32_t shift = 0;
  // Sums what each version after the file's added: version 3 gives 17, version 0 gives 1 + 1 + 1 +
  // 17 = 20. Negative versions count as 0, and kUsePathsItemsAdded needs a new entry whenever
  // kProjectFileVersion grows.
  for (int32_t v = std::max(version, 0) + 1; v <= kProjectFileVersion; ++v) shift += kUsePathsItemsAdded[v];
  return shift;
}

template <size_t N>
void UncheckGroupOf(TProjectValues& values, const std::array<bool P::*, N>& group, bool P::*button) {
  // Buttons outside the group are ignored; for a member the whole group is cleared, and SetChecked
  // then sets the button itself.
  if (std::find(group.begin(), group.end(), button) == group.end()) return;
  for (bool P::*other : group) values.*other = false;
}

// Sets a check box, or a radio button as the control does: checking it unchecks its group.
void SetChecked(TProjectValues& values, bool P::*button, bool checked) {
  // Only checking touches the group; unchecking leaves siblings alone, which is how a loaded file
  // can leave a group with none checked.
  if (checked) {
    UncheckGroupOf(values, kStartGroup, button);
    UncheckGroupOf(values, kStopGroup, button);
  }
  values.*button = checked;
}

}  // namespace

std::string UsePathsText(int32_t itemIndex) {
  if (itemIndex < 0 || itemIndex >= static_cast<int32_t>(kDelphiInstallations.size())) return {};
  return kDelphiInstallations[static_cast<size_t>(itemIndex)].ItemText;
}

TProjectValues ReadProject(std::string_view bytes, const TProjectValues& current) {
  const TIniDocument document(bytes);
  TProjectValues values = current;
  // Reset so a missing key reads as 0: Version 0 shifts CBUsePaths as for the oldest files, and a
  // 0 affinity mask becomes every CPU below.
  values.Version = 0;
  values.QuarvelAffinity = 0;
  values.ApplicationAffinity = 0;
  std::optional<std::string> usePathsText;
  for (const TKey& key : kKeys) {
    const std::optional<std::string> text = document.Value(kProjectSection, key.Name);
    if (!text) continue;
    const std::string_view name = key.Name;
    // Kept aside because it overrides the item index, whose shift needs Version, a later row of
    // the table.
    if (name == "CBUsePaths_Text") {
      usePathsText = Trimmed(*text);
    } else if (const auto member = std::get_if<std::string P::*>(&key.Member)) {
      values.*(*member) = Trimmed(*text);
    } else if (const auto flag = std::get_if<bool P::*>(&key.Member)) {
      // A word other than True or False leaves the field and its group as they were.
      if (const auto checked = ParseBoolean(Trimmed(*text))) SetChecked(values, *flag, *checked);
    } else if (const auto number = std::get_if<double P::*>(&key.Member)) {
      if (const auto parsed = ParseNumber(*text)) values.*(*number) = *parsed;
    } else if (const auto integer = std::get_if<int32_t P::*>(&key.Member)) {
      // Unlike booleans and numbers, an integer that does not parse overwrites the field with 0.
      const int32_t parsed = ParseInteger(*text).value_or(0);
      if (*integer == &P::CBThreading)
        values.CBThreading = ComboIndex(parsed, kThreadingItems);
      else
        values.*(*integer) = parsed;  // CBUsePaths (checked below) and Version
    } else if (const auto mask = std::get_if<uint32_t P::*>(&key.Member)) {
      values.*(*mask) = static_cast<uint32_t>(ParseInteger(*text).value_or(0));
    }
  }
  // A 0 mask, stored or missing, becomes 0xFFFF and then 15; a stored 19 keeps its low four bits
  // and reads as 3.
  for (uint32_t P::*mask : {&P::QuarvelAffinity, &P::ApplicationAffinity})
    values.*mask = (values.*mask == 0 ? 0xFFFFu : values.*mask) & kAffinityBits;

  const auto items = static_cast<int32_t>(kDelphiInstallations.size());
  // An index out of range before the shift stays -1; after it, index 2 of a version 3 file becomes
  // 19, or -1 if the list has no item 19.
  int32_t usePaths = ComboIndex(values.CBUsePaths, items);
  if (usePaths >= 0) usePaths = ComboIndex(int64_t{usePaths} + UsePathsShift(values.Version), items);
  if (usePathsText) {
    usePaths = -1;
    for (int32_t i = 0; i < items; ++i) {
      // Without a break the last matching item wins; no match selects none even when the index was
      // valid.
      if (SameTextAscii(kDelphiInstallations[static_cast<size_t>(i)].ItemText, *usePathsText)) usePaths = i;
    }
  }
  values.CBUsePaths = usePaths;
  return values;
}

std::string WriteProject(const TProjectValues& values, std::optional<std::string_view> existing) {
  // Working on the parsed existing bytes keeps their other sections and keys; SetValue below
  // writes each table key.
  TIniDocument document = existing ? TIniDocument(*existing) : TIniDocument();
  for (const TKey& key : kKeys) {
    const std::string_view name = key.Name;
    std::string text;
    // FormVersion and Version are constants, so values.Version is not saved; every file written
    // claims kProjectFileVersion.
    if (name == "FormVersion") {
      text = "0";
    } else if (name == "CBUsePaths_Text") {
      text = UsePathsText(values.CBUsePaths);
    } else if (name == "Version") {
      text = std::to_string(kProjectFileVersion);
    } else if (const auto member = std::get_if<std::string P::*>(&key.Member)) {
      text = TextValue(values.*(*member));
    } else if (const auto flag = std::get_if<bool P::*>(&key.Member)) {
      text = values.*(*flag) ? "True" : "False";
    } else if (const auto number = std::get_if<double P::*>(&key.Member)) {
      text = FormatNumber(values.*(*number));
    } else if (const auto integer = std::get_if<int32_t P::*>(&key.Member)) {
      text = std::to_string(values.*(*integer));
    } else if (const auto mask = std::get_if<uint32_t P::*>(&key.Member)) {
      text = std::to_string(values.*(*mask) & kAffinityBits);
    }
    document.SetValue(kProjectSection, name, text);
  }
  return document.Encode();
}

namespace {

std::string ReadProjectBytes(const std::string& fileName) {
  // The size is checked before reading so an oversized file is refused unread; when FileSize gives
  // nothing, the read itself goes ahead.
  if (const auto size = FileSize(fileName); size && *size > static_cast<int64_t>(TIniDocument::kMaxBytes)) {
    throw EBadData(
        Format("%s: %lld bytes, too large for a project file", fileName.c_str(), static_cast<long long>(*size)));
  }
  return ReadFileBytes(fileName);
}

}  // namespace

TProjectValues LoadProjectFile(const std::string& fileName, const TProjectValues& current) {
  return ReadProject(ReadProjectBytes(fileName), current);
}

void SaveProjectFile(const std::string& fileName, const TProjectValues& values) {
  std::optional<std::string> existing;
  // The existing bytes are read before the try, so a failure there creates no temporary file.
  if (FileExists(fileName)) existing = ReadProjectBytes(fileName);
  const std::string bytes = WriteProject(values, existing);
  const std::string temporary = fileName + ".~tmp";
  try {
    {
      TFileStream file(temporary, TFileMode::Create);
      file.WriteBuffer(bytes.data(), bytes.size());
    }
    if (!ReplaceFileUtf8(temporary, fileName)) {
      throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName.c_str(), LastSystemErrorMessage().c_str()));
    }
  } catch (...) {
    // Any failure, including in the write, removes the temporary file and rethrows, so the
    // previous file stays as it was.
    DeleteFileUtf8(temporary);
    throw;
  }
}

int32_t SpinValue(double value, int32_t minValue, int32_t maxValue) {
  // A negated comparison, so NaN, for which every comparison is false, also gives minValue.
  if (!(value >= minValue)) return minValue;  // NaN too
  if (value > maxValue) return maxValue;
  const double floor = std::floor(value);
  const double fraction = value - floor;
  double rounded = floor;
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, 2.6 gives 3.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0)) rounded += 1;
  return static_cast<int32_t>(rounded);
}

TSessionSettings ProjectSessionSettings(const TProjectValues& values, bool cpuGatesAvailable) {
  TSessionSettings s;
  s.FileName = values.FEProcess;
  s.Parameters = values.EDCmdLineParameters;
  s.MonteCarlo = values.CBThreading == 1;
  // The start group is tested in this order; with on-command, or none checked, sampling starts
  // paused with no delay.
  if (values.RBSampleImmediate) {
    s.StartDelay = -1;
  } else if (values.RBSampleAtApplicationStartup) {
    s.StartDelay = 0;
  } else if (values.RBSampleDelayed) {
    s.StartDelay = SpinValue(values.SESamplingDelay, 0, kMaxStartDelay);
  } else {
    s.StartDelay = 0;
    s.StartPaused = true;
  }
  // 0 stands for sampling till the end; otherwise the length is at least kMinCollectLength.
  s.SampleDuration =
      values.RBSampleTillEnd ? 0 : SpinValue(values.SECollectLength, kMinCollectLength, kMaxSampleDuration);
  // The box counts only when sampling is not till the end.
  s.AutoTerminate = !values.RBSampleTillEnd && values.CBAutoTerminate;
  s.IgnoreIdle = values.CBIgnoreApplicationIdle;
  s.IgnoreSystemCallers = values.CBIgnoreSystemCallers;
  s.Frequency = SpinValue(values.SESamplingFrequency, kMinFrequency, kMaxFrequency);
  s.ProfilerAffinity = values.QuarvelAffinity & kAffinityBits;
  s.TargetAffinity = values.ApplicationAffinity & kAffinityBits;
  // Without the gate, a threshold keeps the value TSessionSettings starts it with.
  if (cpuGatesAvailable && values.CBProcessCPUUsage)
    s.ProcessCPUThreshold = SpinValue(values.SEProcessCPUUsage, 0, kMaxCPUThreshold);
  if (cpuGatesAvailable && values.CBSystemCPUUsage)
    s.SystemCPUThreshold = SpinValue(values.SESytemCPUUsage, 0, kMaxCPUThreshold);
  return s;
}

std::string ProposedProjectFileName(const std::string& currentProject, const std::string& executable) {
  if (!currentProject.empty()) return currentProject;
  if (executable.empty()) return {};
  return ChangeFileExt(executable, kProjectFileExtension);
}

TCommandLineFile CommandLineFile(const std::string& fileName,
                                 const std::function<bool(const std::string&)>& fileExists) {
  if (fileName.empty() || !fileExists(fileName)) return {};
  // Lower-casing lets "APP.EXE" and "X.KPJ" match, as kProjectFileExtension is ".kpj".
  const std::string extension = AsciiLower(ExtractFileExt(fileName));
  if (extension == kProjectFileExtension) return {TCommandLineOpen::Project, fileName};
  if (extension != ".exe") return {};
  const std::string project = ChangeFileExt(fileName, kProjectFileExtension);
  // A project beside the executable wins over the executable itself.
  if (fileExists(project)) return {TCommandLineOpen::Project, project};
  return {TCommandLineOpen::Executable, fileName};
}

}  // namespace quarvel
