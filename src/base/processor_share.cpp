#include "base/processor_share.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace cosimat {

unsigned threadsForProcessorTimes(unsigned usable, const ProcessorTimes& from,
                                  const ProcessorTimes& to) {
  const double wall = to.wall - from.wall;
  if (!(wall >= kShortestLook) || usable == 0) return 0;
  const double used = std::max(0.0, to.idle - from.idle) + std::max(0.0, to.own - from.own);
  const double all = static_cast<double>(usable);
  const double free = std::clamp(used / wall, 0.0, all);
  const double threads = std::ceil(free + (all - free) / 2 - 1e-9);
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

double idleTicksOf(std::string_view procStat, const std::vector<int>& cpus) {
  double ticks = 0;
  size_t lineStart = 0;
  while (lineStart < procStat.size()) {
    size_t lineEnd = procStat.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = procStat.size();
    const std::string_view line = procStat.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    size_t at = 0;
    const std::string_view name = nextWord(line, at);
    uint64_t cpu = 0;
    if (name.size() <= 3 || name.substr(0, 3) != "cpu" || !readNumber(name.substr(3), cpu))
      continue;
    if (std::none_of(cpus.begin(), cpus.end(),
                     [cpu](int c) { return c >= 0 && static_cast<uint64_t>(c) == cpu; }))
      continue;
    // user nice system idle iowait ...
    uint64_t column[5] = {};
    bool read = true;
    for (uint64_t& c : column) read = read && readNumber(nextWord(line, at), c);
    if (read) ticks += static_cast<double>(column[3] + column[4]);
  }
  return ticks;
}

}  // namespace cosimat
