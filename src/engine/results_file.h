// Results files (".krs") and the XML export of results. A results file is the 36-byte
// identification header of TProfiler, then the results' value stream compressed by the block
// stream codec.
#pragma once

#include <memory>
#include <string>

#include "engine/profiler.h"

namespace quarvel {

// Loads a results file into a new results object. A missing file gives empty results; a damaged
// one raises the program's error and nothing is returned.
std::unique_ptr<TProfiler> LoadResultsFile(const std::string& fileName);

// Writes the results as an XML document. The document is written beside the target and then
// replaces it, so a failed export leaves an existing file as it was; no backup is made.
void ExportResultsXML(const TProfilingData& results, const std::string& fileName);

}  // namespace quarvel
