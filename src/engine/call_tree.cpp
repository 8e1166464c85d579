#include "engine/call_tree.h"

#include <algorithm>
#include <unordered_map>

namespace quarvel {

std::string FrameProcedure(const TAddrLocationInfo& location) {
  const bool noUnit = location.Unit.empty() || location.Unit == kUnknownName;
  const bool noProc = location.Proc.empty() || location.Proc == kUnknownName;
  if (noUnit && noProc)
    return location.Module.empty() || location.Module == kUnknownName ? kUnknownName : location.Module;
  if (noUnit) return location.Module + "!" + location.Proc;
  return location.Unit + "." + (noProc ? std::string(kUnknownName) : location.Proc);
}

bool ProcedureMatches(const std::string& procedure, const std::string& wanted) {
  if (wanted.empty() || procedure.size() < wanted.size()) return false;
  if (procedure == wanted) return true;
  const size_t at = procedure.size() - wanted.size();
  return procedure.compare(at, wanted.size(), wanted) == 0 && (procedure[at - 1] == '.' || procedure[at - 1] == '!');
}

TCodeKind CodeKindOf(const TAddrLocationInfo& location, const TUserCode& userCode) {
  if (location.Unit.empty() || location.Unit == kUnknownName) return TCodeKind::System;
  return userCode.IsMine(location) ? TCodeKind::User : TCodeKind::Library;
}

namespace {

class TBuilder {
 public:
  explicit TBuilder(const TCallTreeQuery& query) : query_(query) {
    tree_.Nodes.emplace_back();
    if (query.UserCode) userCode_ = *query.UserCode;
  }

  // The name of a frame's location, and its kind when the name is new.
  uint32_t NameOf(const TAddrLocationInfo& location) { return NameId(FrameProcedure(location), &location); }
  uint32_t NameId(const std::string& name, const TAddrLocationInfo* location = nullptr) {
    const auto [it, added] = names_.emplace(name, static_cast<uint32_t>(names_.size()));
    if (added) {
      tree_.Names.push_back(name);
      tree_.Kinds.push_back(location ? CodeKindOf(*location, userCode_) : TCodeKind::System);
      exportNamed_.push_back(name.find('!') != std::string::npos);
    }
    return it->second;
  }

  // Counts a sample path given outermost first.
  void Count(std::vector<uint32_t>& path, int64_t count) {
    // Frames of code known only by the export at or below them (a system DLL's internal functions)
    // that follow each other under one export name are shown once: the names do not tell them apart.
    path.erase(std::unique(path.begin(), path.end(), [&](uint32_t a, uint32_t b) { return a == b && exportNamed_[a]; }),
               path.end());
    if (query_.BottomUp) std::reverse(path.begin(), path.end());
    size_t from = 0;
    if (!query_.Root.empty()) {
      const auto matches = [&](uint32_t id) { return ProcedureMatches(tree_.Names[id], query_.Root); };
      const auto at = std::find_if(path.begin(), path.end(), matches);
      if (at == path.end()) return;
      from = static_cast<size_t>(at - path.begin());
    }
    uint32_t node = 0, first = 0;
    tree_.Nodes[0].Total += count;
    for (size_t i = from; i < path.size(); ++i) {
      node = Child(node, path[i]);
      if (i == from) first = node;
      tree_.Nodes[node].Total += count;
    }
    // The sample's own procedure: the last node top-down; bottom-up the first, when the path
    // starts at the innermost frame.
    if (!query_.BottomUp)
      tree_.Nodes[node].Self += count;
    else if (from == 0)
      tree_.Nodes[first].Self += count;
  }

  // Top-down over the stack tree itself: each stack node maps to its node of the call tree once,
  // the samples are counted where stacks end and added up from the leaves to the root, so the
  // work follows the stack nodes rather than the leaves times their depth. Gives what Count gives
  // for every leaf.
  TCallTree TopDown(const std::vector<TStackTree::TNode>& nodes, const std::vector<uint32_t>& nameOf,
                    const std::vector<TStackTree::TLeafCount>& leaves) {
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<int64_t> ending(nodes.size(), 0);
    for (const TStackTree::TLeafCount& leaf : leaves)
      if (!query_.Thread || leaf.Thread == *query_.Thread) ending[leaf.Node] += leaf.Count;
    // A parent's number is below its children's: from the last node down, each adds to its parent.
    std::vector<int64_t> below(ending);
    for (size_t n = nodes.size(); n-- > 1;) below[nodes[n].Parent] += below[n];
    std::vector<uint32_t> callNode(nodes.size(), kNone);
    if (query_.Root.empty()) callNode[TStackTree::kRoot] = 0;
    for (size_t n = 1; n < nodes.size(); ++n) {
      if (below[n] == 0) continue;
      const uint32_t parent = nodes[n].Parent, name = nameOf[n];
      bool merged = false;
      if (callNode[parent] != kNone) {
        merged = parent != TStackTree::kRoot && exportNamed_[name] && nameOf[parent] == name;
        callNode[n] = merged ? callNode[parent] : Child(callNode[parent], name);
      } else if (ProcedureMatches(tree_.Names[name], query_.Root)) {
        callNode[n] = Child(0, name);
      }
      if (callNode[n] == kNone) continue;
      if (!merged) tree_.Nodes[callNode[n]].Total += below[n];
      tree_.Nodes[callNode[n]].Self += ending[n];
    }
    if (query_.Root.empty()) {
      tree_.Nodes[0].Total = below[TStackTree::kRoot];
      tree_.Nodes[0].Self = ending[TStackTree::kRoot];
    } else {
      for (uint32_t child : tree_.Nodes[0].Children) tree_.Nodes[0].Total += tree_.Nodes[child].Total;
    }
    return Finish();
  }

  // Bottom-up over the stack tree: the samples are split by the procedure of their innermost
  // frame, each group by the procedure of the frame that called it, and so on up the stacks. A
  // group is a list of cursors into the stack tree (the next frame up of its samples) with their
  // samples; samples whose cursors meet at one stack node share the rest of their way and go on as
  // one, so the work follows the distinct stacks near the leaves and shrinks towards the roots.
  // Gives what Count gives for every leaf.
  TCallTree BottomUp(const std::vector<TStackTree::TNode>& nodes, const std::vector<uint32_t>& nameOf,
                     const std::vector<TStackTree::TLeafCount>& leaves) {
    constexpr uint32_t kNone = UINT32_MAX;
    // The first cursor of each leaf: the leaf, or with a root procedure its innermost frame in it.
    std::vector<uint32_t> start(nodes.size(), kNone);
    if (query_.Root.empty()) {
      for (size_t n = 1; n < nodes.size(); ++n) start[n] = static_cast<uint32_t>(n);
    } else {
      std::vector<char> matches(names_.size(), 0);
      for (size_t id = 0; id < tree_.Names.size(); ++id) matches[id] = ProcedureMatches(tree_.Names[id], query_.Root);
      for (size_t n = 1; n < nodes.size(); ++n)
        start[n] = matches[nameOf[n]] ? static_cast<uint32_t>(n) : start[nodes[n].Parent];
    }
    struct TCursor {
      uint32_t Node;
      int64_t Samples;
    };
    std::vector<TCursor> cursors;
    for (const TStackTree::TLeafCount& leaf : leaves) {
      if (query_.Thread && leaf.Thread != *query_.Thread) continue;
      if (leaf.Node == TStackTree::kRoot) {
        if (query_.Root.empty()) tree_.Nodes[0].Total += leaf.Count;  // a sample without frames
        continue;
      }
      const uint32_t first = start[leaf.Node];
      if (first == kNone) continue;
      tree_.Nodes[0].Total += leaf.Count;
      cursors.push_back({first, leaf.Count});
      if (first == leaf.Node) selfAt_[first] += leaf.Count;
    }
    // The frame above a cursor's, past the frames of the same export name.
    const auto up = [&](uint32_t n) {
      const uint32_t name = nameOf[n];
      uint32_t parent = nodes[n].Parent;
      while (parent != TStackTree::kRoot && exportNamed_[name] && nameOf[parent] == name) parent = nodes[parent].Parent;
      return parent;
    };
    struct TGroup {
      uint32_t TreeNode;
      std::vector<TCursor> Cursors;
    };
    std::vector<TGroup> pending;
    pending.push_back({0, std::move(cursors)});
    while (!pending.empty()) {
      TGroup group = std::move(pending.back());
      pending.pop_back();
      std::vector<TCursor>& at = group.Cursors;
      std::sort(at.begin(), at.end(), [&](const TCursor& a, const TCursor& b) {
        return nameOf[a.Node] != nameOf[b.Node] ? nameOf[a.Node] < nameOf[b.Node] : a.Node < b.Node;
      });
      for (size_t i = 0; i < at.size();) {
        const uint32_t name = nameOf[at[i].Node];
        size_t end = i;
        int64_t total = 0;
        for (; end < at.size() && nameOf[at[end].Node] == name; ++end) total += at[end].Samples;
        if (total < query_.MinTotal) {
          i = end;
          continue;
        }
        const uint32_t child = Child(group.TreeNode, name);
        TGroup next{child, {}};
        for (; i < end; ++i) {
          tree_.Nodes[child].Total += at[i].Samples;
          if (group.TreeNode == 0) {
            const auto self = selfAt_.find(at[i].Node);
            if (self != selfAt_.end()) tree_.Nodes[child].Self += self->second, selfAt_.erase(self);
          }
          const uint32_t parent = up(at[i].Node);
          if (parent == TStackTree::kRoot) continue;
          if (!next.Cursors.empty() && next.Cursors.back().Node == parent)
            next.Cursors.back().Samples += at[i].Samples;
          else
            next.Cursors.push_back({parent, at[i].Samples});
        }
        if (!next.Cursors.empty()) pending.push_back(std::move(next));
      }
    }
    return Finish();
  }

  TCallTree Finish() {
    // Names in the order of their texts, so that ties sort by comparing two numbers.
    std::vector<uint32_t> byText(tree_.Names.size()), rank(tree_.Names.size());
    for (uint32_t id = 0; id < byText.size(); ++id) byText[id] = id;
    std::sort(byText.begin(), byText.end(), [&](uint32_t a, uint32_t b) { return tree_.Names[a] < tree_.Names[b]; });
    for (uint32_t i = 0; i < byText.size(); ++i) rank[byText[i]] = i;
    for (TCallTreeNode& node : tree_.Nodes) {
      std::sort(node.Children.begin(), node.Children.end(), [&](uint32_t a, uint32_t b) {
        const TCallTreeNode& x = tree_.Nodes[a];
        const TCallTreeNode& y = tree_.Nodes[b];
        return x.Total != y.Total ? x.Total > y.Total : rank[x.Name] < rank[y.Name];
      });
    }
    return std::move(tree_);
  }

 private:
  // The child of parent for the procedure name, made when new. The children of all nodes are
  // found through one open-addressing table (linear probing) of (parent, name) keys.
  uint32_t Child(uint32_t parent, uint32_t name) {
    const uint64_t key = uint64_t{parent} << 32 | name;
    if (children_.empty()) children_.assign(1024, TChildSlot{});
    size_t mask = children_.size() - 1;
    size_t at = SlotOf(key, mask);
    for (; children_[at].NodePlus1 != 0; at = (at + 1) & mask)
      if (children_[at].Key == key) return children_[at].NodePlus1 - 1;
    if ((tree_.Nodes.size() + 1) * 2 > children_.size()) {
      std::vector<TChildSlot> grown(children_.size() * 2, TChildSlot{});
      mask = grown.size() - 1;
      for (const TChildSlot& slot : children_) {
        if (slot.NodePlus1 == 0) continue;
        size_t to = SlotOf(slot.Key, mask);
        while (grown[to].NodePlus1 != 0) to = (to + 1) & mask;
        grown[to] = slot;
      }
      children_.swap(grown);
      for (at = SlotOf(key, mask); children_[at].NodePlus1 != 0;) at = (at + 1) & mask;
    }
    const auto node = static_cast<uint32_t>(tree_.Nodes.size());
    children_[at] = {key, node + 1};
    TCallTreeNode made;
    made.Name = name;
    made.Parent = parent;
    made.Depth = tree_.Nodes[parent].Depth + 1;
    tree_.Nodes.push_back(std::move(made));
    tree_.Nodes[parent].Children.push_back(node);
    return node;
  }
  static size_t SlotOf(uint64_t key, size_t mask) {
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<size_t>(h ^ (h >> 29)) & mask;
  }

  struct TChildSlot {
    uint64_t Key = 0;        // parent << 32 | name
    uint32_t NodePlus1 = 0;  // 0: free
  };

  const TCallTreeQuery& query_;
  TUserCode userCode_;
  TCallTree tree_;
  std::unordered_map<std::string, uint32_t> names_;
  std::vector<bool> exportNamed_;  // by name: "module!Export", code outside every unit
  std::vector<TChildSlot> children_;
  std::unordered_map<uint32_t, int64_t> selfAt_;  // bottom-up: samples ending at a first cursor
};

}  // namespace

TCallTree BuildCallTree(const TProfilingData& results, const TCallTreeQuery& query) {
  TBuilder builder(query);
  std::vector<uint32_t> path;
  const TCallStacks& stacks = results.CallStacks;
  if (!stacks.Empty()) {
    // Each frame address named once, then each node of the stacks by its address.
    std::unordered_map<uint64_t, uint32_t> nameOfAddress;
    nameOfAddress.reserve(stacks.Locations.size());
    for (const auto& [address, location] : stacks.Locations) nameOfAddress.emplace(address, builder.NameOf(location));
    const uint32_t unknown = builder.NameId(kUnknownName);
    const std::vector<TStackTree::TNode>& nodes = stacks.Tree.Nodes();
    std::vector<uint32_t> nameOf(nodes.size(), unknown);
    for (size_t n = 1; n < nodes.size(); ++n) {
      const auto found = nameOfAddress.find(nodes[n].Address);
      if (found != nameOfAddress.end()) nameOf[n] = found->second;
    }
    if (!query.BottomUp) return builder.TopDown(nodes, nameOf, stacks.Tree.LeafCounts());
    return builder.BottomUp(nodes, nameOf, stacks.Tree.LeafCounts());
  }
  // Two levels from the records: the caller (unknown when none was found), then the procedure.
  for (int32_t i = 0; i < results.InfoCount(); ++i) {
    const TProfilingInfo& record = results.Infos(i);
    const uint32_t sampled = builder.NameOf(record.Location);
    int64_t withCaller = 0;
    for (const TSamplingStat& caller : record.Callers) {
      const TAddrLocationInfo* location = caller.Value != 0 ? results.CallersLocationInfo.Find(caller.Value) : nullptr;
      path = {location ? builder.NameOf(*location) : builder.NameId(kUnknownName), sampled};
      builder.Count(path, caller.Count);
      withCaller += caller.Count;
    }
    if (record.HitCount > withCaller) {
      path = {builder.NameId(kUnknownName), sampled};
      builder.Count(path, record.HitCount - withCaller);
    }
  }
  return builder.Finish();
}

}  // namespace quarvel
