// Texts of a profiling session shared by the window, the silent mode and quarvel-cli: the target's
// command line, the silent-mode results name and the samples display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/strings.h"

namespace quarvel {

// The target's command-line text for its arguments is QuoteArguments of base/strings.h.

// The results name of a silent run: the target's path, "_yyyy.mm.dd_hh.nn.ss" of the moment, ".krs".
std::string SilentResultsFileName(const std::string& target, TDateTime moment);

// The samples display: "999 samples", "1.5k samples", "1.0M samples", with the given decimal
// separator.
std::string SamplesDisplayText(int32_t samples, const std::string& decimalSeparator);

// The progress display: "Profiling..." for a run until the target ends, otherwise "Profiling..."
// with the share of the duration elapsed, from 0.0% while sampling waits for its start to 100.0%
// once the duration is over (the session's progress runs below 0 and past 1 then).
std::string ProgressDisplayText(bool tillEnd, float progress);

}  // namespace quarvel
