// How many computing threads pay on processors that other programs may be
// using too, judged from what the processors did between two looks.
#pragma once

#include <string_view>
#include <vector>

namespace cosimat {

// Running totals, in seconds, taken at one moment.
struct ProcessorTimes {
  double wall = 0;  // a steady clock
  double idle = 0;  // time the processors this process may use spent idle, summed
  double own = 0;   // processor time this process has used, all its threads
};

// Looks closer together than this say too little: the system counts idle
// time in steps of about 10 ms per processor.
constexpr double kShortestLook = 0.02;

// The threads to use on `usable` processors, from what they did between
// `from` and `to`; 0 when the two are too close to tell.
//
// A processor that was idle, or busy with this process, is free. One that
// another program kept busy is shared with it: a thread there gets about
// half of it, and waiting for such threads at every block costs more than
// their half gives. So the count is the free processors plus half of the
// shared ones, rounded up: every processor when nothing else runs, half of
// them when every processor is busy, never fewer than one.
unsigned threadsForProcessorTimes(unsigned usable, const ProcessorTimes& from,
                                  const ProcessorTimes& to);

// The idle time, in clock ticks, of the processors `cpus` names, read from
// the text of /proc/stat: the idle and iowait columns of each "cpuN" line.
// Processors the text does not list count as never idle.
double idleTicksOf(std::string_view procStat, const std::vector<int>& cpus);

}  // namespace cosimat
