// The POSIX file layer: creation and opening with the sharing rules between
// opens and between processes, positioned reads and writes, size, cut,
// commit, removal, and the Windows numbering of failures.
#include "base/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace cosimat {
namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cosimat-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_);
  }
  void TearDown() override {
    for (FileHandle h : open_) fs.close(h);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(scratch_);
  }

  static void put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Opens and remembers the handle for TearDown; returns the code.
  int openKept(const std::string& name, FileShare share, bool readOnly, FileHandle* h) {
    int code = fs.open(name, share, readOnly, h);
    if (code == 0) open_.push_back(*h);
    return code;
  }

  FileSystem& fs = platformFileSystem();
  std::vector<FileHandle> open_;
  std::filesystem::path scratch_, previous_;
};

TEST_F(FileSystemTest, CreateEmptiesAnExistingFileAndHoldsItExclusively) {
  put("t.dbf", "old contents");
  FileHandle h;
  ASSERT_EQ(fs.create("t.dbf", &h), 0);
  open_.push_back(h);
  uint64_t size = 99;
  EXPECT_EQ(fs.size(h, &size), 0);
  EXPECT_EQ(size, 0u);
  FileHandle other;
  EXPECT_EQ(fs.create("t.dbf", &other), kOsSharingViolation);
  EXPECT_EQ(fs.open("t.dbf", FileShare::kShared, true, &other), kOsSharingViolation);
  EXPECT_EQ(fs.open("t.dbf", FileShare::kExclusive, false, &other), kOsSharingViolation);
  // A refused create does not empty the file another open holds.
  size_t put = 0;
  ASSERT_EQ(fs.writeAt(h, 0, "abc", 3, &put), 0);
  EXPECT_EQ(fs.create("t.dbf", &other), kOsSharingViolation);
  EXPECT_EQ(get("t.dbf"), "abc");
}

TEST_F(FileSystemTest, SharingRulesBetweenOpensInOneProcess) {
  put("s.dbf", "x");
  struct Case {
    FileShare first, second;
    int expected;
  };
  const Case cases[] = {
      {FileShare::kShared, FileShare::kShared, 0},
      {FileShare::kShared, FileShare::kExclusive, kOsSharingViolation},
      {FileShare::kExclusive, FileShare::kShared, kOsSharingViolation},
      {FileShare::kExclusive, FileShare::kExclusive, kOsSharingViolation},
  };
  for (const Case& c : cases) {
    FileHandle a, b;
    ASSERT_EQ(fs.open("s.dbf", c.first, true, &a), 0);
    int code = fs.open("s.dbf", c.second, true, &b);
    EXPECT_EQ(code, c.expected);
    if (code == 0) fs.close(b);
    fs.close(a);
    // Closing releases the lock.
    ASSERT_EQ(fs.open("s.dbf", FileShare::kExclusive, false, &a), 0);
    fs.close(a);
  }
}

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

TEST_F(FileSystemTest, FailuresInTheWindowsNumbering) {
  put("file", "x");
  std::filesystem::create_directory("dir");
  struct Case {
    const char* name;
    int expected;
  };
  const Case opens[] = {
      {"missing.dbf", kOsFileNotFound}, {"dir/missing.dbf", kOsFileNotFound},
      {"nodir/x.dbf", kOsPathNotFound}, {"file/x.dbf", kOsPathNotFound},
      {"dir", kOsAccessDenied},         {"", kOsFileNotFound},
  };
  for (const Case& c : opens) {
    FileHandle h;
    EXPECT_EQ(fs.open(c.name, FileShare::kExclusive, false, &h), c.expected) << c.name;
    EXPECT_EQ(fs.open(c.name, FileShare::kShared, true, &h), c.expected) << c.name;
  }
  const Case creates[] = {
      {"nodir/x.dbf", kOsPathNotFound}, {"file/x.dbf", kOsPathNotFound}, {"dir", kOsAccessDenied}};
  for (const Case& c : creates) {
    FileHandle h;
    EXPECT_EQ(fs.create(c.name, &h), c.expected) << c.name;
  }
  EXPECT_EQ(fs.remove("missing"), kOsFileNotFound);
  EXPECT_EQ(fs.remove("nodir/missing"), kOsPathNotFound);
  EXPECT_EQ(fs.remove("dir"), kOsAccessDenied);
}

TEST_F(FileSystemTest, ErrnoMapping) {
  const std::pair<int, int> cases[] = {
      {EACCES, 5},  {EPERM, 5},   {EROFS, 5},     {EEXIST, 5},   {EISDIR, 5},
      {ETXTBSY, 5}, {EMFILE, 4},  {ENFILE, 4},    {EBADF, 6},    {EWOULDBLOCK, 32},
      {ENOSPC, 112}, {EDQUOT, 112}, {ENOTDIR, 3}, {ELOOP, 3},    {ENOENT, 2},
  };
  for (auto [err, code] : cases) EXPECT_EQ(osCodeFromErrno(err, ""), code) << err;
  EXPECT_EQ(osCodeFromErrno(ENOENT, "nodir/x"), 3);
  EXPECT_EQ(osCodeFromErrno(ENOENT, "x"), 2);
}

TEST_F(FileSystemTest, ReadWriteSizeTruncateCommit) {
  FileHandle h;
  ASSERT_EQ(fs.create("rw.dbf", &h), 0);
  open_.push_back(h);
  size_t n = 0;
  ASSERT_EQ(fs.writeAt(h, 4, "tail", 4, &n), 0);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(fs.writeAt(h, 0, "head", 4, &n), 0);
  uint64_t size = 0;
  ASSERT_EQ(fs.size(h, &size), 0);
  EXPECT_EQ(size, 8u);
  char buf[16] = {};
  ASSERT_EQ(fs.readAt(h, 2, buf, 16, &n), 0);  // short at the end, no error
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(buf, n), "adtail");
  ASSERT_EQ(fs.readAt(h, 100, buf, 4, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(fs.writeAt(h, 12, "x", 1, &n), 0);  // past the end: a hole of zeros
  EXPECT_EQ(get("rw.dbf"), std::string("headtail\0\0\0\0x", 13));
  ASSERT_EQ(fs.truncate(h, 5), 0);
  ASSERT_EQ(fs.size(h, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(fs.commit(h), 0);
  EXPECT_EQ(get("rw.dbf"), "headt");
}

TEST_F(FileSystemTest, ReadOnlyAndInvalidHandles) {
  put("ro.dbf", "abc");
  FileHandle h;
  ASSERT_EQ(openKept("ro.dbf", FileShare::kShared, true, &h), 0);
  size_t n = 9;
  EXPECT_EQ(fs.writeAt(h, 0, "x", 1, &n), kOsAccessDenied);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(get("ro.dbf"), "abc");
  FileHandle bad;
  char buf[4];
  EXPECT_EQ(fs.readAt(bad, 0, buf, 4, &n), kOsInvalidHandle);
  EXPECT_EQ(fs.writeAt(bad, 0, "x", 1, &n), kOsInvalidHandle);
  uint64_t size;
  EXPECT_EQ(fs.size(bad, &size), kOsInvalidHandle);
  EXPECT_EQ(fs.truncate(bad, 0), kOsInvalidHandle);
  EXPECT_EQ(fs.commit(bad), kOsInvalidHandle);
}

TEST_F(FileSystemTest, DiskFull) {
  FileHandle h;
  if (fs.open("/dev/full", FileShare::kShared, false, &h) != 0) GTEST_SKIP() << "no /dev/full";
  open_.push_back(h);
  size_t n = 9;
  EXPECT_EQ(fs.writeAt(h, 0, "x", 1, &n), kOsDiskFull);
  EXPECT_EQ(n, 0u);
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
void countSignal(int) { g_signals = g_signals + 1; }

TEST_F(FileSystemTest, InterruptedCallsAreRetried) {
  // An open of a FIFO blocks until a writer comes; signals meanwhile
  // interrupt it, and the layer must go on waiting.
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  struct sigaction action = {}, previous = {};
  action.sa_handler = countSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: interrupted calls fail with EINTR
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    usleep(200 * 1000);
    int fd = ::open("fifo", O_WRONLY);
    (void)!write(fd, "abc", 3);
    usleep(100 * 1000);
    _exit(0);
  }
  g_signals = 0;
  struct itimerval timer = {{0, 5000}, {0, 5000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
  FileHandle h;
  int code = fs.open("fifo", FileShare::kShared, true, &h);
  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(code, 0);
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

TEST_F(FileSystemTest, InstalledFileSystemIsUsed) {
  EXPECT_EQ(&fileSystem(), &platformFileSystem());
  struct Refusing : FileSystem {
    int create(const std::string&, FileHandle*) override { return kOsDiskFull; }
    int open(const std::string&, FileShare, bool, FileHandle*) override { return 2; }
    int readAt(FileHandle, uint64_t, void*, size_t, size_t*) override { return 6; }
    int writeAt(FileHandle, uint64_t, const void*, size_t, size_t*) override { return 6; }
    int size(FileHandle, uint64_t*) override { return 6; }
    int truncate(FileHandle, uint64_t) override { return 6; }
    int commit(FileHandle) override { return 6; }
    void close(FileHandle) override {}
    int remove(const std::string&) override { return 5; }
  } refusing;
  FileSystem* previous = setFileSystem(&refusing);
  EXPECT_EQ(previous, &platformFileSystem());
  FileHandle h;
  EXPECT_EQ(fileSystem().create("x", &h), kOsDiskFull);
  EXPECT_EQ(setFileSystem(nullptr), &refusing);
  EXPECT_EQ(&fileSystem(), &platformFileSystem());
}

}  // namespace
}  // namespace cosimat
