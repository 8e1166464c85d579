/*
 * Saves and loads a TCallStacks (its threads, a stack tree of frame nodes with sample counts per
 * thread, and a map from frame address to location) through a virtual writer or reader, together
 * with the run facts. Nodes and leaves are written as packed 12-byte little-endian blocks when the
 * writer is the binary one, and as lists of objects otherwise, so a file must be read back with
 * the same kind of reader. Reading builds a fresh TCallStacks and replaces the caller's only after
 * every check has passed. Thread sample totals are never taken from the file: CountThreadSamples
 * recomputes them from the leaf counts after a read or a merge.
 */
#include "engine/call_stacks.h"

#include <optional>

#include "base/bytes.h"
#include "base/exceptions.h"
#include "base/strings.h"
#include "persist/binary_filer.h"
#include "persist/persistent.h"

namespace quarvel {

void TCallStacks::Clear() {
  Tree.Clear();
  Threads.clear();
  Locations.clear();
}

void TCallStacks::CountThreadSamples() {
  // Totals are rebuilt from zero, so calling this again gives the same result rather than doubling
  // the counts.
  for (TThreadInfo& thread : Threads) thread.Samples = 0;
  // A leaf whose thread index lies past Threads adds to no thread.
  for (const TStackTree::TLeafCount& c : Tree.LeafCounts())
    if (c.Thread < Threads.size()) Threads[c.Thread].Samples += c.Count;
}

void TCallStacks::Merge(const TCallStacks& other) {
  // The other side's threads are appended, never matched with existing ones, so threadMap sends
  // its thread k to the index that thread gets here; with 3 threads already present, its thread 0
  // becomes 3.
  std::vector<uint32_t> threadMap;
  for (const TThreadInfo& thread : other.Threads) {
    threadMap.push_back(static_cast<uint32_t>(Threads.size()));
    Threads.push_back(thread);
  }
  Tree.Merge(other.Tree, threadMap);
  // emplace keeps the existing location when an address is already present.
  for (const auto& [address, location] : other.Locations) Locations.emplace(address, location);
  CountThreadSamples();
}

// Gives 16 uppercase hex digits, high half first; 0x1234 gives "0000000000001234".
// ParseFrameAddress accepts only this length.
std::string FrameAddressKey(uint64_t address) {
  return Format("%08X%08X", static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xFFFFFFFFu));
}

namespace {

// Reverses FrameAddressKey: any key that is not 16 characters long, or whose 8-digit halves
// ParseUnsigned rejects, gives nullopt.
std::optional<uint64_t> ParseFrameAddress(const std::string& key) {
  if (key.size() != 16) return std::nullopt;
  const std::optional<uint32_t> high = ParseUnsigned(std::string_view(key).substr(0, 8), 16);
  const std::optional<uint32_t> low = ParseUnsigned(std::string_view(key).substr(8), 16);
  if (!high || !low) return std::nullopt;
  return uint64_t{*high} << 32 | *low;
}

[[noreturn]] void Damaged(const char* what) { throw EBadData(Format(kDamagedStacksMessage, what)); }

// The layout depends on the dynamic type, so only a TBinaryWriter or TBinaryReader gets the packed
// blocks.
bool Binary(TVirtualWriter& writer) { return dynamic_cast<TBinaryWriter*>(&writer) != nullptr; }
bool Binary(TVirtualReader& reader) { return dynamic_cast<TBinaryReader*>(&reader) != nullptr; }

}  // namespace

void WriteCallStacks(TVirtualWriter& writer, const TCallStacks& stacks) {
  writer.BeginList("Threads");
  for (const TThreadInfo& thread : stacks.Threads) {
    writer.BeginObject("Thread");
    writer.WriteInteger("Id", static_cast<int32_t>(thread.Id));
    writer.WriteString("Name", thread.Name);
    // Clamped so the count fits the 32-bit integer field; the reader ignores this value anyway.
    writer.WriteInteger("Samples", static_cast<int32_t>(std::min<int64_t>(thread.Samples, INT32_MAX)));
    writer.EndObject();
  }
  writer.EndList();

  const std::vector<TStackTree::TNode>& nodes = stacks.Tree.Nodes();
  // Node 0 is the root, which has no frame and is not written; file node i is tree node i.
  const auto nodeCount = static_cast<int32_t>(nodes.size() - 1);
  writer.WriteInteger("StackNodeCount", nodeCount);
  if (nodeCount > 0 && Binary(writer)) {
    // Each node takes 12 bytes: its parent index, the low 32 address bits, then the high 32 bits.
    std::vector<uint8_t> block(static_cast<size_t>(nodeCount) * 12);
    for (size_t i = 1; i < nodes.size(); ++i) {
      uint8_t* at = block.data() + (i - 1) * 12;
      StoreLE32(at, nodes[i].Parent);
      StoreLE32(at + 4, static_cast<uint32_t>(nodes[i].Address));
      StoreLE32(at + 8, static_cast<uint32_t>(nodes[i].Address >> 32));
    }
    writer.WriteData("StackNodes", block.data(), block.size());
  } else if (nodeCount > 0) {
    writer.BeginList("StackNodes");
    for (size_t i = 1; i < nodes.size(); ++i) {
      writer.BeginObject("StackNode");
      writer.WriteInteger("Parent", static_cast<int32_t>(nodes[i].Parent));
      writer.WriteString("Address", FrameAddressKey(nodes[i].Address));
      writer.EndObject();
    }
    writer.EndList();
  }

  const std::vector<TStackTree::TLeafCount> leaves = stacks.Tree.LeafCounts();
  const auto leafCount = static_cast<int32_t>(leaves.size());
  writer.WriteInteger("StackLeafCount", leafCount);
  if (leafCount > 0 && Binary(writer)) {
    // Each leaf takes 12 bytes: its node index, its thread index, then its count.
    std::vector<uint8_t> block(leaves.size() * 12);
    for (size_t i = 0; i < leaves.size(); ++i) {
      StoreLE32(block.data() + i * 12, leaves[i].Node);
      StoreLE32(block.data() + i * 12 + 4, leaves[i].Thread);
      StoreLE32(block.data() + i * 12 + 8, static_cast<uint32_t>(leaves[i].Count));
    }
    writer.WriteData("StackLeaves", block.data(), block.size());
  } else if (leafCount > 0) {
    writer.BeginList("StackLeaves");
    for (const TStackTree::TLeafCount& leaf : leaves) {
      writer.BeginObject("StackLeaf");
      writer.WriteInteger("Node", static_cast<int32_t>(leaf.Node));
      writer.WriteInteger("Thread", static_cast<int32_t>(leaf.Thread));
      writer.WriteInteger("Samples", static_cast<int32_t>(leaf.Count));
      writer.EndObject();
    }
    writer.EndList();
  }

  writer.BeginList("FrameLocations");
  // Each location follows its address key directly inside the list, with no enclosing object.
  for (const auto& [address, location] : stacks.Locations) {
    writer.WriteString("Address", FrameAddressKey(address));
    WriteLocationInfo(writer, location);
  }
  writer.EndList();
}

void ReadCallStacks(TVirtualReader& reader, TCallStacks& stacks) {
  // Filled locally, so the caller's stacks stay as they were if a check or a read throws.
  TCallStacks read;
  reader.BeginList("Threads");
  while (!reader.EndOfList()) {
    reader.BeginObject("Thread");
    TThreadInfo thread;
    thread.Id = static_cast<uint32_t>(reader.ReadInteger("Id"));
    thread.Name = reader.ReadString("Name");
    reader.ReadInteger("Samples");  // counted again from the stacks
    reader.EndObject();
    read.Threads.push_back(std::move(thread));
  }
  reader.EndList();

  // File node i + 1 is the i-th node after the root; its tree node may differ where the file
  // repeats a node, which then counts as the one before.
  const bool binary = Binary(reader);
  const int32_t nodeCount = reader.ReadInteger("StackNodeCount");
  CheckReadCount(reader, "StackNodes", nodeCount, binary ? 12 : 4);
  // Maps each file node index to its tree node; entry 0 is the root, so a parent of 0 hangs the
  // frame directly under the root.
  std::vector<uint32_t> treeNode(static_cast<size_t>(nodeCount) + 1, TStackTree::kRoot);
  const auto addNode = [&](size_t index, uint32_t parent, uint64_t address) {
    // A parent must come before its child, so treeNode[parent] is already filled; this also rules
    // out cycles, so node 3 with parent 3 is rejected.
    if (parent >= index) Damaged("a node whose parent comes after it");
    treeNode[index] = read.Tree.Child(treeNode[parent], address);
  };
  if (nodeCount > 0 && binary) {
    std::vector<uint8_t> block(static_cast<size_t>(nodeCount) * 12);
    reader.ReadData("StackNodes", block.data(), block.size());
    for (size_t i = 1; i <= static_cast<size_t>(nodeCount); ++i) {
      const uint8_t* at = block.data() + (i - 1) * 12;
      // The address is rebuilt from the high word at +8 and the low word at +4, matching the
      // writer's layout.
      addNode(i, LoadLE32(at), uint64_t{LoadLE32(at + 8)} << 32 | LoadLE32(at + 4));
    }
  } else if (nodeCount > 0) {
    reader.BeginList("StackNodes");
    for (size_t i = 1; i <= static_cast<size_t>(nodeCount); ++i) {
      reader.BeginObject("StackNode");
      const auto parent = static_cast<uint32_t>(reader.ReadInteger("Parent"));
      const std::optional<uint64_t> address = ParseFrameAddress(reader.ReadString("Address"));
      if (!address) Damaged("a frame address that is no address");
      addNode(i, parent, *address);
      reader.EndObject();
    }
    reader.EndList();
  }

  const int32_t leafCount = reader.ReadInteger("StackLeafCount");
  CheckReadCount(reader, "StackLeaves", leafCount, binary ? 12 : 6);
  int64_t samples = 0;
  const auto addLeaf = [&](uint32_t node, uint32_t thread, int64_t count) {
    // node is a file index, so it is checked against nodeCount + 1 entries.
    if (node >= treeNode.size() || thread >= read.Threads.size())
      Damaged("a count of a stack or thread that is not there");
    // Every sample's stack holds at least the sampled instruction.
    if (node == 0) Damaged("a count of a stack without frames");
    if (count < 1) Damaged("a count below one");
    samples += count;
    // The total over all leaves must fit in 32 bits; two leaves of 2^30 each sum to 2^31 and are
    // rejected.
    if (samples > INT32_MAX) throw EBadData(Format(kDamagedStacksMessage, "more samples than 32-bit counts hold"));
    read.Tree.Count(treeNode[node], thread, count);
  };
  if (leafCount > 0 && binary) {
    std::vector<uint8_t> block(static_cast<size_t>(leafCount) * 12);
    reader.ReadData("StackLeaves", block.data(), block.size());
    // The count is read as int32, so a stored count with its top bit set turns negative and fails
    // the count-below-one check.
    for (size_t i = 0; i < static_cast<size_t>(leafCount); ++i)
      addLeaf(LoadLE32(block.data() + i * 12), LoadLE32(block.data() + i * 12 + 4),
              static_cast<int32_t>(LoadLE32(block.data() + i * 12 + 8)));
  } else if (leafCount > 0) {
    reader.BeginList("StackLeaves");
    for (int32_t i = 0; i < leafCount; ++i) {
      reader.BeginObject("StackLeaf");
      const auto node = static_cast<uint32_t>(reader.ReadInteger("Node"));
      const auto thread = static_cast<uint32_t>(reader.ReadInteger("Thread"));
      addLeaf(node, thread, reader.ReadInteger("Samples"));
      reader.EndObject();
    }
    reader.EndList();
  }

  reader.BeginList("FrameLocations");
  while (!reader.EndOfList()) {
    const std::string key = reader.ReadString("Address");
    TAddrLocationInfo location;
    ReadLocationInfo(reader, location);
    const std::optional<uint64_t> address = ParseFrameAddress(key);
    if (!address) Damaged("a frame address that is no address");
    // When an address repeats, emplace keeps the location read first.
    read.Locations.emplace(*address, std::move(location));
  }
  reader.EndList();
  // Every frame is located: the views name each one.
  for (size_t n = 1; n < read.Tree.NodeCount(); ++n) {
    const uint64_t address = read.Tree.Nodes()[n].Address;
    if (!read.Locations.contains(address))
      throw EBadData(Format(kFrameNotLocatedMessage, FrameAddressKey(address).c_str()));
  }
  read.CountThreadSamples();
  stacks = std::move(read);
}

// ReadRunFacts reads these fields under the same names and in the same order.
void WriteRunFacts(TVirtualWriter& writer, const TRunFacts& run) {
  writer.BeginObject("Run");
  writer.WriteString("Target", run.Target);
  writer.WriteString("Parameters", run.Parameters);
  writer.WriteString("QuarvelVersion", run.QuarvelVersion);
  writer.WriteDate("Start", run.Start);
  writer.WriteFloat("Duration", run.Duration);
  writer.WriteBoolean("Attached", run.Attached);
  writer.EndObject();
}

void ReadRunFacts(TVirtualReader& reader, TRunFacts& run) {
  // Read into a local, so run keeps its old values if any read throws.
  TRunFacts read;
  reader.BeginObject("Run");
  read.Target = reader.ReadString("Target");
  read.Parameters = reader.ReadString("Parameters");
  read.QuarvelVersion = reader.ReadString("QuarvelVersion");
  read.Start = reader.ReadDate("Start");
  read.Duration = reader.ReadFloat("Duration");
  read.Attached = reader.ReadBoolean("Attached");
  reader.EndObject();
  run = std::move(read);
}

}  // namespace quarvel
