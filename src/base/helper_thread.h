// Threads that help the main thread compute: each starts with the main
// thread's x87 rounding precision, so that long double arithmetic done on a
// helper gives the bits the main thread would (a new thread otherwise gets
// the system's default precision, 53 bits on Windows).
#pragma once

#include <cstdint>
#include <thread>
#include <utility>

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

// Starts `work(args...)` on a new thread with the caller's x87 control word.
template <class Work, class... Args>
std::thread startHelperThread(Work&& work, Args&&... args) {
  return std::thread(
      [word = x87ControlWord()](auto&& w, auto&&... a) {
        setX87ControlWord(word);
        std::forward<decltype(w)>(w)(std::forward<decltype(a)>(a)...);
      },
      std::forward<Work>(work), std::forward<Args>(args)...);
}

}  // namespace cosimat
