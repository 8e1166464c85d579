// Debug-information commands: the Tools menu's conversions for build pipelines, address
// resolution through MAP, JDBG and ZJDBG files or through a module's own choice of source, a dump
// of JDBG data, and embedding into executables.
#include <cinttypes>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "base/files.h"
#include "base/strings.h"
#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/bin_debug_scanner.h"
#include "debuginfo/compile_map.h"
#include "debuginfo/debug_info.h"
#include "debuginfo/debug_info_source.h"
#include "debuginfo/embedding.h"

namespace quarvel {

namespace {

// Prints the messages of the map compilation as the Tools command shows them; errors make the
// command fail.
class TPrintedMessages : public TCompileMapMessages {
 public:
  // Errors go to standard error and set failed, which the map commands turn into exit code 1.
  // Information goes to standard output, and RefreshHint does nothing here.
  void Error(const std::string& text) override {
    std::fprintf(stderr, "%s\n", text.c_str());
    failed = true;
  }
  void Information(const std::string& text) override { Out(text + "\n"); }
  void RefreshHint() override {}
  bool failed = false;
};

// A "0x" prefix and an "h" suffix are both optional. One to eight hex digits must remain, so the
// value fits in 32 bits: "1A2Fh" gives 0x1A2F, while "0x" alone is rejected.
uint32_t ParseOffset(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) digits.pop_back();
  if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw EUsageError("\"" + text + "\" is not a hexadecimal code offset");
  return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

void RequireFile(const std::string& path) {
  // A missing file is a command failure, not a wrong use.
  if (!FileExists(path)) throw ECommandError("File \"" + path + "\" not found");
}

void PrintLocation(uint32_t offset, const TAddrLocationInfo& l) {
  // The output is tab-separated: the offset as eight upper-case hex digits, then unit, procedure,
  // source and line.
  Out(Format("%08X\t%s\t%s\t%s\t%d\n", offset, l.Unit.c_str(), l.Proc.c_str(), l.Source.c_str(), l.Line));
}

// All offsets are parsed before the file is checked, so a bad offset is reported as a wrong use
// even when the file is missing. One row is printed for each offset, in the order given.
int Resolve(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() < 2) throw EUsageError("a debug information file or a module and at least one offset expected");
  const std::string& path = positional[0];
  std::vector<uint32_t> offsets;
  for (size_t i = 1; i < positional.size(); ++i) offsets.push_back(ParseOffset(positional[i]));
  RequireFile(path);
  if (const TDebugSource kind = DebugInfoFileKind(path); kind != TDebugSource::None) {
    // A debug information file alone: everything its reader answers, a procedure found or not.
    const std::unique_ptr<TDebugInfoSource> source = OpenDebugInfoFile(path, kind);
    // A file that fails its reader's format check is treated as bad data.
    if (!source->PassesFormatCheck()) throw EBadData("\"" + path + "\" holds no valid JDBG data");
    for (uint32_t offset : offsets) {
      // A fresh location for each offset keeps one offset's fields from carrying over to the next.
      TAddrLocationInfo l;
      source->Locate(offset, l);
      PrintLocation(offset, l);
    }
  } else {
    // An executable or a DLL: through its own choice of debug information.
    TDebugInfo info(path);
    for (uint32_t offset : offsets) PrintLocation(offset, info.Locate(offset));
  }
  return 0;
}

// Success needs two things: MapToJDBGFile must report success, and the .jdbg file must exist
// beside the MAP file.
int MapToJdbg(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("one MAP file expected");
  const std::string& map = positional[0];
  if (!FileExists(map)) throw ECommandError("MAP file \"" + map + "\" not found");
  if (!MapToJDBGFile(map) || !FileExists(ChangeFileExt(map, ".jdbg")))
    throw ECommandError(kCompileJDBGGenerationFailedMessage);
  Out(std::string(kCompileJDBGGeneratedMessage) + "\n");
  return 0;
}

// This is the Tools command's ZJDBG compilation without embedding. Its messages are printed as
// they arrive, and any error makes the exit code 1.
int MapToZjdbg(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("one MAP file expected");
  if (!FileExists(positional[0])) throw ECommandError("MAP file \"" + positional[0] + "\" not found");
  TPrintedMessages messages;
  CompileMapCommand(positional[0], true, false, messages);
  return messages.failed ? 1 : 0;
}

// The flags are removed before Positional. Only embedding a ZJDBG resource needs resource support,
// and that is checked before any compilation starts.
int CompileMap(TCliArgs& args) {
  const bool zjdbg = args.Flag("zjdbg");
  const bool embed = args.Flag("embed");
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("one MAP file expected");
  if (!FileExists(positional[0])) throw ECommandError("MAP file \"" + positional[0] + "\" not found");
  if (embed && zjdbg && !CanEmbedResources()) throw ECommandError("Embedding a resource needs the Windows build");
  TPrintedMessages messages;
  CompileMapCommand(positional[0], zjdbg, embed, messages);
  return messages.failed ? 1 : 0;
}

// No existence check is done here; a false result from InsertJDBGSection is the only failure
// reported.
int EmbedJdbg(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() != 2) throw EUsageError("an executable and a MAP file expected");
  if (!InsertJDBGSection(positional[0], positional[1])) throw ECommandError(kCompileJDBGEmbedFailedMessage);
  Out(std::string(kCompileJDBGEmbeddedMessage) + "\n");
  return 0;
}

int EmbedZjdbg(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("one executable expected");
  // This check comes before the embedding is tried, so a build without resource support fails
  // without touching the executable.
  if (!CanEmbedResources()) throw ECommandError("Embedding a resource needs the Windows build");
  if (!EmbedZJDBG(positional[0]))
    throw ECommandError("An error occured during compilation/embedding of the ZJDBG.");
  Out("ZJDBG compiled and embedded.\n");
  return 0;
}

// The status line is printed even for a missing file, and the command then exits with 1. Otherwise
// it prints the chosen source, followed by its file name when there is one.
int Info(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("one executable or DLL expected");
  Out(DebugInfoStatus(positional[0]) + "\n");
  if (!FileExists(positional[0])) return 1;
  TDebugInfo info(positional[0]);
  Out(Format("source: %s", DebugSourceName(info.Source())));
  if (!info.SourceFileName().empty()) Out(Format(" (%s)", info.SourceFileName().c_str()));
  Out("\n");
  return 0;
}

// For each table, the dump prints its name, record count and state, then one line per record.
int Dump(TCliArgs& args) {
  const auto positional = args.Positional();
  if (positional.size() != 1) throw EUsageError("one .jdbg or .zjdbg file expected");
  const std::string& path = positional[0];
  RequireFile(path);
  // Any file but a ".zjdbg" one is taken as JDBG data as it is.
  const std::unique_ptr<TJdbgSource> source = OpenJdbgFile(path, DebugInfoFileKind(path) == TDebugSource::ZJDBGFile);
  const TBinDebugScanner& jdbg = source->Scanner();
  std::string text =
      "size: " + std::to_string(jdbg.Data().size()) + " bytes\nvalid: " + (jdbg.IsValid() ? "yes" : "no") + "\n";
  // The header fields are printed only when the data has a header.
  if (jdbg.HasHeader()) {
    const TJdbgHeader& h = jdbg.Header();
    text += Format("signature: %08X\nversion: %u\nunits at: %u\nsource files at: %u\nsymbols at: %u\n"
                   "line numbers at: %u\nnames at: %u\nmodule: %s\nchecksum: %08X (%s)\n",
                   h.Signature, h.Version, h.UnitTable, h.SourceTable, h.SymbolTable, h.LineTable, h.NamePool,
                   jdbg.ModuleName().c_str(), h.Checksum, h.ChecksumPresent ? "present" : "absent");
  }
  const TJdbgTableKind kinds[] = {TJdbgTableKind::Units, TJdbgTableKind::SourceFiles, TJdbgTableKind::Symbols,
                                  TJdbgTableKind::LineNumbers};
  for (TJdbgTableKind kind : kinds) {
    const TJdbgTable& table = jdbg.Table(kind);
    text += Format("\n%s: %s records (%s)\n", JdbgTableKindName(kind), std::to_string(table.Records.size()).c_str(),
                   JdbgTableStateName(table.State));
    for (const TJdbgRecord& r : table.Records) {
      switch (kind) {
        case TJdbgTableKind::LineNumbers:
          // A line-number record prints its address and line.
          text += Format("  %08X  line %u\n", r.Start, r.Value1);
          break;
        case TJdbgTableKind::Symbols: {
          // For example, names "TForm1" and "FormCreate" print as "TForm1.FormCreate". An empty
          // second name leaves only the first.
          std::string first = jdbg.NameAt(r.Value1), second = jdbg.NameAt(r.Value2);
          text += Format("  %08X  %s%s%s\n", r.Start, first.c_str(), second.empty() ? "" : ".", second.c_str());
          break;
        }
        default:
          // Units and source files have a single name per record.
          text += Format("  %08X  %s\n", r.Start, jdbg.NameAt(r.Value1).c_str());
      }
    }
    // The first write includes the header, and each table is written once its records are decoded.
    Out(text);
    text.clear();
  }
  Out(text);
  return 0;
}

}  // namespace

// The order of this table is the order in which the commands appear in --help.
std::vector<TCliCommand> DebugInfoCommands() {
  return {
      {"map2jdbg", "FILE.map", "writes FILE.jdbg (with checksum) from a detailed MAP file", MapToJdbg},
      {"map2zjdbg", "FILE.map", "writes FILE.zjdbg from a detailed MAP file, as the Tools command does", MapToZjdbg},
      {"compile-map", "FILE.map [--zjdbg] [--embed]",
       "the Tools menu's MAP compilation: JDBG or ZJDBG, as a file or embedded into the executable beside it",
       CompileMap},
      {"resolve", "FILE OFFSET...",
       "unit, procedure, source and line of hexadecimal code offsets, tab-separated; FILE is a .map, .jdbg or "
       ".zjdbg file, or an executable or DLL resolved through its own debug information",
       Resolve},
      {"dump", "FILE.jdbg|FILE.zjdbg", "the header fields, validity and decoded tables of JDBG data", Dump},
      {"info", "EXE", "the debug information status of an executable and the source chosen for it", Info},
      {"embed-jdbg", "EXE MAP", "adds a JCLDEBUG section with JDBG made from the MAP file to the executable",
       EmbedJdbg},
      {"embed-zjdbg", "EXE", "embeds the .zjdbg file beside the executable as its ZJDBG resource (Windows build)",
       EmbedZjdbg},
  };
}

}  // namespace quarvel
