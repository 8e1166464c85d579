// What results hold beyond version 0 of results files (version 1): the facts of the run, its
// threads, and the call stacks of its samples with the location of every frame address.
//
// Persisted form, after the version 0 content of the results:
//   Integer "SamplingRate"; object "Run" with the strings "Target", "Parameters",
//   "QuarvelVersion", the date "Start", the float "Duration" (seconds) and the boolean "Attached";
//   list "Threads" of objects "Thread" (integers "Id" and "Samples", string "Name");
//   integer "StackNodeCount", then the nodes after the root in their order: on a binary writer one
//   untagged block "StackNodes" of 12 bytes each (parent, then the 64-bit address), on any other
//   writer a list "StackNodes" of objects "StackNode" (integer "Parent", string "Address");
//   integer "StackLeafCount", then the counts: a block "StackLeaves" of 12 bytes each (node,
//   thread, samples), or a list "StackLeaves" of objects "StackLeaf" (integers "Node", "Thread",
//   "Samples");
//   list "FrameLocations": string "Address" and the location, per frame address.
// Addresses are written as 16 upper-case hexadecimal digits where they are strings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "debuginfo/location_info.h"
#include "engine/stack_tree.h"
#include "persist/filer.h"

namespace quarvel {

struct TRunFacts {
  std::string Target;      // the executable's path
  std::string Parameters;  // its command line after its name
  std::string QuarvelVersion;
  TDateTime Start = 0;    // when sampling started (wall clock)
  double Duration = 0;    // seconds of sampling
  bool Attached = false;  // a running process was attached to
  bool operator==(const TRunFacts&) const = default;
};

struct TThreadInfo {
  uint32_t Id = 0;
  std::string Name;
  int64_t Samples = 0;
  bool operator==(const TThreadInfo&) const = default;
};

// The messages of damaged call stacks in a results file.
inline constexpr char kFrameNotLocatedMessage[] =
    "Damaged results file: the frame address %s has no location in the results";
inline constexpr char kDamagedStacksMessage[] = "Damaged results file: its call stacks are broken (%s)";

struct TCallStacks {
  TStackTree Tree;
  std::vector<TThreadInfo> Threads;  // by the tree's thread numbers
  // Where every frame address of the tree lies.
  std::map<uint64_t, TAddrLocationInfo> Locations;

  bool Empty() const { return Tree.Samples() == 0; }
  void Clear();
  // Recounts each thread's samples from the tree.
  void CountThreadSamples();
  // Adds other's stacks: its threads come after these (a thread of another run is another
  // thread), its locations join these (an address located here keeps its location).
  void Merge(const TCallStacks& other);
};

// The key of a frame address where it is written as a string.
std::string FrameAddressKey(uint64_t address);

void WriteCallStacks(TVirtualWriter& writer, const TCallStacks& stacks);
// Reads what WriteCallStacks wrote into stacks (replaced). Counts are checked against what the
// stream holds before anything is allocated; a node whose parent is not an earlier node, a count
// of a node or thread that does not exist, a count below 1, samples beyond 32-bit counts, or a
// frame address without its location is damage (EBadData).
void ReadCallStacks(TVirtualReader& reader, TCallStacks& stacks);

void WriteRunFacts(TVirtualWriter& writer, const TRunFacts& run);
void ReadRunFacts(TVirtualReader& reader, TRunFacts& run);

}  // namespace quarvel
