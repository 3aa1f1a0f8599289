/*
 * Turns two looks at processor use into a thread count, and parses the Linux text such looks can
 * come from. readProcStat sums idle ticks and picks up the run queue, processorTimesOf converts
 * them to seconds, and threadsForProcessorTimes works on the differences between two such totals.
 * The caller must fill in wall and own before comparing. A machine count of 0 marks an unknown run
 * queue and makes the last step hold back rises. Nothing is kept between calls.
 */
#include "base/processor_share.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace cosimat {

unsigned threadsForProcessorTimes(unsigned usable, unsigned before, const ProcessorTimes& from,
                                  const ProcessorTimes& to) {
  const double wall = to.wall - from.wall;
  // Written as a negation so that a NaN wall time also gives 0.
  if (!(wall >= kShortestLook) || usable == 0) return 0;
  const double all = static_cast<double>(usable);
  const double own = std::max(0.0, to.own - from.own) / wall;
  const double idle = std::max(0.0, to.idle - from.idle) / wall;
  // On 8 processors, 2 idle and 3 used by this process leave 3 held by others; the clamp absorbs
  // counters that do not quite agree.
  const double held = std::clamp(all - idle - own, 0.0, all);
  double competitors = held;
  const bool queueKnown = from.machine > 0 && to.machine > 0;
  if (queueKnown) {
    const double machine = static_cast<double>(to.machine);
    const double machineIdle = std::max(0.0, to.machineIdle - from.machineIdle) / wall;
    const double heldOnMachine = std::clamp(machine - machineIdle - own, 0.0, machine);
    // The part of the ready tasks that stands on the usable processors:
    // as much as of the processors held; spread evenly where none was.
    const double here =
        heldOnMachine > 0 ? std::min(1.0, held / heldOnMachine) : std::min(1.0, all / machine);
    const double ready = std::max(0.0, (from.othersReady + to.othersReady) / 2);
    competitors = std::max(held, ready * here);
  }
  const double perProcessor = competitors / all;
  // With 8 processors and 8 competitors, 8 / (1 + 1 + 1) = 2.67 rounds up to 3. The 1e-9 keeps
  // rounding error from lifting an exact quotient to the next integer. The floor of two becomes
  // one on a single processor.
  double threads = std::max(
      std::ceil(all / (1 + perProcessor + std::min(perProcessor, 1.0)) - 1e-9), std::min(all, 2.0));
  if (!queueKnown && before > 0 && idle < 0.5 && held >= 0.5)
    threads = std::min(threads, static_cast<double>(before));
  return static_cast<unsigned>(std::clamp(threads, 1.0, all));
}

namespace {

// The next space-separated word of `line` from `at`, which moves past it.
std::string_view nextWord(std::string_view line, size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  return line.substr(start, at - start);
}

bool readNumber(std::string_view word, uint64_t& n) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), n);
  return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

}  // namespace

ProcStat readProcStat(std::string_view procStat, const std::vector<int>& cpus) {
  ProcStat stat;
  size_t lineStart = 0;
  while (lineStart < procStat.size()) {
    size_t lineEnd = procStat.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = procStat.size();
    const std::string_view line = procStat.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    size_t at = 0;
    const std::string_view name = nextWord(line, at);
    uint64_t n = 0;
    if (name == "procs_running") {
      if (readNumber(nextWord(line, at), n)) stat.ready = static_cast<double>(n);
      continue;
    }
    // The bare "cpu" total line is skipped, or idle time would count twice in machineIdle. From
    // here on n is the processor's number.
    if (name.size() <= 3 || name.substr(0, 3) != "cpu" || !readNumber(name.substr(3), n)) continue;
    ++stat.machine;
    // user nice system idle iowait ...
    uint64_t column[5] = {};
    bool read = true;
    for (uint64_t& c : column) read = read && readNumber(nextWord(line, at), c);
    // A line with fewer than five columns still counts in machine but adds no idle time.
    if (!read) continue;
    const double idle = static_cast<double>(column[3] + column[4]);
    stat.machineIdle += idle;
    if (std::any_of(cpus.begin(), cpus.end(),
                    [n](int c) { return c >= 0 && static_cast<uint64_t>(c) == n; }))
      stat.idle += idle;
  }
  return stat;
}

ProcessorTimes processorTimesOf(const ProcStat& stat, double ticksPerSecond, unsigned ownReady) {
  ProcessorTimes times;
  times.idle = stat.idle / ticksPerSecond;
  if (stat.ready < 0) return times;  // no run queue: machine stays 0
  times.machine = stat.machine;
  times.machineIdle = stat.machineIdle / ticksPerSecond;
  times.othersReady = std::max(0.0, stat.ready - static_cast<double>(ownReady));
  return times;
}

bool taskIsReady(std::string_view taskStat) {
  // pid (command) state ...: the command may hold spaces and parentheses.
  const size_t close = taskStat.rfind(')');
  return close != std::string_view::npos && taskStat.substr(close).starts_with(") R");
}

}  // namespace cosimat
