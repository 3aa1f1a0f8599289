// The file system as the table store and the print file need it. Failures
// report the operating-system code in the Windows numbering, so that messages
// read the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cosimat {

// Windows-numbered operating-system codes.
constexpr int kOsFileNotFound = 2;
constexpr int kOsPathNotFound = 3;
constexpr int kOsTooManyOpenFiles = 4;
constexpr int kOsAccessDenied = 5;  // also read-only media, existing file, privilege
constexpr int kOsInvalidHandle = 6;
constexpr int kOsSharingViolation = 32;  // file in use by another open
constexpr int kOsDiskFull = 112;

struct FileHandle {
  int fd = -1;
  bool valid() const { return fd >= 0; }
};

// kExclusive: no other open of the file. kShared: others may open it too.
// kReaders: others may read it, no one may write it (the input while the run
// reads it).
enum class FileShare { kExclusive, kShared, kReaders };

// Which file a name reaches, links followed: two names of one file give the
// same identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool folder = false;
  bool operator==(const FileIdentity& o) const { return device == o.device && file == o.file; }
};

// One small interface so that tests can inject faults and a Windows build can
// supply its own. All calls retry when interrupted. Results are 0 or an OS code.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates the file, emptying an existing one; read-write, exclusive use.
  virtual int create(const std::string& name, FileHandle* out) = 0;
  // Opens an existing file. Exclusive use refuses any other open of the file,
  // in this process or another (code 32); shared use refuses exclusive ones.
  virtual int open(const std::string& name, FileShare share, bool readOnly, FileHandle* out) = 0;
  // Reads up to n bytes at offset; *got is the count read (short at the end).
  virtual int readAt(FileHandle f, uint64_t offset, void* buf, size_t n, size_t* got) = 0;
  // Writes n bytes at offset; *put is the count written (short when the disk is full).
  virtual int writeAt(FileHandle f, uint64_t offset, const void* buf, size_t n, size_t* put) = 0;
  virtual int size(FileHandle f, uint64_t* out) = 0;
  virtual int truncate(FileHandle f, uint64_t length) = 0;
  // Commits the file's buffers to the disk.
  virtual int commit(FileHandle f) = 0;
  virtual void close(FileHandle f) = 0;
  // Deletes the file of exactly that name.
  virtual int remove(const std::string& name) = 0;
  // Gives `to` the file named `from` in one step, replacing a file of that
  // name (a link is replaced, not written through); `from` is gone after.
  // The platform's unless a test supplies its own.
  virtual int rename(const std::string& from, const std::string& to);
  // Gives `to` the file named `from` in one step when no file has that name;
  // otherwise `to` is kept and the move fails with kOsAccessDenied. The
  // platform's unless a test supplies its own.
  virtual int moveNew(const std::string& from, const std::string& to);
  // The identity of the file the name reaches; 2 when there is none.
  virtual int identify(const std::string& name, FileIdentity* out);
  // The bytes of the file from offset on are written again before any commit
  // (records appended blank), or the file is never committed (the print file,
  // from 0): writes there start no disk writes ahead of the commit, and flushes
  // ahead of it stop short of them, so that those bytes do not go to the disk
  // twice or for nothing. kNoWriteHold ends the hold; so does the close.
  static constexpr uint64_t kNoWriteHold = ~uint64_t{0};
  virtual void holdWritesFrom(FileHandle, uint64_t /*offset*/) {}
  // Starts flushing the file now, on a helper thread, as writes do every few
  // MiB, so that its commit finds the bytes on their way. Only a head start:
  // the commit still waits for every byte, and reports a failure of either.
  virtual void flushAhead(FileHandle) {}
  // Whether calls may come from several threads at once, so that writes can
  // be left to a helper thread; otherwise every call is made on the thread
  // that needs it.
  virtual bool callableFromAnyThread() const { return false; }
};

// The file system in use: the platform's, unless a test installed another.
FileSystem& fileSystem();
// Installs a file system (null: the platform's); returns the previous one.
FileSystem* setFileSystem(FileSystem* fs);
FileSystem& platformFileSystem();

// Takes the working folder for this process until it ends, so that a second
// run started in the same folder cannot erase or reopen the tables this one
// is working on. False only when another process holds the folder; a folder
// that cannot be locked at all (a file system without locks) gives true, and
// the run goes on as before. Taking it again in the same process gives true.
bool lockWorkingFolder();

// The file no create of this process may empty or write, whatever name
// reaches it: creating a file of that identity fails with access denied
// before a byte of it changes. The run's input; null: none.
void protectFromCreates(const FileIdentity* id);
bool isProtectedFromCreates(const FileIdentity& id);

// The name a file is written under until it is complete, beside the name it
// is then renamed to, so that an unfinished file never stands under its name.
std::string partialFileName(const std::string& name);

// Makes a write that would take a file past the process's file-size limit
// fail with its error rather than end the process (SIGXFSZ); nothing where
// there is no such signal.
void letOversizedWritesFail();

// Maps a POSIX errno to the Windows numbering. `name` helps tell a missing
// file (2) from a missing directory part (3).
int osCodeFromErrno(int err, const std::string& name);

// Whether the folder that would hold `name` exists (the platform's part of
// telling a missing file from a missing directory part).
bool parentFolderExists(const std::string& name);

}  // namespace cosimat
