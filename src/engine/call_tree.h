// The call tree of results, by procedure: top-down from each sample's outermost frame to its
// innermost, or bottom-up from its innermost frame to its callers, each node with the samples that
// ended in it (self) and the samples that passed through it (total). Results with call stacks give
// whole stacks; results without (version 0 files) give two levels, the caller and the sampled
// procedure, from the records' callers. Successive frames of code outside every unit named by the
// same export ("module!Export": the nearest export below a system DLL's internal functions) are
// one node; recursion in named procedures stays as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/profiling_data.h"
#include "engine/user_code.h"

namespace quarvel {

// What code a procedure is: the user's own, the run-time library's or a framework's shipped with the
// compiler (RTL, VCL, ...), or code outside every unit (system DLLs, code without debug
// information, unknown addresses).
enum class TCodeKind : uint8_t { User, Library, System };

// The kind of a frame's location; userCode tells the user's units from the others.
TCodeKind CodeKindOf(const TAddrLocationInfo& location, const TUserCode& userCode);

struct TCallTreeNode {
  uint32_t Name = 0;  // its procedure: an index into the tree's Names
  int64_t Self = 0;
  int64_t Total = 0;
  uint32_t Parent = 0;
  uint32_t Depth = 0;              // 0 for the root, 1 for its children
  std::vector<uint32_t> Children;  // largest total first, then by name
};

struct TCallTreeQuery {
  bool BottomUp = false;
  // Only the samples of this thread (a thread number of the results' call stacks).
  std::optional<uint32_t> Thread;
  // Only the samples through this procedure, each from its outermost occurrence (top-down) or its
  // innermost (bottom-up); matched as ProcedureMatches does. Empty: every sample.
  std::string Root;
  // Bottom-up from call stacks: nodes with fewer samples in total are left out, with everything
  // above them (their samples still count in the nodes below): what a view below a threshold
  // would not show anyway, and a bottom-up tree has many more nodes than the stacks. Top-down
  // trees, which follow the stack nodes, keep every node.
  int64_t MinTotal = 0;
  // What tells the user's code from the library's for the names' kinds; null: the default (every
  // unit but the library's is the user's).
  const TUserCode* UserCode = nullptr;
};

struct TCallTree {
  // Nodes[0] is the root: all the samples counted, no procedure.
  std::vector<TCallTreeNode> Nodes;
  // The procedures, each once: "Unit.Proc"; "module!Proc" for code outside every unit; "???"
  // unknown. Held once rather than by every node, since a tree may have millions of nodes.
  std::vector<std::string> Names;
  std::vector<TCodeKind> Kinds;  // of each name
  int64_t Samples() const { return Nodes.empty() ? 0 : Nodes[0].Total; }
  const std::string& Procedure(const TCallTreeNode& node) const { return Names[node.Name]; }
};

// The procedure a frame's location names.
std::string FrameProcedure(const TAddrLocationInfo& location);
// Whether procedure ("Unit.Proc" or "module!Proc") is the one wanted: the same text, or ending in
// "." or "!" followed by wanted ("Button1Click" and "TForm1.Button1Click" both name
// "Unit1.TForm1.Button1Click"), letter case as it stands.
bool ProcedureMatches(const std::string& procedure, const std::string& wanted);

TCallTree BuildCallTree(const TProfilingData& results, const TCallTreeQuery& query);

}  // namespace quarvel
