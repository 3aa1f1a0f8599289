// Holding a program at a system call of the test's choosing, so that a test
// meets a phase of the run however fast the machine is: the program runs
// traced (Linux ptrace), and the kernel stops its main thread at the entry of
// the call that names a given file. Only the main thread is traced; the
// threads it starts run untraced.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace cosimat::e2e::internal {

// The exit code of a child that could not be traced (125 to 127 are taken).
constexpr int kNotTraceable = 123;

// In the child between fork and exec: asks to be traced, then stops, so that
// the parent sets the options before the program's first instruction.
inline void traceMe() {
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNotTraceable);
  ::raise(SIGSTOP);
}

// In the parent: waits for the child's first stop and sets the options (a
// test that ends kills the program). False when the child could not be traced.
inline bool takeTrace(pid_t pid, int* endStatus) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (!WIFSTOPPED(status)) {
    *endStatus = status;
    return false;
  }
  long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  return ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options)) == 0;
}

// The text at `address` in the stopped child, to its NUL or 4096 bytes.
inline std::string peekText(pid_t pid, uint64_t address) {
  std::string text;
  while (text.size() < 4096) {
    errno = 0;
    long word =
        ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + text.size()), nullptr);
    if (errno != 0) break;
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    for (char c : bytes) {
      if (c == '\0') return text;
      text += c;
    }
  }
  return text;
}

// The arguments of the call that are paths (-1: none): the calls that open,
// create, delete or rename a file.
struct PathArguments {
  int first = -1;
  int second = -1;
};
inline PathArguments pathArguments(uint64_t call) {
  switch (call) {
    case SYS_openat:
    case SYS_unlinkat:
#ifdef SYS_openat2
    case SYS_openat2:
#endif
      return {1, -1};
#ifdef SYS_open
    case SYS_open:
#endif
#ifdef SYS_creat
    case SYS_creat:
#endif
#ifdef SYS_unlink
    case SYS_unlink:
#endif
      return {0, -1};
#ifdef SYS_rename
    case SYS_rename:
      return {0, 1};
#endif
    case SYS_renameat:
#ifdef SYS_renameat2
    case SYS_renameat2:
#endif
      return {1, 3};
    default:
      return {};
  }
}

// Whether the child, stopped at the entry of a system call, is about to make
// a call on the file of that name (in whatever folder).
inline bool entersCallOn(pid_t pid, std::string_view name) {
  __ptrace_syscall_info info = {};
  if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
      info.op != PTRACE_SYSCALL_INFO_ENTRY)
    return false;
  const PathArguments paths = pathArguments(info.entry.nr);
  for (int arg : {paths.first, paths.second}) {
    if (arg < 0) continue;
    std::string path = peekText(pid, info.entry.args[arg]);
    size_t slash = path.rfind('/');
    if ((slash == std::string::npos ? path : path.substr(slash + 1)) == name) return true;
  }
  return false;
}

// Runs the traced child, stopped, on until its main thread enters a call on
// `name` at which `when` holds, and leaves it stopped there (true), or until
// it ends (false, its status in *endStatus) or is killed at the deadline.
inline bool runToCallOn(pid_t pid, std::string_view name, const std::function<bool()>& when,
                        int* endStatus) {
  int inject = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t{inject})) != 0)
      return false;
    inject = 0;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) return false;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      *endStatus = status;
      return false;
    }
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
      if (entersCallOn(pid, name) && (!when || when())) return true;
    } else if (sig != SIGTRAP || (status >> 16) == 0) {
      inject = sig;  // a signal on its way to the program: it gets it
    }
  }
}

}  // namespace cosimat::e2e::internal
