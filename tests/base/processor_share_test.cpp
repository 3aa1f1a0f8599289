// The thread count judged from what the processors did, and what the
// system's texts tell of them.
#include "base/processor_share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/proc_stat_text.h"

namespace cosimat {
namespace {

// Checks how a thread count is judged from two looks at the processors, and how those looks are
// read from the system's text. `readProcStat` turns the text into ticks and counts,
// `processorTimesOf` turns these into seconds and competing tasks, and `threadsForProcessorTimes`
// compares two such looks. The tests take the judgement first with made-up times, then the text
// parsing, then the whole path from text to count. Idle and own times are running totals, of which
// the difference matters, while ready tasks are a number at one moment. A count of 0 means that
// the looks tell nothing.
struct ShareCase {
  const char* what;
  // `before` is the count in force until now, which matters when the run queue is not told.
  unsigned usable, before;
  double wall, idle, own;  // seconds between the two looks
  // The machine's, where the run queue is told (machine > 0).
  unsigned machine;
  // The ready counts are those seen at the first and the second look, not a difference as the
  // times are.
  double machineIdle, readyFrom, readyTo;
  unsigned threads;
};

TEST(ProcessorShareTest, SharesTheProcessorsWithTheTasksReadyBesides) {
  // What others held is the processors' time less idle and own time. With 15 processors over 0.1 s
  // there are 1.5 s; idle 0 and own 0.4 leave 1.1 s, or eleven processors, which gives 7 threads
  // even with an empty queue. With 30 tasks ready at one look and 0 at the other, the result is 5,
  // as for 15 at both. Without the queue, those same times keep an earlier count of 6, but 0.7 s
  // of idle time lets it rise to 10.
  const ShareCase cases[] = {
      {"nothing else runs", 15, 15, 0.1, 1.4, 0.1, 15, 1.4, 0, 0, 15},
      {"one competitor a processor", 15, 8, 0.1, 0.0, 0.4, 15, 0.0, 15, 15, 5},
      {"two competitors a processor", 15, 5, 0.1, 0.0, 0.3, 15, 0.0, 30, 30, 4},
      {"four competitors a processor", 15, 3, 0.1, 0.0, 0.3, 15, 0.0, 60, 60, 3},
      {"four competitors", 15, 12, 0.1, 0.0, 1.1, 15, 0.0, 4, 4, 10},
      {"competitors ready at the look, none before", 15, 15, 0.1, 1.4, 0.1, 15, 1.4, 0, 4, 12},
      {"the ready count is taken over both looks", 15, 8, 0.1, 0.0, 0.4, 15, 0.0, 30, 0, 5},
      {"what others held counts when the queue shows fewer", 15, 8, 0.1, 0.0, 0.4, 15, 0.0, 0, 0,
       7},
      {"a whole count is not rounded up", 12, 6, 0.1, 0.0, 0.6, 12, 0.0, 6, 6, 6},
      {"two of fifteen, the rest busy elsewhere", 2, 2, 0.1, 0.1, 0.1, 15, 0.1, 13, 13, 2},
      {"two of fifteen, four competitors on them", 2, 2, 0.1, 0.0, 0.07, 15, 1.3, 4, 4, 2},
      {"one core, busy", 1, 1, 0.05, 0.0, 0.01, 1, 0.0, 3, 3, 1},
      {"without the queue: every processor busy", 15, 0, 0.1, 0.0, 0.1, 0, 0, 0, 0, 6},
      {"without the queue: own time on busy processors does not raise the count", 15, 6, 0.1, 0.0,
       0.4, 0, 0, 0, 0, 6},
      {"without the queue: idle time lets it rise", 15, 6, 0.1, 0.7, 0.4, 0, 0, 0, 0, 10},
      {"without the queue: every processor this process's", 15, 6, 0.1, 0.0, 1.5, 0, 0, 0, 0, 15},
      {"without the queue: eight processors held", 15, 0, 0.1, 0.6, 0.1, 0, 0, 0, 0, 8},
      {"two busy cores keep two threads", 2, 0, 0.05, 0.0, 0.0, 0, 0, 0, 0, 2},
      {"more idle than the processors had: rounding of the counters", 4, 4, 0.05, 0.3, 0.05, 4, 0.3,
       0, 0, 4},
      {"a counter that went back", 4, 0, 0.05, -0.1, -0.1, 0, 0, 0, 0, 2},
      {"a look just long enough", 4, 0, kShortestLook * 1.001, 0.0, 0.0, 0, 0, 0, 0, 2},
  };
  for (const ShareCase& c : cases) {
    // The starting totals are arbitrary, since only the growth up to `to` may count. The ready
    // tasks go in as they are, and a `machine` of 0 marks the rows without a run queue.
    const ProcessorTimes from{100.0, 5000.0, 2.0, c.machine, 9000.0, c.readyFrom};
    const ProcessorTimes to{100.0 + c.wall, 5000.0 + c.idle,        2.0 + c.own,
                            c.machine,      9000.0 + c.machineIdle, c.readyTo};
    EXPECT_EQ(threadsForProcessorTimes(c.usable, c.before, from, to), c.threads) << c.what;
  }
}

TEST(ProcessorShareTest, LooksTooCloseTellNothing) {
  const ProcessorTimes from{10.0, 40.0, 1.0};
  // No time passed, too little time, and a clock that went back: each gives 0, which is no thread
  // count but the sign that nothing can be judged.
  for (double wall : {0.0, kShortestLook / 2, -1.0}) {
    const ProcessorTimes to{10.0 + wall, 40.0, 1.0};
    EXPECT_EQ(threadsForProcessorTimes(8, 4, from, to), 0u) << wall;
  }
  // The looks are a full second apart here, so the 0 comes from having no usable processors.
  EXPECT_EQ(threadsForProcessorTimes(0, 0, from, ProcessorTimes{11.0, 41.0, 1.0}), 0u);
}

// Odd lines as well as the kernel's own: the machine's line, processors
// numbered past 9, a line cut short, a name that is not a number.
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
    // Idle plus iowait, the fourth and fifth numbers of a line: 1000 + 7 for cpu0.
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
    const ProcStat stat = readProcStat(kStat, c.cpus);
    EXPECT_EQ(stat.idle, c.ticks) << named;
    // The machine's idle time is added up from the numbered lines whatever processors were named.
    // The line for the whole machine would give 70000 + 700 instead.
    EXPECT_EQ(stat.machineIdle, 1007 + 2070 + 3700 + 47000) << named;
    EXPECT_EQ(stat.machine, 5u) << named << "the processors listed, the one cut short too";
    EXPECT_EQ(stat.ready, 3) << named;
  }
  EXPECT_EQ(readProcStat("cpu0 1 2 3 4 5", {0}).idle, 9);  // no newline at the end
  // -1 keeps an untold run queue apart from an empty one; a value that is not a number, as below,
  // counts as untold too.
  EXPECT_EQ(readProcStat("cpu0 1 2 3 4 5", {0}).ready, -1) << "no run queue told";
  EXPECT_EQ(readProcStat("procs_running x\n", {0}).ready, -1);
  EXPECT_EQ(readProcStat("", {0}).machine, 0u);
}

// Only the state letter R counts as ready, and it is looked for after the last closing
// parenthesis, because a task's name may itself contain parentheses and letters that look like a
// state.
TEST(ProcessorShareTest, TellsReadyTasksByTheirState) {
  const struct {
    const char* stat;
    bool ready;
  } cases[] = {
      {"4242 (cosimat) R 1 4242 4242 0 -1 4194560 300", true},
      {"4243 (cosimat) S 1 4242 4242 0 -1 4194560 300", false},
      {"4244 (a) R (b) S 1 4242 4242", false},  // the last parenthesis ends the name
      {"4245 (a) S (b) R 1 4242 4242", true},
      {"4246 (cosimat) D 1", false},
      {"4247 cosimat R", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(taskIsReady(c.stat), c.ready) << c.stat;
}

// Two readings of the system's text, 100 ms apart at 100 ticks a second,
// turned into the count: what the thread count really sees.
TEST(ProcessorShareTest, JudgesTheCountFromTwoReadingsOfTheSystem) {
  constexpr unsigned kMachine = 8;
  struct Case {
    const char* what;
    std::vector<int> usable;
    // Must not exceed 10, as the unsigned subtractions from 10 below would wrap around.
    unsigned idleTicks;  // each processor's, of 10
    // The system's ready count includes this process's own threads, so the two are added for the
    // text and must be separated again: 8 + 5 are written as 13, and 8 must come back.
    unsigned readyBesides, ownReady;
    unsigned threads;
  };
  const Case cases[] = {
      {"an idle machine", {0, 1, 2, 3, 4, 5, 6, 7}, 10, 0, 1, 8},
      {"one competitor a processor", {0, 1, 2, 3, 4, 5, 6, 7}, 0, 8, 1, 3},
      {"this process's own ready threads are no competitors", {0, 1, 2, 3, 4, 5, 6, 7}, 0, 8, 5, 3},
      {"three competitors a processor", {0, 1, 2, 3, 4, 5, 6, 7}, 0, 24, 1, 2},
      {"two usable processors, idle, the rest busy", {2, 3}, 10, 6, 1, 2},
  };
  for (const Case& c : cases) {
    std::vector<test::ProcessorTicks> ticks(kMachine, {500, 100, 4000, 10});
    const std::string before = test::procStatText(ticks, c.readyBesides + c.ownReady);
    for (size_t cpu = 0; cpu < kMachine; ++cpu) {
      const bool usable = std::find(c.usable.begin(), c.usable.end(), cpu) != c.usable.end();
      // Processors outside the usable set are busy throughout, so their load shows in the text
      // without being idle time of the usable ones.
      const unsigned idle = usable ? c.idleTicks : 0;
      ticks[cpu].idle += idle;
      // Idle and user ticks add up to 10 on each processor, which matches the 0.1 s of wall time
      // set below.
      ticks[cpu].user += 10 - idle;
    }
    const std::string after = test::procStatText(ticks, c.readyBesides + c.ownReady);
    ProcessorTimes from = processorTimesOf(readProcStat(before, c.usable), 100, c.ownReady);
    ProcessorTimes to = processorTimesOf(readProcStat(after, c.usable), 100, c.ownReady);
    // The wall and own times are not in the text, so the test supplies them.
    from.wall = 7.0;
    to.wall = 7.1;
    to.own = 0.1 * (10 - c.idleTicks) / 10;  // this process: one busy processor's share at most
    // All eight processors are counted even when only two are usable.
    EXPECT_EQ(to.machine, kMachine) << c.what;
    EXPECT_EQ(to.othersReady, c.readyBesides) << c.what;
    EXPECT_EQ(threadsForProcessorTimes(static_cast<unsigned>(c.usable.size()), 0, from, to),
              c.threads)
        << c.what;
  }
}

TEST(ProcessorShareTest, WithoutTheRunQueueOnlyTheIdleTimeIsTold) {
  const ProcStat stat{250, 400, 4, -1};
  // 250 ticks at 100 a second make 2.5 s. Although four processors were listed, `machine` becomes
  // 0, because a ready count of -1 means that the queue was not told.
  const ProcessorTimes times = processorTimesOf(stat, 100, 1);
  EXPECT_EQ(times.idle, 2.5);
  EXPECT_EQ(times.machine, 0u);
  // Three ready tasks less five of this process's own would be -2; the result is held at 0.
  const ProcessorTimes queue = processorTimesOf({250, 400, 4, 3}, 100, 5);
  EXPECT_EQ(queue.machine, 4u);
  EXPECT_EQ(queue.machineIdle, 4.0);
  EXPECT_EQ(queue.othersReady, 0) << "a thread may turn ready between the two readings";
}

}  // namespace
}  // namespace cosimat
