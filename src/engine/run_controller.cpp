/*
 * Builds a profiler from session settings on a borrowed host, runs it once, and gathers notes:
 * reader failures, a missing-debug-information warning, then the run's messages.
 */
#include "engine/run_controller.h"

#include "base/exceptions.h"

namespace quarvel {

TRunController::TRunController(TSessionHost& host, const TSessionSettings& settings)
    : profiler_(std::make_unique<TProfiler>()) {
  profiler_->ApplySettings(settings);
  profiler_->Host = &host;
}

const TRunOutcome& TRunController::Run() {
  // Run works once, and not after TakeResults has taken the profiler.
  Check(profiler_ != nullptr && !ran_, "TRunController.Run: the run is over");
  ran_ = true;
  outcome_ = profiler_->Run();
  for (const std::string& failure : outcome_.InfoFailures) notes_.push_back(kInfoFailureMessage + failure);
  if (!profiler_->HasTD32 && !profiler_->HasMap && !profiler_->HasJDBG) notes_.emplace_back(kNoDebugInfoMessage);
  notes_.insert(notes_.end(), profiler_->RunMessages.begin(), profiler_->RunMessages.end());
  return outcome_;
}

}  // namespace quarvel
