// Running a binary as a user would: headless (its own session, no
// controlling terminal, standard input from /dev/null or from given bytes)
// and on a terminal inside tmux (keys sent, the pane captured), with every
// wait a poll against a deadline.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/keyboard_poll.h"
#include "e2e/held_run.h"

namespace cosimat::e2e {

// The deadline of a wait for something a run does: long enough for a loaded
// machine of one core, where a few seconds of work take a minute. A run that
// works as it should never meets it; one that hangs fails only after it.
constexpr int kGenerousMs = 120000;

// Environment changes for the program: a value sets the variable, none unsets it.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

inline int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls `ready` every 20 ms until it holds or `timeoutMs` has passed.
inline bool pollUntil(const std::function<bool()>& ready, int timeoutMs = kGenerousMs) {
  int64_t deadline = nowMillis() + timeoutMs;
  for (;;) {
    if (ready()) return true;
    if (nowMillis() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A fresh directory under $TMPDIR (or /tmp), removed with its content.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view tag = "e2e") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/cosimat-" + std::string(tag) + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) path_ = buf.data();
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit by itself
  int signal = 0;     // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct HeadlessOptions {
  std::vector<std::string> args;
  std::optional<std::string> stdinBytes;  // none: /dev/null
  // A pipe that the test writes with writeInput and ends with closeInput, so
  // that the program waits for input as it does on a pipe from another
  // program (stdinBytes is then ignored).
  bool stdinPipe = false;
  // The standard output on this file instead of a pipe (the result's `out`
  // stays empty), or closed as by >&-.
  std::optional<std::string> stdoutPath;
  bool stdoutClosed = false;
  // Signals the program starts with ignored, as under nohup or trap '' HUP.
  std::vector<int> ignoredSignals;
  // Limits the program starts with, as ulimit sets them (RLIMIT_FSIZE in
  // bytes, RLIMIT_AS ...).
  std::vector<std::pair<int, rlim_t>> limits;
  // Run as this user and group instead of the test's (the test must be root).
  std::optional<std::pair<uid_t, gid_t>> user;
  Env env;
  // Started traced, so that HeadlessProcess::holdAtCallOn can stop it at a
  // system call; it runs as usual until then, and untraced after release().
  bool traced = false;
};

namespace internal {

inline void applyEnv(const Env& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

inline std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Reads both pipes to their end (or the deadline), then reaps the child,
// unless its end was taken already (`ended`, its wait status).
inline ProcessResult collect(pid_t pid, int outFd, int errFd, int64_t deadline,
                             std::optional<int> ended = std::nullopt) {
  ProcessResult result;
  int fds[2] = {outFd, errFd};
  std::string* sinks[2] = {&result.out, &result.err};
  bool open[2] = {outFd >= 0, errFd >= 0};
  while (open[0] || open[1]) {
    int64_t left = deadline - nowMillis();
    if (left <= 0) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    struct pollfd p[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      p[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    int ready = ::poll(p, static_cast<nfds_t>(n), static_cast<int>(std::min<int64_t>(left, 100)));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < n && ready > 0; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        open[which[k]] = false;
      }
    }
  }
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  int status = ended.value_or(0);
  while (!ended) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    if (nowMillis() >= deadline && !result.timedOut) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace internal

// A binary started headless in a directory: a session of its own and so no
// controlling terminal, standard input from /dev/null or from the given
// bytes (a file, so the end of the input is seen at once), the standard
// output and error streams captured.
class HeadlessProcess {
 public:
  HeadlessProcess(const std::string& binary, const std::string& dir,
                  const HeadlessOptions& options = {}) {
    int inFd = -1;
    if (options.stdinPipe) {
      int in[2];
      if (::pipe2(in, O_CLOEXEC) != 0) return;
      // A program that ends before it has read everything must not end the test.
      ::signal(SIGPIPE, SIG_IGN);
      inFd = in[0];
      inputFd_ = in[1];
    } else if (options.stdinBytes) {
      char name[] = "/tmp/cosimat-keys-XXXXXX";
      inFd = ::mkstemp(name);
      if (inFd >= 0) {
        ::unlink(name);
        const std::string& bytes = *options.stdinBytes;
        size_t done = 0;
        while (done < bytes.size()) {
          ssize_t w = ::write(inFd, bytes.data() + done, bytes.size() - done);
          if (w <= 0) break;
          done += static_cast<size_t>(w);
        }
        ::lseek(inFd, 0, SEEK_SET);
      }
    } else {
      inFd = ::open("/dev/null", O_RDONLY);
    }
    int out[2];
    int err[2];
    if (inFd < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      if (inFd >= 0) ::close(inFd);
      return;
    }
    std::vector<std::string> words = {binary};
    words.insert(words.end(), options.args.begin(), options.args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(inFd, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (options.stdoutClosed) {
        ::close(1);
      } else if (options.stdoutPath) {
        int fd = ::open(options.stdoutPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ::_exit(126);
        ::dup2(fd, 1);
        ::close(fd);
      }
      internal::applyEnv(options.env);
      // The program starts as a user's shell starts it, whatever the test
      // run inherited: a suite started under nohup or in the background
      // ignores SIGHUP or SIGINT, and a program keeps an ignored signal
      // ignored. The test's own choice for SIGPIPE is not the program's either.
      for (int sig : {SIGPIPE, SIGINT, SIGHUP, SIGTERM, SIGQUIT}) ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : options.ignoredSignals) ::signal(sig, SIG_IGN);
      for (const auto& [resource, value] : options.limits) {
        struct rlimit limit = {value, value};
        if (::setrlimit(resource, &limit) != 0) ::_exit(125);
      }
      if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->second) != 0 ||
                           ::setuid(options.user->first) != 0))
        ::_exit(125);
      std::vector<char*> argv = internal::argvOf(words);
      if (options.traced) internal::traceMe();
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(inFd);
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    if (options.traced && pid_ > 0) {
      int status = 0;
      traced_ = internal::takeTrace(pid_, &status);
      if (!traced_) {
        const bool refused = !(WIFEXITED(status) || WIFSIGNALED(status)) ||
                             (WIFEXITED(status) && WEXITSTATUS(status) == internal::kNotTraceable);
        if (refused) traceFailure_ = "the program cannot be traced here (ptrace refused)";
        if (WIFEXITED(status) || WIFSIGNALED(status)) ended_ = status;
      }
    }
  }
  ~HeadlessProcess() {
    closeInput();
    if (pid_ > 0 && !reaped_) wait(0);
  }
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Under options.traced: whether the trace was taken, and, when the system
  // refused it, why (a test then skips; a child that ended for another
  // reason leaves this empty).
  bool traced() const { return traced_; }
  const std::string& traceFailure() const { return traceFailure_; }

  // Under options.traced: lets the program run until its main thread is
  // about to make a system call on a file of that name (an open or a create,
  // a delete, a rename) at which `when` (if given) holds, and holds it at
  // that call: the kernel stops it there, so the run is at that point
  // whatever the speed of the machine. `when` looks at the folder while the
  // program is held, to tell one call on the file from another. False when
  // the run ended first or the deadline passed (then it is killed).
  bool holdAtCallOn(std::string_view name, const std::function<bool()>& when = nullptr,
                    int timeoutMs = kGenerousMs) {
    if (!traced_ || reaped_) return false;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done; }))
        ::kill(pid_, SIGKILL);
    });
    int status = 0;
    bool held = internal::runToCallOn(pid_, name, when, &status);
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_one();
    watchdog.join();
    if (!held) {
      traced_ = false;
      if (WIFEXITED(status) || WIFSIGNALED(status)) ended_ = status;
    }
    return held;
  }
  // A signal for the held main thread, which takes it the moment it goes on.
  // (Sent to the process, it would go to another thread, one not held.)
  void signalHeld(int sig) const {
    if (traced_) ::syscall(SYS_tgkill, pid_, pid_, sig);
  }
  // Lets the held program go on, no longer traced.
  void release() {
    if (traced_) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    traced_ = false;
  }

  void signal(int sig) const {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
  }
  // Writes to the input pipe; false once the program no longer reads it.
  bool writeInput(std::string_view bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::write(inputFd_, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  }
  // Ends the input pipe: the program sees the end of its input.
  void closeInput() {
    if (inputFd_ >= 0) ::close(inputFd_);
    inputFd_ = -1;
  }
  // Waits for the end, reading its output; kills it after `timeoutMs`.
  ProcessResult wait(int timeoutMs = kGenerousMs) {
    if (pid_ <= 0 || reaped_) return ProcessResult{};
    release();
    reaped_ = true;
    return internal::collect(pid_, outFd_, errFd_, nowMillis() + timeoutMs, ended_);
  }

 private:
  pid_t pid_ = -1;
  int inputFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  bool traced_ = false;
  std::string traceFailure_;
  std::optional<int> ended_;  // the wait status, once the trace saw the end
};

// Gives the held program a signal and lets it go on once its work poll is
// due: held longer than the poll's interval, it runs the poll at its first
// look at the clock, and there takes the signal (a break request). What is
// left of a phase may take less time than that interval.
inline void signalAndRelease(HeadlessProcess& process, int sig) {
  process.signalHeld(sig);
  std::this_thread::sleep_for(std::chrono::milliseconds(kWorkPollIntervalMillis + 10));
  process.release();
}

inline ProcessResult runHeadless(const std::string& binary, const std::string& dir,
                                 const HeadlessOptions& options = {}, int timeoutMs = kGenerousMs) {
  HeadlessProcess process(binary, dir, options);
  return process.wait(timeoutMs);
}

// Runs a command (no terminal games) and gives its output.
inline ProcessResult runCommand(std::vector<std::string> words, const Env& env = {},
                                int timeoutMs = kGenerousMs) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return ProcessResult{};
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    internal::applyEnv(env);
    std::vector<char*> argv = internal::argvOf(words);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  return internal::collect(pid, out[0], err[0], nowMillis() + timeoutMs);
}

inline bool tmuxAvailable() { return runCommand({"tmux", "-V"}).exitCode == 0; }

struct TmuxOptions {
  std::vector<std::string> args;
  Env env;
  int rows = 25;
  int cols = 80;
  bool stderrToFile = false;  // else the error stream shows in the pane
  bool stdoutToFile = false;
  std::string shellBefore;  // shell commands run in the pane just before the program
  std::string shellAfter;   // and just after it (a stand-in prompt, say)
  // The pane's shell runs the program as a job under job control: when it
  // stops, the shell takes the terminal back and waits for continueJob().
  bool jobControl = false;
};

// A binary run on a terminal: a tmux server of its own (socket -L) with one
// pane of the given size and no status line. `stty -g` is taken just before
// and just after the program, and its exit code kept; the pane stays as the
// program left it.
class TmuxSession {
 public:
  TmuxSession(const std::string& binary, const std::string& dir, const TmuxOptions& options = {})
      : control_("tmux") {
    static std::atomic<int> counter{0};
    socket_ = "cosimat-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (!control_.ok()) {
      failure_ = "no control directory";
      return;
    }
    writeFile(control_.file("tmux.conf"), "set -g status off\nset -g history-limit 1000\n");
    std::string command = shellQuote(binary);
    for (const std::string& arg : options.args) command += " " + shellQuote(arg);
    if (options.stderrToFile) command += " 2>" + shellQuote(control_.file("stderr"));
    if (options.stdoutToFile) command += " >" + shellQuote(control_.file("stdout"));
    std::string script = "cd " + shellQuote(dir) + " || exit 99\n";
    script += "stty -g >" + shellQuote(control_.file("stty.before")) + " 2>/dev/null\n";
    for (const auto& [name, value] : options.env) {
      script += value ? "export " + name + "=" + shellQuote(*value) + "\n" : "unset " + name + "\n";
    }
    if (!options.shellBefore.empty()) script += options.shellBefore + "\n";
    if (options.jobControl) script += "set -m\n";
    script += command + "\n";
    script += "rc=$?\n";
    if (options.jobControl) {
      // A stopped job's status is 128 + the signal; fg continues it in front.
      std::string stopped = shellQuote(control_.file("stopped"));
      std::string go = shellQuote(control_.file("fg"));
      script += "while [ \"$rc\" -ge 128 ]; do\n";
      script += "  stty -g >" + shellQuote(control_.file("stty.stopped")) + " 2>/dev/null\n";
      script += "  : >" + stopped + "\n";
      script += "  while [ ! -e " + go + " ]; do sleep 0.02; done\n";
      script += "  rm -f " + go + " " + stopped + "\n";
      script += "  fg >/dev/null\n";
      script += "  rc=$?\n";
      script += "done\n";
    }
    script += "stty -g >" + shellQuote(control_.file("stty.after")) + " 2>/dev/null\n";
    if (!options.shellAfter.empty()) script += options.shellAfter + "\n";
    script += "echo $rc >" + shellQuote(control_.file("rc.tmp")) + "\n";
    script +=
        "mv " + shellQuote(control_.file("rc.tmp")) + " " + shellQuote(control_.file("rc")) + "\n";
    script += "exec sleep 600\n";
    writeFile(control_.file("run.sh"), script);
    // tmux hands the command to the user's shell; exec makes the pane's
    // process the script's shell whatever that shell is (dash forks for a
    // lone command, bash does not), so that programPid finds the program.
    ProcessResult started =
        tmux({"-f", control_.file("tmux.conf"), "-u", "new-session", "-d", "-s", "e2e", "-x",
              std::to_string(options.cols), "-y", std::to_string(options.rows),
              "exec sh " + shellQuote(control_.file("run.sh"))});
    if (started.exitCode != 0) {
      failure_ = "tmux new-session failed: " + started.err;
      return;
    }
    socketPath_ = tmux({"display-message", "-p", "#{socket_path}"}).out;
    while (!socketPath_.empty() && socketPath_.back() == '\n') socketPath_.pop_back();
  }
  ~TmuxSession() {
    tmux({"kill-server"});
    // The server leaves its socket file behind.
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // Keys by tmux's names: "q", "Enter", "Escape", "Tab", "BTab", "Right", "M-c".
  void sendKeys(std::initializer_list<std::string> keys) const {
    std::vector<std::string> words = {"send-keys", "-t", "e2e"};
    words.insert(words.end(), keys.begin(), keys.end());
    tmux(words);
  }
  // Raw bytes to the program, as the terminal would send them.
  void sendBytes(std::string_view bytes) const {
    std::vector<std::string> words = {"send-keys", "-t", "e2e", "-H"};
    for (unsigned char c : bytes) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", c);
      words.push_back(hex);
    }
    tmux(words);
  }

  // The pane's rows (trailing blanks dropped), joined by '\n'; with
  // `escapes` the colours as SGR sequences too.
  std::string capture(bool escapes = false) const {
    std::vector<std::string> words = {"capture-pane", "-p", "-t", "e2e"};
    if (escapes) words.push_back("-e");
    return tmux(words).out;
  }
  // The scroll-back as well, oldest line first.
  std::string captureWithHistory() const {
    return tmux({"capture-pane", "-p", "-t", "e2e", "-S", "-"}).out;
  }
  std::vector<std::string> rows(bool escapes = false) const {
    std::vector<std::string> lines;
    std::istringstream in(capture(escapes));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The text of one row, blanks kept up to `width`.
  std::string row(int index, int width = 80) const {
    std::vector<std::string> all = rows();
    std::string text = index < static_cast<int>(all.size()) ? all[static_cast<size_t>(index)] : "";
    if (static_cast<int>(text.size()) < width) text.resize(static_cast<size_t>(width), ' ');
    return text;
  }

  bool waitFor(const std::function<bool(const std::string&)>& ready,
               int timeoutMs = kGenerousMs) const {
    return pollUntil([&] { return ready(capture()); }, timeoutMs);
  }
  bool waitForText(std::string_view text, int timeoutMs = kGenerousMs) const {
    return waitFor(
        [&](const std::string& screen) { return screen.find(text) != std::string::npos; },
        timeoutMs);
  }

  // The program's exit code once it has ended, or none by the deadline.
  std::optional<int> waitForExit(int timeoutMs = kGenerousMs) const {
    std::string rc = control_.file("rc");
    if (!pollUntil([&] { return fileExists(rc); }, timeoutMs)) return std::nullopt;
    return std::atoi(readFile(rc).c_str());
  }

  struct Cursor {
    int row = -1;
    int col = -1;
    bool visible = false;
  };
  Cursor cursor() const {
    Cursor c;
    std::string out =
        tmux({"display-message", "-p", "-t", "e2e", "#{cursor_y} #{cursor_x} #{cursor_flag}"}).out;
    int visible = 0;
    if (std::sscanf(out.c_str(), "%d %d %d", &c.row, &c.col, &visible) != 3) return Cursor{};
    c.visible = visible != 0;
    return c;
  }

  // Under jobControl: whether the job is stopped with the terminal back at
  // the shell, the terminal's settings then, and the shell's fg.
  bool jobStopped() const { return fileExists(control_.file("stopped")); }
  std::string sttyWhileStopped() const { return readFile(control_.file("stty.stopped")); }
  void continueJob() const { writeFile(control_.file("fg"), ""); }

  // The pane's new size, as when the user resizes the window.
  void resize(int rows, int cols) const {
    tmux({"resize-window", "-t", "e2e", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  }
  // The rows as capture() gives them, but a row that the terminal wrapped
  // joined with its continuation.
  // The scroll-back as well.
  std::string captureJoined() const {
    return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "e2e"}).out;
  }
  // The program's process: the one child of the pane's shell; -1 when none.
  pid_t programPid() const {
    std::string shell = tmux({"display-message", "-p", "-t", "e2e", "#{pane_pid}"}).out;
    while (!shell.empty() && shell.back() == '\n') shell.pop_back();
    std::string children = readFile("/proc/" + shell + "/task/" + shell + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::atoi(children.c_str()));
  }

  std::string sttyBefore() const { return readFile(control_.file("stty.before")); }
  std::string sttyAfter() const { return readFile(control_.file("stty.after")); }
  std::string stderrText() const { return readFile(control_.file("stderr")); }
  std::string stdoutText() const { return readFile(control_.file("stdout")); }

 private:
  ProcessResult tmux(std::vector<std::string> words) const {
    words.insert(words.begin(), {"tmux", "-L", socket_});
    return runCommand(words, {{"TMUX", std::nullopt}});
  }

  ScratchDir control_;
  std::string socket_;
  std::string socketPath_;
  std::string failure_;
};

// The rows a headless run leaves on its standard output (rows end in LF;
// trailing blanks and the blank rows before the first written row and after
// the last are not written).
inline std::vector<std::string> screenRows(const std::string& out) {
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t at; (at = out.find('\n', start)) != std::string::npos; start = at + 1)
    rows.push_back(out.substr(start, at - start));
  if (start < out.size()) rows.push_back(out.substr(start));
  return rows;
}

// The first row that holds anything on the screens a run ends with: the
// report and the refusal both start on it.
constexpr size_t kFirstWrittenRow = 10;

// One row of that screen by its number on the screen, for a screen whose
// first written row is kFirstWrittenRow; a row that was not written is empty.
inline std::string screenRow(const std::string& out, size_t row) {
  std::vector<std::string> rows = screenRows(out);
  if (row < kFirstWrittenRow) return "";
  row -= kFirstWrittenRow;
  return row < rows.size() ? rows[row] : "";
}

// The binary under test from the environment (COSIMAT_BINARY for cosimat).
inline std::string binaryFromEnv(const char* name = "COSIMAT_BINARY") {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace cosimat::e2e
