/*
 * Tests of the call stacks a run keeps per thread: saving and loading them, rejecting damaged
 * ones, how a run counts and locates its stacks, merging two runs, the collapsed and XML exports,
 * call trees built top-down, bottom-up, from a procedure or for one thread, flame graph layout and
 * procedure name matching. FillStacks builds the fixed two-thread run most tests start from.
 * Counted turns a stack tree into a map of frames and thread to count, so trees can be compared
 * whatever their node numbering. Shown and BottomUpPaths print call trees as text, and
 * ReferenceBottomUp rebuilds a bottom-up tree from each leaf's own frames to check BuildCallTree.
 */
#include "engine/call_stacks.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "base/files.h"
#include "base/strings.h"
#include "engine/call_tree.h"
#include "engine/flame_graph.h"
#include "engine/profile_exports.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "results_stream_example.h"
#include "test_support.h"

namespace quarvel {
namespace {

class TTableLocator : public TLocator {
 public:
  std::map<uint32_t, TAddrLocationInfo> Locations;
  void LoadMainInfo() override {}
  bool MainHasTD32() const override { return false; }
  bool MainHasMap() const override { return true; }
  bool MainHasJDBG() const override { return false; }
  TAddrLocationInfo Locate(uint64_t address) override {
    const auto it = Locations.find(address);
    return it != Locations.end() ? it->second : TAddrLocationInfo{"demo.exe", "???", "???", "???", 0};
  }
};

// A run of two threads: Main.Run called from Main.Start, and a worker in Work.Loop, with a frame
// address beyond 32 bits among the located ones.
void FillStacks(TProfilingData& p) {
  // Frames are listed innermost first (Run before its caller Start), and the thread argument of
  // Add is an index into Threads: thread 0 gets 3 + 1 = 4 samples, thread 1 gets 2.
  TCallStacks& s = p.CallStacks;
  s.Threads = {{10, "Main thread", 0}, {11, "Worker", 0}};
  s.Tree.Add(std::vector<uint64_t>{0x401010, 0x402000}, 0, 3);
  s.Tree.Add(std::vector<uint64_t>{0x401014, 0x402000}, 0, 1);
  s.Tree.Add(std::vector<uint64_t>{0x7FF800001000ull, 0x403000}, 1, 2);
  s.Locations = {{0x401010, {"demo.exe", "Main", "Run", "Main.pas", 12}},
                 {0x401014, {"demo.exe", "Main", "Run", "Main.pas", 13}},
                 {0x402000, {"demo.exe", "Main", "Start", "Main.pas", 5}},
                 {0x403000, {"demo.exe", "Work", "Loop", "Work.pas", 40}},
                 {0x7FF800001000ull, {"ntdll.dll", "???", "NtDelayExecution", "???", 0}}};
  // Sets each thread's Samples from the tree's counts, giving 4 and 2, which the first test
  // checks.
  s.CountThreadSamples();
  p.SamplingRate = 500;
  p.RunFacts = {"C:\\App\\demo.exe", "-x", "0.1.0", 46000.5, 12.25, true};
  // 4 + 2: the total matches the counts in the tree.
  p.TotalProfilingSamples = 6;
}

using TCounted = std::map<std::pair<std::vector<uint64_t>, uint32_t>, int64_t>;
// Each leaf's frames are rebuilt and its count added under frames and thread, so two stacks with
// the same frames and thread add up.
TCounted Counted(const TStackTree& tree) {
  TCounted out;
  std::vector<uint64_t> frames;
  for (const TStackTree::TLeafCount& c : tree.LeafCounts()) {
    tree.Frames(c.Node, frames);
    out[{frames, c.Thread}] += c.Count;
  }
  return out;
}

// Results with stacks are saved as version 1; the reloaded copy must equal the original and save
// back to the very same bytes.
TEST(CallStacks, ResultsWithStacksRoundTripAsVersion1AndResultsWithoutStayVersion0) {
  TProfiler p;
  FillStacks(p);
  EXPECT_EQ(p.CallStacks.Threads[0].Samples, 4);
  EXPECT_EQ(p.CallStacks.Threads[1].Samples, 2);
  const std::string saved = p.SaveToString();
  TProfiler q;
  q.LoadFromString(saved);
  EXPECT_EQ(q.SamplingRate, 500);
  EXPECT_EQ(q.RunFacts, p.RunFacts);
  EXPECT_EQ(q.CallStacks.Threads, p.CallStacks.Threads);
  EXPECT_EQ(q.CallStacks.Locations, p.CallStacks.Locations);
  EXPECT_EQ(Counted(q.CallStacks.Tree), Counted(p.CallStacks.Tree));
  EXPECT_EQ(q.SaveToString(), saved);

  // A version 0 file reads with no stacks and writes back as it was.
  TProfiler old;
  // kTwoRecords is a version 0 results text with two records and no stacks.
  old.LoadFromString(kTwoRecords);
  EXPECT_TRUE(old.CallStacks.Empty());
  EXPECT_EQ(old.SamplingRate, 0);
  EXPECT_EQ(old.SaveToString(), kTwoRecords);
  // Loading it over results with stacks leaves none of them.
  q.LoadFromString(kTwoRecords);
  // All three parts of the stacks must be cleared, not just the tree.
  EXPECT_TRUE(q.CallStacks.Empty() && q.CallStacks.Threads.empty() && q.CallStacks.Locations.empty());
}

// Each case damages a filled run and saves it; loading those bytes must throw EBadData with the
// exact message and leave the target still saving as kTwoRecords.
TEST(CallStacks, DamagedStacksAreDamagedDataAndLeaveTheResultsAsTheyWere) {
  struct TCase {
    const char* What;
    void (*Damage)(TProfilingData&);
    std::string Message;
  };
  const TCase cases[] = {
      {"a frame without its location", [](TProfilingData& p) { p.CallStacks.Locations.erase(0x402000); },
       "Damaged results file: the frame address 0000000000402000 has no location in the results"},
      {"a count of a thread that is not there", [](TProfilingData& p) { p.CallStacks.Threads.pop_back(); },
       "Damaged results file: its call stacks are broken (a count of a stack or thread that is not there)"},
      {"a count of a stack without frames",
       [](TProfilingData& p) { p.CallStacks.Tree.Add(std::vector<uint64_t>{}, 0, 5); },
       "Damaged results file: its call stacks are broken (a count of a stack without frames)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TProfiler damaged;
    FillStacks(damaged);
    // The third case adds a count to an empty list of frames, a stack with no frames.
    c.Damage(damaged);
    const std::string bytes = damaged.SaveToString();
    TProfiler target;
    target.LoadFromString(kTwoRecords);
    try {
      target.LoadFromString(bytes);
      ADD_FAILURE() << "loaded damaged stacks";
    } catch (const EBadData& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(target.SaveToString(), kTwoRecords);
  }
}

// Threads get indexes in the order their ids first appear over the whole run, handed-over batches
// included: 9 becomes 0 and 7 becomes 1.
TEST(CallStacks, TheRunCountsItsSampleKeysLocatesEveryFrameAndKeepsItsThreadsInOrder) {
  TTableLocator locator;
  locator.Locations[0x401010] = {"demo.exe", "Main", "Run", "Main.pas", 12};
  locator.Locations[0x402000] = {"demo.exe", "Main", "Start", "Main.pas", 5};
  TProfiler p;
  p.Frequency = 250;
  p.FileName = "C:\\App\\demo.exe";
  const std::vector<uint64_t> stack{0x401010, 0x402000};
  // Two samples of thread 9 at Main.Run called from Main.Start, handed over as a run does; then
  // one of thread 7 and one more of thread 9, still raw when the run ends.
  p.Record(0x401010, 0x402000, 9, stack);
  p.Record(0x401010, 0x402000, 9, stack);
  p.HandOverBatch();
  p.Record(0x401010, 0x402000, 7, stack);
  // Only the innermost frame and caller 0: a stack one frame deep, counted as its own leaf.
  p.Record(0x401010, 0, 9, std::span(stack).first(1));
  ASSERT_EQ(p.RawKeys.size(), 2u);
  // The raw keys already carry thread indexes: 7 is the first raw key but gets index 1, because 9
  // was numbered in the earlier batch.
  EXPECT_EQ(p.RawKeys[0].Thread, 1u);
  EXPECT_EQ(p.RawKeys[1].Thread, 0u);
  p.Aggregate(locator);
  EXPECT_TRUE(p.RawKeys.empty());
  EXPECT_EQ(p.TotalProfilingSamples, 4);
  ASSERT_EQ(p.CallStacks.Threads.size(), 2u);
  EXPECT_EQ(p.CallStacks.Threads[0].Id, 9u);
  EXPECT_EQ(p.CallStacks.Threads[0].Samples, 3);
  EXPECT_EQ(p.CallStacks.Threads[1].Id, 7u);
  EXPECT_EQ(p.CallStacks.Threads[1].Samples, 1);
  // Two samples of 9 and one of 7 at {Run, Start}, and one of 9 at {Run} alone.
  EXPECT_EQ(Counted(p.CallStacks.Tree),
            (TCounted{{{{0x401010, 0x402000}, 0}, 2}, {{{0x401010, 0x402000}, 1}, 1}, {{{0x401010}, 0}, 1}}));
  // Only the two distinct frame addresses of the run are located.
  EXPECT_EQ(p.CallStacks.Locations.size(), 2u);
  EXPECT_EQ(p.CallStacks.Locations.at(0x402000).Proc, "Start");
  // All four samples are at 0x401010, so they fold into one record.
  ASSERT_EQ(p.ProfilingInfo.Count(), 1);
  // The run's Frequency becomes the results' SamplingRate, and its FileName the target in
  // RunFacts.
  EXPECT_EQ(p.SamplingRate, 250);
  EXPECT_EQ(p.RunFacts.Target, "C:\\App\\demo.exe");
  EXPECT_FALSE(p.RunFacts.QuarvelVersion.empty());
}

// The other run's threads are added after this run's as 2 and 3 and its stacks are counted under
// those new indexes; for an address located in both runs, this run's location is kept.
TEST(CallStacks, MergingAddsTheOtherRunsThreadsAndStacks) {
  TProfiler a;
  FillStacks(a);
  auto b = std::make_unique<TProfiler>();
  FillStacks(*b);
  b->CallStacks.Locations[0x402000].Proc = "Other";
  a.Merge(std::move(b));
  ASSERT_EQ(a.CallStacks.Threads.size(), 4u);
  EXPECT_EQ(a.CallStacks.Threads[2].Name, "Main thread");
  EXPECT_EQ(a.CallStacks.Threads[2].Samples, 4);
  EXPECT_EQ(a.CallStacks.Tree.Samples(), 12);
  EXPECT_EQ(a.CallStacks.Locations.at(0x402000).Proc, "Start");  // located here first
  // Each stack of the second run counts under its thread's new number.
  const TCounted merged = Counted(a.CallStacks.Tree);
  // Three distinct frames-and-thread keys from each run.
  EXPECT_EQ(merged.size(), 6u);
  EXPECT_EQ(merged.at({{0x401010, 0x402000}, 2}), 3);
}

// One line per distinct procedure path, outermost first and joined by ';', with its count.
// 0x401010 and 0x401014 are both Main.Run, so their stacks give one line, 3 + 1 = 4. The system
// export is written without its module name.
TEST(CallStacks, CollapsedStacksAreWholeWhereTheResultsHaveThem) {
  TProfiler p;
  FillStacks(p);
  // Start calling itself, then Run.
  p.CallStacks.Tree.Add(std::vector<uint64_t>{0x401010, 0x402000, 0x402000}, 0, 1);
  TExportOptions options;
  options.Format = TExportFormat::Collapsed;
  EXPECT_EQ(ExportProfile(p, options),
            "Main.Start;Main.Run 4\n"
            "Main.Start;Main.Start;Main.Run 1\n"
            "Work.Loop;NtDelayExecution 2\n");
}

// The stacks come after all that a version 0 file holds: the caller map, then the sampling rate,
// the stack nodes and the frame locations. The 64-bit frame address is written as 16 hex digits.
TEST(CallStacks, TheXmlExportWritesTheStacksAfterWhatVersion0Has) {
  TProfiler p;
  FillStacks(p);
  TempDir dir;
  const std::string path = dir.Path("run.xml");
  ExportResultsXML(p, path);
  const std::string xml = ReadFile(path);
  const size_t callers = xml.find("CallersLocationInfo");
  const size_t rate = xml.find("SamplingRate");
  const size_t nodes = xml.find("StackNodes");
  const size_t frames = xml.find("FrameLocations");
  ASSERT_NE(callers, std::string::npos);
  EXPECT_LT(callers, rate);
  EXPECT_LT(rate, nodes);
  EXPECT_LT(nodes, frames);
  EXPECT_NE(xml.find("00007FF800001000"), std::string::npos);
  EXPECT_NE(xml.find("Worker"), std::string::npos);
}

// The tree depth first, children largest first: "  name total/self" with two spaces per level.
std::vector<std::string> Shown(const TCallTree& tree) {
  std::vector<std::string> out;
  std::vector<uint32_t> pending(tree.Nodes[0].Children.rbegin(), tree.Nodes[0].Children.rend());
  while (!pending.empty()) {
    const TCallTreeNode& node = tree.Nodes[pending.back()];
    pending.pop_back();
    out.push_back(std::string(2 * (node.Depth - 1), ' ') + tree.Procedure(node) + " " + std::to_string(node.Total) +
                  "/" + std::to_string(node.Self));
    pending.insert(pending.end(), node.Children.rbegin(), node.Children.rend());
  }
  return out;
}

TEST(CallTree, TopDownBottomUpFromAProcedureAndForOneThread) {
  TProfiler p;
  FillStacks(p);
  // Start calling itself once, then Run.
  p.CallStacks.Tree.Add(std::vector<uint64_t>{0x401010, 0x402000, 0x402000}, 0, 1);
  struct TCase {
    const char* What;
    TCallTreeQuery Query;
    std::vector<std::string> Expected;
  };
  // Query fields are bottom-up, an optional thread index and a root procedure. The recursive
  // sample makes Main.Start 4 + 1 = 5 top-down. Bottom-up, both kinds of Main.Run frame make one
  // root of 5/5.
  const TCase cases[] = {
      {"top-down",
       {},
       {"Main.Start 5/0", "  Main.Run 4/4", "  Main.Start 1/0", "    Main.Run 1/1", "Work.Loop 2/0",
        "  ntdll.dll!NtDelayExecution 2/2"}},
      {"bottom-up",
       {true, std::nullopt, ""},
       {"Main.Run 5/5", "  Main.Start 5/0", "    Main.Start 1/0", "ntdll.dll!NtDelayExecution 2/2", "  Work.Loop 2/0"}},
      {"top-down from a procedure", {false, std::nullopt, "Run"}, {"Main.Run 5/5"}},
      {"bottom-up to a procedure's callers",
       {true, std::nullopt, "Main.Start"},
       {"Main.Start 5/0", "  Main.Start 1/0"}},
      {"one thread", {false, 1u, ""}, {"Work.Loop 2/0", "  ntdll.dll!NtDelayExecution 2/2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Shown(BuildCallTree(p, c.Query)), c.Expected);
  }
  // A root procedure that no frame matches gives a tree with no samples.
  EXPECT_EQ(BuildCallTree(p, {false, std::nullopt, "Nowhere"}).Samples(), 0);

  // Frames named by the same export of a system DLL, one after the other, are one node.
  TProfiler q;
  FillStacks(q);
  q.CallStacks.Tree.Clear();
  q.CallStacks.Locations[0x7FF800001004ull] = q.CallStacks.Locations.at(0x7FF800001000ull);
  q.CallStacks.Tree.Add(std::vector<uint64_t>{0x7FF800001000ull, 0x7FF800001004ull, 0x403000}, 1, 2);
  EXPECT_EQ(Shown(BuildCallTree(q, {})),
            (std::vector<std::string>{"Work.Loop 2/0", "  ntdll.dll!NtDelayExecution 2/2"}));
}

// The flame graph of the tree above: widths as shares of the zoomed node, callees over their
// callers from the caller's left edge, narrow rectangles left out with what stands on them, and
// the search's share counted once per sample.
TEST(FlameGraph, RectanglesFollowTheCountsZoomAndSearch) {
  TProfiler p;
  FillStacks(p);
  p.CallStacks.Tree.Add(std::vector<uint64_t>{0x401010, 0x402000, 0x402000}, 0, 1);
  TUserCode userCode;
  // Work is marked as not the user's code, so Work.Loop shows as library code; the ntdll frame
  // shows as system code.
  userCode.AddNotMine("Work");
  TCallTreeQuery query;
  query.UserCode = &userCode;
  const TCallTree tree = BuildCallTree(p, query);
  // Left and width are shares of the zoomed node's samples; times 7, the whole run's samples, they
  // come out as sample counts.
  const auto shown = [&](const TFlameGraph& graph) {
    std::vector<std::string> out;
    for (const TFlameRect& r : graph.Rects) {
      const char* kind = r.Kind == TCodeKind::User ? "user" : r.Kind == TCodeKind::Library ? "library" : "system";
      out.push_back(Format("%u %s %.0f+%.0f %s%s", r.Row,
                           r.Node == 0 ? "(all)" : tree.Procedure(tree.Nodes[r.Node]).c_str(), r.Left * 7, r.Width * 7,
                           kind, r.Match ? " *" : ""));
    }
    return out;
  };

  // The layout arguments are the node zoomed to, the narrowest share kept and the search text.
  // "RUN" marks both Main.Run rectangles, so Matched is 4 + 1 = 5.
  const TFlameGraph all = LayoutFlameGraph(tree, {0, 0, "RUN"});
  EXPECT_EQ(shown(all),
            (std::vector<std::string>{"0 (all) 0+7 system", "1 Main.Start 0+5 user", "1 Work.Loop 5+2 library",
                                      "2 Main.Run 0+4 user *", "2 Main.Start 4+1 user",
                                      "2 ntdll.dll!NtDelayExecution 5+2 system", "3 Main.Run 4+1 user *"}));
  EXPECT_EQ(all.Rows, 4u);
  EXPECT_EQ(all.Samples, 7);
  EXPECT_EQ(all.Matched, 5);
  // A procedure marked inside a marked one counts its samples once.
  EXPECT_EQ(LayoutFlameGraph(tree, {0, 0, "start"}).Matched, 5);

  // Narrower than a fifth: the recursive call and what it called are left out.
  const TFlameGraph wide = LayoutFlameGraph(tree, {0, 0.2, ""});
  EXPECT_EQ(wide.Rects.size(), 5u);
  EXPECT_EQ(wide.Rows, 3u);
  EXPECT_EQ(wide.Matched, 0);

  // Zoomed to the worker's loop, and found again from a point; the breadcrumb of the inner call.
  const uint32_t loop = tree.Nodes[0].Children[1];
  const TFlameGraph zoomed = LayoutFlameGraph(tree, {loop, 0, ""});
  EXPECT_EQ(shown(zoomed),
            (std::vector<std::string>{"0 Work.Loop 0+7 library", "1 ntdll.dll!NtDelayExecution 0+7 system"}));
  EXPECT_EQ(zoomed.Samples, 2);
  // FlameNodeAt takes a share of the width and a row: 0.75 × 7 = 5.25 falls in Work.Loop on row 1,
  // and 4.5 on row 3 falls in the inner Main.Run. At 0.9 × 7 = 6.3 row 3 is empty, and row 9 lies
  // above the graph.
  EXPECT_EQ(FlameNodeAt(all, 0.75, 1), loop);
  EXPECT_EQ(FlameNodeAt(all, 4.5 / 7, 3), tree.Nodes[tree.Nodes[tree.Nodes[0].Children[0]].Children[1]].Children[0]);
  EXPECT_EQ(FlameNodeAt(all, 0.9, 3), std::nullopt);
  EXPECT_EQ(FlameNodeAt(all, 0.5, 9), std::nullopt);
  const uint32_t inner = *FlameNodeAt(all, 4.5 / 7, 3);
  std::vector<std::string> path;
  for (uint32_t n : FlamePath(tree, inner)) path.push_back(tree.Procedure(tree.Nodes[n]));
  EXPECT_EQ(path, (std::vector<std::string>{"Main.Start", "Main.Start", "Main.Run"}));
  // The path runs from the outermost node to the node itself, without the root, so the root's own
  // path is empty.
  EXPECT_TRUE(FlamePath(tree, 0).empty());
}

// Every node of a bottom-up tree as "procedure <- caller <- ... total/self", from a tree and from
// each leaf's own path (the reference: each sample's frames innermost first, successive frames of
// one export name as one, from the innermost frame in the root procedure when one is given).
std::multiset<std::string> BottomUpPaths(const TCallTree& tree) {
  std::multiset<std::string> out;
  std::vector<std::pair<uint32_t, std::string>> pending;
  for (uint32_t c : tree.Nodes[0].Children) pending.push_back({c, ""});
  while (!pending.empty()) {
    auto [n, above] = pending.back();
    pending.pop_back();
    const TCallTreeNode& node = tree.Nodes[n];
    const std::string path = above.empty() ? tree.Procedure(node) : above + " <- " + tree.Procedure(node);
    out.insert(path + " " + std::to_string(node.Total) + "/" + std::to_string(node.Self));
    for (uint32_t c : node.Children) pending.push_back({c, path});
  }
  return out;
}

// Successive frames fold only when the name has a '!', the form of a system export; a procedure
// calling itself keeps both frames. Self counts go only to a leaf's innermost frame when no root
// is given: names [Run, Start] with count 3 give "Run 3/3" and "Run <- Start 3/0".
std::multiset<std::string> ReferenceBottomUp(const TProfilingData& p, const TCallTreeQuery& query) {
  std::map<std::string, std::pair<int64_t, int64_t>> counts;
  std::vector<uint64_t> frames;
  for (const TStackTree::TLeafCount& leaf : p.CallStacks.Tree.LeafCounts()) {
    if (query.Thread && leaf.Thread != *query.Thread) continue;
    p.CallStacks.Tree.Frames(leaf.Node, frames);
    std::vector<std::string> names;
    for (uint64_t address : frames) {
      const std::string name = FrameProcedure(p.CallStacks.Locations.at(address));
      if (names.empty() || names.back() != name || name.find('!') == std::string::npos) names.push_back(name);
    }
    size_t from = 0;
    if (!query.Root.empty()) {
      while (from < names.size() && !ProcedureMatches(names[from], query.Root)) ++from;
      // A leaf with no frame matching the root is left out of the tree.
      if (from == names.size()) continue;
    }
    std::string path;
    for (size_t i = from; i < names.size(); ++i) {
      path += (i == from ? "" : " <- ") + names[i];
      counts[path].first += leaf.Count;
      if (i == from && from == 0) counts[path].second += leaf.Count;
    }
  }
  std::multiset<std::string> out;
  for (const auto& [path, c] : counts)
    out.insert(path + " " + std::to_string(c.first) + "/" + std::to_string(c.second));
  return out;
}

// Random stacks 1 to 12 frames deep over 12 addresses, the last three all ntdll!NtWait, so
// successive export frames fold often. Four queries check the tree against the reference, and the
// tops' totals must add up to the tree's samples.
TEST(CallTree, BottomUpEqualsEachLeafsOwnPathOnARandomRun) {
  TProfiler p;
  TCallStacks& s = p.CallStacks;
  s.Threads = {{1, "Main thread", 0}, {2, "Worker", 0}};
  // Twelve procedures, three of them named by one export of a system DLL.
  for (uint64_t a = 0; a < 12; ++a)
    s.Locations[0x401000 + a] = a < 9 ? TAddrLocationInfo{"demo.exe", a < 5 ? "Main" : "Work", "P" + std::to_string(a),
                                                          "Main.pas", static_cast<int32_t>(a)}
                                      : TAddrLocationInfo{"ntdll.dll", "???", "NtWait", "???", 0};
  std::mt19937 random(7);
  std::vector<uint64_t> frames;
  for (int i = 0; i < 3000; ++i) {
    frames.resize(1 + random() % 12);
    for (uint64_t& f : frames) f = 0x401000 + random() % 12;
    s.Tree.Add(frames, static_cast<uint32_t>(random() % 2), 1 + random() % 5);
  }
  s.CountThreadSamples();
  for (const TCallTreeQuery& query : {TCallTreeQuery{true, std::nullopt, ""}, TCallTreeQuery{true, 1u, ""},
                                      TCallTreeQuery{true, std::nullopt, "P3"}, TCallTreeQuery{true, 0u, "NtWait"}}) {
    SCOPED_TRACE(query.Root);
    const TCallTree tree = BuildCallTree(p, query);
    EXPECT_EQ(BottomUpPaths(tree), ReferenceBottomUp(p, query));
    int64_t first = 0;
    for (uint32_t c : tree.Nodes[0].Children) first += tree.Nodes[c].Total;
    EXPECT_EQ(first, tree.Samples());
  }
}

TEST(CallTree, ResultsWithoutStacksShowTheCallerAndTheProcedure) {
  TProfiler old;
  old.LoadFromString(kTwoRecords);
  const TCallTree tree = BuildCallTree(old, {});
  EXPECT_EQ(tree.Samples(), 4);
  const std::string second = FrameProcedure(old.Infos(1).Location);
  EXPECT_EQ(Shown(tree),
            (std::vector<std::string>{"Main.Start 3/0", "  Main.Run 3/3", "??? 1/0", "  " + second + " 1/1"}));
}

// A pattern matches the whole name or an end of it that starts after a '.' or '!'. Case counts,
// and an empty pattern matches nothing.
TEST(CallTree, ProceduresMatchByTheirWholeNameOrItsEnd) {
  EXPECT_TRUE(ProcedureMatches("Unit1.TForm1.Button1Click", "Button1Click"));
  EXPECT_TRUE(ProcedureMatches("Unit1.TForm1.Button1Click", "TForm1.Button1Click"));
  EXPECT_TRUE(ProcedureMatches("user32.dll!DispatchMessageW", "DispatchMessageW"));
  EXPECT_FALSE(ProcedureMatches("Unit1.TForm1.Button1Click", "Click"));
  EXPECT_FALSE(ProcedureMatches("Unit1.Run", "unit1.run"));
  EXPECT_FALSE(ProcedureMatches("Run", ""));
}

}  // namespace
}  // namespace quarvel
