#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/posix_call.h"
#include "base/processors.h"

namespace cosimat {

namespace {

// The processors of the affinity mask, by number; empty where it cannot be
// read. The mask may be wider than the default cpu_set_t on machines with
// many processors: it grows until the kernel takes it.
std::vector<int> affinityProcessors() {
  std::vector<int> cpus;
  for (size_t bits = 1024; bits <= (size_t{1} << 20); bits *= 2) {
    const size_t bytes = CPU_ALLOC_SIZE(bits);
    std::vector<unsigned long> words((bytes + sizeof(unsigned long) - 1) / sizeof(unsigned long));
    cpu_set_t* set = reinterpret_cast<cpu_set_t*>(words.data());
    if (sched_getaffinity(0, bytes, set) == 0) {
      for (size_t cpu = 0; cpu < bits; ++cpu)
        if (CPU_ISSET_S(cpu, bytes, set)) cpus.push_back(static_cast<int>(cpu));
      break;
    }
    if (errno != EINVAL) break;
  }
  return cpus;
}

// The whole text of a file of /proc; empty where it cannot be read.
std::string readText(const char* path) {
  std::string text;
  const int fd = retryOnEintr([path] { return open(path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return text;
  for (;;) {
    const size_t filled = text.size();
    text.resize(filled + 16384);
    const ssize_t got =
        retryOnEintr([&] { return read(fd, text.data() + filled, text.size() - filled); });
    text.resize(filled + static_cast<size_t>(got > 0 ? got : 0));
    if (got <= 0) break;
  }
  close(fd);
  return text;
}

// This process's threads ready to run now, the caller among them.
unsigned ownReadyThreads() {
  unsigned ready = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 1;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    // The state comes early in the line: one short read holds it.
    const std::string path = std::string("/proc/self/task/") + task->d_name + "/stat";
    const int fd = retryOnEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) continue;
    char text[512];
    const ssize_t got = retryOnEintr([&] { return read(fd, text, sizeof text); });
    close(fd);
    if (got > 0 && taskIsReady(std::string_view(text, static_cast<size_t>(got)))) ++ready;
  }
  closedir(tasks);
  return ready > 0 ? ready : 1;
}

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; }

}  // namespace

unsigned usableProcessors() {
  const size_t count = affinityProcessors().size();
  if (count > 0) return static_cast<unsigned>(count);
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1;
}

bool readProcessorTimes(ProcessorTimes& now) {
  const std::vector<int> cpus = affinityProcessors();
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (cpus.empty() || ticksPerSecond <= 0) return false;
  const std::string text = readText("/proc/stat");
  timespec wall{}, own{};
  if (text.empty() || clock_gettime(CLOCK_MONOTONIC, &wall) != 0 ||
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) != 0)
    return false;
  now = processorTimesOf(readProcStat(text, cpus), static_cast<double>(ticksPerSecond),
                         ownReadyThreads());
  now.wall = seconds(wall);
  now.own = seconds(own);
  return true;
}

}  // namespace cosimat
