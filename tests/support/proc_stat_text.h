// The text of /proc/stat as Linux writes it, made from each processor's
// running totals, for tests of what the thread count reads there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cosimat::test {

// One processor's running totals in clock ticks.
struct ProcessorTicks {
  uint64_t user = 0, system = 0, idle = 0, iowait = 0;
};

// The machine's line, one "cpuN" line per processor (numbered from 0, or by
// `numbers` where processors are offline), then the other counts, the
// run queue's among them.
inline std::string procStatText(const std::vector<ProcessorTicks>& processors,
                                unsigned procsRunning, const std::vector<int>& numbers = {}) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  const auto columns = [](const ProcessorTicks& t) {
    return std::to_string(t.user) + " 0 " + std::to_string(t.system) + " " +
           std::to_string(t.idle) + " " + std::to_string(t.iowait) + " 0 3 0 0 0\n";
  };
  ProcessorTicks machine;
  for (const ProcessorTicks& t : processors) {
    machine.user += t.user;
    machine.system += t.system;
    machine.idle += t.idle;
    machine.iowait += t.iowait;
  }
  std::string text = "cpu  " + columns(machine);
  for (size_t i = 0; i < processors.size(); ++i)
    text += "cpu" + std::to_string(i < numbers.size() ? numbers[i] : static_cast<int>(i)) + " " +
            columns(processors[i]);
  text += "intr 123456 0 9 0 0\nctxt 987654\nbtime 1700000000\nprocesses 4242\n";
  text += "procs_running " + std::to_string(procsRunning) + "\nprocs_blocked 0\n";
  text += "softirq 5000 0 100 0 0 0 0 0 0 0 0\n";
  return text;
}

}  // namespace cosimat::test
