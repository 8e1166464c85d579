#include "debuginfo/td32_info.h"

#include <algorithm>
#include <numeric>

#include "base/cursor.h"
#include "base/exceptions.h"

namespace quarvel {

namespace {

bool IsSignature(std::span<const uint8_t> data, size_t offset) {
  return data[offset] == 'F' && data[offset + 1] == 'B' && data[offset + 2] == '0' &&
         (data[offset + 3] == '9' || data[offset + 3] == 'A');
}

const std::string kEmptyName;

}  // namespace

bool IsValidTD32(std::span<const uint8_t> data) {
  if (data.size() <= 8) return false;
  const size_t tail = data.size() - 8;
  if (!IsSignature(data, tail)) return false;
  TByteCursor c(data);
  c.Seek(tail + 4);
  uint32_t distance = c.U32();
  // The signature the distance leads to must stand whole inside the data.
  if (distance > data.size() || distance < 4) return false;
  return IsSignature(data, data.size() - distance);
}

// ---- parser ----

TTD32InfoParser::TTD32InfoParser(std::span<const uint8_t> data) : data_(data) {
  names_.emplace_back();
  valid_ = IsValidTD32(data);
  if (valid_) Parse();
}

TTD32InfoParser::~TTD32InfoParser() = default;

const std::string& TTD32InfoParser::Names(uint32_t index) const {
  return index < names_.size() ? names_[index] : kEmptyName;
}

void TTD32InfoParser::Parse() {
  TByteCursor c(data_);
  c.Seek(4);  // the data passed IsValidTD32, so it holds more than the signature and this offset
  uint32_t directory = c.U32();
  std::vector<uint32_t> visited;
  for (bool first = true; first || directory != 0; first = false) {
    if (std::find(visited.begin(), visited.end(), directory) != visited.end()) break;
    visited.push_back(directory);
    TByteCursor d(data_);
    TTD32DirectoryHeader header;
    if (!d.TrySeek(directory) || !d.TryRead(kTD32DirectoryHeaderLayout, header)) break;
    if (header.EntryLength != kTD32DirectoryEntryLayout.Size()) throw EBadData(kTD32EntryLengthMessage);
    const uint32_t count =
        std::min<uint32_t>(header.EntryCount, static_cast<uint32_t>(d.Remaining() / kTD32DirectoryEntryLayout.Size()));
    for (uint32_t i = 0; i < count; ++i) {
      TTD32DirectoryEntry entry;
      d.Read(kTD32DirectoryEntryLayout, entry);
      if (entry.Offset > data_.size() || entry.Size > data_.size() - entry.Offset) continue;
      const std::span<const uint8_t> subsection = data_.subspan(entry.Offset, entry.Size);
      switch (entry.Type) {
        case kTD32ModuleSubsection:
          ReadModule(subsection);
          break;
        case kTD32AlignedSymbolsSubsection:
          ReadAlignedSymbols(subsection);
          break;
        case kTD32SourceModuleSubsection:
          ReadSourceModule(subsection);
          break;
        case kTD32GlobalTypesSubsection:
          WalkGlobalTypes(subsection);
          break;
        case kTD32NamesSubsection:
          ReadNames(subsection);
          break;
        default:
          SkipSubsection(subsection);
          break;
      }
    }
    directory = header.NextDirectory;
  }
}

void TTD32InfoParser::ReadNames(std::span<const uint8_t> subsection) {
  TByteCursor c(subsection);
  if (!c.CanRead(4)) return;
  const int32_t count = c.I32();
  for (int32_t i = 0; i < count; ++i) {
    // A length byte, the name and a terminating zero; a name that the end cuts is left out.
    uint8_t length = 0;
    if (!c.Peek(length) || !c.CanRead(size_t{length} + 2)) return;
    c.Skip(1);
    names_.push_back(c.String(length));
    c.Skip(1);
  }
}

void TTD32InfoParser::WalkGlobalTypes(std::span<const uint8_t>) {
  // The types are not used by any lookup.
}

void TTD32InfoParser::SkipSubsection(std::span<const uint8_t>) {}

void TTD32InfoParser::ReadModule(std::span<const uint8_t> subsection) {
  TByteCursor c(subsection);
  TTD32ModuleHeader header;
  if (!c.TryRead(kTD32ModuleHeaderLayout, header)) return;
  if (header.SegmentCount > c.Remaining() / kTD32ModuleSegmentLayout.Size()) return;
  TModuleInfo module;
  module.NameIndex = header.NameIndex;
  module.Segments.resize(header.SegmentCount);
  for (TModuleSegmentInfo& s : module.Segments) c.Read(kTD32ModuleSegmentLayout, s);
  modules_.push_back(std::move(module));
}

namespace {

// Reads the file entry at offset of a source module subsection with all its lines into source.
// False, for the entry to be left out, when it is damaged (a part of it lies outside the
// subsection), has no name, or its lines would take the lines read so far beyond the budget.
bool ReadSourceFile(std::span<const uint8_t> subsection, uint32_t offset, size_t linesSoFar, size_t lineBudget,
                    TSourceModuleInfo& source) {
  TByteCursor e(subsection);
  TTD32SourceFileHeader header;
  if (!e.TrySeek(offset) || !e.TryRead(kTD32SourceFileHeaderLayout, header)) return false;
  // Per segment a line block offset and a code range.
  if (header.SegmentCount > e.Remaining() / (4 + kTD32SourceRangeLayout.Size())) return false;
  source.NameIndex = header.NameIndex;
  std::vector<uint32_t> blocks(header.SegmentCount);
  for (uint32_t& b : blocks) b = e.U32();
  source.Segments.resize(header.SegmentCount);
  for (TSourceSegmentRange& r : source.Segments) e.Read(kTD32SourceRangeLayout, r);
  if (source.NameIndex == 0) return false;
  for (uint32_t blockOffset : blocks) {
    TByteCursor b(subsection);
    TTD32LineBlockHeader block;
    if (!b.TrySeek(blockOffset) || !b.TryRead(kTD32LineBlockHeaderLayout, block)) return false;
    if (block.PairCount > b.Remaining() / 6) return false;
    if (linesSoFar + source.Lines.size() + block.PairCount > lineBudget) return false;
    TByteCursor lines = b;
    lines.Skip(size_t{block.PairCount} * 4);
    for (uint16_t i = 0; i < block.PairCount; ++i) {
      TLineInfo line;
      line.Offset = b.U32();
      line.LineNo = lines.U16();
      source.Lines.push_back(line);
    }
  }
  return true;
}

}  // namespace

void TTD32InfoParser::ReadSourceModule(std::span<const uint8_t> subsection) {
  // Line blocks are reached through offsets, so damaged data could name one block many times and
  // multiply a little data into a huge line list. Real data stores each line once, in 6 bytes;
  // a file whose lines would exceed that for the whole data is left out.
  const size_t lineBudget = data_.size() / 6;
  size_t linesSoFar = 0;
  for (const auto& s : sourceModules_) linesSoFar += s.Lines.size();

  TByteCursor c(subsection);
  TTD32SourceModuleHeader header;
  if (!c.TryRead(kTD32SourceModuleHeaderLayout, header) || header.FileCount > c.Remaining() / 4) return;
  for (uint16_t f = 0; f < header.FileCount; ++f) {
    const uint32_t fileOffset = c.U32();
    TSourceModuleInfo source;
    if (!ReadSourceFile(subsection, fileOffset, linesSoFar, lineBudget, source)) continue;
    linesSoFar += source.Lines.size();
    sourceModules_.push_back(std::move(source));
  }
}

void TTD32InfoParser::ReadAlignedSymbols(std::span<const uint8_t> subsection) {
  TByteCursor c(subsection);
  if (!c.CanRead(kTD32SymbolsSignatureSize)) return;
  c.Skip(kTD32SymbolsSignatureSize);
  while (c.Remaining() >= 2) {
    const size_t start = c.Position();
    const size_t length = size_t{c.U16()} + 2;
    if (length > subsection.size() - start) break;
    TByteCursor record = TByteCursor(subsection).Slice(start, length);
    c.Seek(start + length);
    TTD32SymbolHeader header;
    if (!record.TryRead(kTD32SymbolHeaderLayout, header)) continue;
    const uint16_t kind = header.Kind;
    std::unique_ptr<TSymbolInfo> symbol;
    switch (kind) {
      case 0x204:
      case 0x205: {
        std::unique_ptr<TProcSymbolInfo> proc;
        if (kind == 0x204)
          proc = std::make_unique<TLocalProcSymbolInfo>(kind);
        else
          proc = std::make_unique<TGlobalProcSymbolInfo>(kind);
        record.Seek(0);
        if (!record.TryRead(kTD32ProcSymbolLayout, *proc)) continue;  // too short for a procedure: damaged
        procSymbols_.push_back(proc.get());
        symbol = std::move(proc);
        break;
      }
      case 0x201: symbol = std::make_unique<TLDataSymbolInfo>(kind); break;
      case 0x202: symbol = std::make_unique<TGDataSymbolInfo>(kind); break;
      case 0x203: symbol = std::make_unique<TPublicSymbolInfo>(kind); break;
      case 9: symbol = std::make_unique<TObjNameSymbolInfo>(kind); break;
      case 0x208: symbol = std::make_unique<TWithSymbolInfo>(kind); break;
      case 0x209: symbol = std::make_unique<TLabelSymbolInfo>(kind); break;
      case 3: symbol = std::make_unique<TConstantSymbolInfo>(kind); break;
      case 4: symbol = std::make_unique<TUdtSymbolInfo>(kind); break;
      case 0x20B: symbol = std::make_unique<TVftPathSymbolInfo>(kind); break;
      default: continue;
    }
    symbols_.push_back(std::move(symbol));
  }
}

// ---- offset table ----

namespace {

constexpr uint64_t kOffsetsEnd = uint64_t{1} << 32;

// A step function over the code offsets: Owner holds from Start to the next step's Start (the last
// step to the end of the offsets). The first step starts at 0.
struct TStep {
  uint32_t Start;
  int32_t Owner;
};
using TSteps = std::vector<TStep>;

// Paints intervals in list order: the resulting step function gives for each offset the value of
// the first interval that holds it, or -1.
class TFirstMatchPainter {
 public:
  void Reserve(size_t count) { intervals_.reserve(count); }
  // [low, high) with high up to 2^32; an empty interval is ignored.
  void Add(uint64_t low, uint64_t high, int32_t value) {
    if (low < high) intervals_.push_back({low, high, value});
  }
  TSteps Build() const;

 private:
  struct TInterval {
    uint64_t Low, High;
    int32_t Value;
  };
  bool BuildInOrder(TSteps& steps) const;
  std::vector<TInterval> intervals_;
};

// Appends a step at start (below 2^32), or changes the first step when start is 0; a step that
// keeps the value of the one before is left out.
void PutStep(TSteps& steps, uint64_t start, int32_t value) {
  if (start >= kOffsetsEnd) return;
  if (steps.back().Start == start)
    steps.back().Owner = value;  // only the first step, at offset 0
  else if (steps.back().Owner != value)
    steps.push_back({static_cast<uint32_t>(start), value});
}

// Real data lists lines and procedures in ascending order, so each interval either starts at or
// after everything painted so far, or lies inside the run of painted offsets that ends there (a
// line repeated at the same offset): then the steps follow in one pass. False, with steps
// unchanged, when the intervals are not in that order.
bool TFirstMatchPainter::BuildInOrder(TSteps& steps) const {
  TSteps result{{0, -1}};
  result.reserve(intervals_.size() + 2);
  uint64_t runLow = 0, runHigh = 0;  // the painted run [runLow, runHigh) that ends the painting
  bool any = false;
  for (const TInterval& i : intervals_) {
    if (any && i.Low < runHigh) {
      if (i.Low >= runLow && i.High <= runHigh) continue;  // painted already: earlier entries win
      return false;
    }
    if (!any || i.Low > runHigh) {
      if (any) PutStep(result, runHigh, -1);
      runLow = i.Low;
    }
    PutStep(result, i.Low, i.Value);
    runHigh = i.High;
    any = true;
  }
  if (any) PutStep(result, runHigh, -1);
  steps = std::move(result);
  return true;
}

TSteps TFirstMatchPainter::Build() const {
  TSteps steps{{0, -1}};
  if (BuildInOrder(steps)) return steps;
  std::vector<uint64_t> bounds;
  bounds.reserve(intervals_.size() * 2);
  for (const TInterval& i : intervals_) {
    bounds.push_back(i.Low);
    bounds.push_back(i.High);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  if (bounds.size() < 2) return steps;
  // Elementary piece j is [bounds[j], bounds[j + 1]). Painting in list order, each piece takes the
  // first interval that reaches it; nextFree skips the pieces painted already, so every piece is
  // painted once.
  const size_t pieces = bounds.size() - 1;
  std::vector<int32_t> owner(pieces, -1);
  std::vector<uint32_t> nextFree(pieces + 1);
  std::iota(nextFree.begin(), nextFree.end(), 0u);
  auto find = [&](uint32_t j) {
    uint32_t root = j;
    while (nextFree[root] != root) root = nextFree[root];
    while (nextFree[j] != root) {
      uint32_t up = nextFree[j];
      nextFree[j] = root;
      j = up;
    }
    return root;
  };
  for (const TInterval& i : intervals_) {
    auto lo = static_cast<uint32_t>(std::lower_bound(bounds.begin(), bounds.end(), i.Low) - bounds.begin());
    auto hi = static_cast<uint32_t>(std::lower_bound(bounds.begin(), bounds.end(), i.High) - bounds.begin());
    for (uint32_t j = find(lo); j < hi; j = find(j + 1)) {
      owner[j] = i.Value;
      nextFree[j] = j + 1;
    }
  }
  for (size_t j = 0; j < pieces; ++j) PutStep(steps, bounds[j], owner[j]);
  PutStep(steps, bounds.back(), -1);
  return steps;
}

// The line entry of x within the source file that owns x: the steps of sources, refined inside each
// piece of source file s by the steps of s's own lines.
TSteps LinesWithinSources(const TSteps& sources, const std::vector<TSteps>& linesOfSource) {
  TSteps steps;
  size_t most = sources.size();
  for (const TSteps& lines : linesOfSource) most += lines.size();
  steps.reserve(most);
  std::vector<size_t> at(linesOfSource.size(), 0);  // a source's pieces come in ascending order
  for (size_t i = 0; i < sources.size(); ++i) {
    const uint32_t start = sources[i].Start;
    const uint64_t end = i + 1 < sources.size() ? sources[i + 1].Start : kOffsetsEnd;
    if (sources[i].Owner < 0) {
      steps.push_back({start, -1});
      continue;
    }
    const TSteps& lines = linesOfSource[static_cast<size_t>(sources[i].Owner)];
    size_t& k = at[static_cast<size_t>(sources[i].Owner)];
    while (k + 1 < lines.size() && lines[k + 1].Start <= start) ++k;
    steps.push_back({start, lines[k].Owner});
    while (k + 1 < lines.size() && lines[k + 1].Start < end) steps.push_back(lines[++k]);
  }
  return steps;
}

}  // namespace

TTD32OffsetTable::TTD32OffsetTable() : starts_{0}, owners_(1) {}

void TTD32OffsetTable::Assign(std::vector<uint32_t> starts, std::vector<TTD32Owners> owners) {
  starts_ = std::move(starts);
  owners_ = std::move(owners);
  buckets_.clear();
  shift_ = 0;
  low_ = starts_.size() > 1 ? starts_[1] : 0;
  high_ = starts_.back();
  if (starts_.size() < 3) return;  // low_ and high_ decide alone
  // About one bucket per piece.
  const uint32_t range = high_ - low_;
  while ((range >> shift_) >= starts_.size()) ++shift_;
  const size_t count = (range >> shift_) + 1;
  buckets_.resize(count + 1);
  size_t i = 0;
  for (size_t b = 0; b < count; ++b) {
    const uint64_t position = uint64_t{low_} + (uint64_t{b} << shift_);
    while (i + 1 < starts_.size() && starts_[i + 1] <= position) ++i;
    buckets_[b] = static_cast<uint32_t>(i);
  }
  buckets_[count] = static_cast<uint32_t>(starts_.size() - 1);
}

size_t TTD32OffsetTable::SearchPieces(uint32_t x, size_t first, size_t last) const {
  auto it = std::upper_bound(starts_.begin() + static_cast<ptrdiff_t>(first) + 1,
                             starts_.begin() + static_cast<ptrdiff_t>(last) + 1, x);
  return static_cast<size_t>(it - starts_.begin()) - 1;
}

// ---- scanner ----

TTD32InfoScanner::TTD32InfoScanner(std::span<const uint8_t> data) : TTD32InfoParser(data) {
  TFirstMatchPainter modulePainter;
  const auto& modules = Modules();
  for (size_t m = 0; m < modules.size(); ++m)
    for (const auto& s : modules[m].Segments)
      if (s.Flags == 1)
        modulePainter.Add(s.Offset, std::min<uint64_t>(uint64_t{s.Offset} + s.Size + 1, kOffsetsEnd),
                          static_cast<int32_t>(m));

  TFirstMatchPainter sourcePainter;
  const auto& sources = SourceModules();
  std::vector<TSteps> linesOfSource(sources.size());
  for (size_t f = 0; f < sources.size(); ++f) {
    for (const auto& r : sources[f].Segments) sourcePainter.Add(r.Start, r.End, static_cast<int32_t>(f));
    // Entry k answers x equal to its own offset, and (from the second entry on) x strictly between
    // its predecessor's offset and its own, with the predecessor.
    const auto& lines = sources[f].Lines;
    TFirstMatchPainter linePainter;
    linePainter.Reserve(lines.size() * 2);
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k > 0 && lines[k - 1].Offset < lines[k].Offset)
        linePainter.Add(uint64_t{lines[k - 1].Offset} + 1, lines[k].Offset, static_cast<int32_t>(k - 1));
      linePainter.Add(lines[k].Offset, uint64_t{lines[k].Offset} + 1, static_cast<int32_t>(k));
    }
    linesOfSource[f] = linePainter.Build();
  }

  TFirstMatchPainter procPainter;
  const auto& procs = ProcSymbols();
  procPainter.Reserve(procs.size());
  for (size_t p = 0; p < procs.size(); ++p)
    procPainter.Add(procs[p]->Offset, uint64_t{procs[p]->Offset} + procs[p]->Size, static_cast<int32_t>(p));

  // One table from the four step functions: a piece starts wherever any of them steps.
  const TSteps sourceSteps = sourcePainter.Build();
  const TSteps columns[] = {modulePainter.Build(), sourceSteps, LinesWithinSources(sourceSteps, linesOfSource),
                            procPainter.Build()};
  int32_t TTD32Owners::* const fields[] = {&TTD32Owners::Module, &TTD32Owners::Source, &TTD32Owners::Line,
                                           &TTD32Owners::Proc};
  size_t at[4] = {};
  std::vector<uint32_t> starts;
  std::vector<TTD32Owners> owners;
  size_t most = 0;
  for (const TSteps& c : columns) most += c.size();
  starts.reserve(most);
  owners.reserve(most);
  auto nextStart = [&](size_t c) { return at[c] + 1 < columns[c].size() ? columns[c][at[c] + 1].Start : kOffsetsEnd; };
  for (uint64_t position = 0;;) {
    TTD32Owners o;
    for (size_t c = 0; c < 4; ++c) o.*fields[c] = columns[c][at[c]].Owner;
    if (owners.empty() || !(owners.back() == o)) {
      starts.push_back(static_cast<uint32_t>(position));
      owners.push_back(o);
    }
    uint64_t next = kOffsetsEnd;
    for (size_t c = 0; c < 4; ++c) next = std::min(next, nextStart(c));
    if (next == kOffsetsEnd) break;
    for (size_t c = 0; c < 4; ++c)
      if (nextStart(c) == next) ++at[c];
    position = next;
  }
  table_.Assign(std::move(starts), std::move(owners));
}

TTD32InfoScanner::~TTD32InfoScanner() = default;

const std::string& TTD32InfoScanner::UnitName(const TTD32Owners& at) const {
  return at.Module < 0 ? kEmptyName : Names(Modules()[static_cast<size_t>(at.Module)].NameIndex);
}

const std::string& TTD32InfoScanner::SourceName(const TTD32Owners& at) const {
  return at.Source < 0 ? kEmptyName : Names(SourceModules()[static_cast<size_t>(at.Source)].NameIndex);
}

std::string TTD32InfoScanner::ProcName(const TTD32Owners& at) const {
  return at.Proc < 0 ? std::string() : ConvertProcName(Names(ProcSymbols()[static_cast<size_t>(at.Proc)]->NameIndex));
}

int32_t TTD32InfoScanner::LineNumber(const TTD32Owners& at) const {
  if (at.Source < 0 || at.Line < 0) return 0;
  return static_cast<int32_t>(
      SourceModules()[static_cast<size_t>(at.Source)].Lines[static_cast<size_t>(at.Line)].LineNo);
}

std::string TTD32InfoScanner::UnitNameAt(uint32_t x) const { return UnitName(OwnersAt(x)); }

std::string TTD32InfoScanner::SourceNameAt(uint32_t x) const { return SourceName(OwnersAt(x)); }

std::string TTD32InfoScanner::ProcNameAt(uint32_t x, uint32_t* distance) const {
  const TTD32Owners& at = OwnersAt(x);
  if (distance) *distance = at.Proc < 0 ? 0 : x - ProcSymbols()[static_cast<size_t>(at.Proc)]->Offset;
  return ProcName(at);
}

int32_t TTD32InfoScanner::LineNumberAt(uint32_t x, uint32_t* distance) const {
  const TTD32Owners& at = OwnersAt(x);
  if (distance) *distance = 0;
  if (at.Source < 0 || at.Line < 0) return 0;
  const TLineInfo& line = SourceModules()[static_cast<size_t>(at.Source)].Lines[static_cast<size_t>(at.Line)];
  if (distance) *distance = x - line.Offset;
  return static_cast<int32_t>(line.LineNo);
}

std::vector<TCodeRange> TTD32InfoScanner::UnitRanges() const {
  std::vector<TCodeRange> out;
  for (const TModuleInfo& module : Modules())
    for (const TModuleSegmentInfo& s : module.Segments)
      if (s.Flags & 1) {
        out.push_back({s.Offset, s.Offset + s.Size});
        break;
      }
  return out;
}

int32_t TTD32InfoScanner::LinearModuleIndexAt(uint32_t x) const {
  const auto& modules = Modules();
  for (size_t m = 0; m < modules.size(); ++m)
    for (const auto& s : modules[m].Segments)
      if (s.Flags == 1 && s.Offset <= x && x - s.Offset <= s.Size) return static_cast<int32_t>(m);
  return -1;
}

int32_t TTD32InfoScanner::LinearSourceIndexAt(uint32_t x) const {
  const auto& sources = SourceModules();
  for (size_t f = 0; f < sources.size(); ++f)
    for (const auto& r : sources[f].Segments)
      if (r.Start <= x && x < r.End) return static_cast<int32_t>(f);
  return -1;
}

int32_t TTD32InfoScanner::LinearProcIndexAt(uint32_t x) const {
  const auto& procs = ProcSymbols();
  for (size_t p = 0; p < procs.size(); ++p)
    if (procs[p]->Offset <= x && uint64_t{x} < uint64_t{procs[p]->Offset} + procs[p]->Size)
      return static_cast<int32_t>(p);
  return -1;
}

int32_t TTD32InfoScanner::LinearLineIndexAt(uint32_t x) const {
  int32_t s = LinearSourceIndexAt(x);
  if (s < 0) return -1;
  const auto& lines = SourceModules()[static_cast<size_t>(s)].Lines;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].Offset == x) return static_cast<int32_t>(k);
    if (k >= 1 && lines[k].Offset > x && lines[k - 1].Offset < x) return static_cast<int32_t>(k - 1);
  }
  return -1;
}

std::string ConvertProcName(const std::string& name) {
  if (name.empty() || name[0] != '@') return name;
  size_t second = name.find('@', 1);
  if (second == std::string::npos) return name;
  std::string result = name.substr(second + 1);
  char previous = '@';
  for (char& ch : result) {
    char original = ch;
    if (ch == '@' && previous != '@') ch = '.';
    previous = original;
  }
  return result;
}

}  // namespace quarvel
