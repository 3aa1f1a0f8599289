// The POSIX file layer: the sharing rules between processes, the errno
// mapping, a full disk, too many open files, interrupted calls and names
// that a Windows file system would refuse.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/file_system.h"
#include "base/file_system_fixture.h"

namespace cosimat {
namespace {

TEST_F(FileSystemTest, SharingRulesBetweenProcesses) {
  put("p.dbf", "x");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileHandle h;
    char c = platformFileSystem().open("p.dbf", FileShare::kExclusive, false, &h) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  FileHandle h;
  EXPECT_EQ(fs.open("p.dbf", FileShare::kShared, true, &h), kOsSharingViolation);
  EXPECT_EQ(fs.open("p.dbf", FileShare::kExclusive, false, &h), kOsSharingViolation);
  EXPECT_EQ(fs.create("p.dbf", &h), kOsSharingViolation);
  EXPECT_EQ(get("p.dbf"), "x");
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(openKept("p.dbf", FileShare::kExclusive, false, &h), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(FileSystemTest, AnEmptyNameIsAMissingFile) {
  FileHandle h;
  EXPECT_EQ(fs.open("", FileShare::kExclusive, false, &h), kOsFileNotFound);
  EXPECT_EQ(fs.open("", FileShare::kShared, true, &h), kOsFileNotFound);
}

TEST_F(FileSystemTest, ErrnoMapping) {
  const std::pair<int, int> cases[] = {
      {EACCES, 5},   {EPERM, 5},    {EROFS, 5},   {EEXIST, 5}, {EISDIR, 5},
      {ETXTBSY, 5},  {EMFILE, 4},   {ENFILE, 4},  {EBADF, 6},  {EWOULDBLOCK, 32},
      {ENOSPC, 112}, {EDQUOT, 112}, {ENOTDIR, 3}, {ELOOP, 3},  {ENOENT, 2},
  };
  for (auto [err, code] : cases) EXPECT_EQ(osCodeFromErrno(err, ""), code) << err;
  EXPECT_EQ(osCodeFromErrno(ENOENT, "nodir/x"), 3);
  EXPECT_EQ(osCodeFromErrno(ENOENT, "x"), 2);
}

TEST_F(FileSystemTest, DiskFull) {
  FileHandle h;
  if (fs.open("/dev/full", FileShare::kShared, false, &h) != 0) GTEST_SKIP() << "no /dev/full";
  open_.push_back(h);
  size_t n = 9;
  EXPECT_EQ(fs.writeAt(h, 0, "x", 1, &n), kOsDiskFull);
  EXPECT_EQ(n, 0u);
}

// Every 8 MiB a helper thread flushes a file while it is still being
// written: the commit after it, a close while it may still run and a new file
// that may get the same descriptor must all keep every byte.
TEST_F(FileSystemTest, FilesFlushedWhileWrittenKeepEveryByte) {
  const size_t chunk = size_t{1} << 20;
  auto write = [&](FileHandle h, size_t chunks) {
    for (size_t i = 0; i < chunks; ++i) {
      const std::string bytes(chunk, static_cast<char>('a' + i % 26));
      size_t put = 0;
      ASSERT_EQ(fs.writeAt(h, i * chunk, bytes.data(), chunk, &put), 0);
      ASSERT_EQ(put, chunk);
    }
  };
  auto check = [&](const std::string& name, size_t chunks) {
    // Read in one piece: get() goes byte by byte, slow at this size.
    std::string bytes(chunks * chunk + 1, '\0');
    std::ifstream in(name, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    ASSERT_EQ(bytes.size(), chunks * chunk) << name;
    for (size_t i = 0; i < chunks; ++i)
      EXPECT_EQ(
          bytes.compare(i * chunk, chunk, std::string(chunk, static_cast<char>('a' + i % 26))), 0)
          << name << ", MiB " << i;
  };
  FileHandle committed, closed, next;
  ASSERT_EQ(fs.create("committed.dbf", &committed), 0);
  write(committed, 34);
  EXPECT_EQ(fs.commit(committed), 0);
  fs.close(committed);
  check("committed.dbf", 34);

  ASSERT_EQ(fs.create("closed.dbf", &closed), 0);
  write(closed, 33);
  fs.close(closed);  // right after the write that started a flush
  ASSERT_EQ(fs.create("next.dbf", &next), 0);
  write(next, 2);
  EXPECT_EQ(fs.commit(next), 0);
  fs.close(next);
  check("closed.dbf", 33);
  check("next.dbf", 2);

  // Bytes held back (the print file from 0, blanks from where they start)
  // start no disk writes and no early flush of their own; once the hold ends,
  // the flushes go on, and the commit keeps every byte either way.
  const uint64_t holds[] = {0, 5 * chunk + 1, 20 * chunk};
  for (uint64_t hold : holds) {
    FileHandle held;
    ASSERT_EQ(fs.create("held.dbf", &held), 0);
    fs.holdWritesFrom(held, hold);
    write(held, 17);
    fs.holdWritesFrom(held, FileSystem::kNoWriteHold);
    write(held, 34);  // the first 17 again, and 17 more
    EXPECT_EQ(fs.commit(held), 0);
    fs.close(held);
    check("held.dbf", 34);
  }
}

TEST_F(FileSystemTest, TooManyOpenFiles) {
  put("many.dbf", "x");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {16, 16};
    setrlimit(RLIMIT_NOFILE, &limit);
    FileHandle h;
    int code = 0;
    for (int i = 0; i < 64 && code == 0; ++i)
      code = platformFileSystem().open("many.dbf", FileShare::kShared, true, &h);
    int createCode = platformFileSystem().create("other.dbf", &h);
    _exit(code == kOsTooManyOpenFiles && createCode == kOsTooManyOpenFiles ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

volatile sig_atomic_t g_signals = 0;
int g_signalNotes = -1;  // a byte for each signal, for the writer
void countSignal(int) {
  g_signals = g_signals + 1;
  if (g_signalNotes >= 0) (void)!write(g_signalNotes, "s", 1);
}

// Whether the process is blocked in an openat, by /proc/<pid>/syscall.
bool blockedInOpen(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  return (in >> call) && call == SYS_openat;
}

TEST_F(FileSystemTest, InterruptedCallsAreRetried) {
  // An open of a FIFO blocks until a writer comes; signals meanwhile
  // interrupt it, and the layer must go on waiting. The writer comes only
  // once the open is blocked and a signal has come after that.
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  int notes[2];
  ASSERT_EQ(pipe2(notes, O_CLOEXEC), 0);
  fcntl(notes[1], F_SETFL, O_NONBLOCK);  // the handler never waits
  struct sigaction action = {}, previous = {};
  action.sa_handler = countSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: interrupted calls fail with EINTR
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  const pid_t parent = getpid();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(notes[1]);
    while (!blockedInOpen(parent)) usleep(1000);
    fcntl(notes[0], F_SETFL, O_NONBLOCK);
    char note;
    while (read(notes[0], &note, 1) == 1) {
    }
    fcntl(notes[0], F_SETFL, 0);
    if (read(notes[0], &note, 1) != 1) _exit(1);
    int fd = ::open("fifo", O_WRONLY);
    (void)!write(fd, "abc", 3);
    _exit(0);
  }
  g_signalNotes = notes[1];
  g_signals = 0;
  struct itimerval timer = {{0, 5000}, {0, 5000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
  FileHandle h;
  int code = fs.open("fifo", FileShare::kShared, true, &h);
  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  g_signalNotes = -1;
  close(notes[0]);
  close(notes[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(g_signals, 0);
  if (code == 0) fs.close(h);
}

TEST_F(FileSystemTest, RemoveTakesTheNameLiterally) {
  put("a*.dbf", "x");
  put("ab.dbf", "x");
  EXPECT_EQ(fs.remove("a*.dbf"), 0);
  EXPECT_FALSE(std::filesystem::exists("a*.dbf"));
  EXPECT_TRUE(std::filesystem::exists("ab.dbf"));
  EXPECT_EQ(fs.remove("a?.dbf"), kOsFileNotFound);
}

}  // namespace
}  // namespace cosimat
