// The controlling terminal through termios and VT/ANSI control sequences, the
// batch screen on the standard streams, and the break request from signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "console/terminal.h"
#include "base/file_system.h"
#include "base/posix_call.h"

namespace cosimat {

namespace {

constexpr int kBatchRows = 25;
constexpr int kBatchColumns = 80;

volatile sig_atomic_t g_breakRequested = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_suspendRequested = 0;
volatile sig_atomic_t g_continued = 0;

// The terminal's settings as found, so that every way out can put them back.
int g_ttyFd = -1;
bool g_ttySaved = false;
bool g_ttyAddressing = true;  // whether the terminal is sent control sequences at all
struct termios g_savedModes;
struct termios g_rawModes;

// Writes all the bytes; 0, or the OS code of the failed or short write.
int writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = retryOnEintr([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (w < 0) return osCodeFromErrno(errno, "");
    if (w == 0) return kOsDiskFull;
    done += static_cast<size_t>(w);
  }
  return 0;
}

// The standard output was closed when the process started (cosimat >&-):
// its slot holds /dev/null, so that no table is ever opened as descriptor 1.
bool g_stdoutClosedAtStart = false;

// Mouse reporting off, colours and cursor as the terminal's own.
void giveBackModes() {
  static const char kGiveBack[] = "\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?25h";
  if (g_ttyAddressing) writeAll(g_ttyFd, std::string_view(kGiveBack, sizeof kGiveBack - 1));
}

// Puts the terminal back as it was found: modes, cursor, colours, mouse.
// Safe to call more than once and from an exit path.
void restoreTerminal() {
  if (g_ttyFd < 0) return;
  giveBackModes();
  if (g_ttySaved) retryOnEintr([] { return tcsetattr(g_ttyFd, TCSADRAIN, &g_savedModes); });
  ::close(g_ttyFd);
  g_ttyFd = -1;
  g_ttySaved = false;
}

std::terminate_handler g_previousTerminate = nullptr;

[[noreturn]] void restoreAndTerminate() {
  restoreTerminal();
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

// Reads what is there now from a descriptor without waiting. False at the
// end of the input (or when it cannot be read at all).
bool readNow(int fd, std::string& into) {
  struct pollfd p = {fd, POLLIN, 0};
  int ready = retryOnEintr([&] { return ::poll(&p, 1, 0); });
  if (ready <= 0) return ready == 0;
  if (p.revents & POLLNVAL) return false;
  char buf[256];
  ssize_t n = retryOnEintr([&] { return ::read(fd, buf, sizeof buf); });
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  return false;
}

class TerminalDevice : public ScreenDevice {
 public:
  TerminalDevice(bool errorStreamIsScreen, bool rowsToOutput)
      : errorStreamIsScreen_(errorStreamIsScreen), rowsToOutput_(rowsToOutput) {}
  ~TerminalDevice() override { restoreTerminal(); }

  bool drawsBytes() const override { return true; }
  void write(std::string_view bytes) override {
    if (g_ttyFd >= 0) writeAll(g_ttyFd, bytes);
  }
  bool readAvailable(std::string& into) override {
    if (g_ttyFd < 0) return false;
    // With VMIN and VTIME 0 a read returns at once; an error (the terminal
    // has gone) is the end of the input, and the hang-up signal cancels.
    char buf[256];
    ssize_t n = retryOnEintr([&] { return ::read(g_ttyFd, buf, sizeof buf); });
    if (n > 0) into.append(buf, static_cast<size_t>(n));
    return n >= 0 || errno == EAGAIN;
  }
  bool errorStreamIsScreen() const override { return errorStreamIsScreen_; }
  // A standard output sent elsewhere (cosimat >report.txt, cosimat | grep)
  // gets the rows at the end, as in a batch run; the terminal has shown them.
  void release(const Grid& grid) override {
    restoreTerminal();
    if (rowsToOutput_) releaseFailure_ = writeAll(1, gridAsText(grid));
  }
  int releaseFailure() const override { return releaseFailure_; }

  bool addressesCursor() const override { return g_ttyAddressing; }
  bool currentSize(int* rows, int* cols) override {
    struct winsize size = {};
    if (g_ttyFd < 0 || ioctl(g_ttyFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 ||
        size.ws_col == 0)
      return false;
    *rows = size.ws_row;
    *cols = size.ws_col;
    return true;
  }
  unsigned takeEvents() override {
    unsigned events = 0;
    if (g_resized) {
      g_resized = 0;
      events |= kTerminalResized;
    }
    if (g_suspendRequested) {
      g_suspendRequested = 0;
      events |= kSuspendRequested;
    }
    if (g_continued) {
      // Whoever had the terminal meanwhile (the shell) may have set its modes.
      g_continued = 0;
      takeRawModes();
      events |= kTerminalResumed;
    }
    return events;
  }
  void suspend() override {
    if (g_ttyFd < 0) return;
    giveBackModes();
    retryOnEintr([] { return tcsetattr(g_ttyFd, TCSADRAIN, &g_savedModes); });
    // Stops as the default action of the signal does, so that the shell
    // reports the job as stopped; the handler is back once it goes on.
    struct sigaction stop = {};
    struct sigaction handler = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &handler);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &handler, nullptr);
    g_continued = 0;
    takeRawModes();
  }

 private:
  static void takeRawModes() {
    retryOnEintr([] { return tcsetattr(g_ttyFd, TCSANOW, &g_rawModes); });
  }

  bool errorStreamIsScreen_;
  bool rowsToOutput_;
  int releaseFailure_ = 0;
};

class BatchDevice : public ScreenDevice {
 public:
  bool drawsBytes() const override { return false; }
  void write(std::string_view) override {}
  bool readAvailable(std::string& into) override {
    if (ended_) return false;
    ended_ = !readNow(0, into);
    return !ended_;
  }
  bool keysAreTyped() const override { return false; }
  bool errorStreamIsScreen() const override { return false; }
  // The rows are the report of a batch run: a failed or short write of them
  // is kept, so that the run does not end as if it had been delivered.
  void release(const Grid& grid) override {
    releaseFailure_ = g_stdoutClosedAtStart ? kOsInvalidHandle : writeAll(1, gridAsText(grid));
  }
  int releaseFailure() const override { return releaseFailure_; }

 private:
  bool ended_ = false;
  int releaseFailure_ = 0;
};

void onBreakSignal(int) { g_breakRequested = 1; }
void onResize(int) { g_resized = 1; }
void onSuspend(int) { g_suspendRequested = 1; }
void onContinue(int) { g_continued = 1; }

// A resize, a stop asked for by job control and the continue after a stop
// are seen by the screen at its next look at the keyboard. A stop signal
// that was ignored when the program started stays ignored.
void installTerminalHandlers() {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onResize;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = onContinue;
  sigaction(SIGCONT, &action, nullptr);
  struct sigaction found = {};
  if (sigaction(SIGTSTP, nullptr, &found) == 0 && found.sa_handler == SIG_DFL) {
    action.sa_handler = onSuspend;
    sigaction(SIGTSTP, &action, nullptr);
  }
}

// Whether the terminal can be sent control sequences: not a dumb one (Emacs
// shell buffers, log viewers), and not one that names no type at all.
bool terminalAddresses() {
  const char* type = std::getenv("TERM");
  return type && *type && std::string_view(type) != "dumb";
}

}  // namespace

std::unique_ptr<ScreenDevice> openTerminalDevice(int* rows, int* cols, std::string* error) {
  error->clear();
  int fd = retryOnEintr([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return nullptr;  // no controlling terminal: the batch screen serves
  struct termios modes;
  if (tcgetattr(fd, &modes) != 0) {
    ::close(fd);
    *error = "Can't allocate console (input)";
    return nullptr;
  }
  struct winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) {
    ::close(fd);
    *error = "Can't allocate console (output)";
    return nullptr;
  }
  // A terminal that does not know its size (a serial line) gets the PC's.
  *rows = size.ws_row > 0 ? size.ws_row : kBatchRows;
  *cols = size.ws_col > 0 ? size.ws_col : kBatchColumns;

  struct termios raw = modes;
  // Keys arrive as they are typed, unechoed, Ctrl+C as a key; output
  // processing stays on so that a line feed on the error stream still
  // starts a new line.
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (retryOnEintr([&] { return tcsetattr(fd, TCSANOW, &raw); }) != 0) {
    ::close(fd);
    *error = "Can't allocate console (input)";
    return nullptr;
  }
  g_ttyFd = fd;
  g_savedModes = modes;
  g_rawModes = raw;
  g_ttySaved = true;
  g_ttyAddressing = terminalAddresses();
  installTerminalHandlers();
  static bool exitHooks = false;
  if (!exitHooks) {
    exitHooks = true;
    std::atexit(restoreTerminal);
    g_previousTerminate = std::set_terminate(restoreAndTerminate);
  }

  // /dev/tty is a device of its own, so its numbers never match the error
  // stream's; a terminal that has this process's session is its controlling
  // terminal, the one the screen is drawn on.
  pid_t session = getsid(0);
  auto isScreen = [&](int stream) {
    return isatty(stream) && session > 0 && tcgetsid(stream) == session;
  };
  // A standard output closed at the start asked for no rows.
  bool rowsToOutput = !isScreen(1) && !g_stdoutClosedAtStart;
  return std::make_unique<TerminalDevice>(isScreen(2), rowsToOutput);
}

std::unique_ptr<ScreenDevice> openBatchDevice() { return std::make_unique<BatchDevice>(); }

bool takeBreakRequest() {
  if (!g_breakRequested) return false;
  g_breakRequested = 0;
  return true;
}

void installBreakHandlers() {
  // A standard stream that was closed at the start gets /dev/null in its
  // slot: otherwise the next file opened would take that descriptor, and
  // the rows or a report meant for the stream would be written into a table.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = retryOnEintr([&] { return ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY); });
    if (null >= 0 && null != fd) ::close(null);  // the lower ones were open: it cannot differ
    if (fd == 1) g_stdoutClosedAtStart = true;
  }
  struct sigaction action = {};
  action.sa_handler = onBreakSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the process was started with ignored (nohup, trap '' HUP)
    // was meant not to stop it, so it stays ignored.
    struct sigaction found = {};
    if (sigaction(signal, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace cosimat
