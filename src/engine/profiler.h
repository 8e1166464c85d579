// TProfiler: a profiling session and, once its run is over, the results of that run. Its stored
// form is a results file (".krs"): a 36-byte identification header, then the results' value
// stream compressed by the block stream codec.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/profiling_data.h"

namespace quarvel {

inline constexpr std::string_view kResultsFileHeader = "Quarvel profiler results archive ---";

class TProfiler : public TProfilingData {
  QUARVEL_CLASS(TProfiler, TProfilingData)

 public:
  bool IsCompressed() const override { return true; }
  std::string IDHeader() const override { return std::string(kResultsFileHeader); }

  // The results clear, plus the pending batches and their count.
  void Clear() override;

  // Hands the raw samples over to a new batch at the head of the chain.
  void HandOverBatch();
  // Turns the session's raw samples and batches into results, and records which kinds of debug
  // information the main module has.
  void Aggregate(TLocator& locator);

  std::unique_ptr<TSamplingBaseBatch> Batches;  // newest batch of the chain
  int32_t BatchedSamples = 0;
  bool HasTD32 = false;
  bool HasMap = false;
  bool HasJDBG = false;
  bool IgnoreIdle = false;
};

// Loads a results file into a new results object. A missing file gives empty results; a damaged
// one raises the program's error and nothing is returned.
std::unique_ptr<TProfiler> LoadResultsFile(const std::string& fileName);

// Writes the results as an XML document. The document is written beside the target and then
// replaces it, so a failed export leaves an existing file as it was; no backup is made.
void ExportResultsXML(const TProfilingData& results, const std::string& fileName);

}  // namespace quarvel
