// POSIX file system: open(2), pread/pwrite, and flock(2) for the sharing rules.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/file_system.h"
#include "base/posix_call.h"

namespace cosimat {

namespace {

std::string parentDirectory(const std::string& name) {
  size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// flock's shared lock keeps out exclusive ones, which every create and
// exclusive open here takes: readers only is the shared lock as well.
FileIdentity identityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.file = static_cast<uint64_t>(st.st_ino);
  id.folder = S_ISDIR(st.st_mode);
  return id;
}

int lockFile(int fd, FileShare share) {
  int op = (share == FileShare::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (retryOnEintr([&] { return flock(fd, op); }) == 0) return 0;
  if (errno == EWOULDBLOCK) return kOsSharingViolation;
  return osCodeFromErrno(errno, "");
}

// Large tables are committed when they close: starting the disk writes of
// each 2 MiB as soon as it is complete lets them run while the table is
// still being written, so the commit waits only for the tail. (With 8 MiB,
// the commit of a table of 25 MB filled in 30 ms waited 30-45 ms.)
constexpr uint64_t kWriteBackSpan = uint64_t{2} << 20;

// Where each descriptor's held bytes start (holdWritesFrom); none for most.
std::mutex g_holdLock;
std::unordered_map<int, uint64_t>& writeHolds() {
  static auto* holds = new std::unordered_map<int, uint64_t>();
  return *holds;
}

uint64_t heldFrom(int fd) {
  std::lock_guard<std::mutex> hold(g_holdLock);
  auto it = writeHolds().find(fd);
  return it == writeHolds().end() ? FileSystem::kNoWriteHold : it->second;
}

void startWriteBack(int fd, uint64_t offset, size_t n, uint64_t held) {
  const uint64_t end = std::min(offset + n, held) / kWriteBackSpan;
  const uint64_t first = offset / kWriteBackSpan;
  if (n == 0 || end <= first) return;
  // Every span this write completed. Only a hint: the commit still waits for
  // every byte.
  (void)sync_file_range(fd, static_cast<off_t>(first * kWriteBackSpan),
                        static_cast<off_t>((end - first) * kWriteBackSpan), SYNC_FILE_RANGE_WRITE);
}

// Even once written back, the bytes wait in the disk's own cache, and the
// commit of a freshly written table of 150 MB then waits about 0.15 s for
// them however early their writes began. So every 8 MiB written a helper
// thread flushes the file (fdatasync: its data and size) while the table is
// still being written, and the commit flushes only the rest. An early flush
// that failed has taken the file's error: the commit reports it, where the
// commit alone would have met it. The commit and the close wait for an early
// flush still running, so it never outlives the descriptor.
constexpr uint64_t kEarlyFlushSpan = uint64_t{8} << 20;

struct EarlyFlush {
  std::thread thread;
  std::atomic<bool> done{false};
  int error = 0;  // the first failed flush's errno; read after the join
};

std::mutex g_earlyFlushLock;
std::unordered_map<int, std::unique_ptr<EarlyFlush>>& earlyFlushes() {
  static auto* flushes = new std::unordered_map<int, std::unique_ptr<EarlyFlush>>();
  return *flushes;
}

// With bytes held, the early flush writes the bytes before them and waits
// for them, leaving the disk's cache to the commit: fdatasync would write the
// held ones too.
void flushInBackground(int fd, uint64_t held) {
  // The whole spans before the hold; none (a hold within the first span)
  // leaves nothing to flush, where sync_file_range would take a length of 0
  // for the whole file.
  const uint64_t upTo = held / kWriteBackSpan * kWriteBackSpan;
  if (held != FileSystem::kNoWriteHold && upTo == 0) return;
  std::lock_guard<std::mutex> hold(g_earlyFlushLock);
  std::unique_ptr<EarlyFlush>& f = earlyFlushes()[fd];
  if (!f) f = std::make_unique<EarlyFlush>();
  if (f->thread.joinable()) {
    if (!f->done.load()) return;  // the one running takes these bytes too, or the commit does
    f->thread.join();
  }
  f->done.store(false);
  try {
    f->thread = std::thread([fd, held, upTo, flush = f.get()] {
      const int result = retryOnEintr([&] {
        if (held == FileSystem::kNoWriteHold) return fdatasync(fd);
        return sync_file_range(
            fd, 0, static_cast<off_t>(upTo),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      });
      if (result != 0 && flush->error == 0) flush->error = errno;
      flush->done.store(true);
    });
  } catch (const std::system_error&) {
    f->done.store(true);  // no thread: the commit flushes it all
  }
}

void startEarlyFlush(int fd, uint64_t offset, size_t n, uint64_t held) {
  if (n == 0 || (offset + n) / kEarlyFlushSpan == offset / kEarlyFlushSpan) return;
  if (held >= kEarlyFlushSpan) flushInBackground(fd, held);
}

// Waits for the file's early flush; the errno of one that failed, or 0.
int settleEarlyFlush(int fd) {
  std::lock_guard<std::mutex> hold(g_earlyFlushLock);
  auto it = earlyFlushes().find(fd);
  if (it == earlyFlushes().end()) return 0;
  if (it->second->thread.joinable()) it->second->thread.join();
  int error = it->second->error;
  earlyFlushes().erase(it);
  return error;
}

class PosixFileSystem : public FileSystem {
 public:
  int create(const std::string& name, FileHandle* out) override {
    // Not O_TRUNC: a file that another open holds must not be emptied before
    // the lock says we may have it.
    int fd = retryOnEintr([&] { return ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
    if (fd < 0) return osCodeFromErrno(errno, name);
    struct stat st;
    // A name that reaches the input (a link, or the input's own name) is
    // refused before the file can be emptied.
    if (fstat(fd, &st) == 0 && isProtectedFromCreates(identityOf(st))) {
      ::close(fd);
      return kOsAccessDenied;
    }
    if (int code = lockFile(fd, FileShare::kExclusive)) {
      ::close(fd);
      return code;
    }
    // Only a file that holds bytes is cut: ext4 flushes a file cut to 0 when
    // it is closed (for programs that rewrite files in place), which would
    // send the print file, never committed, to the disk at its close.
    const bool empty = fstat(fd, &st) == 0 && st.st_size == 0;
    if (!empty && retryOnEintr([&] { return ftruncate(fd, 0); }) != 0) {
      int code = osCodeFromErrno(errno, name);
      ::close(fd);
      return code;
    }
    out->fd = fd;
    return 0;
  }

  int open(const std::string& name, FileShare share, bool readOnly, FileHandle* out) override {
    int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    int fd = retryOnEintr([&] { return ::open(name.c_str(), flags); });
    if (fd < 0) return osCodeFromErrno(errno, name);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return kOsAccessDenied;
    }
    if (int code = lockFile(fd, share)) {
      ::close(fd);
      return code;
    }
    out->fd = fd;
    return 0;
  }

  int readAt(FileHandle f, uint64_t offset, void* buf, size_t n, size_t* got) override {
    size_t done = 0;
    char* p = static_cast<char*>(buf);
    while (done < n) {
      ssize_t r = retryOnEintr(
          [&] { return pread(f.fd, p + done, n - done, static_cast<off_t>(offset + done)); });
      if (r < 0) {
        *got = done;
        return osCodeFromErrno(errno, "");
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    *got = done;
    return 0;
  }

  int writeAt(FileHandle f, uint64_t offset, const void* buf, size_t n, size_t* put) override {
    size_t done = 0;
    const char* p = static_cast<const char*>(buf);
    while (done < n) {
      ssize_t w = retryOnEintr(
          [&] { return pwrite(f.fd, p + done, n - done, static_cast<off_t>(offset + done)); });
      if (w < 0) {
        *put = done;
        int err = errno;
        // A handle opened for reading refuses writes: access denied, not a bad handle.
        int flags = err == EBADF ? fcntl(f.fd, F_GETFL) : -1;
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) return kOsAccessDenied;
        return osCodeFromErrno(err, "");
      }
      if (w == 0) {
        *put = done;
        return kOsDiskFull;
      }
      done += static_cast<size_t>(w);
    }
    *put = done;
    const uint64_t held = heldFrom(f.fd);
    startWriteBack(f.fd, offset, n, held);
    startEarlyFlush(f.fd, offset, n, held);
    return 0;
  }

  int size(FileHandle f, uint64_t* out) override {
    struct stat st;
    if (fstat(f.fd, &st) != 0) return osCodeFromErrno(errno, "");
    *out = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  int truncate(FileHandle f, uint64_t length) override {
    if (retryOnEintr([&] { return ftruncate(f.fd, static_cast<off_t>(length)); }) != 0)
      return osCodeFromErrno(errno, "");
    return 0;
  }

  int commit(FileHandle f) override {
    const int early = settleEarlyFlush(f.fd);
    if (retryOnEintr([&] { return fsync(f.fd); }) != 0) return osCodeFromErrno(errno, "");
    if (early) return osCodeFromErrno(early, "");
    return 0;
  }

  void flushAhead(FileHandle f) override {
    if (f.fd >= 0) flushInBackground(f.fd, heldFrom(f.fd));
  }

  void holdWritesFrom(FileHandle f, uint64_t offset) override {
    if (f.fd < 0) return;
    std::lock_guard<std::mutex> hold(g_holdLock);
    if (offset == kNoWriteHold) {
      writeHolds().erase(f.fd);
    } else {
      writeHolds()[f.fd] = offset;
    }
  }

  void close(FileHandle f) override {
    if (f.fd < 0) return;
    settleEarlyFlush(f.fd);
    holdWritesFrom(f, kNoWriteHold);
    ::close(f.fd);  // not retried: the descriptor is gone after EINTR
  }

  int remove(const std::string& name) override {
    if (retryOnEintr([&] { return ::unlink(name.c_str()); }) != 0)
      return osCodeFromErrno(errno, name);
    return 0;
  }
  int rename(const std::string& from, const std::string& to) override {
    if (retryOnEintr([&] { return ::rename(from.c_str(), to.c_str()); }) != 0)
      return osCodeFromErrno(errno, to);
    return 0;
  }

  int moveNew(const std::string& from, const std::string& to) override {
    // A hard link fails when `to` exists, where a rename would replace it.
    if (retryOnEintr([&] { return ::link(from.c_str(), to.c_str()); }) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    const int e = errno;
    if (e == EEXIST) return kOsAccessDenied;
    if (e != EPERM && e != ENOTSUP && e != EXDEV && e != EMLINK) return osCodeFromErrno(e, to);
    // A file system without hard links: the check and the rename are two steps.
    struct stat st;
    if (::stat(to.c_str(), &st) == 0) return kOsAccessDenied;
    return rename(from, to);
  }

  int identify(const std::string& name, FileIdentity* out) override {
    struct stat st;
    if (retryOnEintr([&] { return ::stat(name.c_str(), &st); }) != 0)
      return osCodeFromErrno(errno, name);
    *out = identityOf(st);
    return 0;
  }

  // Positioned reads and writes, on descriptors of their own.
  bool callableFromAnyThread() const override { return true; }
};

}  // namespace

FileSystem& platformFileSystem() {
  static PosixFileSystem posix;
  return posix;
}

bool lockWorkingFolder() {
  // The lock lives on the directory's own descriptor, so no lock file is left
  // behind, and it goes when the process ends, however it ends.
  static int held = -1;
  if (held >= 0) return true;
  int fd = retryOnEintr([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return true;
  if (retryOnEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    bool heldElsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return !heldElsewhere;
  }
  held = fd;
  return true;
}

void letOversizedWritesFail() { ::signal(SIGXFSZ, SIG_IGN); }

bool parentFolderExists(const std::string& name) {
  struct stat st;
  return stat(parentDirectory(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace cosimat
