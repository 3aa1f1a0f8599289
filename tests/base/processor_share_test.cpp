// The thread count judged from what the processors did, and the idle time
// read from the system's text.
#include "base/processor_share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cosimat {
namespace {

struct ShareCase {
  const char* what;
  unsigned usable;
  double wall, idle, own;  // seconds between the two looks
  unsigned threads;
};

TEST(ProcessorShareTest, CountsFreeProcessorsWholeAndSharedOnesByHalf) {
  const ShareCase cases[] = {
      {"nothing else runs", 15, 0.1, 1.4, 0.1, 15},
      {"every processor busy with another program", 15, 0.1, 0.0, 0.1, 8},
      {"busy, and this process had none of it", 15, 0.1, 0.0, 0.0, 8},
      {"eight processors busy", 15, 0.1, 0.6, 0.1, 11},
      {"this process's own threads are not a load", 15, 0.1, 0.2, 1.3, 15},
      {"two idle cores", 2, 0.05, 0.05, 0.05, 2},
      {"two busy cores", 2, 0.05, 0.0, 0.0, 1},
      {"two cores, this process had half of one", 2, 0.05, 0.0, 0.025, 2},
      {"half of the free processors rounds up", 15, 0.1, 0.0, 0.02, 8},
      {"a whole count is not rounded up", 14, 0.1, 0.0, 0.0, 7},
      {"one core", 1, 0.05, 0.0, 0.0, 1},
      {"more idle than the processors had: rounding of the counters", 4, 0.05, 0.3, 0.05, 4},
      {"a counter that went back", 4, 0.05, -0.1, -0.1, 2},
      {"a look just long enough", 4, kShortestLook * 1.001, 0.0, 0.0, 2},
  };
  for (const ShareCase& c : cases) {
    const ProcessorTimes from{100.0, 5000.0, 2.0};
    const ProcessorTimes to{100.0 + c.wall, 5000.0 + c.idle, 2.0 + c.own};
    EXPECT_EQ(threadsForProcessorTimes(c.usable, from, to), c.threads) << c.what;
  }
}

TEST(ProcessorShareTest, LooksTooCloseTellNothing) {
  const ProcessorTimes from{10.0, 40.0, 1.0};
  for (double wall : {0.0, kShortestLook / 2, -1.0}) {
    const ProcessorTimes to{10.0 + wall, 40.0, 1.0};
    EXPECT_EQ(threadsForProcessorTimes(8, from, to), 0u) << wall;
  }
  EXPECT_EQ(threadsForProcessorTimes(0, from, ProcessorTimes{11.0, 41.0, 1.0}), 0u);
}

// The shape of /proc/stat: the machine's line, one line per processor
// (user nice system idle iowait irq softirq steal guest guest_nice), then
// lines of other counts.
constexpr const char* kStat =
    "cpu  9000 10 900 70000 700 0 20 0 0 0\n"
    "cpu0 100 1 10 1000 7 0 2 0 0 0\n"
    "cpu1 100 1 10 2000 70 0 2 0 0 0\n"
    "cpu2 100 1 10 3000 700 0 2 0 0 0\n"
    "cpu10 100 1 10 40000 7000 0 2 0 0 0\n"
    "cpu11 100 1 10\n"
    "cpux 1 1 1 1 1\n"
    "intr 123456 0 0 5000 0 0\n"
    "ctxt 987654\n"
    "procs_running 3\n";

TEST(ProcessorShareTest, SumsIdleAndIowaitOfTheNamedProcessorsOnly) {
  const struct {
    std::vector<int> cpus;
    double ticks;
  } cases[] = {
      {{0}, 1007},
      {{1}, 2070},
      {{0, 2}, 1007 + 3700},
      {{10}, 47000},  // not taken for cpu1
      {{1, 10}, 2070 + 47000},
      {{11}, 0},     // a line cut short counts nothing
      {{3, 64}, 0},  // processors not listed
      {{}, 0},
      {{2, 1, 0}, 1007 + 2070 + 3700},
  };
  for (const auto& c : cases) {
    std::string named;
    for (int cpu : c.cpus) named += std::to_string(cpu) + " ";
    EXPECT_EQ(idleTicksOf(kStat, c.cpus), c.ticks) << named;
  }
  EXPECT_EQ(idleTicksOf("cpu0 1 2 3 4 5", {0}), 9);  // no newline at the end
  EXPECT_EQ(idleTicksOf("", {0}), 0);
}

}  // namespace
}  // namespace cosimat
