// Condensed call stacks: a prefix tree of frames, from the outermost frame in, and the number of
// samples that ended at each (node, thread). A sample's stack is the path from the root to its leaf
// node. Stacks are condensed as they come in, so the memory follows the distinct stacks of a run,
// not its length: a day over the same code holds what its first hour held.
//
// Nodes are numbered in the order they are created, the root is node 0 and holds no frame, and a
// node's parent always has a smaller number. Addresses are 64 bits wide so that one tree serves
// targets of either width. Not thread-safe: the session's thread that condenses samples owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarvel {

// The samples per (stack node, thread), in the order each pair was first counted.
class TLeafCounts {
 public:
  struct TLeafCount {
    uint32_t Node = 0;
    uint32_t Thread = 0;
    int64_t Count = 0;
    bool operator==(const TLeafCount&) const = default;
  };

  TLeafCounts() { Clear(); }
  void Add(uint32_t node, uint32_t thread, int64_t count);
  const std::vector<TLeafCount>& Counts() const { return counts_; }
  int64_t Samples() const { return samples_; }
  size_t BytesHeld() const;
  void Clear();

 private:
  struct TSlot {
    uint32_t Node;
    uint32_t Thread;
    uint32_t IndexPlus1;  // into counts_; 0: free
  };
  std::vector<TLeafCount> counts_;
  std::vector<TSlot> index_;  // open addressing, linear probing, at most half full
  int64_t samples_ = 0;
};

class TStackTree {
 public:
  static constexpr uint32_t kRoot = 0;
  struct TNode {
    uint32_t Parent = 0;  // kRoot for an outermost frame; the root's own parent is kRoot too
    uint32_t Depth = 0;   // frames from the root: 1 for an outermost frame
    uint64_t Address = 0;
  };
  using TLeafCount = TLeafCounts::TLeafCount;

  TStackTree();

  // Counts count samples of thread whose frames are given innermost first (the order of a walk);
  // answers the leaf node. An empty stack counts at the root. The callers of a sample (its frames
  // but the first) met before are found through a small table of recent ones by their hash,
  // checked against the tree, rather than frame by frame: a run samples the same call paths over
  // and over.
  uint32_t Add(std::span<const uint64_t> innermostFirst, uint32_t thread, int64_t count = 1);
  // The node of that stack, created when it does not exist yet, without counting a sample.
  uint32_t Path(std::span<const uint64_t> innermostFirst);
  // The child of parent for address, created when it does not exist yet.
  uint32_t Child(uint32_t parent, uint64_t address);
  // Adds count samples of thread at node (an existing node).
  void Count(uint32_t node, uint32_t thread, int64_t count);
  // Adds the counts of nodes of this tree; a tree without counts takes them over as they are.
  void Count(TLeafCounts&& counts);

  const std::vector<TNode>& Nodes() const { return nodes_; }
  size_t NodeCount() const { return nodes_.size(); }
  // The frames of node's stack, innermost first, into frames (cleared first).
  void Frames(uint32_t node, std::vector<uint64_t>& frames) const;
  // Every (node, thread) with samples, ascending by node, then thread.
  std::vector<TLeafCount> LeafCounts() const;
  int64_t Samples() const { return counts_.Samples(); }

  // Adds every stack and count of other, its threads renumbered through threadMap (other's thread
  // number -> this tree's; numbers beyond the map keep theirs).
  void Merge(const TStackTree& other, std::span<const uint32_t> threadMap = {});
  // The bytes of the containers' storage (their capacity).
  size_t BytesHeld() const;
  void Clear();

 private:
  struct TChildSlot {
    uint64_t Address;
    uint32_t Parent;
    uint32_t NodePlus1;  // 0: free
  };
  // The node of that path when it is the one recorded for its hash in the table of recent paths.
  uint32_t FindRecent(std::span<const uint64_t> innermostFirst, uint64_t hash) const;
  struct TRecent {
    uint64_t Hash = 0;
    uint32_t NodePlus1 = 0;  // 0: free
  };
  static constexpr size_t kRecentStacks = 16384;  // at most
  static constexpr size_t kFirstRecentStacks = 256;
  std::vector<TRecent> recent_;
  void GrowChildren();

  std::vector<TNode> nodes_;
  std::vector<TChildSlot> children_;  // open addressing, linear probing, at most half full
  TLeafCounts counts_;
};

}  // namespace quarvel
