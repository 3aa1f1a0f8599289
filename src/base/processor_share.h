// How many computing threads pay on processors that other programs may be
// using too, judged from what the processors did between two looks.
#pragma once

#include <string_view>
#include <vector>

namespace cosimat {

// Running totals, in seconds, taken at one moment, and the run queue then.
struct ProcessorTimes {
  double wall = 0;  // a steady clock
  double idle = 0;  // time the processors this process may use spent idle, summed
  double own = 0;   // processor time this process has used, all its threads
  // The whole machine, where the system tells it (machine > 0): its
  // processors, their idle time summed, and the tasks of other programs
  // ready to run at this moment (running or waiting for a processor).
  unsigned machine = 0;
  double machineIdle = 0;
  double othersReady = 0;
};

// Looks closer together than this say too little: the system counts idle
// time in steps of about 10 ms per processor.
constexpr double kShortestLook = 0.02;

// The threads to use on `usable` processors, from what they did between
// `from` and `to`, where `before` threads (0: none judged yet) were the
// count meanwhile; 0 when the two looks are too close to tell.
//
// A thread that shares its processor with other tasks runs only part of
// the time, and every block waits for the slowest thread: the first
// competitor on a processor holds the phase back by about as much as a
// second thread gives, each further one by its share. So with c
// competitors a processor the count is the usable processors over
// 1 + c + min(c, 1), rounded up: every processor when nothing else runs, a
// third of them at one competitor each, a quarter at two. Two processors
// still take two threads: the second doubles the share the competitors
// leave, and waiting for one other thread costs little.
//
// c is the share of the usable processors that other programs held (what
// was neither idle nor this process's), times how many of their tasks
// stood ready for each processor they held on the machine (at least one).
// The held share alone cannot tell one competitor from two, and it shrinks
// as this process takes part of their processors. Without the run queue,
// a look that found no idle processor while others held some keeps the
// count from rising: this process's own time there was taken from them.
unsigned threadsForProcessorTimes(unsigned usable, unsigned before, const ProcessorTimes& from,
                                  const ProcessorTimes& to);

// What one reading of /proc/stat tells, in clock ticks where it is a time.
struct ProcStat {
  double idle = 0;  // idle and iowait of the processors asked for
  double machineIdle = 0;
  unsigned machine = 0;  // "cpuN" lines
  double ready = -1;     // procs_running: every ready task, this process's too; -1 if missing
};

// Reads the text of /proc/stat: the idle and iowait columns of each "cpuN"
// line, summed over `cpus` and over every line, and procs_running.
// Processors the text does not list count as never idle.
ProcStat readProcStat(std::string_view procStat, const std::vector<int>& cpus);

// What a reading tells of the usable processors (idle and the machine's
// fields; wall and own are the caller's): `ownReady` of the ready tasks
// are this process's threads, the reader among them.
ProcessorTimes processorTimesOf(const ProcStat& stat, double ticksPerSecond, unsigned ownReady);

// Whether the text of /proc/<pid>/task/<tid>/stat shows the thread ready
// to run (state R, which the run queue counts).
bool taskIsReady(std::string_view taskStat);

}  // namespace cosimat
