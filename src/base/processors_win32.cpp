/*
 * Counts the set bits of the process's affinity mask, falling back to the machine's count, or 1,
 * when the mask is unavailable or zero.
 */
#include <windows.h>

#include <bit>
#include <thread>

#include "base/processors.h"

namespace cosimat {

unsigned usableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1;
}

}  // namespace cosimat
