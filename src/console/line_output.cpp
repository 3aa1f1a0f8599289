#include "console/line_output.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"
#include "base/helper_thread.h"
#include "base/settings.h"
#include "console/screen.h"

namespace cosimat {

namespace {

constexpr char kLineBreak[] = "\r\n";
constexpr char kInitialName[] = "LPT1";
// Line output reaches the file in blocks, so that an export of many short
// pieces costs few system calls, and few hand-overs to the helper thread:
// each wakes it, which on a machine of one or two busy cores is a switch.
constexpr size_t kFlushBytes = 512 * 1024;

// Blocks queued while the helper thread has not written them yet; more
// waits for the writes.
constexpr size_t kQueuedBytes = 4 * 1024 * 1024;

// Writes the block at the offset, *put the bytes that went in. 0, or the
// code of the failed write; a short write is a full disk.
int writeBlock(FileHandle handle, uint64_t offset, std::string_view block, size_t* put) {
  int code = fileSystem().writeAt(handle, offset, block.data(), block.size(), put);
  return code == 0 && *put < block.size() ? kOsDiskFull : code;
}

// Writes the print file's blocks on a helper thread, so that the calling
// thread goes on making lines while the bytes are copied into the file: each
// block in the order given, at the offset the block before left, as the
// calling thread would write it. A write that fails stops the writing; the
// calling thread learns its code at its next write or finish, and raises it.
class BlockWriter {
 public:
  // Null when no thread can be made: the caller writes the blocks itself.
  static std::unique_ptr<BlockWriter> start(FileHandle handle, uint64_t offset) {
    auto writer = std::unique_ptr<BlockWriter>(new BlockWriter(handle, offset));
    try {
      writer->thread_ = startHelperThread([w = writer.get()] { w->work(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return writer;
  }
  // Writes what is queued first, unless a write has failed.
  ~BlockWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Queues the block and leaves `block` empty, with the room of a block
  // already written when there is one. 0, or the code of a write that failed
  // (the block is then not queued).
  int write(std::string& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this] { return bytes_ < kQueuedBytes || failure_; });
    if (failure_) return failure_;
    bytes_ += block.size();
    queue_.push_back(std::move(block));
    block = std::string();
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    queued_.notify_one();
    return 0;
  }

  // Once every block queued is in the file, or a write has failed: 0 and
  // *end the offset after the last block, or the failed write's code.
  int finish(uint64_t* end) {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this] { return (queue_.empty() && !writing_) || failure_; });
    *end = offset_;
    return failure_;
  }

 private:
  BlockWriter(FileHandle handle, uint64_t offset) : handle_(handle), offset_(offset) {}

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty() || failure_) return;
      std::string block = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      size_t put = 0;
      int code = writeBlock(handle_, offset_, block, &put);
      lock.lock();
      offset_ += put;
      bytes_ -= block.size();
      writing_ = false;
      if (code) {
        failure_ = code;
        queue_.clear();
        bytes_ = 0;
      }
      block.clear();
      if (spare_.size() < 2) spare_.push_back(std::move(block));
      written_.notify_all();
      if (failure_) return;
    }
  }

  const FileHandle handle_;
  uint64_t offset_;  // where the next block goes; the helper's while blocks are queued
  std::mutex mutex_;
  std::condition_variable queued_, written_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  size_t bytes_ = 0;
  bool writing_ = false;
  bool stop_ = false;
  int failure_ = 0;
  std::thread thread_;
};

struct PrintFile {
  bool hasName = true;
  std::string name = kInitialName;
  bool open = false;
  FileHandle handle;
  // The name the file is written under until it is complete, when it is
  // renamed to `name`; empty when it is written under its own name.
  std::string partial;
  // A write failed: nothing more goes to the file, and it never takes its
  // name.
  bool failed = false;
  uint64_t offset = 0;  // where the next byte goes, once the writer has finished
  std::string pending;  // written, not yet in the file
  // Only over a file system whose calls may come from any thread.
  std::unique_ptr<BlockWriter> writer;
};

PrintFile g_print;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "PRN", "CON", "LPT1" to "LPT3" and "COM1" to "COM9", upper-cased.
bool isDeviceName(std::string_view upperName) {
  if (upperName == "PRN" || upperName == "CON") return true;
  if (upperName.size() != 4) return false;
  char digit = upperName[3];
  if (upperName.starts_with("LPT") && digit >= '1' && digit <= '3') return true;
  return upperName.starts_with("COM") && digit >= '1' && digit <= '9';
}

// The write error of the print file: the file named, the system's code, no
// way on but Quit, as for a table's write.
void raiseWriteError(const std::string& name, int code) {
  Error error = makeError("TERM", GenCode::kWriteError, 2015);
  error.filename = name;
  error.osCode = code;
  raiseError(error);
}

// The create error of the print file, with Retry and Default.
ErrorOutcome raiseCreateError(const std::string& name, int code) {
  Error error = makeError("TERM", GenCode::kCreateError, 2014);
  error.filename = name;
  error.osCode = code;
  error.canRetry = true;
  error.canDefault = true;
  return raiseError(error);
}

// Sends the pending bytes on. 0, or the code of a write that failed.
int sendPending() {
  if (!g_print.open || g_print.failed || g_print.pending.empty()) return 0;
  if (g_print.writer) return g_print.writer->write(g_print.pending);
  size_t put = 0;
  int code = writeBlock(g_print.handle, g_print.offset, g_print.pending, &put);
  g_print.offset += put;
  g_print.pending.clear();
  return code;
}

// Every byte written so far in the file: 0, or the code of a write that
// failed.
int settle() {
  if (int code = sendPending()) return code;
  if (g_print.writer && !g_print.failed) return g_print.writer->finish(&g_print.offset);
  return 0;
}

// A failed write gives the file up: later pieces are dropped.
void flushPending() {
  if (int code = sendPending()) {
    g_print.failed = true;
    g_print.pending.clear();
    raiseWriteError(g_print.name, code);
  }
}

// Gives the complete file its name, raising the create error while it
// cannot; after Default it is deleted, so that no export stands cut.
void takeName(const std::string& partial, const std::string& name) {
  for (;;) {
    int code = fileSystem().rename(partial, name);
    if (code == 0) return;
    ErrorOutcome outcome = ErrorOutcome::kUseDefault;
    try {
      outcome = raiseCreateError(name, code);
    } catch (const RunEnding&) {
      fileSystem().remove(partial);
      throw;
    }
    if (outcome != ErrorOutcome::kRetry) {
      fileSystem().remove(partial);
      return;
    }
  }
}

// Closes the file. A file written under a partial name takes its own name
// only when every byte reached it and the run is not ending; otherwise it is
// deleted.
void closeFile() {
  if (!g_print.open) return;
  const int code = g_print.failed || runEnding() ? 0 : settle();
  const bool complete = code == 0 && !g_print.failed && !runEnding();
  const std::string partial = std::move(g_print.partial);
  const std::string name = g_print.name;
  g_print.writer.reset();
  fileSystem().close(g_print.handle);
  g_print.open = false;
  g_print.handle = FileHandle();
  g_print.offset = 0;
  g_print.partial.clear();
  g_print.pending.clear();
  g_print.failed = false;
  if (!partial.empty() && !complete) fileSystem().remove(partial);
  if (code) raiseWriteError(name, code);
  if (!partial.empty() && complete) takeName(partial, name);
}

int openFile(const std::string& path, bool additive, FileHandle* handle, uint64_t* end,
             std::string* partial) {
  FileSystem& fs = fileSystem();
  *end = 0;
  partial->clear();
  if (additive) {
    int code = fs.open(path, FileShare::kShared, false, handle);
    if (code == 0) {
      if (fs.size(*handle, end) != 0) *end = 0;
      return 0;
    }
    if (code != kOsFileNotFound) return code;
  }
  if (additive || isDeviceName(path)) return fs.create(path, handle);
  // A new file is made under its partial name, so that a run that ends
  // before the file is complete leaves no cut file under its name. A name
  // that can never take a file (a folder) fails now, as its create would.
  FileIdentity id;
  if (fs.identify(path, &id) == 0 && id.folder) return kOsAccessDenied;
  std::string made = partialFileName(path);
  fs.remove(made);  // a leftover, or a link: never written through
  if (int code = fs.create(made, handle)) return code;
  *partial = made;
  return 0;
}

// Opens the file the name stands for, raising the create error while it
// cannot be opened. True when it is open and named.
bool openNamed(std::string_view name, bool additive) {
  std::string path = printFilePath(name);
  for (;;) {
    FileHandle handle;
    uint64_t end = 0;
    std::string partial;
    int code = openFile(path, additive, &handle, &end, &partial);
    if (code == 0) {
      fileSystem().holdWritesFrom(handle, 0);  // never committed
      g_print.open = true;
      g_print.handle = handle;
      g_print.offset = end;
      g_print.partial = partial;
      g_print.failed = false;
      g_print.hasName = true;
      g_print.name = path;
      if (fileSystem().callableFromAnyThread()) g_print.writer = BlockWriter::start(handle, end);
      return true;
    }
    if (raiseCreateError(path, code) != ErrorOutcome::kRetry) return false;
  }
}

// The print file for the next piece, opened from the print-file name when
// none is open yet. False when the piece goes to no file.
bool printFileForPiece() {
  if (!settings().printing) return false;
  if (g_print.open) return true;
  if (!g_print.hasName) return false;
  std::string name = g_print.name;
  if (openNamed(name, false)) return true;
  // Later pieces go to no file until the next setPrintFile.
  g_print.hasName = false;
  g_print.name.clear();
  return false;
}

void writePiece(std::string_view piece) {
  if (settings().consoleOutput) consoleWrite(piece);
  if (!printFileForPiece() || g_print.failed) return;
  g_print.pending.append(piece);
  if (g_print.pending.size() >= kFlushBytes) flushPending();
}

void writeValues(std::initializer_list<std::string_view> values) {
  size_t left = values.size();
  for (std::string_view value : values) {
    if (!value.empty()) writePiece(value);
    if (--left > 0) writePiece(" ");  // also next to an empty value
  }
}

}  // namespace

void printText(std::initializer_list<std::string_view> values) { writeValues(values); }

void printLine(std::initializer_list<std::string_view> values) {
  writePiece(kLineBreak);
  writeValues(values);
}

std::string printFilePath(std::string_view name) {
  std::string upperName;
  for (char c : name) upperName += upper(c);
  if (isDeviceName(upperName)) return upperName;
  std::string path(name);
  size_t slash = path.find_last_of('/');
  std::string_view base = slash == std::string::npos ? std::string_view(path)
                                                     : std::string_view(path).substr(slash + 1);
  if (base.find('.') == std::string_view::npos && settings().defaultExtensions) path += ".prn";
  const std::string& directory = settings().defaultDirectory;
  if (slash == std::string::npos && !directory.empty()) {
    path = directory + (directory.back() == '/' ? "" : "/") + path;
  }
  return path;
}

std::string setPrintFile(std::string_view name, bool additive) {
  std::string previous = g_print.hasName ? g_print.name : "";
  closeFile();
  g_print.hasName = false;
  g_print.name.clear();
  if (!name.empty()) openNamed(name, additive);
  if (!g_print.hasName) {
    g_print.hasName = true;
    g_print.name = kInitialName;
  }
  return previous;
}

void closePrintFile() { closeFile(); }

std::string printFileName() { return g_print.hasName ? g_print.name : ""; }
bool printFileIsOpen() { return g_print.open; }
void flushPrintFile() {
  if (settle()) g_print.failed = true;
}

void resetPrintFile() {
  closeFile();
  g_print = PrintFile();
}

std::string waitKey() {
  printLine({"Press any key to continue..."});
  int key = readKey(false);
  if (key >= 32 && key <= 255) {
    std::string echoed(1, static_cast<char>(key));
    printText({echoed});
    return echoed;
  }
  return std::string(1, '\0');
}

}  // namespace cosimat
