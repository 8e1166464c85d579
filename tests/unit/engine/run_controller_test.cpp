/*
 * Tests that a run controller drives a scripted fake target to its end and returns its exit code.
 * Its notes come in a fixed order: each debug-information failure behind its prefix, the
 * no-debug-information message, then the abnormal-end text. A second Run fails an assertion,
 * TakeResults hands over the profiler bound to the host, and the notes stay afterwards.
 */
#include "engine/run_controller.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "session_fakes.h"

namespace quarvel {
namespace {

using testing::TFakeDebuggee;
using testing::TFakeHost;

TEST(RunController, ARunAnswersHowItEndedAndWhatToTellTheUserInOrder) {
  TFakeHost host;
  auto target = std::make_unique<TFakeDebuggee>();
  target->Finished.ExitCode = 3;
  target->Finished.InfoFailures = {"a.dll: unknown compression", "b.dll: damaged"};
  target->Abnormal = "The target ended abnormally: access violation";
  // The steps run in turn: create the process, then mark it exited so the run ends.
  target->Script = {[](TFakeDebuggee& d) { d.Create(); }, [](TFakeDebuggee& d) { d.HasExited = true; }};
  host.NextTarget = std::move(target);
  TSessionSettings settings;
  settings.Frequency = 100;
  settings.StartPaused = true;

  TRunController run(host, settings);
  EXPECT_TRUE(run.Profiler().Paused()) << "the settings' start state";
  EXPECT_EQ(run.Run().ExitCode, 3u);
  EXPECT_EQ(run.Notes(),
            (std::vector<std::string>{std::string(kInfoFailureMessage) + "a.dll: unknown compression",
                                      std::string(kInfoFailureMessage) + "b.dll: damaged", kNoDebugInfoMessage,
                                      "The target ended abnormally: access violation"}));
  // A controller runs only once.
  EXPECT_THROW(run.Run(), EAssertionFailed);
  const std::unique_ptr<TProfiler> results = run.TakeResults();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->Host, &host);
  EXPECT_EQ(run.Notes().size(), 4u) << "kept with the outcome once the results are gone";
}

}  // namespace
}  // namespace quarvel
