/*
 * Lays out a call tree as flame-graph rectangles, then answers hit tests and breadcrumbs over the
 * result. LayoutFlameGraph works breadth-first: row 0 is the zoomed node, and each later row comes
 * from walking the previous row's rectangles in order and placing their children side by side from
 * the parent's left edge. As a result Rects come out sorted by row and, within a row, by Left.
 * FlameNodeAt depends on that order for its binary searches.
 */
#include "engine/flame_graph.h"

#include <algorithm>

#include "base/exceptions.h"
#include "base/strings.h"

namespace quarvel {

namespace {

// lowerWanted must already be lower-cased; only text is lowered here, and the size test skips that
// work for short names.
bool HoldsText(const std::string& text, const std::string& lowerWanted) {
  if (lowerWanted.empty() || text.size() < lowerWanted.size()) return false;
  return AsciiLower(text).find(lowerWanted) != std::string::npos;
}

}  // namespace

TFlameGraph LayoutFlameGraph(const TCallTree& tree, const TFlameQuery& query) {
  TFlameGraph graph;
  Check(query.Zoom < tree.Nodes.size(), "LayoutFlameGraph: no such node");
  const TCallTreeNode& zoom = tree.Nodes[query.Zoom];
  graph.Samples = zoom.Total;
  // An empty zoomed node yields no rectangles and Rows 0, and the divisions by whole below never
  // run.
  if (zoom.Total <= 0) return graph;

  // Which names hold the search text, once per name.
  const std::string wanted = AsciiLower(query.Search);
  // One flag per name id, so each name is lowered and searched once, however many nodes share it.
  std::vector<char> matches(tree.Names.size(), 0);
  if (!wanted.empty())
    for (size_t id = 0; id < tree.Names.size(); ++id) matches[id] = HoldsText(tree.Names[id], wanted);
  const auto kindOf = [&](const TCallTreeNode& node) {
    // A name id with no kind entry counts as System.
    return node.Name < tree.Kinds.size() ? tree.Kinds[node.Name] : TCodeKind::System;
  };
  const auto matchOf = [&](uint32_t index) {
    // Node 0, the root, is never marked.
    return index != 0 && !wanted.empty() && matches[tree.Nodes[index].Name] != 0;
  };

  // Row by row: each row's rectangles come from the row below, left to right.
  const double whole = static_cast<double>(zoom.Total);
  graph.Rects.push_back(
      {query.Zoom, 0, 0.0, 1.0, query.Zoom == 0 ? TCodeKind::System : kindOf(zoom), matchOf(query.Zoom)});
  size_t rowStart = 0;
  // The loop ends after a row that added no rectangles. rowEnd is taken first because push_back
  // grows Rects while the current row is read.
  for (uint32_t row = 0; rowStart < graph.Rects.size(); ++row) {
    const size_t rowEnd = graph.Rects.size();
    graph.Rows = row + 1;
    for (size_t i = rowStart; i < rowEnd; ++i) {
      // Copied, not referenced, because push_back below may reallocate Rects.
      const TFlameRect below = graph.Rects[i];
      double left = below.Left;
      for (uint32_t child : tree.Nodes[below.Node].Children) {
        const double width = static_cast<double>(tree.Nodes[child].Total) / whole;
        // A child that is too narrow is never put in Rects, so its children are never laid out and
        // its whole subtree is dropped. left still advances so its siblings keep their places.
        // Example: with whole 200 and children of 120 and 60, the widths are 0.6 at Left 0 and 0.3
        // at 0.6, and 0.1 is left as the node's own time.
        if (width >= query.MinWidth && width > 0)
          graph.Rects.push_back({child, row + 1, left, width, kindOf(tree.Nodes[child]), matchOf(child)});
        left += width;
      }
    }
    rowStart = rowEnd;
  }

  // The marked share over the whole subtree, narrow nodes too: a marked node's samples count
  // once, with nothing above it counted again.
  if (!wanted.empty()) {
    // A depth-first walk with an explicit stack: a marked node adds its Total and its children are
    // not pushed, so matches nested under it are not counted twice.
    std::vector<uint32_t> pending = {query.Zoom};
    while (!pending.empty()) {
      const uint32_t index = pending.back();
      pending.pop_back();
      if (matchOf(index)) {
        graph.Matched += tree.Nodes[index].Total;
        continue;
      }
      const std::vector<uint32_t>& children = tree.Nodes[index].Children;
      pending.insert(pending.end(), children.begin(), children.end());
    }
  }
  return graph;
}

std::optional<uint32_t> FlameNodeAt(const TFlameGraph& graph, double x, uint32_t row) {
  // The rectangles are in row order, left to right within a row.
  const auto rowBegin = std::lower_bound(graph.Rects.begin(), graph.Rects.end(), row,
                                         [](const TFlameRect& r, uint32_t wanted) { return r.Row < wanted; });
  const auto rowEnd = std::upper_bound(rowBegin, graph.Rects.end(), row,
                                       [](uint32_t wanted, const TFlameRect& r) { return wanted < r.Row; });
  // Finds the last rectangle of the row whose Left is at or left of x. An x past its right edge
  // lies in own time or in a skipped narrow child.
  auto at = std::upper_bound(rowBegin, rowEnd, x, [](double wanted, const TFlameRect& r) { return wanted < r.Left; });
  if (at == rowBegin) return std::nullopt;
  --at;
  if (x >= at->Left + at->Width) return std::nullopt;
  return at->Node;
}

std::vector<uint32_t> FlamePath(const TCallTree& tree, uint32_t node) {
  Check(node < tree.Nodes.size(), "FlamePath: no such node");
  std::vector<uint32_t> path;
  // The root, node 0, is not included; after the reverse the path runs from the top-level child
  // down to node.
  for (; node != 0; node = tree.Nodes[node].Parent) path.push_back(node);
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace quarvel
