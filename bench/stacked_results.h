// The results of the call-stack benchmarks: 100,000 distinct call stacks. 20,000 sampled
// addresses, each reached through five of 5,000 call paths of 10 to 60 frames that share their
// outer parts, over two threads; every frame located by locate.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/profiling_data.h"

namespace quarvel::bench {

inline void FillStackedResults(TProfilingData& results, const std::function<TAddrLocationInfo(uint64_t)>& locate,
                               uint32_t seed = 77) {
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::vector<std::vector<uint64_t>> paths(5000);  // outermost first
  for (size_t i = 0; i < paths.size(); ++i) {
    const size_t depth = 10 + next() % 51;
    if (i > 0)
      paths[i].assign(paths[i / 2].begin(),
                      paths[i / 2].begin() + static_cast<ptrdiff_t>(next() % std::min(paths[i / 2].size(), depth)));
    while (paths[i].size() < depth) paths[i].push_back(0x500000 + (next() % 20000) * 16);
  }
  TCallStacks& s = results.CallStacks;
  s.Threads = {{1, "Main thread", 0}, {2, "Worker", 0}};
  std::vector<uint64_t> frames;
  for (uint32_t leaf = 0; leaf < 20000; ++leaf) {
    for (uint32_t k = 0; k < 5; ++k) {
      const std::vector<uint64_t>& path = paths[(leaf * 5 + k) % paths.size()];
      frames.assign(path.rbegin(), path.rend());
      frames.insert(frames.begin(), 0x401000 + uint64_t{leaf} * 20);
      s.Tree.Add(frames, k % 2, 1 + static_cast<int64_t>(next() % 20));
    }
  }
  for (size_t n = 1; n < s.Tree.NodeCount(); ++n) {
    const uint64_t address = s.Tree.Nodes()[n].Address;
    s.Locations.emplace(address, locate(address));
  }
  s.CountThreadSamples();
  results.TotalProfilingSamples = static_cast<int32_t>(s.Tree.Samples());
}

}  // namespace quarvel::bench
