#include <sched.h>

#include <cerrno>

#include <thread>
#include <vector>

#include "base/processors.h"

namespace cosimat {

unsigned usableProcessors() {
  // The mask may be wider than the default cpu_set_t on machines with many
  // processors: grow it until the kernel takes it.
  for (size_t bits = 1024; bits <= (size_t{1} << 20); bits *= 2) {
    const size_t bytes = CPU_ALLOC_SIZE(bits);
    std::vector<unsigned long> words((bytes + sizeof(unsigned long) - 1) / sizeof(unsigned long));
    cpu_set_t* set = reinterpret_cast<cpu_set_t*>(words.data());
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      if (count > 0) return static_cast<unsigned>(count);
      break;
    }
    if (errno != EINVAL) break;
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1;
}

}  // namespace cosimat
