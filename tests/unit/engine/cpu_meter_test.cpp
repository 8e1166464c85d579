/*
 * Checks the CPU meter against a fake times source whose system and per-process counters the tests
 * set by hand, in 100-ns units. Each test sets the counters, calls Start with a period in
 * milliseconds and a processor count, changes the counters, then calls Refresh, after which the
 * readers give whole percentages of that period.
 */
#include "engine/cpu_meter.h"

#include <gtest/gtest.h>

#include "session_fakes.h"

namespace quarvel {
namespace {

using testing::TFakeTimesSource;

constexpr uint64_t kPerMs = 10000;  // 100-ns units per millisecond

TEST(CpuMeter, ProcessorCountIsTheHighestSetBitOfTheMask) {
  // A mask of 0 still counts one processor, and 0x5 counts three, not two, because gaps below the
  // highest set bit count as processors.
  for (auto [mask, count] : {std::pair{0u, 1u}, {1u, 1u}, {2u, 2u}, {3u, 2u}, {0x5u, 3u}, {0xFu, 4u}, {0x80000000u, 32u}})
    EXPECT_EQ(count, ProcessorCountOfMask(mask)) << mask;
}

TEST(CpuMeter, SystemUsageIsTheBusyShareOfAllProcessors) {
  TFakeTimesSource times;
  TCpuMeter meter(times);
  times.System = {1000 * kPerMs, 3000 * kPerMs, 500 * kPerMs};
  meter.Start(250, 2);
  EXPECT_EQ(0, meter.SystemCPUUsage());  // until the first tick
  // 500 ms of processor time in the period: 250 idle, 150 kernel work, 100 user.
  times.System.First += 250 * kPerMs;
  times.System.Kernel += 400 * kPerMs;
  times.System.User += 100 * kPerMs;
  meter.Refresh();
  // Busy time is kernel plus user less idle, 400 + 100 - 250 = 250 ms, out of 500 ms across two
  // processors, which gives 50%.
  EXPECT_EQ(50, meter.SystemCPUUsage());
}

TEST(CpuMeter, ProcessUsageIsAShareOfTheGivenProcessors) {
  for (auto [processors, usage] : {std::pair{4u, 25}, {1u, 100}}) {
    TFakeTimesSource times;
    TCpuMeter meter(times);
    times.Processes[7] = {};
    meter.Start(250, 4);
    meter.AddProcessMeter(7, processors);
    times.Processes[7].User = 250 * kPerMs;  // one processor busy for the whole period
    meter.Refresh();
    EXPECT_EQ(usage, meter.ProcessCPUUsage(7)) << processors;
    EXPECT_EQ(0, meter.ProcessCPUUsage(8));
  }
}

TEST(CpuMeter, RoundsHalvesToEven) {
  // One processor, 250 ms period: 1% is 2.5 ms.
  for (auto [busyUnits, usage] : {std::pair{6250u, 2}, {8750u, 4}, {6251u, 3}, {3750u, 2}, {1250u, 0}}) {
    TFakeTimesSource times;
    TCpuMeter meter(times);
    meter.Start(250, 1);
    // Multiplying by ten turns the loop's values into 100-ns units, so 6250 becomes 6.25 ms, or
    // 2.5%, and rounds to 2, while 8750 gives 3.5% and rounds to 4.
    times.System.User = busyUnits * 10;
    times.System.Kernel = 0;
    meter.Refresh();
    EXPECT_EQ(usage, meter.SystemCPUUsage()) << busyUnits;
  }
}

TEST(CpuMeter, RemovingProcessEntries) {
  TFakeTimesSource times;
  TCpuMeter meter(times);
  meter.Start(250, 1);
  meter.AddProcessMeter(7, 1);
  meter.RemoveProcessMeter(8);
  EXPECT_EQ(1, meter.ProcessCount());
  meter.RemoveProcessMeter(7);
  EXPECT_EQ(0, meter.ProcessCount());
}

TEST(CpuMeter, FailedReadingKeepsTheLastDelta) {
  TFakeTimesSource times;
  TCpuMeter meter(times);
  times.Processes[7] = {};
  meter.Start(250, 1);
  meter.AddProcessMeter(7, 1);
  times.Processes[7].Kernel = 125 * kPerMs;
  meter.Refresh();
  times.Processes.erase(7);  // the handle no longer answers
  meter.Refresh();
  EXPECT_EQ(50, meter.ProcessCPUUsage(7));
}

TEST(CpuMeter, NeverStartedReadsZero) {
  TFakeTimesSource times;
  TCpuMeter meter(times);
  times.System.User = 250 * kPerMs;
  meter.Refresh();
  EXPECT_EQ(0, meter.SystemCPUUsage());
}

}  // namespace
}  // namespace quarvel
