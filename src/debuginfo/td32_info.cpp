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
  c.Seek(4);
  uint32_t directory = c.U32();
  std::vector<uint32_t> visited;
  for (bool first = true; first || directory != 0; first = false) {
    if (std::find(visited.begin(), visited.end(), directory) != visited.end()) break;
    visited.push_back(directory);
    uint32_t count = 0, next = 0;
    TByteCursor d(data_);
    try {
      d.Seek(directory);
      d.U16();  // header length
      uint16_t entryLength = d.U16();
      count = d.U32();
      next = d.U32();
      d.U32();  // flags
      if (entryLength != 12) throw EAssertionFailed(kTD32EntryLengthMessage);
    } catch (const ETruncatedData&) {
      break;
    }
    count = std::min<uint32_t>(count, static_cast<uint32_t>(d.Remaining() / 12));
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t type = d.U16();
      d.U16();  // module index
      uint32_t offset = d.U32();
      uint32_t size = d.U32();
      if (offset > data_.size() || size > data_.size() - offset) continue;
      std::span<const uint8_t> subsection = data_.subspan(offset, size);
      try {
        switch (type) {
          case 0x120: ReadModule(subsection); break;
          case 0x125: ReadAlignedSymbols(subsection); break;
          case 0x127: ReadSourceModule(subsection); break;
          case 0x12B: WalkGlobalTypes(subsection); break;
          case 0x130: ReadNames(subsection); break;
          default: SkipSubsection(subsection); break;
        }
      } catch (const ETruncatedData&) {
        // The subsection keeps what was read before the damage.
      }
    }
    directory = next;
  }
}

void TTD32InfoParser::ReadNames(std::span<const uint8_t> subsection) {
  TByteCursor c(subsection);
  int32_t count = c.I32();
  for (int32_t i = 0; i < count; ++i) {
    uint8_t length = c.U8();
    std::string name = c.String(length);
    c.U8();  // the terminating zero
    names_.push_back(std::move(name));
  }
}

void TTD32InfoParser::WalkGlobalTypes(std::span<const uint8_t>) {
  // The types are not used by any lookup.
}

void TTD32InfoParser::SkipSubsection(std::span<const uint8_t>) {}

void TTD32InfoParser::ReadModule(std::span<const uint8_t> subsection) {
  TByteCursor c(subsection);
  TModuleInfo module;
  c.Seek(4);
  uint16_t segments = c.U16();
  c.Seek(8);
  module.NameIndex = c.U32();
  c.Seek(28);
  c.CheckedCount(segments, 12);
  for (uint16_t i = 0; i < segments; ++i) {
    TModuleSegmentInfo s;
    s.Segment = c.U16();
    s.Flags = c.U16();
    s.Offset = c.U32();
    s.Size = c.U32();
    module.Segments.push_back(s);
  }
  modules_.push_back(std::move(module));
}

void TTD32InfoParser::ReadSourceModule(std::span<const uint8_t> subsection) {
  // Line blocks are reached through offsets, so damaged data could name one block many times and
  // multiply a little data into a huge line list. Real data stores each line once, in 6 bytes;
  // a file whose lines would exceed that for the whole data is left out.
  const size_t lineBudget = data_.size() / 6;
  size_t linesSoFar = 0;
  for (const auto& s : sourceModules_) linesSoFar += s.Lines.size();

  TByteCursor c(subsection);
  uint16_t files = c.U16();
  c.Seek(4);
  c.CheckedCount(files, 4);
  for (uint16_t f = 0; f < files; ++f) {
    uint32_t fileOffset = c.U32();
    try {
      TByteCursor e(subsection);
      e.Seek(fileOffset);
      uint16_t segments = e.U16();
      TSourceModuleInfo source;
      source.NameIndex = e.U32();
      e.CheckedCount(segments, 12);
      std::vector<uint32_t> blocks(segments);
      for (uint32_t& b : blocks) b = e.U32();
      for (uint16_t i = 0; i < segments; ++i) {
        TSourceSegmentRange r;
        r.Start = e.U32();
        r.End = e.U32();
        source.Segments.push_back(r);
      }
      if (source.NameIndex == 0) continue;
      for (uint32_t blockOffset : blocks) {
        TByteCursor b(subsection);
        b.Seek(blockOffset);
        b.U16();  // segment number
        uint16_t pairs = b.U16();
        b.CheckedCount(pairs, 6);
        if (linesSoFar + source.Lines.size() + pairs > lineBudget) throw ETruncatedData("line budget");
        TByteCursor lines = b;
        lines.Skip(size_t{pairs} * 4);
        for (uint16_t i = 0; i < pairs; ++i) {
          TLineInfo line;
          line.Offset = b.U32();
          line.LineNo = lines.U16();
          source.Lines.push_back(line);
        }
      }
      linesSoFar += source.Lines.size();
      sourceModules_.push_back(std::move(source));
    } catch (const ETruncatedData&) {
      // A damaged file entry is left out; the others are still read.
    }
  }
}

void TTD32InfoParser::ReadAlignedSymbols(std::span<const uint8_t> subsection) {
  TByteCursor c(subsection);
  c.Skip(4);  // signature
  while (c.Remaining() >= 2) {
    const size_t start = c.Position();
    const size_t length = size_t{c.U16()} + 2;
    if (length > subsection.size() - start) break;
    TByteCursor record = TByteCursor(subsection).Slice(start, length);
    c.Seek(start + length);
    if (length < 4) continue;
    record.Seek(2);
    const uint16_t kind = record.U16();
    std::unique_ptr<TSymbolInfo> symbol;
    switch (kind) {
      case 0x204:
      case 0x205: {
        if (length < 44) continue;  // too short for a procedure: damaged
        std::unique_ptr<TProcSymbolInfo> proc;
        if (kind == 0x204)
          proc = std::make_unique<TLocalProcSymbolInfo>(kind);
        else
          proc = std::make_unique<TGlobalProcSymbolInfo>(kind);
        record.Seek(16);
        proc->Size = record.U32();
        record.Seek(28);
        proc->Offset = record.U32();
        record.Seek(40);
        proc->NameIndex = record.U32();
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

// ---- index ----

void TFirstMatchIndex::Add(uint64_t low, uint64_t high, int32_t value) {
  if (low < high) pending_.push_back({low, high, value});
}

void TFirstMatchIndex::Build() {
  bounds_.clear();
  owner_.clear();
  bounds_.reserve(pending_.size() * 2);
  for (const TInterval& i : pending_) {
    bounds_.push_back(i.Low);
    bounds_.push_back(i.High);
  }
  std::sort(bounds_.begin(), bounds_.end());
  bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
  if (bounds_.size() < 2) {
    pending_.clear();
    return;
  }
  const size_t pieces = bounds_.size() - 1;
  owner_.assign(pieces, -1);
  // Painting in list order, each elementary piece takes the first interval that reaches it;
  // nextFree skips the pieces painted already, so every piece is painted once.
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
  for (const TInterval& i : pending_) {
    auto lo = static_cast<uint32_t>(std::lower_bound(bounds_.begin(), bounds_.end(), i.Low) - bounds_.begin());
    auto hi = static_cast<uint32_t>(std::lower_bound(bounds_.begin(), bounds_.end(), i.High) - bounds_.begin());
    for (uint32_t j = find(lo); j < hi; j = find(j + 1)) {
      owner_[j] = i.Value;
      nextFree[j] = j + 1;
    }
  }
  pending_.clear();
  pending_.shrink_to_fit();
}

int32_t TFirstMatchIndex::Find(uint32_t x) const {
  auto it = std::upper_bound(bounds_.begin(), bounds_.end(), uint64_t{x});
  if (it == bounds_.begin()) return -1;
  size_t j = static_cast<size_t>(it - bounds_.begin()) - 1;
  return j < owner_.size() ? owner_[j] : -1;
}

// ---- scanner ----

TTD32InfoScanner::TTD32InfoScanner(std::span<const uint8_t> data) : TTD32InfoParser(data) {
  const auto& modules = Modules();
  for (size_t m = 0; m < modules.size(); ++m)
    for (const auto& s : modules[m].Segments)
      if (s.Flags == 1) moduleIndex_.Add(s.Offset, std::min<uint64_t>(uint64_t{s.Offset} + s.Size + 1, 1ull << 32),
                                         static_cast<int32_t>(m));
  moduleIndex_.Build();

  const auto& sources = SourceModules();
  lineIndexes_.resize(sources.size());
  for (size_t f = 0; f < sources.size(); ++f) {
    for (const auto& r : sources[f].Segments) sourceIndex_.Add(r.Start, r.End, static_cast<int32_t>(f));
    // Entry k answers x equal to its own offset, and (from the second entry on) x strictly between
    // its predecessor's offset and its own, with the predecessor.
    const auto& lines = sources[f].Lines;
    TFirstMatchIndex& index = lineIndexes_[f];
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k > 0 && lines[k - 1].Offset < lines[k].Offset)
        index.Add(uint64_t{lines[k - 1].Offset} + 1, lines[k].Offset, static_cast<int32_t>(k - 1));
      index.Add(lines[k].Offset, uint64_t{lines[k].Offset} + 1, static_cast<int32_t>(k));
    }
    index.Build();
  }
  sourceIndex_.Build();

  const auto& procs = ProcSymbols();
  for (size_t p = 0; p < procs.size(); ++p)
    procIndex_.Add(procs[p]->Offset, uint64_t{procs[p]->Offset} + procs[p]->Size, static_cast<int32_t>(p));
  procIndex_.Build();
}

TTD32InfoScanner::~TTD32InfoScanner() = default;

int32_t TTD32InfoScanner::LineIndexAt(uint32_t x) const {
  int32_t source = SourceIndexAt(x);
  return source < 0 ? -1 : lineIndexes_[static_cast<size_t>(source)].Find(x);
}

std::string TTD32InfoScanner::UnitNameAt(uint32_t x) const {
  int32_t m = ModuleIndexAt(x);
  return m < 0 ? std::string() : Names(Modules()[static_cast<size_t>(m)].NameIndex);
}

std::string TTD32InfoScanner::SourceNameAt(uint32_t x) const {
  int32_t s = SourceIndexAt(x);
  return s < 0 ? std::string() : Names(SourceModules()[static_cast<size_t>(s)].NameIndex);
}

std::string TTD32InfoScanner::ProcNameAt(uint32_t x, uint32_t* distance) const {
  int32_t p = ProcIndexAt(x);
  if (distance) *distance = 0;
  if (p < 0) return {};
  const TProcSymbolInfo& proc = *ProcSymbols()[static_cast<size_t>(p)];
  if (distance) *distance = x - proc.Offset;
  return ConvertProcName(Names(proc.NameIndex));
}

int32_t TTD32InfoScanner::LineNumberAt(uint32_t x, uint32_t* distance) const {
  if (distance) *distance = 0;
  int32_t s = SourceIndexAt(x);
  if (s < 0) return 0;
  int32_t k = lineIndexes_[static_cast<size_t>(s)].Find(x);
  if (k < 0) return 0;
  const TLineInfo& line = SourceModules()[static_cast<size_t>(s)].Lines[static_cast<size_t>(k)];
  if (distance) *distance = x - line.Offset;
  return static_cast<int32_t>(line.LineNo);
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
