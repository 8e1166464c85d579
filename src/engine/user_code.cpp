/*
 * Decides whether a unit is the user's code. Library units are known by a scope prefix or by an
 * exact name in a fixed list, both compared without ASCII case. Unit patterns are matched with '*'
 * and '?'. IsMineUnit applies, in turn, the not-mine patterns, the mine patterns, the library test
 * and the set of units with source. UnitsWithSource supplies that set: it takes each known,
 * non-library unit from the procedures and call-stack locations of the results, and keeps the
 * units whose source file the callback finds.
 */
#include "engine/user_code.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "base/strings.h"
#include "engine/profiling_data.h"

namespace quarvel {

namespace {

// Unit-scope prefixes of the libraries shipped with Delphi and C++Builder (XE2 and later), and
// the generics units of Delphi 2009 and 2010.
constexpr std::string_view kLibraryScopes[] = {"System.",     "Vcl.",     "Winapi.", "Data.",     "FMX.",
                                               "Xml.",        "Soap.",    "Web.",    "Datasnap.", "Bde.",
                                               "IBX.",        "FireDAC.", "REST.",   "Posix.",    "Macapi.",
                                               "Androidapi.", "iOSapi.",  "Vcltee.", "Sockets.",  "Generics."};

// The units of the RTL, VCL and CLX without a unit scope (Delphi before XE2, and the unscoped
// names later versions still accept).
constexpr std::string_view kLibraryUnits[] = {
    "ActiveX",   "ActnCtrls",   "ActnList",     "ActnMan",  "ADODB",         "ADOInt",   "AnsiStrings", "AppEvnts",
    "AxCtrls",   "Buttons",     "Character",    "CheckLst", "Classes",       "Clipbrd",  "ComCtrls",    "ComObj",
    "CommCtrl",  "CommDlg",     "ComServ",      "ComStrs",  "Consts",        "Contnrs",  "Controls",    "ConvUtils",
    "CtlConsts", "DateUtils",   "DB",           "DBClient", "DBCommon",      "DBConsts", "DBCtrls",     "DBGrids",
    "DBTables",  "Dialogs",     "DlgCmds",      "EncdDecd", "ExtActns",      "ExtCtrls", "ExtDlgs",     "FileCtrl",
    "FlatSB",    "FMTBcd",      "Forms",        "GIFImg",   "Graphics",      "Grids",    "HelpIntfs",   "Imm",
    "ImageHlp",  "ImgList",     "IniFiles",     "IOUtils",  "Jpeg",          "Mask",     "Masks",       "Math",
    "Menus",     "Messages",    "Midas",        "MMSystem", "MultiMon",      "ObjAuto",  "ObjComAuth",  "OleCtnrs",
    "OleCtrls",  "OleDlg",      "OleServer",    "Outline",  "PngImage",      "Printers", "Provider",    "Registry",
    "RichEdit",  "RTLConsts",   "Rtti",         "ShareMem", "ShellAPI",      "ShlObj",   "SimpleDS",    "Spin",
    "SqlExpr",   "SqlTimSt",    "StdActns",     "StdConvs", "StdCtrls",      "StdVCL",   "StrUtils",    "SyncObjs",
    "SysConst",  "SysInit",     "System",       "SysUtils", "Tabs",          "Themes",   "TimeSpan",    "ToolWin",
    "TypInfo",   "Types",       "UrlMon",       "UxTheme",  "ValEdit",       "VarConv",  "Variants",    "VarUtils",
    "VDBConsts", "WideStrings", "WideStrUtils", "Windows",  "WinHelpViewer", "WinInet",  "WinSock",     "WinSpool",
    "XMLDoc",    "XMLIntf",     "XPMan",        "ZLib",     "msxmldom",      "xmldom"};

// A text shorter than the prefix never matches, so substr is never asked for more than the text
// holds.
bool StartsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

// Units that fail this are never the user's and are never looked up for source.
bool Known(std::string_view part) { return !part.empty() && part != kUnknownName; }

}  // namespace

// The scope prefixes end with a dot, so "System" is found only through the unit list, and
// "SystemX" matches neither test.
bool IsLibraryUnit(std::string_view unit) {
  for (std::string_view scope : kLibraryScopes)
    if (StartsWithText(unit, scope)) return true;
  return std::any_of(std::begin(kLibraryUnits), std::end(kLibraryUnits),
                     [&](std::string_view name) { return SameTextAscii(name, unit); });
}

// Example: pattern "My*Unit" against "MyAppUnit". "My" matches, and the '*' is recorded with
// resume at 2. 'U' then fails against 'A', 'p' and 'p', and each retry moves resume on by one. At
// n=5 "Unit" matches, and the name ends with p at the pattern's end.
bool UnitPatternMatches(std::string_view pattern, std::string_view name) {
  // Greedy matching with one backtracking point, the last '*': linear in practice, never
  // exponential.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  const auto same = [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    return lower(a) == lower(b);
  };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Only the latest '*' is remembered: it first stands for an empty run starting at name
      // position resume.
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void TUserCode::AddPatterns(std::string_view text) {
  while (!text.empty()) {
    // With no ';' left, find gives npos and min makes the rest of the text the last pattern.
    const size_t end = std::min(text.find(';'), text.size());
    std::string_view pattern = text.substr(0, end);
    // end + 1 skips the ';'; it is clamped for the last pattern, which has none.
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!pattern.empty() && (pattern.front() == ' ' || pattern.front() == '\t')) pattern.remove_prefix(1);
    while (!pattern.empty() && (pattern.back() == ' ' || pattern.back() == '\t')) pattern.remove_suffix(1);
    // A lone "-" adds nothing, and "-Foo" adds "Foo" as not the user's.
    if (pattern.starts_with('-')) {
      if (pattern.size() > 1) AddNotMine(std::string(pattern.substr(1)));
    } else if (!pattern.empty()) {
      AddMine(std::string(pattern));
    }
  }
}

bool TUserCode::IsMineUnit(std::string_view unit) const {
  if (!Known(unit)) return false;
  const auto matches = [&](const std::string& pattern) { return UnitPatternMatches(pattern, unit); };
  // A not-mine pattern wins over a mine pattern, so "-SharedVendor*" can carve units out of
  // "Shared*".
  if (std::any_of(notMine_.begin(), notMine_.end(), matches)) return false;
  if (std::any_of(mine_.begin(), mine_.end(), matches)) return true;
  if (IsLibraryUnit(unit)) return false;
  // An empty set is treated as no set. The lookup compares unit names as stored, letter case
  // included, unlike the patterns.
  if (withSource_ && !withSource_->empty()) return withSource_->count(std::string(unit)) != 0;
  return true;
}

bool TUserCode::IsMine(const TAddrLocationInfo& location) const { return IsMineUnit(location.Unit); }

std::set<std::string> UnitsWithSource(const TProfilingData& results,
                                      const std::function<bool(const std::string& source)>& sourceFound) {
  // A std::map holds each unit once, in sorted order, so sourceFound is asked about each unit only
  // one time.
  std::map<std::string, std::string> sourceOf;
  const auto note = [&](const TAddrLocationInfo& l) {
    if (!Known(l.Unit) || IsLibraryUnit(l.Unit)) return;
    std::string& source = sourceOf[l.Unit];
    // The first known source name met for a unit is kept, and later locations of that unit do not
    // replace it.
    if (source.empty() && Known(l.Source)) source = l.Source;
  };
  for (int32_t i = 0; i < results.InfoCount(); ++i) note(results.Infos(i).Location);
  for (const auto& [address, location] : results.CallStacks.Locations) note(location);
  std::set<std::string> found;
  for (const auto& [unit, source] : sourceOf)
    if (sourceFound(source.empty() ? unit + ".pas" : source)) found.insert(unit);
  return found;
}

}  // namespace quarvel
