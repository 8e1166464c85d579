// The flame graph of a top-down call tree: a rectangle per node, as wide as its share of the
// samples of the node the graph is zoomed to, over its caller. Row 0 holds the zoomed node across
// the whole width; each node's callees stand on the row above it, from its left edge, in the
// tree's order (largest first), and what is left of its width is its own time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/call_tree.h"

namespace quarvel {

struct TFlameRect {
  uint32_t Node = 0;  // in the call tree
  uint32_t Row = 0;
  double Left = 0;   // of the graph's width, 0 to 1
  double Width = 0;  // of the graph's width
  TCodeKind Kind = TCodeKind::System;
  bool Match = false;  // its procedure holds the search text
};

struct TFlameQuery {
  uint32_t Zoom = 0;  // the node across the whole width; 0: the tree's root, all samples
  // Rectangles narrower than this (a pixel of the graph's width) are left out with all above them.
  double MinWidth = 0;
  // Procedures that hold this text, ASCII letter case ignored, are marked; empty: none.
  std::string Search;
};

struct TFlameGraph {
  std::vector<TFlameRect> Rects;  // row by row, left to right within a row
  uint32_t Rows = 0;
  // The samples of the zoomed node that pass through a marked procedure, each counted once.
  int64_t Matched = 0;
  int64_t Samples = 0;  // of the zoomed node
};

TFlameGraph LayoutFlameGraph(const TCallTree& tree, const TFlameQuery& query);
// The node under a point of the graph (x of its width, 0 to 1), or nothing.
std::optional<uint32_t> FlameNodeAt(const TFlameGraph& graph, double x, uint32_t row);
// The breadcrumb of a zoom: the nodes from the root's first child down to node (empty for the root).
std::vector<uint32_t> FlamePath(const TCallTree& tree, uint32_t node);

}  // namespace quarvel
