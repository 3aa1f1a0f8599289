// Threads that help the main thread compute: each starts with the main
// thread's x87 rounding precision, so that long double arithmetic done on a
// helper gives the bits the main thread would (a new thread otherwise gets
// the system's default precision, 53 bits on Windows).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace cosimat {

inline uint16_t x87ControlWord() {
  uint16_t word = 0;
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fnstcw %0" : "=m"(word));
#endif
  return word;
}

inline void setX87ControlWord([[maybe_unused]] uint16_t word) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fldcw %0" : : "m"(word));
#endif
}

// How many more helper threads may be made; -1: as many as the system makes.
inline std::atomic<int64_t> g_helperThreadsLeft{-1};

// For tests: past `n` more threads (-1: no limit), a start fails as it does
// when the system can make no more threads.
inline void setHelperThreadLimitForTesting(int64_t n) { g_helperThreadsLeft.store(n); }

// Starts `work(args...)` on a new thread with the caller's x87 control word.
// Throws std::system_error when no thread can be made.
template <class Work, class... Args>
std::thread startHelperThread(Work&& work, Args&&... args) {
  int64_t left = g_helperThreadsLeft.load();
  while (left >= 0) {
    if (left == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (g_helperThreadsLeft.compare_exchange_weak(left, left - 1)) break;
  }
  return std::thread(
      [word = x87ControlWord()](auto&& w, auto&&... a) {
        setX87ControlWord(word);
        std::forward<decltype(w)>(w)(std::forward<decltype(a)>(a)...);
      },
      std::forward<Work>(work), std::forward<Args>(args)...);
}

// Up to `count` threads, each running work(): fewer, down to none, when the
// system can make no more (no memory for a stack, a limit on threads), so
// that the caller goes on with those it got, or alone. The callers' results
// do not depend on the number of threads.
template <class Work>
std::vector<std::thread> startHelperThreads(size_t count, const Work& work) {
  std::vector<std::thread> threads;
  try {
    threads.reserve(count);
    for (size_t t = 0; t < count; ++t) threads.push_back(startHelperThread(work));
  } catch (const std::system_error&) {
  }
  return threads;
}

}  // namespace cosimat
