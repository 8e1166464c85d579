/*
 * Checks how the search-folder list is built from settings, registry values and environment
 * variables, how `$(...)` macros expand, how the application's folder tree is walked, and how unit
 * names are looked up in the folder list. TFakeRegistry and TFakeFileSystem implement the reader
 * and file-system interfaces in memory, so RebuildSearchPaths, ApplicationFolderTree and
 * TSourceLocator run on exact layouts. The TDelphi11 fixture and the tree-walk tests use a
 * temporary folder with RealFileSystem instead. Several tests compare TSourceLocator::Find with
 * FindSourceFilePlain on the same folders, so the two lookups must give the same answer.
 */
#include "ui/model/source_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "test_support.h"

namespace quarvel {
namespace {

using TNames = std::vector<std::string>;
// A one-character C string of the platform's delimiter, so it can be appended to std::string;
// expected paths built with it match what the code emits on each platform.
constexpr char kSep[] = {kPathDelimiter, '\0'};

// The index of an installation in the standard-paths list.
int ItemOf(const char* registryKey) {
  // Entries without a registry key, such as the custom-paths-only item, are skipped so no
  // std::string is built from a null pointer.
  for (size_t i = 0; i < kDelphiInstallations.size(); ++i) {
    if (kDelphiInstallations[i].RegistryKey && std::string(kDelphiInstallations[i].RegistryKey) == registryKey)
      return static_cast<int>(i);
  }
  // A key missing from the table fails the running test but still returns -1, which the tests also
  // use as "no item selected".
  ADD_FAILURE() << registryKey;
  return -1;
}

// Each key keeps its values in a vector in the order Set added them, so ReadStrings reports that
// order; a repeated name is kept twice, and ReadString returns the first.
class TFakeRegistry : public TRegistryReader {
 public:
  void Set(const std::string& key, const std::string& name, const std::string& value) {
    // operator[] creates the key on first use, so any key given a value becomes readable.
    keys_[key].emplace_back(name, value);
  }
  std::optional<std::string> ReadString(const std::string& key, const std::string& name) const override {
    const auto k = keys_.find(key);
    if (k == keys_.end()) return std::nullopt;
    for (const auto& [n, v] : k->second) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> ReadStrings(const std::string& key) const override {
    const auto k = keys_.find(key);
    // A key never set reads as an empty list rather than failing, like a key absent from a real
    // registry.
    return k == keys_.end() ? std::vector<std::pair<std::string, std::string>>() : k->second;
  }

 private:
  // Key and value names are compared exactly, letter case included.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> keys_;
};

// An in-memory file system: folders with their entries in a given order.
class TFakeFileSystem : public TFileSystem {
 public:
  // A file goes into both its folder's listing and the set of existing paths; RemoveFile later
  // separates the two.
  void AddFile(const std::string& folder, const std::string& name) {
    folders_[folder].emplace_back(name, TEntryKind::File);
    files_.insert(Join(folder, name));
  }
  // Only the existence set changes, so the folder still lists the file; this models a file deleted
  // after its folder was listed.
  void RemoveFile(const std::string& folder, const std::string& name) { files_.erase(Join(folder, name)); }
  // operator[] gives the folder an empty listing, so DirectoryExists is true and List succeeds
  // with no entries.
  void AddFolder(const std::string& folder) { folders_[folder]; }
  // The folder still exists and keeps its entries, but List reports Failed for it.
  void Unlistable(const std::string& folder) { unlistable_.insert(folder); }

  bool FileExists(const std::string& path) const override { return files_.count(path) != 0; }
  bool DirectoryExists(const std::string& path) const override { return folders_.count(path) != 0; }
  TListResult List(const std::string& folder,
                   const std::function<void(std::string_view, TEntryKind)>& visit) const override {
    const auto f = folders_.find(folder);
    if (f == folders_.end()) return TListResult::Missing;
    // Checked after the missing test, so a folder that was never added reports Missing even if
    // marked unlistable.
    if (unlistable_.count(folder)) return TListResult::Failed;
    for (const auto& [name, kind] : f->second) visit(name, kind);
    return TListResult::Listed;
  }
  // The identity is the path text itself, so "F2" and "F2/" count as two different folders here.
  std::string FolderIdentity(const std::string& path) const override { return path; }

  static std::string Join(const std::string& folder, const std::string& name) {
    // Join("F1", "Unit1.dpr") inserts kSep to give "F1" + kSep + "Unit1.dpr"; Join("F2/",
    // "Tail.pas") sees the trailing delimiter and gives "F2/Tail.pas" without a second one.
    return !folder.empty() && IsPathDelimiter(folder.back()) ? folder + name : folder + kSep + name;
  }

 private:
  std::map<std::string, std::vector<std::pair<std::string, TEntryKind>>> folders_;
  std::set<std::string> files_;
  std::set<std::string> unlistable_;
};

// Empty instances for tests that need no registry values or files.
const TFakeRegistry kNoRegistry;
const TFakeFileSystem kNoFiles;

// With the custom-only item, no installation is read, so only the custom and global strings supply
// folders and no installation root is set.
TEST(SourcePaths, CustomPathsOnlyAreSplitTrimmedAndKeptInOrder) {
  TSearchPathSettings settings;
  settings.UsePathsIndex = kCustomPathsOnlyIndex;
  settings.CustomPaths = "C:\\Src; D:\\Lib ;";
  settings.IncludeAppPath = false;
  // The false argument keeps the application tree eligible; it is off here through IncludeAppPath,
  // so the list holds only the custom pieces.
  const TSearchPaths paths = RebuildSearchPaths(settings, false, kNoRegistry, {}, kNoFiles);
  EXPECT_EQ(paths.Folders, (TNames{"C:\\Src", "D:\\Lib"}));
  EXPECT_EQ(paths.Macros.DelphiRoot, "");

  // A tab-only piece and an empty piece are dropped, global pieces follow the custom ones, and the
  // repeated "C:\\Src" is not removed.
  settings.GlobalPaths = "\t;G:\\One;;G:\\Two;C:\\Src";  // duplicates are kept
  EXPECT_EQ(RebuildSearchPaths(settings, false, kNoRegistry, {}, kNoFiles).Folders,
            (TNames{"C:\\Src", "D:\\Lib", "G:\\One", "G:\\Two", "C:\\Src"}));
}

// The order checked is the application tree, then the installation's search path, its browsing
// path, the custom paths and the global paths.
TEST(SourcePaths, TheListRunsFromTheApplicationTreeThroughDelphiToCustomAndGlobal) {
  TFakeRegistry registry;
  // RootDir marks the installation as present and is the text $(DELPHI) expands to in its library
  // values.
  registry.Set("Software\\Borland\\Delphi\\7.0", "RootDir", "C:\\D7");
  registry.Set("Software\\Borland\\Delphi\\7.0\\Library", "Search Path", "$(DELPHI)\\Lib;$(DELPHI)\\Bin");
  registry.Set("Software\\Borland\\Delphi\\7.0\\Library", "Browsing Path", "$(DELPHI)\\Source\\Vcl");
  TFakeFileSystem files;
  // The fake file system holds the application folder with no subfolders, so the tree contributes
  // only its top folder.
  const std::string app = std::string("A:") + kSep + "App";
  files.AddFolder(app);
  TSearchPathSettings settings;
  settings.ApplicationFileName = app + kSep + "Demo.exe";
  settings.UsePathsIndex = ItemOf("Software\\Borland\\Delphi\\7.0");
  settings.CustomPaths = "C:\\Custom";
  settings.GlobalPaths = "C:\\Global";

  const TNames delphiAndOwn = {"C:\\D7\\Lib", "C:\\D7\\Bin", "C:\\D7\\Source\\Vcl", "C:\\Custom", "C:\\Global"};
  // The tree's top folder keeps a trailing separator, so it is app + kSep rather than app.
  TNames all = {app + kSep};
  all.insert(all.end(), delphiAndOwn.begin(), delphiAndOwn.end());
  const TSearchPaths paths = RebuildSearchPaths(settings, false, registry, {}, files);
  EXPECT_EQ(paths.Folders, all);
  EXPECT_EQ(paths.Macros.DelphiRoot, "C:\\D7");
  // Left out when the paths are about to be edited or results are loaded, and when unchecked.
  EXPECT_EQ(RebuildSearchPaths(settings, true, registry, {}, files).Folders, delphiAndOwn);
  settings.IncludeAppPath = false;
  EXPECT_EQ(RebuildSearchPaths(settings, false, registry, {}, files).Folders, delphiAndOwn);
  // An installation that is not there adds nothing; no item selected means the first one.
  settings.UsePathsIndex = ItemOf("Software\\Borland\\Delphi\\6.0");
  EXPECT_EQ(RebuildSearchPaths(settings, false, registry, {}, files).Folders, (TNames{"C:\\Custom", "C:\\Global"}));
  settings.UsePathsIndex = -1;
  // DelphiInstallationAt maps -1 to the first table entry; here that entry has nothing in this
  // registry, so only custom and global paths remain.
  EXPECT_EQ(&DelphiInstallationAt(-1), &kDelphiInstallations[0]);
  EXPECT_EQ(RebuildSearchPaths(settings, false, registry, {}, files).Folders, (TNames{"C:\\Custom", "C:\\Global"}));
}

// Each installation has its own library subkey, either "Library" or "Library\\Win32"; both are
// filled so that reading the wrong one shows up.
TEST(SourcePaths, EachInstallationReadsItsOwnLibraryKey) {
  struct Case {
    const char* key;
    const char* library;
  } cases[] = {
      {"Software\\Embarcadero\\BDS\\37.0", "Software\\Embarcadero\\BDS\\37.0\\Library\\Win32"},
      {"Software\\Embarcadero\\BDS\\22.0", "Software\\Embarcadero\\BDS\\22.0\\Library\\Win32"},
      {"Software\\Embarcadero\\BDS\\9.0", "Software\\Embarcadero\\BDS\\9.0\\Library\\Win32"},
      {"Software\\Embarcadero\\BDS\\8.0", "Software\\Embarcadero\\BDS\\8.0\\Library"},
      {"Software\\CodeGear\\BDS\\7.0", "Software\\CodeGear\\BDS\\7.0\\Library"},
      {"Software\\CodeGear\\BDS\\6.0", "Software\\CodeGear\\BDS\\6.0\\Library"},
      {"Software\\Borland\\Delphi\\5.0", "Software\\Borland\\Delphi\\5.0\\Library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TFakeRegistry registry;
    // A RootDir is needed for the installation to be read at all; its value does not matter here.
    registry.Set(c.key, "RootDir", "R");
    // Both subkeys exist, as they do on a machine that has had several versions' settings.
    for (const char* library : {"\\Library", "\\Library\\Win32"}) {
      const std::string key = std::string(c.key) + library;
      // Only the subkey this installation should read holds "right", so a result of "wrong" names
      // the subkey it read by mistake.
      registry.Set(key, "Search Path", key == c.library ? "right" : "wrong");
    }
    TSearchPathSettings settings;
    settings.UsePathsIndex = ItemOf(c.key);
    // true leaves the application tree out, so the folder list is exactly the search path that was
    // read.
    EXPECT_EQ(RebuildSearchPaths(settings, true, registry, {}, kNoFiles).Folders, (TNames{"right"}));
  }
  // Every item but the last names an installation, the newest first, and no two the same.
  std::set<std::string> keys;
  // The first kCustomPathsOnlyIndex entries all carry keys; putting them in a set and comparing
  // sizes detects a repeated key.
  for (int i = 0; i < kCustomPathsOnlyIndex; ++i) keys.insert(kDelphiInstallations[static_cast<size_t>(i)].RegistryKey);
  EXPECT_EQ(keys.size(), static_cast<size_t>(kCustomPathsOnlyIndex));
  // The entry at kCustomPathsOnlyIndex is the custom-only item and has no key.
  EXPECT_EQ(kDelphiInstallations[kCustomPathsOnlyIndex].RegistryKey, nullptr);
  EXPECT_STREQ(kDelphiInstallations[1].ItemText, "Use Delphi 12 search/browse paths");
}

TEST(SourcePaths, MacrosAreExpandedInAnyLetterCaseWithoutRescanning) {
  // The variables exercise a self-reference (SELF), a chain to a later variable (Next to Later), a
  // value with ';' (Semi) and an empty name.
  const TEnvironment environment = {{"Home", "H:\\me"}, {"SELF", "$(SELF)!"}, {"Next", "$(LATER)"},
                                    {"Later", "done"},  {"Semi", "A;B"},      {"", "nameless"}};
  struct Case {
    const char* root;
    const char* text;
    const char* expanded;
  } cases[] = {
      {"C:\\D", "$(DELPHI)\\Lib;$(delphi)\\Source;$(Delphi)", "C:\\D\\Lib;C:\\D\\Source;C:\\D"},
      {"C:\\D\\", "$(DELPHI)\\Lib", "C:\\D\\\\Lib"},  // a doubled separator stays
      {"", "$(DELPHI)\\Lib", "\\Lib"},
      {"C:\\$(DELPHI)", "$(DELPHI)", "C:\\$(DELPHI)"},  // the root is not scanned again
      {"C:\\D", "$(HOME)\\src;$(home)", "H:\\me\\src;H:\\me"},
      {"C:\\D", "$(NOPE)\\x;$(HOME", "$(NOPE)\\x;$(HOME"},
      {"C:\\D", "$(SELF)", "$(SELF)!"},
      {"C:\\D", "$(NEXT)", "done"},  // a later variable's pass sees the earlier one's text
      {"C:\\D", "$()$($(HOME)", "$()$(H:\\me"},
      {"C:\\D", "$(Platform)\\$(PLATFORM)", "Win32\\Win32"},
      {"", "$(BDS)\\x", "$(BDS)\\x"},  // no installation root: left for the environment
  };
  // Each variable is substituted in one pass over the text and its result is not scanned for
  // itself again: "$(SELF)" becomes "$(SELF)!" and stays, while "$(NEXT)" becomes "$(LATER)" and
  // Later's later pass turns it into "done".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TMacroContext macros;
    macros.DelphiRoot = c.root;
    macros.Environment = environment;
    // Names match in any letter case, so "$(home)" uses "Home"; unknown names, unclosed "$(" and
    // "$()" stay as written.
    EXPECT_EQ(ExpandMacros(c.text, macros), c.expanded);
  }
  // A variable holding ';' gives two folders.
  TSearchPathSettings settings;
  // Splitting on ';' happens after expansion, so Semi's value "A;B" becomes two folders.
  settings.UsePathsIndex = kCustomPathsOnlyIndex;
  settings.CustomPaths = "$(SEMI)";
  EXPECT_EQ(RebuildSearchPaths(settings, true, kNoRegistry, environment, kNoFiles).Folders, (TNames{"A", "B"}));
}

// A registry laid out as a Delphi 11 installation leaves it, with its real library paths, and an
// installation folder tree of the same shape in a temporary folder.
class TDelphi11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // RootDir is stored with a trailing separator, so $(BDS) and Root() must strip it while
    // $(DELPHI) keeps it.
    root_ = dir_.Path("Studio") + kSep + "22.0" + kSep;  // RootDir ends with a separator
    const std::string key = "Software\\Embarcadero\\BDS\\22.0";
    registry_.Set(key, "RootDir", root_);
    registry_.Set(key, "App", root_ + "bin\\bds.exe");
    // The pieces use macros the code derives itself: from the expectations below, BDSUSERDIR and
    // BDSCOMMONDIR build on USERPROFILE and PUBLIC, BDSLIB on the root, and Platform gives Win32.
    registry_.Set(key + "\\Library\\Win32", "Search Path",
                  "$(BDSLIB)\\$(Platform)\\release;$(BDSUSERDIR)\\Imports;$(BDS)\\Imports;"
                  "$(BDSCOMMONDIR)\\Dcp\\$(Platform);$(BDS)\\include");
    registry_.Set(key + "\\Library\\Win32", "Browsing Path",
                  "$(BDS)\\OCX\\Servers;$(BDS)\\SOURCE\\VCL;$(BDS)\\source\\rtl\\common;$(BDS)\\SOURCE\\RTL\\SYS;"
                  "$(BDS)\\source\\rtl\\win");
    // Debug DCU Path is set but missing from the expected list, so only Search Path and Browsing
    // Path are read.
    registry_.Set(key + "\\Library\\Win32", "Debug DCU Path", "$(BDSLIB)\\$(Platform)\\debug");
    // The installation's own variables; Home is also set in the environment, and the expected list
    // shows this one winning.
    registry_.Set(key + "\\Environment Variables", "TOOLS", dir_.Path("tools"));
    registry_.Set(key + "\\Environment Variables", "Home", "from the installation");
    environment_ = {
        {"HOME", "from the environment"}, {"PUBLIC", dir_.Path("Public")}, {"USERPROFILE", dir_.Path("me")}};
    // Folder letter case matches the browsing-path spellings so the files are found on
    // case-sensitive file systems too.
    for (const char* file : {"SOURCE/VCL/Vcl.Forms.pas", "SOURCE/VCL/Vcl.Graphics.pas", "OCX/Servers/Forms.pas",
                             "SOURCE/RTL/SYS/System.pas", "source/rtl/win/Winapi.Windows.pas"}) {
      Make(dir_.Path("Studio/22.0/") + file);
    }
    // ToolsBase.pas can only be reached through the installation variable TOOLS.
    Make(dir_.Path("tools/source/common/ToolsBase.pas"));
    // Tools.pas exists only under Debug, so finding it shows that $(Config) yields a Debug folder
    // after Release.
    Make(dir_.Path("me/Documents/Embarcadero/Studio/22.0/MyLib/Win32/Debug/Tools.pas"));
  }

  // Creates the parent folders first, because WriteFile is given a path whose folders do not exist
  // yet.
  static void Make(const std::string& file) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    WriteFile(file, "unit x;\n");
  }
  // A path as the program builds it: the registry's backslashes, the build's separator after
  // what the build made.
  std::string Root(const std::string& rest) const { return root_.substr(0, root_.size() - 1) + rest; }
  TSearchPaths Rebuild(const std::string& custom) const {
    TSearchPathSettings settings;
    settings.UsePathsIndex = ItemOf("Software\\Embarcadero\\BDS\\22.0");
    settings.CustomPaths = custom;
    // true leaves the application tree out, so only installation and custom folders appear.
    return RebuildSearchPaths(settings, true, registry_, environment_, RealFileSystem());
  }

  TempDir dir_;
  std::string root_;
  TFakeRegistry registry_;
  TEnvironment environment_;
};

TEST_F(TDelphi11, ModernMacrosExpandToTheInstallationsFolders) {
  const std::string documents =
      std::string(kSep) + "Documents" + kSep + "Embarcadero" + kSep + "Studio" + kSep + "22.0";
  // $(Config) expands into two folders, Release then Debug; $(bdsbin) in lower case still matches
  // and gives the root plus kSep and "bin".
  const TSearchPaths paths =
      Rebuild("$(TOOLS)\\source\\common;$(home);$(BDSUSERDIR)\\MyLib\\$(Platform)\\$(Config);$(bdsbin)");
  EXPECT_EQ(paths.Folders, (TNames{
                               Root(std::string(kSep) + "lib\\Win32\\release"),
                               dir_.Path("me") + documents + "\\Imports",
                               Root("\\Imports"),
                               dir_.Path("Public") + documents + "\\Dcp\\Win32",
                               Root("\\include"),
                               Root("\\OCX\\Servers"),
                               Root("\\SOURCE\\VCL"),
                               Root("\\source\\rtl\\common"),
                               Root("\\SOURCE\\RTL\\SYS"),
                               Root("\\source\\rtl\\win"),
                               dir_.Path("tools") + "\\source\\common",
                               "from the installation",  // its variables come before the environment's
                               dir_.Path("me") + documents + "\\MyLib\\Win32\\Release",
                               dir_.Path("me") + documents + "\\MyLib\\Win32\\Debug",
                               Root(std::string(kSep) + "bin"),
                           }));
  // DelphiRoot keeps RootDir as stored, trailing separator included.
  EXPECT_EQ(paths.Macros.DelphiRoot, root_);
  // ExpandPathPiece returns every folder one piece names: here one per configuration.
  EXPECT_EQ(ExpandPathPiece("$(BDS)\\x\\$(CONFIG)", paths.Macros), (TNames{Root("\\x\\Release"), Root("\\x\\Debug")}));
}

TEST_F(TDelphi11, UnitsAreFoundInTheInstallationsSources) {
  TSourceLocator locator(Rebuild("$(TOOLS)\\source\\common;$(BDSUSERDIR)\\MyLib\\$(Platform)\\$(Config)").Folders,
                         RealFileSystem());
  // Turns a result into "file@parent folder" for short comparisons; a miss gives "@" and is not
  // checked on disk.
  const auto found = [&](const char* unit) {
    const std::string file = locator.Find(unit);
    if (!file.empty()) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(file))) << file;
    }
    return std::filesystem::path(file).filename().string() + "@" +
           std::filesystem::path(file).parent_path().filename().string();
  };
  // OCX\Servers comes before SOURCE\VCL and holds Forms.pas, yet the full dotted name is tried in
  // every folder before the short name.
  EXPECT_EQ(found("Vcl.Forms"), "Vcl.Forms.pas@VCL");  // the full name first, though Forms.pas comes earlier
  EXPECT_EQ(found("Vcl.Graphics"), "Vcl.Graphics.pas@VCL");
  EXPECT_EQ(found("System"), "System.pas@SYS");
  EXPECT_EQ(found("Winapi.Windows"), "Winapi.Windows.pas@win");
  EXPECT_EQ(found("Vcl.Dialogs"), "@");                // neither name exists
  // "Fmx.Forms.pas" exists nowhere, so the name after the first dot is tried and found in
  // OCX\Servers.
  EXPECT_EQ(found("Fmx.Forms"), "Forms.pas@Servers");  // then the name without its namespace
  EXPECT_EQ(found("ToolsBase"), "ToolsBase.pas@common");
  // MyLib\Win32\Release does not exist, so Tools.pas comes from the Debug expansion.
  EXPECT_EQ(found("Tools"), "Tools.pas@Debug");  // $(Config): Release, then Debug
}

TEST(SourcePaths, TheApplicationTreeIsWalkedDepthFirstWithoutDotFolders) {
  TempDir dir;
  const std::string app = dir.Path("app");
  // Folders whose names start with '.' are skipped together with everything below them.
  for (const char* folder : {"app/src/units", "app/src/forms/dfm", "app/lib", "app/.git/objects", "app/src/.hidden/x",
                             "app/.vs", "app/docs"}) {
    std::filesystem::create_directories(dir.Path(folder));
  }
  // A file in src must not appear, since the tree lists folders only.
  WriteFile(dir.Path("app/src/file.txt"), "");
  const TNames tree = ApplicationFolderTree(app + kSep + "Demo.exe", RealFileSystem());
  const std::string top = app + kSep;
  const auto below = [&](const std::string& rest) { return top + rest; };
  const TNames expected = {top,
                           below("src"),
                           below("src" + std::string(kSep) + "units"),
                           below("src" + std::string(kSep) + "forms"),
                           below("src" + std::string(kSep) + "forms" + kSep + "dfm"),
                           below("lib"),
                           below("docs")};
  // Compared as sets because sibling order depends on the real file system; the size check then
  // rules out duplicates.
  ASSERT_EQ(std::set<std::string>(tree.begin(), tree.end()), std::set<std::string>(expected.begin(), expected.end()));
  ASSERT_EQ(tree.size(), expected.size());
  EXPECT_EQ(tree.front(), top);
  // Depth first: each folder's parent is the one before it or one of that one's ancestors.
  for (size_t i = 2; i < tree.size(); ++i) {
    // The check starts at item 2: item 0 is the top with a trailing separator, so item 1's parent
    // text ("…app") never equals it.
    const std::string parent = tree[i].substr(0, tree[i].rfind(kPathDelimiter));
    EXPECT_TRUE(tree[i - 1] == parent || tree[i - 1].starts_with(parent + kSep)) << tree[i];
  }
  // A bare file name has no folder, so there is no tree at all.
  EXPECT_TRUE(ApplicationFolderTree("Demo.exe", RealFileSystem()).empty());
  // A folder that does not exist still yields its top entry, with the trailing separator.
  EXPECT_EQ(ApplicationFolderTree(dir.Path("missing") + kSep + "Demo.exe", RealFileSystem()),
            (TNames{dir.Path("missing") + kSep}));
}

TEST(SourcePaths, LinkedFoldersCannotMakeTheWalkGoRound) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.Path("app/a/b"));
  fs::create_directories(dir.Path("shared/inner"));
  std::error_code ec;
  fs::create_directory_symlink(dir.Path("app"), dir.Path("app/a/b/up"), ec);           // back to the top
  if (!ec) fs::create_directory_symlink(dir.Path("app/a"), dir.Path("app/loop"), ec);  // to a folder inside
  if (!ec) fs::create_directory_symlink(dir.Path("shared"), dir.Path("app/s1"), ec);   // twice to one outside
  if (!ec) fs::create_directory_symlink(dir.Path("shared"), dir.Path("app/a/s2"), ec);
  if (!ec) fs::create_directory_symlink(dir.Path("shared"), dir.Path("shared/inner/again"), ec);
  // Creating folder links can fail, for example without the needed rights on Windows; the test is
  // skipped rather than failed.
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();

  const TNames tree = ApplicationFolderTree(dir.Path("app") + kSep + "Demo.exe", RealFileSystem());
  std::map<std::string, int> byName;
  // Counts folders by their last name component, accepting either separator.
  for (const std::string& folder : tree) byName[folder.substr(folder.find_last_of("\\/") + 1)]++;
  // The link "up" leads back to the top and is never walked; the link from inside shared to itself
  // is dropped too, while a and the link to it each list b.
  EXPECT_EQ(byName["up"], 0);     // the top itself
  EXPECT_EQ(byName["inner"], 1);  // the shared folder once, through one of its links
  EXPECT_EQ(byName["again"], 0);
  EXPECT_EQ(byName["b"], 2);  // under a, and under the link to a
  // Every loop is cut, so the walk stays small.
  EXPECT_LE(tree.size(), 10u);
}

// A file system whose every folder holds two more.
class TEndlessFolders : public TFileSystem {
 public:
  bool FileExists(const std::string&) const override { return false; }
  bool DirectoryExists(const std::string&) const override { return true; }
  TListResult List(const std::string&, const std::function<void(std::string_view, TEntryKind)>& visit) const override {
    visit("d", TEntryKind::Folder);
    visit("e", TEntryKind::Folder);
    return TListResult::Listed;
  }
  std::string FolderIdentity(const std::string& path) const override { return path; }
};

TEST(SourcePaths, TheWalkStopsAtItsDepthAndSize) {
  const TNames walked = ApplicationFolderTree(std::string("R") + kSep + "x.exe", TEndlessFolders());
  // The folder count stops exactly at kMaxApplicationFolders.
  EXPECT_EQ(walked.size(), kMaxApplicationFolders);
  size_t deepest = 0;
  for (const std::string& f : walked)
    deepest = std::max<size_t>(deepest, std::count(f.begin(), f.end(), kPathDelimiter));
  EXPECT_EQ(deepest, static_cast<size_t>(kMaxFolderDepth));  // "R/" and then one separator per level
  // Depth first: the walk goes down the first child "d" before visiting any "e".
  EXPECT_EQ(walked[1], std::string("R") + kSep + "d");
  EXPECT_EQ(walked[2], std::string("R") + kSep + "d" + kSep + "d");
}

TEST(SourcePaths, UnitsAreLookedUpInFolderOrderPasBeforeDpr) {
  TFakeFileSystem files;
  files.AddFile("F1", "Unit1.dpr");
  files.AddFile("F1", "Both.dpr");
  files.AddFile("F1", "Both.pas");
  files.AddFile("F1", "Named.pas.pas");
  files.AddFile("F1", "Forms.pas");
  files.AddFile("F1", "???.pas");
  files.AddFile("F2", "Unit1.pas");
  files.AddFile("F2", "Named.pas");
  files.AddFile("F2", "Program.DPR");
  files.AddFile("F2", "Vcl.Forms.pas");
  files.AddFile("F2", "Graphics.dpr");
  // "F2/" is a separate folder in the fake, used to check that no doubled separator is built.
  files.AddFile("F2/", "Tail.pas");
  // "F0-missing" is not in the fake, so both lookups must skip it.
  const TNames folders = {"F0-missing", "F1", "F2", "F2/"};
  struct Case {
    const char* unit;
    std::string file;
  } cases[] = {
      {"Unit1", TFakeFileSystem::Join("F1", "Unit1.dpr")},  // an earlier folder wins over .pas
      {"Both", TFakeFileSystem::Join("F1", "Both.pas")},
      {"Named.pas", TFakeFileSystem::Join("F2", "Named.pas")},  // taken as it is
      {"Program.DPR", TFakeFileSystem::Join("F2", "Program.DPR")},
      {"Vcl.Forms", TFakeFileSystem::Join("F2", "Vcl.Forms.pas")},  // the full name before Forms.pas
      {"Vcl.Graphics", TFakeFileSystem::Join("F2", "Graphics.dpr")},
      {"Tail", "F2/Tail.pas"},  // no second separator
      {"???", ""},
      {"Missing", ""},
      {"", ""},
  };
  // Built once and asked every case, next to the plain lookup, which must agree.
  TSourceLocator locator(folders, files);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(FindSourceFilePlain(folders, c.unit, files), c.file);
    EXPECT_EQ(locator.Find(c.unit), c.file);
  }
  // A file that went away since its folder was listed: the next one is found.
  files.RemoveFile("F1", "Unit1.dpr");
  EXPECT_EQ(locator.Find("Unit1"), TFakeFileSystem::Join("F2", "Unit1.pas"));
  // A folder that cannot be listed is still searched in its place.
  files.Unlistable("F1");
  TSourceLocator unlisted(folders, files);
  EXPECT_EQ(unlisted.Find("Both"), TFakeFileSystem::Join("F1", "Both.pas"));
  EXPECT_EQ(unlisted.Find("Unit1"), TFakeFileSystem::Join("F2", "Unit1.pas"));
  EXPECT_EQ(unlisted.Find("Vcl.Graphics"), TFakeFileSystem::Join("F2", "Graphics.dpr"));
}

TEST(SourcePaths, SourceNamesAreFoundAsPathsUnitsOrIncludeFiles) {
  TFakeFileSystem files;
  files.AddFile("F1", "Main.pas");
  files.AddFile("F2", "Main.pas");
  files.AddFile("F2", "Defines.inc");
  files.AddFile("C:\\Elsewhere", "Rooted.pas");
  const std::string rooted = TFakeFileSystem::Join("C:\\Elsewhere", "Rooted.pas");
  TSourceLocator locator({"F1", "F2"}, files);
  struct Case {
    const char* source;
    std::string file;
  } cases[] = {
      {"Main.pas", TFakeFileSystem::Join("F1", "Main.pas")},
      {"D:\\Build\\Main.pas", TFakeFileSystem::Join("F1", "Main.pas")},  // gone from where it was built
      {rooted.c_str(), rooted},                                          // still where it was built
      {"Defines.inc", TFakeFileSystem::Join("F2", "Defines.inc")},       // not a unit: by its name
      {"Main", TFakeFileSystem::Join("F1", "Main.pas")},                 // a unit's name
      {"Missing.inc", ""},
      {"Missing.pas", ""},
      {"", ""},
  };
  // A source given with a folder that no longer exists is looked up by its file name; a rooted
  // path that exists is returned as is; a non-unit name is looked up by name; a bare name is
  // treated as a unit.
  for (const Case& c : cases) EXPECT_EQ(locator.FindSource(c.source), c.file) << c.source;
}

TEST(SourcePaths, UnitNamesMatchFilesInAnyLetterCase) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path("src"));
  WriteFile(dir.Path("src/MyUnit.pas"), "");
  TSourceLocator locator({dir.Path("src")}, RealFileSystem());
#ifdef _WIN32
  // On Windows the name is matched by the file system and returned as asked.
  EXPECT_EQ(locator.Find("MYUNIT"), dir.Path("src") + "\\MYUNIT.pas");
#else
  // Elsewhere the stored spelling is returned, so the path can be opened on a case-sensitive file
  // system.
  EXPECT_EQ(locator.Find("MYUNIT"), dir.Path("src") + "/MyUnit.pas");  // as stored, so it opens
#endif
}

TEST(SourcePaths, TheLocatorAnswersAsThePlainLookup) {
  // A fixed seed makes the file layout the same on every run.
  std::mt19937 random(7);
  TFakeFileSystem files;
  TNames folders;
  const TNames names = {"A", "B", "C", "Vcl.A", "Vcl.B", "D.pas", "E.dpr", "F"};
  for (int f = 0; f < 40; ++f) {
    // Every fifth folder ("F0/", "F5/", …) ends with the separator, to exercise joining.
    const std::string folder = "F" + std::to_string(f) + (f % 5 == 0 ? std::string(kSep) : "");
    folders.push_back(folder);
    files.AddFolder(folder);
    for (const std::string& name : names) {
      for (const char* ext : {".pas", ".dpr", ""}) {
        // Each name and extension pair exists with a chance of 1 in 23, so many names are missing
        // or split across folders.
        if (random() % 23 == 0) files.AddFile(folder, name + ext);
      }
    }
    // About one folder in nine cannot be listed, mixing listed and unlisted lookups.
    if (random() % 9 == 0) files.Unlistable(folder);
  }
  // A folder repeated later in the list must not change the answers.
  folders.push_back("F3");  // listed twice
  TSourceLocator locator(folders, files);
  // The second round asks again, so it checks whatever the locator kept from the first.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(locator.Find(name), FindSourceFilePlain(folders, name, files));
    }
  }
}

}  // namespace
}  // namespace quarvel
