#include "engine/stack_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "base/exceptions.h"

namespace quarvel {
namespace {

using TStack = std::vector<uint64_t>;  // innermost first
using TReference = std::map<std::pair<TStack, uint32_t>, int64_t>;

// The tree's counts as (stack, thread) -> samples, read back through Frames.
TReference Counted(const TStackTree& tree) {
  TReference out;
  TStack frames;
  for (const TStackTree::TLeafCount& c : tree.LeafCounts()) {
    tree.Frames(c.Node, frames);
    out[{frames, c.Thread}] += c.Count;
  }
  return out;
}

// Stacks of a program: paths through a call graph of 400 procedures from a few roots, 1 to 60
// frames deep, with 64-bit addresses beyond 32 bits among them.
std::vector<TStack> RandomStacks(std::mt19937_64& random, size_t count) {
  std::vector<TStack> stacks;
  for (size_t i = 0; i < count; ++i) {
    TStack outermostFirst = {0x401000 + random() % 3};
    const size_t depth = 1 + random() % 60;
    while (outermostFirst.size() < depth)
      outermostFirst.push_back(random() % 4 == 0 ? 0x7FF800000000ull + random() % 400 : 0x402000 + random() % 400);
    stacks.emplace_back(outermostFirst.rbegin(), outermostFirst.rend());
  }
  return stacks;
}

TEST(StackTree, CondensesALongRunExactlyAsSortingAndCounting) {
  std::mt19937_64 random(5);
  const std::vector<TStack> stacks = RandomStacks(random, 500);
  TStackTree tree;
  TReference reference;
  for (int i = 0; i < 200000; ++i) {
    // A skewed choice, as a profile is: a few stacks take most samples.
    const TStack& stack = stacks[std::min<size_t>(random() % 500, random() % 500)];
    const auto thread = static_cast<uint32_t>(random() % 4);
    tree.Add(stack, thread);
    ++reference[{stack, thread}];
  }
  EXPECT_EQ(Counted(tree), reference);
  EXPECT_EQ(tree.Samples(), 200000);

  // One node per distinct path from the root: stacks that share their outer frames share nodes.
  std::set<TStack> prefixes;
  for (const auto& [key, count] : reference) {
    const TStack& stack = key.first;
    for (size_t outer = 1; outer <= stack.size(); ++outer) prefixes.insert(TStack(stack.end() - outer, stack.end()));
  }
  EXPECT_EQ(tree.NodeCount(), prefixes.size() + 1);
  for (uint32_t n = 1; n < tree.NodeCount(); ++n) {
    const TStackTree::TNode& node = tree.Nodes()[n];
    ASSERT_LT(node.Parent, n);
    EXPECT_EQ(node.Depth, tree.Nodes()[node.Parent].Depth + 1);
  }

  // Counting the same stacks again adds no node.
  const size_t nodes = tree.NodeCount();
  for (const auto& [key, count] : reference) tree.Add(key.first, 9);
  EXPECT_EQ(tree.NodeCount(), nodes);
}

TEST(StackTree, EmptyStacksCountAtTheRootAndCountsAreKeptPerThread) {
  TStackTree tree;
  EXPECT_EQ(tree.Add({}, 1), TStackTree::kRoot);
  const TStack stack = {3, 2, 1};
  const uint32_t leaf = tree.Add(stack, 1, 5);
  EXPECT_EQ(tree.Add(stack, 2), leaf);
  EXPECT_EQ(tree.Nodes()[leaf].Depth, 3u);
  EXPECT_EQ(tree.LeafCounts(), (std::vector<TStackTree::TLeafCount>{{0, 1, 1}, {leaf, 1, 5}, {leaf, 2, 1}}));
  TStack frames;
  tree.Frames(leaf, frames);
  EXPECT_EQ(frames, stack);
  tree.Frames(TStackTree::kRoot, frames);
  EXPECT_TRUE(frames.empty());
}

TEST(StackTree, MergeAddsStacksAndRenumbersThreads) {
  std::mt19937_64 random(9);
  const std::vector<TStack> stacks = RandomStacks(random, 50);
  TStackTree a, b;
  TReference reference;
  for (int i = 0; i < 3000; ++i) {
    const TStack& stack = stacks[random() % stacks.size()];
    const auto thread = static_cast<uint32_t>(random() % 3);
    if (i % 2 == 0) {
      a.Add(stack, thread);
      ++reference[{stack, thread}];
    } else {
      b.Add(stack, thread);
      // b's threads 0 and 1 are a's 1 and 7; thread 2 has no entry and keeps its number.
      ++reference[{stack, thread == 0 ? 1u : thread == 1 ? 7u : 2u}];
    }
  }
  const std::vector<uint32_t> threadMap = {1, 7};
  a.Merge(b, threadMap);
  EXPECT_EQ(Counted(a), reference);
  EXPECT_EQ(a.Samples(), 3000);
}

// Paths found apart from their counts, as a session keeps them: counts kept aside are taken over
// by a tree without counts and added to one with counts; a count of a node the tree lacks is a bug.
TEST(StackTree, PathsAndCountsKeptApartComeTogether) {
  TStackTree tree;
  const TStack stack = {3, 2, 1};
  const uint32_t leaf = tree.Path(stack);
  EXPECT_EQ(tree.Path(stack), leaf);
  EXPECT_EQ(tree.Samples(), 0);
  EXPECT_TRUE(tree.LeafCounts().empty());

  TLeafCounts counts;
  counts.Add(leaf, 0, 2);
  counts.Add(leaf, 1, 1);
  counts.Add(leaf, 0, 3);
  tree.Count(std::move(counts));
  EXPECT_EQ(tree.LeafCounts(), (std::vector<TStackTree::TLeafCount>{{leaf, 0, 5}, {leaf, 1, 1}}));
  TLeafCounts more;
  more.Add(leaf, 1, 4);
  tree.Count(std::move(more));
  EXPECT_EQ(tree.LeafCounts(), (std::vector<TStackTree::TLeafCount>{{leaf, 0, 5}, {leaf, 1, 5}}));
  EXPECT_EQ(tree.Samples(), 10);

  TStackTree other;
  TLeafCounts stray;
  stray.Add(leaf, 0, 1);
  EXPECT_THROW(other.Count(std::move(stray)), EAssertionFailed);
  EXPECT_EQ(other.Samples(), 0);
}

}  // namespace
}  // namespace quarvel
