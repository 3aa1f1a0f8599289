// The one way this system makes a POSIX call that a signal may interrupt.
#pragma once

#include <cerrno>

namespace cosimat {

// Repeats the call while it fails with EINTR (the break request arrives as a
// signal, and must never turn a read or write into a failure).
template <typename F>
auto retryOnEintr(F call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace cosimat
