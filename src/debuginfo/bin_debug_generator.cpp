#include "debuginfo/bin_debug_generator.h"

#include <unordered_map>

#include "base/files.h"
#include "base/stream.h"
#include "base/strings.h"
#include "debuginfo/jdbg_format.h"

namespace quarvel {
namespace {

// The name pool, each name written once whatever its letter case.
class TNamePool {
 public:
  // The name index of name, appending it when it is new; 0 for the empty name.
  uint32_t Add(const std::string& name) {
    if (name.empty()) return 0;
    auto [it, added] = indexes_.try_emplace(AsciiUpper(name), 0);
    if (added) {
      it->second = static_cast<uint32_t>(bytes_.size() + 1);
      AppendJdbgName(bytes_, name);
    }
    return it->second;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::unordered_map<std::string, uint32_t> indexes_;
};

// Writes the records of one table as deltas of running values that start at 0.
class TTableWriter {
 public:
  explicit TTableWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Whether a record at code offset can be written: false for a repeat of the last record's
  // offset when repeats are not wanted, and for a delta that would read as the end of the table.
  bool Accepts(uint32_t offset, bool repeats) const {
    if (!repeats && written_ > 0 && offset == last_[0]) return false;
    return offset - last_[0] != kJdbgEndOfTable;
  }
  void Record(uint32_t offset, uint32_t value1) {
    Column(0, offset);
    Column(1, value1);
    ++written_;
  }
  void Record(uint32_t offset, uint32_t value1, uint32_t value2) {
    Record(offset, value1);
    Column(2, value2);
  }
  void End() { AppendJdbgNumber(out_, kJdbgEndOfTable); }

 private:
  void Column(int i, uint32_t value) {
    AppendJdbgNumber(out_, value - last_[i]);
    last_[i] = value;
  }

  std::vector<uint8_t>& out_;
  uint32_t last_[3] = {0, 0, 0};
  size_t written_ = 0;
};

}  // namespace

TBinDebugGenerator::TBinDebugGenerator(const std::string& mapFileName) : TMapScanner(mapFileName) {
  if (Found()) Generate(ChangeFileExt(ExtractFileName(mapFileName), ""));
}

TBinDebugGenerator::TBinDebugGenerator(TMapText text, const std::string& moduleName) : TMapScanner(std::move(text)) {
  Generate(moduleName);
}

void TBinDebugGenerator::Generate(const std::string& moduleName) {
  TNamePool pool;
  TJdbgHeader header;
  header.ModuleName = pool.Add(moduleName);
  data_.assign(kJdbgHeaderSize, 0);
  auto position = [this] { return static_cast<uint32_t>(data_.size()); };

  header.UnitTable = position();
  {
    TTableWriter units(data_);
    for (const TMapUnitSegment& u : UnitSegments()) {
      if (units.Accepts(u.Start, true)) units.Record(u.Start, pool.Add(WordAt(u.UnitName)));
    }
    units.End();
  }

  header.SourceTable = position();
  {
    TTableWriter sources(data_);
    for (const TMapSourceFile& s : SourceFiles()) {
      if (sources.Accepts(s.Offset, false)) sources.Record(s.Offset, pool.Add(ParenthesizedAt(s.FileName)));
    }
    sources.End();
  }

  header.SymbolTable = position();
  {
    TTableWriter symbols(data_);
    for (const TMapProcedure& p : Procedures()) {
      if (!symbols.Accepts(p.Offset, false)) continue;
      const std::string name = LineAt(p.Name);
      const size_t dot = name.find('.');
      uint32_t first = 0, second = 0;
      if (dot == std::string::npos) {
        first = pool.Add(name);
      } else if (dot > 0) {
        first = pool.Add(name.substr(0, dot));
        second = pool.Add(name.substr(dot + 1));
      }
      symbols.Record(p.Offset, first, second);
    }
    symbols.End();
  }

  header.LineTable = position();
  {
    TTableWriter lines(data_);
    for (const TMapLineNumber& l : LineNumbers()) {
      if (lines.Accepts(l.Offset, false)) lines.Record(l.Offset, static_cast<uint32_t>(l.Line));
    }
    lines.End();
  }

  header.NamePool = position();
  data_.insert(data_.end(), pool.Bytes().begin(), pool.Bytes().end());
  data_.resize((data_.size() + 3) / 4 * 4, 0);
  StoreJdbgHeader(header, data_);
}

bool TBinDebugGenerator::AddChecksum() { return AddJdbgChecksum(data_); }

bool MapToJDBGFile(const std::string& mapPath) {
  TBinDebugGenerator generator(mapPath);
  if (generator.Data().size() < kJdbgHeaderSize || !generator.AddChecksum()) return false;
  TFileStream file(ChangeFileExt(mapPath, ".jdbg"), TFileMode::Create);
  file.WriteBuffer(generator.Data().data(), generator.Data().size());
  file.Close();
  return true;
}

}  // namespace quarvel
