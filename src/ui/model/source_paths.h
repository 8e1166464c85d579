// The source search paths: the ordered list of folders in which the results page looks for the
// source of a unit, and the lookup itself. Free of Win32: the registry and the file system come in
// through the small interfaces below (the windows build reads HKEY_CURRENT_USER; tests fake it).
//
// The list, rebuilt at the start of a run, when results are loaded and before a path list is
// edited, holds in this order:
//  1. unless left out, and when the project includes it, the executable's folder (with its
//     trailing separator), then every folder below it, depth first in the order the file system
//     lists them, each followed by the folders below it; names beginning with '.' are skipped with
//     everything below them. Folder links are followed once per target, and the walk stops at
//     kMaxApplicationFolders folders or kMaxFolderDepth levels, so a cycle or an absurd tree cannot
//     hold the program;
//  2. the chosen Delphi installation's "Search Path", then its "Browsing Path";
//  3. the project's custom paths; 4. the global paths;
// the pieces of 2-4 split at ';', trimmed of blanks, empty ones dropped, after macro expansion.
//
// Macro expansion, in this order of passes; each pass replaces every "$(NAME)" of its names, letter
// case ignored, and never scans its own replacement text again (a later pass may):
//  1. $(DELPHI): the installation's root directory, as the registry gives it (empty without one);
//  2. with a root directory: $(BDS) (the root without its trailing separator), $(BDSLIB),
//     $(BDSBIN), $(BDSINCLUDE) (its "lib", "bin" and "include" folders);
//  3. $(Platform): "Win32";
//  4. the variables of the installation's "Environment Variables" key, in registry order;
//  5. the variables of the process environment, in its order;
//  6. for installations from Delphi 2007 on, unless defined by now: $(BDSCOMMONDIR) and
//     $(BDSUSERDIR), the installation's folders under the public and the user's documents
//     (PUBLIC and USERPROFILE of the environment);
// then, per piece of the list, $(Config) gives two folders: "Release", then "Debug".
// Unknown macros stay as they are.
//
// The lookup of a unit U: a name holding '?' (the unknown location "???") has no source. Otherwise,
// for each folder D in list order, the candidate is D, a separator unless D ends with one, and U;
// when U ends in ".pas" or ".dpr" (letter case ignored) that file is tried, otherwise U + ".pas"
// and then U + ".dpr". The first existing file wins. A namespaced unit ("Vcl.Forms") that is not
// found so is looked up again, the same way, by its last name ("Forms"). Letter case is ignored as
// Windows ignores it; the windows build answers the candidate as built, the host build (whose file
// systems tell cases apart) the name as stored on disk, so the answer can be opened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarvel {

// --- Delphi installations: the items of the standard-paths list ---

struct TDelphiInstallation {
  const char* ItemText;     // the list item, "Use Delphi 12 search/browse paths"
  const char* RegistryKey;  // under HKEY_CURRENT_USER; nullptr for "Use custom paths only"
  // The library paths are under "Library\Win32" (Delphi XE2 and later) rather than "Library".
  bool LibraryPerPlatform;
  // The installation's folder under the documents folders ("Embarcadero\Studio\22.0"), for
  // $(BDSCOMMONDIR) and $(BDSUSERDIR); nullptr when the version has none.
  const char* DocumentsFolder;
};

// The items of the standard-paths list, newest installation first; the last one means no
// installation. Project files store the index, so items are only ever added at the top (and older
// files' indexes moved by the project file reader).
inline constexpr std::array<TDelphiInstallation, 25> kDelphiInstallations = {{
    {"Use Delphi 13 search/browse paths", "Software\\Embarcadero\\BDS\\37.0", true, "Embarcadero\\Studio\\37.0"},
    {"Use Delphi 12 search/browse paths", "Software\\Embarcadero\\BDS\\23.0", true, "Embarcadero\\Studio\\23.0"},
    {"Use Delphi 11 search/browse paths", "Software\\Embarcadero\\BDS\\22.0", true, "Embarcadero\\Studio\\22.0"},
    {"Use Delphi 10.4 search/browse paths", "Software\\Embarcadero\\BDS\\21.0", true, "Embarcadero\\Studio\\21.0"},
    {"Use Delphi 10.3 search/browse paths", "Software\\Embarcadero\\BDS\\20.0", true, "Embarcadero\\Studio\\20.0"},
    {"Use Delphi 10.2 search/browse paths", "Software\\Embarcadero\\BDS\\19.0", true, "Embarcadero\\Studio\\19.0"},
    {"Use Delphi 10.1 search/browse paths", "Software\\Embarcadero\\BDS\\18.0", true, "Embarcadero\\Studio\\18.0"},
    {"Use Delphi 10 search/browse paths", "Software\\Embarcadero\\BDS\\17.0", true, "Embarcadero\\Studio\\17.0"},
    {"Use Delphi XE8 search/browse paths", "Software\\Embarcadero\\BDS\\16.0", true, "Embarcadero\\Studio\\16.0"},
    {"Use Delphi XE7 search/browse paths", "Software\\Embarcadero\\BDS\\15.0", true, "Embarcadero\\Studio\\15.0"},
    {"Use Delphi XE6 search/browse paths", "Software\\Embarcadero\\BDS\\14.0", true, "RAD Studio\\14.0"},
    {"Use Delphi XE5 search/browse paths", "Software\\Embarcadero\\BDS\\12.0", true, "RAD Studio\\12.0"},
    {"Use Delphi XE4 search/browse paths", "Software\\Embarcadero\\BDS\\11.0", true, "RAD Studio\\11.0"},
    {"Use Delphi XE3 search/browse paths", "Software\\Embarcadero\\BDS\\10.0", true, "RAD Studio\\10.0"},
    {"Use Delphi XE2 search/browse paths", "Software\\Embarcadero\\BDS\\9.0", true, "RAD Studio\\9.0"},
    {"Use Delphi XE search/browse paths", "Software\\Embarcadero\\BDS\\8.0", false, "RAD Studio\\8.0"},
    // Delphi 2010 was the last version under CodeGear's name.
    {"Use Delphi 2010 search/browse paths", "Software\\CodeGear\\BDS\\7.0", false, "RAD Studio\\7.0"},
    {"Use Delphi 2009 search/browse paths", "Software\\CodeGear\\BDS\\6.0", false, "RAD Studio\\6.0"},
    {"Use Delphi 2007 search/browse paths", "Software\\Borland\\BDS\\5.0", false, "RAD Studio\\5.0"},
    {"Use Delphi 2006 search/browse paths", "Software\\Borland\\BDS\\4.0", false, nullptr},
    {"Use Delphi 2005 search/browse paths", "Software\\Borland\\BDS\\3.0", false, nullptr},
    {"Use Delphi 7 search/browse paths", "Software\\Borland\\Delphi\\7.0", false, nullptr},
    {"Use Delphi 6 search/browse paths", "Software\\Borland\\Delphi\\6.0", false, nullptr},
    {"Use Delphi 5 search/browse paths", "Software\\Borland\\Delphi\\5.0", false, nullptr},
    {"Use custom paths only", nullptr, false, nullptr},
}};
inline constexpr int kCustomPathsOnlyIndex = static_cast<int>(kDelphiInstallations.size()) - 1;

// The installation an item index stands for: any index outside the list means the first item.
const TDelphiInstallation& DelphiInstallationAt(int itemIndex);

// --- the outside world ---

// Reads string values under HKEY_CURRENT_USER. Key names are relative ("Software\\...").
class TRegistryReader {
 public:
  virtual ~TRegistryReader() = default;
  // A string value (REG_SZ or REG_EXPAND_SZ, not expanded), or nothing when the key or the value is
  // missing or not a string.
  virtual std::optional<std::string> ReadString(const std::string& key, const std::string& name) const = 0;
  // The string values of a key, name and text, in registry order; empty when the key is missing.
  virtual std::vector<std::pair<std::string, std::string>> ReadStrings(const std::string& key) const = 0;
};

// Name and value of environment variables, in the platform's order.
using TEnvironment = std::vector<std::pair<std::string, std::string>>;
// The process environment (entries without a name, as Windows' "=C:" ones, left out).
TEnvironment ProcessEnvironment();

enum class TListResult { Listed, Missing, Failed };
enum class TEntryKind { File, Folder, FolderLink, Other };

// The file system as the search paths see it. Paths are UTF-8 in the program's form; the host
// implementation reads '\\' as '/'.
class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  virtual bool FileExists(const std::string& path) const = 0;
  virtual bool DirectoryExists(const std::string& path) const = 0;
  // Calls visit for each entry of a folder ("." and ".." left out) in the order the system lists
  // them. Missing when the folder does not exist, Failed when it exists but cannot be listed.
  virtual TListResult List(const std::string& folder,
                           const std::function<void(std::string_view name, TEntryKind kind)>& visit) const = 0;
  // A name that is the same for every path to one folder (its canonical path), empty when unknown.
  virtual std::string FolderIdentity(const std::string& path) const = 0;
};
// The real file system (std::filesystem).
const TFileSystem& RealFileSystem();

// The separator the program joins path pieces with: '\\' in the windows build, '/' in the host one.
#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
#else
inline constexpr char kPathDelimiter = '/';
#endif
inline bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

// --- macros ---

struct TMacroContext {
  std::string DelphiRoot;  // the chosen installation's "RootDir", empty without one
  // The installation's "Environment Variables", and its documents folder (or nullptr).
  std::vector<std::pair<std::string, std::string>> InstallationVariables;
  const char* DocumentsFolder = nullptr;
  TEnvironment Environment;
};

// Expands the macros of a path text (every pass above but $(Config)).
std::string ExpandMacros(std::string_view text, const TMacroContext& macros);
// The folders a piece of a path list stands for: its expansion, twice when it names $(Config)
// ("Release" first, then "Debug"). The paths dialog shows a piece as missing when none exists.
std::vector<std::string> ExpandPathPiece(std::string_view piece, const TMacroContext& macros);
// Every occurrence of "$(name)", letter case ignored, replaced; the replacement is not scanned.
std::string ReplaceMacro(std::string_view text, std::string_view name, std::string_view value);

// --- the list ---

struct TSearchPathSettings {
  std::string ApplicationFileName;  // the executable (FEProcess)
  bool IncludeAppPath = true;       // CBIncludeAppPath
  int UsePathsIndex = 0;            // CBUsePaths: an index of kDelphiInstallations, -1 for none
  std::string CustomPaths;          // EDCustomPaths
  std::string GlobalPaths;          // EDGlobalPaths
};

struct TSearchPaths {
  std::vector<std::string> Folders;
  TMacroContext Macros;  // what the paths were expanded with; the paths dialog checks paths with it
};

inline constexpr size_t kMaxApplicationFolders = 100000;
inline constexpr int kMaxFolderDepth = 64;

TSearchPaths RebuildSearchPaths(const TSearchPathSettings& settings, bool leaveOutApplicationTree,
                                const TRegistryReader& registry, const TEnvironment& environment,
                                const TFileSystem& fileSystem);

// The executable's folder and the folders below it, as step 1 above lists them (nothing for a name
// without a folder).
std::vector<std::string> ApplicationFolderTree(const std::string& applicationFileName, const TFileSystem& fileSystem);

// A ';'-separated path text split into its pieces, trimmed, empty ones dropped; and joined back.
std::vector<std::string> SplitPathList(std::string_view text);
std::string JoinPathList(const std::vector<std::string>& pieces);

// --- the lookup ---

// The source file of a unit through the search paths. The first lookups list the folders in list
// order, as far as they are needed, and keep their .pas and .dpr names, so that a lookup costs a
// few hash probes and one existence test of its answer instead of two tests per folder. A file
// found missing at its answer makes the index start again; a file added to a folder already listed
// is found after the next rebuild of the list (a new locator).
class TSourceLocator {
 public:
  TSourceLocator(std::vector<std::string> folders, const TFileSystem& fileSystem);

  // The full file name of the unit's source, or empty when there is none.
  std::string Find(std::string_view unitName);
  // The file of a source name as the debug information records it, or empty: a path that exists
  // as it stands; a unit's source (".pas", ".dpr" or no extension) through Find, by its name; any
  // other file (an include file) by its name in the first folder that holds it.
  std::string FindSource(const std::string& sourceName);
  const std::vector<std::string>& Folders() const { return folders_; }

 private:
  struct TFound {
    uint32_t Folder;
    std::string DiskName;  // the name as listed
  };
  // The answer for one name form (with or without its extension), or empty.
  std::string FindForm(std::string_view unitName);
  std::optional<std::pair<size_t, std::string>> IndexedHit(const std::vector<std::string>& keys) const;
  void IndexNextFolder();
  std::string Answer(size_t folder, std::string_view candidateName, const std::string& diskName) const;

  std::vector<std::string> folders_;
  const TFileSystem& fileSystem_;
  size_t indexed_ = 0;                             // folders [0, indexed_) are listed
  std::unordered_map<std::string, TFound> index_;  // folded file name -> first folder holding it
  std::vector<size_t> unlisted_;                   // folders that exist but could not be listed
};

// The same lookup with one existence test per candidate and no index, the candidate answered as
// built: the reference the locator is measured and checked against.
std::string FindSourceFilePlain(const std::vector<std::string>& folders, std::string_view unitName,
                                const TFileSystem& fileSystem);

}  // namespace quarvel
