#include "engine/stack_tree.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/exceptions.h"

namespace quarvel {

namespace {

// Small, since queries and short runs make many small trees; a big tree doubles its way up.
constexpr size_t kInitialSlots = 64;

// Doubles an open-addressing table (linear probing), placing each used slot again by its hash.
template <typename TSlot, typename Used, typename Hash>
void Regrow(std::vector<TSlot>& slots, Used used, Hash hash) {
  std::vector<TSlot> grown(slots.size() * 2, TSlot{});
  const size_t mask = grown.size() - 1;
  for (const TSlot& slot : slots) {
    if (!used(slot)) continue;
    size_t at = hash(slot) & mask;
    while (used(grown[at])) at = (at + 1) & mask;
    grown[at] = slot;
  }
  slots.swap(grown);
}

uint64_t Mix(uint64_t a, uint64_t b) {
  uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

}  // namespace

TStackTree::TStackTree() { Clear(); }

uint32_t TStackTree::Child(uint32_t parent, uint64_t address) {
  Check(parent < nodes_.size(), "TStackTree.Child: no such parent");
  if (children_.empty()) children_.assign(kInitialSlots, TChildSlot{0, 0, 0});
  size_t mask = children_.size() - 1;
  size_t at = Mix(address, parent) & mask;
  for (; children_[at].NodePlus1 != 0; at = (at + 1) & mask) {
    if (children_[at].Address == address && children_[at].Parent == parent) return children_[at].NodePlus1 - 1;
  }
  if ((nodes_.size() + 1) * 2 > children_.size()) {
    GrowChildren();
    mask = children_.size() - 1;
    for (at = Mix(address, parent) & mask; children_[at].NodePlus1 != 0;) at = (at + 1) & mask;
  }
  const auto node = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back({parent, nodes_[parent].Depth + 1, address});
  children_[at] = {address, parent, node + 1};
  return node;
}

void TStackTree::GrowChildren() {
  Regrow(
      children_, [](const TChildSlot& s) { return s.NodePlus1 != 0; },
      [](const TChildSlot& s) { return Mix(s.Address, s.Parent); });
}

void TStackTree::Count(uint32_t node, uint32_t thread, int64_t count) {
  Check(node < nodes_.size(), "TStackTree.Count: no such node");
  counts_.Add(node, thread, count);
}

void TStackTree::Count(TLeafCounts&& counts) {
  if (!counts_.Counts().empty()) {
    for (const TLeafCount& c : counts.Counts()) Count(c.Node, c.Thread, c.Count);
    return;
  }
  for (const TLeafCount& c : counts.Counts()) Check(c.Node < nodes_.size(), "TStackTree.Count: no such node");
  counts_ = std::move(counts);
  counts.Clear();
}

void TLeafCounts::Add(uint32_t node, uint32_t thread, int64_t count) {
  if (index_.empty()) index_.assign(kInitialSlots, TSlot{0, 0, 0});
  size_t mask = index_.size() - 1;
  size_t at = Mix(node, thread) & mask;
  for (; index_[at].IndexPlus1 != 0; at = (at + 1) & mask) {
    if (index_[at].Node == node && index_[at].Thread == thread) {
      counts_[index_[at].IndexPlus1 - 1].Count += count;
      samples_ += count;
      return;
    }
  }
  if ((counts_.size() + 1) * 2 > index_.size()) {
    Regrow(
        index_, [](const TSlot& s) { return s.IndexPlus1 != 0; }, [](const TSlot& s) { return Mix(s.Node, s.Thread); });
    mask = index_.size() - 1;
    for (at = Mix(node, thread) & mask; index_[at].IndexPlus1 != 0;) at = (at + 1) & mask;
  }
  counts_.push_back({node, thread, count});
  index_[at] = {node, thread, static_cast<uint32_t>(counts_.size())};
  samples_ += count;
}

size_t TLeafCounts::BytesHeld() const {
  return counts_.capacity() * sizeof(TLeafCount) + index_.capacity() * sizeof(TSlot);
}

void TLeafCounts::Clear() {
  counts_ = {};
  index_ = {};  // made by the first count
  samples_ = 0;
}

uint32_t TStackTree::FindRecent(std::span<const uint64_t> innermostFirst, uint64_t hash) const {
  const TRecent& entry = recent_[hash & (recent_.size() - 1)];
  if (entry.NodePlus1 == 0 || entry.Hash != hash) return UINT32_MAX;
  // The path from the recorded node up to the root must be the stack, frame by frame.
  uint32_t node = entry.NodePlus1 - 1;
  for (uint64_t address : innermostFirst) {
    if (node == kRoot || nodes_[node].Address != address) return UINT32_MAX;
    node = nodes_[node].Parent;
  }
  return node == kRoot ? entry.NodePlus1 - 1 : UINT32_MAX;
}

uint32_t TStackTree::Add(std::span<const uint64_t> innermostFirst, uint32_t thread, int64_t count) {
  const uint32_t node = Path(innermostFirst);
  Count(node, thread, count);
  return node;
}

uint32_t TStackTree::Path(std::span<const uint64_t> innermostFirst) {
  uint32_t node = kRoot;
  if (!innermostFirst.empty()) {
    // The callers' part of the stack through the table (a program has far fewer of them than
    // sampled addresses), then the sampled address under it.
    // The table grows with the tree, so that the many small trees (the queries', a short run's)
    // do not each clear the whole table; growing forgets what it held, which only costs lookups.
    if (recent_.size() < kRecentStacks && nodes_.size() >= recent_.size())
      recent_.assign(std::min(kRecentStacks, std::max(kFirstRecentStacks, 2 * std::bit_ceil(nodes_.size()))),
                     TRecent{});
    const std::span<const uint64_t> callers = innermostFirst.subspan(1);
    uint64_t hash = callers.size();
    for (uint64_t address : callers) hash = Mix(hash, address);
    node = FindRecent(callers, hash);
    if (node == UINT32_MAX) {
      node = kRoot;
      for (size_t i = callers.size(); i-- > 0;) node = Child(node, callers[i]);
      recent_[hash & (recent_.size() - 1)] = {hash, node + 1};
    }
    node = Child(node, innermostFirst[0]);
  }
  return node;
}

void TStackTree::Frames(uint32_t node, std::vector<uint64_t>& frames) const {
  frames.clear();
  if (node >= nodes_.size()) return;
  for (; node != kRoot; node = nodes_[node].Parent) frames.push_back(nodes_[node].Address);
}

std::vector<TStackTree::TLeafCount> TStackTree::LeafCounts() const {
  std::vector<TLeafCount> sorted = counts_.Counts();
  std::sort(sorted.begin(), sorted.end(), [](const TLeafCount& a, const TLeafCount& b) {
    return a.Node != b.Node ? a.Node < b.Node : a.Thread < b.Thread;
  });
  return sorted;
}

void TStackTree::Merge(const TStackTree& other, std::span<const uint32_t> threadMap) {
  // Other's nodes in their order: a parent comes before its children, so each maps as it comes.
  std::vector<uint32_t> mapped(other.nodes_.size(), kRoot);
  for (uint32_t node = 1; node < other.nodes_.size(); ++node)
    mapped[node] = Child(mapped[other.nodes_[node].Parent], other.nodes_[node].Address);
  for (const TLeafCount& c : other.counts_.Counts()) {
    const uint32_t thread = c.Thread < threadMap.size() ? threadMap[c.Thread] : c.Thread;
    Count(mapped[c.Node], thread, c.Count);
  }
}

size_t TStackTree::BytesHeld() const {
  return nodes_.capacity() * sizeof(TNode) + children_.capacity() * sizeof(TChildSlot) + counts_.BytesHeld() +
         recent_.capacity() * sizeof(TRecent);
}

void TStackTree::Clear() {
  nodes_.assign(1, TNode{});
  nodes_.shrink_to_fit();
  children_ = {};  // made by the first node
  counts_.Clear();
  recent_ = {};  // made by the first Add: results read from a file never need it
}

}  // namespace quarvel
