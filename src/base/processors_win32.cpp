#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "base/processors.h"

namespace cosimat {

namespace {

double seconds(const FILETIME& t) {
  const uint64_t n = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<double>(n) * 1e-7;  // 100 ns units
}

}  // namespace

unsigned usableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1;
}

bool readProcessorTimes(ProcessorTimes& now) {
  FILETIME idle, kernel, user, created, ended, ownKernel, ownUser;
  LARGE_INTEGER counter, frequency;
  if (!GetSystemTimes(&idle, &kernel, &user) ||
      !GetProcessTimes(GetCurrentProcess(), &created, &ended, &ownKernel, &ownUser) ||
      !QueryPerformanceCounter(&counter) || !QueryPerformanceFrequency(&frequency) ||
      frequency.QuadPart <= 0)
    return false;
  // The system tells the idle time of the whole machine: the usable
  // processors are taken to have their part of it. The machine's count is
  // the system's own; hardware_concurrency may count only the usable ones.
  const unsigned machine = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  const double part =
      machine > 0 ? static_cast<double>(usableProcessors()) / static_cast<double>(machine) : 1.0;
  now.wall = static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
  now.idle = seconds(idle) * std::min(part, 1.0);
  now.own = seconds(ownKernel) + seconds(ownUser);
  now.machine = 0;  // the run queue is not told: the count keeps to the idle time
  return true;
}

}  // namespace cosimat
