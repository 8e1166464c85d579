/*
 * Builds the list of folders searched for unit sources and finds a unit's .pas or .dpr file in it.
 * RebuildSearchPaths puts the application's folder tree first, then an installation's registry
 * search and browsing paths, then the custom and global paths. It expands $(…) macros through
 * ExpandMacros and doubles $(Config) pieces into Release and Debug. FindSourceFilePlain probes
 * every folder on each lookup, while TSourceLocator lists folders lazily and in order into an
 * index kept across lookups, resetting it when a hit has gone. All disk access goes through
 * TFileSystem, so RealFileSystem or another implementation can be passed in.
 */
#include "ui/model/source_paths.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "base/files.h"
#include "base/strings.h"

namespace quarvel {

const TDelphiInstallation& DelphiInstallationAt(int itemIndex) {
  // Any index out of range, -1 included, falls back to the first installation.
  if (itemIndex < 0 || itemIndex >= static_cast<int>(kDelphiInstallations.size())) return kDelphiInstallations[0];
  return kDelphiInstallations[static_cast<size_t>(itemIndex)];
}

// --- the real file system ---

namespace {

namespace fs = std::filesystem;

// The host's file systems separate with '/' only; Windows takes both.
std::string OpenablePath(std::string path) {
#ifndef _WIN32
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

fs::path FsPath(const std::string& path) {
  const std::string native = OpenablePath(path);
  // The bytes are taken as UTF-8, so a non-ASCII name opens the same file on every host; Utf8Of
  // below turns a path back the same way.
  return fs::path(std::u8string(native.begin(), native.end()));
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

class TRealFileSystem : public TFileSystem {
 public:
  bool FileExists(const std::string& path) const override { return quarvel::FileExists(OpenablePath(path)); }

  bool DirectoryExists(const std::string& path) const override {
    std::error_code ec;
    // The error_code overload reports errors as false instead of throwing, and an empty path is
    // false.
    return !path.empty() && fs::is_directory(FsPath(path), ec);
  }

  TListResult List(const std::string& folder,
                   const std::function<void(std::string_view, TEntryKind)>& visit) const override {
    std::error_code ec;
    const fs::path root = FsPath(folder);
    fs::directory_iterator it(root, ec);
    // The folder could not be opened: a path that is a directory is Failed, and anything else,
    // absent or not a folder, is Missing.
    if (ec) return fs::is_directory(root, ec) ? TListResult::Failed : TListResult::Missing;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      // An error partway through leaves the entries already visited reported.
      if (ec) return TListResult::Failed;
      const fs::directory_entry& entry = *it;
      std::error_code typeError;
      TEntryKind kind = TEntryKind::Other;
      // Links are classified by their target, because is_directory and is_regular_file follow
      // them; a broken link stays Other, and check errors are ignored.
      if (entry.is_symlink(typeError)) {
        if (entry.is_directory(typeError))
          kind = TEntryKind::FolderLink;
        else if (entry.is_regular_file(typeError))
          kind = TEntryKind::File;
      } else if (entry.is_directory(typeError)) {
        kind = TEntryKind::Folder;
      } else if (entry.is_regular_file(typeError)) {
        kind = TEntryKind::File;
      }
      visit(Utf8Of(entry.path().filename()), kind);
    }
    // An error from the increment that ended the loop still makes the listing Failed.
    return ec ? TListResult::Failed : TListResult::Listed;
  }

  std::string FolderIdentity(const std::string& path) const override {
    std::error_code ec;
    // Links are resolved, so two paths to one folder give one identity; the result is empty when
    // the path cannot be resolved.
    const fs::path canonical = fs::canonical(FsPath(path), ec);
    return ec ? std::string() : Utf8Of(canonical);
  }
};

}  // namespace

const TFileSystem& RealFileSystem() {
  // One instance serves all callers and is built on the first call.
  static const TRealFileSystem fileSystem;
  return fileSystem;
}

// --- macros ---

namespace {

// Delphi's Trim: everything up to the blank.
std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool EndsWithDelimiter(std::string_view path) { return !path.empty() && IsPathDelimiter(path.back()); }

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // A separator is added only when the folder does not already end in one, so none is doubled.
  if (!EndsWithDelimiter(folder)) path.push_back(kPathDelimiter);
  path.append(name);
  return path;
}

// True when the macro occurs in any letter case, because replacing it with nothing then changes
// the text.
bool HasMacro(std::string_view text, std::string_view name) { return ReplaceMacro(text, name, "") != text; }

std::optional<std::string> EnvironmentValue(const TEnvironment& environment, std::string_view name) {
  for (const auto& [n, v] : environment) {
    // Names match in any ASCII letter case, and the first match wins.
    if (SameTextAscii(n, name)) return v;
  }
  return std::nullopt;
}

// A folder of the registry's form ("RAD Studio\\7.0") with the separators of the build.
std::string WithDelimiters(std::string_view folder) {
  std::string out(folder);
  std::replace_if(out.begin(), out.end(), IsPathDelimiter, kPathDelimiter);
  return out;
}

std::vector<std::string> ConfigVariants(const std::string& piece) {
  if (!HasMacro(piece, "Config")) return {piece};
  // Every occurrence is replaced in each variant; the Release variant comes first, so its folder
  // is searched first.
  return {ReplaceMacro(piece, "Config", "Release"), ReplaceMacro(piece, "Config", "Debug")};
}

}  // namespace

std::string ReplaceMacro(std::string_view text, std::string_view name, std::string_view value) {
  std::string out;
  size_t copied = 0;
  // The name must be followed directly by ')', so a search for BDS leaves "$(BDSLIB)" untouched;
  // the name matches in any case. Example: "$(bds)\lib" with BDS = "C:\X" gives "C:\X\lib". A
  // substituted value is not scanned again, because the search continues in the original text.
  for (size_t at = text.find("$("); at != std::string_view::npos; at = text.find("$(", at + 2)) {
    const size_t close = at + 2 + name.size();
    if (close < text.size() && text[close] == ')' && SameTextAscii(text.substr(at + 2, name.size()), name)) {
      out.append(text, copied, at - copied);
      out.append(value);
      copied = close + 1;
      at = close - 1;  // the next search starts after the ')'
    }
  }
  // copied is still 0 only when nothing was replaced.
  if (copied == 0) return std::string(text);
  out.append(text, copied, std::string_view::npos);
  return out;
}

std::string ExpandMacros(std::string_view text, const TMacroContext& macros) {
  // DELPHI is replaced even when the root is empty.
  std::string t = ReplaceMacro(text, "DELPHI", macros.DelphiRoot);
  // With nothing left to expand, the later replacements are skipped.
  if (t.find("$(") == std::string::npos) return t;
  if (!macros.DelphiRoot.empty()) {
    std::string_view bds = macros.DelphiRoot;
    while (bds.size() > 1 && IsPathDelimiter(bds.back())) bds.remove_suffix(1);
    t = ReplaceMacro(t, "BDS", bds);
    t = ReplaceMacro(t, "BDSLIB", JoinPath(bds, "lib"));
    t = ReplaceMacro(t, "BDSBIN", JoinPath(bds, "bin"));
    t = ReplaceMacro(t, "BDSINCLUDE", JoinPath(bds, "include"));
  }
  t = ReplaceMacro(t, "Platform", "Win32");
  // Installation variables are substituted before the environment, so they win where both define a
  // name. Empty names are skipped because they would match "$()".
  for (const auto& [name, value] : macros.InstallationVariables) {
    if (!name.empty()) t = ReplaceMacro(t, name, value);
  }
  for (const auto& [name, value] : macros.Environment) {
    if (!name.empty()) t = ReplaceMacro(t, name, value);
  }
  // Each of the two folders is set only when its variable exists: PUBLIC "P" and DocumentsFolder
  // "A\B" give P, Documents, A and B joined by the build's separator. Macros that no step knows
  // stay as written.
  if (macros.DocumentsFolder != nullptr) {
    const std::string documents = JoinPath("Documents", WithDelimiters(macros.DocumentsFolder));
    if (const auto publicFolder = EnvironmentValue(macros.Environment, "PUBLIC"))
      t = ReplaceMacro(t, "BDSCOMMONDIR", JoinPath(*publicFolder, documents));
    if (const auto profile = EnvironmentValue(macros.Environment, "USERPROFILE"))
      t = ReplaceMacro(t, "BDSUSERDIR", JoinPath(*profile, documents));
  }
  return t;
}

std::vector<std::string> ExpandPathPiece(std::string_view piece, const TMacroContext& macros) {
  return ConfigVariants(ExpandMacros(piece, macros));
}

// --- the list ---

std::vector<std::string> SplitPathList(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Running while start ≤ size keeps the last piece of a text without a trailing ';'. "a;;b;"
  // gives a and b, and an empty text gives nothing.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = TrimControls(text.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

std::string JoinPathList(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (!text.empty()) text.push_back(';');
    text += piece;
  }
  return text;
}

namespace {

// Collects a folder and its subfolders depth first, each folder before its children, into the
// caller's vector; that vector and the file system must outlive the walk.
class TFolderWalk {
 public:
  TFolderWalk(const TFileSystem& fileSystem, std::vector<std::string>& out) : fileSystem_(fileSystem), out_(out) {}

  void Run(const std::string& root) {
    out_.push_back(root);
    // The root's identity is recorded so that a link back to the root is not followed.
    if (std::string id = fileSystem_.FolderIdentity(root); !id.empty()) followed_.insert(std::move(id));
    Below(root, 1);
  }

 private:
  void Below(const std::string& folder, int depth) {
    // kMaxFolderDepth bounds the levels below the root, and kMaxApplicationFolders bounds the
    // total count, root included.
    if (depth > kMaxFolderDepth) return;
    std::vector<std::pair<std::string, bool>> children;  // name, is a link
    // Children are gathered before any recursion, so no folder is listed from inside another
    // listing's callback. Names starting with '.' are skipped.
    fileSystem_.List(folder, [&](std::string_view name, TEntryKind kind) {
      if (name.starts_with('.')) return;
      if (kind == TEntryKind::Folder || kind == TEntryKind::FolderLink)
        children.emplace_back(name, kind == TEntryKind::FolderLink);
    });
    for (const auto& [name, link] : children) {
      // Once the cap is reached, every level returns at its next child, which ends the walk.
      if (out_.size() >= kMaxApplicationFolders) return;
      std::string path = JoinPath(folder, name);
      // A link is followed once per target: a link back up the tree, or two links to one folder,
      // cannot make the walk go round.
      if (link) {
        std::string id = fileSystem_.FolderIdentity(path);
        // A link whose target cannot be resolved is skipped as well. Plain folders are not
        // recorded, so only links are checked for repeats.
        if (id.empty() || !followed_.insert(std::move(id)).second) continue;
      }
      out_.push_back(path);
      Below(path, depth + 1);
    }
  }

  const TFileSystem& fileSystem_;
  std::vector<std::string>& out_;
  // The identities of the root and of each link already followed.
  std::unordered_set<std::string> followed_;
};

// The folder part of a file name with its separator ("C:\Apps\" of "C:\Apps\Demo.exe").
std::string FolderWithDelimiter(const std::string& fileName) {
  const size_t at = fileName.find_last_of("\\/:");
  // "C:Demo.exe" gives "C:"; a bare name gives empty, and then no tree is walked.
  return at == std::string::npos ? std::string() : fileName.substr(0, at + 1);
}

}  // namespace

std::vector<std::string> ApplicationFolderTree(const std::string& applicationFileName, const TFileSystem& fileSystem) {
  std::vector<std::string> folders;
  const std::string root = FolderWithDelimiter(applicationFileName);
  if (!root.empty()) TFolderWalk(fileSystem, folders).Run(root);
  return folders;
}

TSearchPaths RebuildSearchPaths(const TSearchPathSettings& settings, bool leaveOutApplicationTree,
                                const TRegistryReader& registry, const TEnvironment& environment,
                                const TFileSystem& fileSystem) {
  TSearchPaths result;
  // The order of the folders is the search order: the application tree, then the registry's Search
  // Path and Browsing Path, then the custom and global paths.
  if (!leaveOutApplicationTree && settings.IncludeAppPath)
    result.Folders = ApplicationFolderTree(settings.ApplicationFileName, fileSystem);

  std::string text = settings.CustomPaths + ";" + settings.GlobalPaths;
  TMacroContext& macros = result.Macros;
  macros.Environment = environment;
  // An installation without a registry key leaves only the custom and global paths, with the
  // environment as the only source of variables.
  const TDelphiInstallation& installation = DelphiInstallationAt(settings.UsePathsIndex);
  if (installation.RegistryKey != nullptr) {
    const std::string key = installation.RegistryKey;
    const std::string library = key + (installation.LibraryPerPlatform ? "\\Library\\Win32" : "\\Library");
    // Missing registry values read as empty and make empty pieces, which SplitPathList drops.
    macros.DelphiRoot = registry.ReadString(key, "RootDir").value_or("");
    macros.InstallationVariables = registry.ReadStrings(key + "\\Environment Variables");
    macros.DocumentsFolder = installation.DocumentsFolder;
    text = registry.ReadString(library, "Search Path").value_or("") + ";" +
           registry.ReadString(library, "Browsing Path").value_or("") + ";" + text;
  }
  // Macros are expanded before splitting, so a value holding ';' gives several folders; duplicates
  // are kept.
  for (const std::string& piece : SplitPathList(ExpandMacros(text, macros))) {
    for (std::string& folder : ConfigVariants(piece)) result.Folders.push_back(std::move(folder));
  }
  std::erase_if(result.Folders, [](const std::string& f) { return f.empty(); });
  return result;
}

// --- the lookup ---

namespace {

bool HasSourceExtension(std::string_view name) {
  // The last dot must come after the last separator, so "lib.x\Unit" has no extension.
  const size_t dot = name.find_last_of(".\\/:");
  if (dot == std::string_view::npos || name[dot] != '.') return false;
  const std::string ext = AsciiLower(name.substr(dot));
  return ext == ".pas" || ext == ".dpr";
}

// The candidates of one name form, in the order they are tried in a folder.
std::vector<std::string> Candidates(std::string_view unitName) {
  // A name already ending in .pas or .dpr is tried as it is; otherwise .pas is tried before .dpr.
  if (HasSourceExtension(unitName)) return {std::string(unitName)};
  return {std::string(unitName) + ".pas", std::string(unitName) + ".dpr"};
}

// Names the index can answer: plain ASCII file names. Anything else is tested file by file.
bool Indexable(std::string_view unitName) {
  // Names with separators, a drive colon, control bytes or non-ASCII bytes go to PlainForm
  // instead.
  return !unitName.empty() && std::all_of(unitName.begin(), unitName.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80 && c != '\\' && c != '/' &&
           c != ':';
  });
}

// A file name with letter case folded as Windows' file systems fold it where an ASCII name can be
// concerned: ASCII letters, and the three other letters whose upper case is an ASCII letter
// (dotless i, long s, Kelvin sign).
std::string FoldFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const std::string_view rest = name.substr(i);
    // Each sequence becomes one letter; i is advanced past its extra bytes here, and the loop
    // steps past the first.
    if (rest.starts_with("\xC4\xB1")) {
      out.push_back('i');
      i += 1;
    } else if (rest.starts_with("\xC5\xBF")) {
      out.push_back('s');
      i += 1;
    } else if (rest.starts_with("\xE2\x84\xAA")) {
      out.push_back('k');
      i += 2;
    } else {
      const char c = name[i];
      // Only A to Z are folded; every other byte is copied.
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

std::string PlainForm(const std::vector<std::string>& folders, std::string_view unitName,
                      const TFileSystem& fileSystem) {
  const std::vector<std::string> candidates = Candidates(unitName);
  // Folders are the outer loop, so the first folder holding any candidate wins, and within it .pas
  // beats .dpr.
  for (const std::string& folder : folders) {
    for (const std::string& candidate : candidates) {
      std::string path = JoinPath(folder, candidate);
      if (fileSystem.FileExists(path)) return OpenablePath(std::move(path));
    }
  }
  return {};
}

// The short name of a namespaced unit ("Forms" of "Vcl.Forms"), or empty.
std::string_view ShortUnitName(std::string_view unitName) {
  // "Vcl.Forms" gives "Forms" and "A.B.C" gives "C"; names with an extension or a path give no
  // short name.
  if (HasSourceExtension(unitName) || unitName.find_first_of("\\/:") != std::string_view::npos) return {};
  const size_t dot = unitName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : unitName.substr(dot + 1);
}

template <typename TFindForm>
std::string FindUnit(std::string_view unitName, TFindForm findForm) {
  // A name containing '?' is not looked up at all.
  if (unitName.empty() || unitName.find('?') != std::string_view::npos) return {};
  std::string found = findForm(unitName);
  if (found.empty()) {
    // The full name is tried first, and the short name only when the full name finds nothing.
    if (const std::string_view shortName = ShortUnitName(unitName); !shortName.empty()) found = findForm(shortName);
  }
  return found;
}

}  // namespace

std::string FindSourceFilePlain(const std::vector<std::string>& folders, std::string_view unitName,
                                const TFileSystem& fileSystem) {
  return FindUnit(unitName, [&](std::string_view name) { return PlainForm(folders, name, fileSystem); });
}

// The file system is held by reference and must outlive the locator.
TSourceLocator::TSourceLocator(std::vector<std::string> folders, const TFileSystem& fileSystem)
    : folders_(std::move(folders)), fileSystem_(fileSystem) {}

std::string TSourceLocator::Find(std::string_view unitName) {
  return FindUnit(unitName, [&](std::string_view name) { return FindForm(name); });
}

std::string TSourceLocator::FindSource(const std::string& sourceName) {
  if (sourceName.empty()) return {};
  // A path with a separator that exists as given is returned unchanged.
  if (sourceName.find_first_of("\\/") != std::string::npos && fileSystem_.FileExists(sourceName)) return sourceName;
  const std::string name = ExtractFileName(sourceName);
  if (std::string found = Find(name); !found.empty()) return found;
  const std::string extension = AsciiLower(ExtractFileExt(name));
  // Names without an extension, or with .pas or .dpr, were already tried by Find. Other
  // extensions, e.g. ".inc", are probed by their exact name in folder order.
  if (extension.empty() || extension == ".pas" || extension == ".dpr") return {};
  for (const std::string& folder : folders_) {
    std::string candidate = JoinPath(folder, name);
    if (fileSystem_.FileExists(candidate)) return candidate;
  }
  return {};
}

void TSourceLocator::IndexNextFolder() {
  // Requires indexed_ < folders_.size(). The count advances even when the listing fails, so each
  // folder is listed at most once per index.
  const size_t folder = indexed_++;
  const TListResult listed = fileSystem_.List(folders_[folder], [&](std::string_view name, TEntryKind kind) {
    // try_emplace keeps the first entry for a folded name: the earliest folder wins, and within a
    // folder so does the first listed of names that differ only in case.
    if (kind == TEntryKind::File && HasSourceExtension(name))
      index_.try_emplace(FoldFileName(name), TFound{static_cast<uint32_t>(folder), std::string(name)});
  });
  // Missing folders are dropped because they hold nothing; Failed ones are probed file by file in
  // FindForm.
  if (listed == TListResult::Failed) unlisted_.push_back(folder);
}

std::optional<std::pair<size_t, std::string>> TSourceLocator::IndexedHit(const std::vector<std::string>& keys) const {
  std::optional<std::pair<size_t, std::string>> best;
  for (const std::string& key : keys) {
    const auto it = index_.find(key);
    // The strict < keeps the earlier key on a tie, so .pas beats .dpr in the same folder.
    if (it != index_.end() && (!best || it->second.Folder < best->first)) best.emplace(it->second.Folder, key);
  }
  return best;
}

std::string TSourceLocator::Answer(size_t folder, std::string_view candidateName, const std::string& diskName) const {
#ifdef _WIN32
  (void)diskName;
  // On Windows the requested spelling is returned, since the index matched it case-insensitively.
  // Elsewhere the spelling on disk is used, so asking for "unit1.pas" yields "Unit1.pas" when that
  // is the file.
  return JoinPath(folders_[folder], candidateName);
#else
  (void)candidateName;
  return OpenablePath(JoinPath(folders_[folder], diskName));
#endif
}

std::string TSourceLocator::FindForm(std::string_view unitName) {
  if (!Indexable(unitName)) return PlainForm(folders_, unitName, fileSystem_);
  const std::vector<std::string> candidates = Candidates(unitName);
  std::vector<std::string> keys;
  for (const std::string& candidate : candidates) keys.push_back(FoldFileName(candidate));

  // Folders are listed in order, so a hit among the listed ones is the first of all of them.
  auto hit = IndexedHit(keys);
  // Folders are listed only until a hit: with folders A, B and C and the unit in B, C stays
  // unlisted. Later lookups reuse the listings.
  while (!hit && indexed_ < folders_.size()) {
    IndexNextFolder();
    hit = IndexedHit(keys);
  }
  // Folders that could not be listed are tested candidate by candidate where they come first.
  for (const size_t folder : unlisted_) {
    // unlisted_ holds ascending folder numbers, so no folder after the hit's can come first.
    if (hit && folder > hit->first) break;
    for (const std::string& candidate : candidates) {
      std::string path = JoinPath(folders_[folder], candidate);
      if (fileSystem_.FileExists(path)) return OpenablePath(std::move(path));
    }
  }
  if (!hit) return {};
  // The keys follow the order of the candidates, so the key's position picks the matching
  // candidate.
  const size_t which = static_cast<size_t>(std::find(keys.begin(), keys.end(), hit->second) - keys.begin());
  std::string answer = Answer(hit->first, candidates[which], index_.at(hit->second).DiskName);
  if (fileSystem_.FileExists(answer)) return answer;
  // The folder changed since it was listed: start the index again, and answer as the plain lookup.
  index_.clear();
  unlisted_.clear();
  indexed_ = 0;
  return PlainForm(folders_, unitName, fileSystem_);
}

}  // namespace quarvel
