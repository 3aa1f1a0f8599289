#include "console/line_output.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "console/screen.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/helper_thread.h"
#include "base/settings.h"

namespace cosimat {

namespace {

constexpr char kLineBreak[] = "\r\n";
constexpr char kInitialName[] = "LPT1";
// Line output reaches the file in blocks, so that an export of many short
// pieces costs few system calls.
constexpr size_t kFlushBytes = 64 * 1024;

// Blocks queued while the helper thread has not written them yet; more
// waits for the writes.
constexpr size_t kQueuedBytes = 4 * 1024 * 1024;

// Writes the print file's blocks on a helper thread, so that the calling
// thread goes on making lines while the bytes are copied into the file: each
// block in the order given, at the offset the block before left, as the
// calling thread would write it (a failing write is not reported either way).
class BlockWriter {
 public:
  BlockWriter(FileHandle handle, uint64_t offset) : handle_(handle), offset_(offset) {
    thread_ = startHelperThread([this] { work(); });
  }
  // Writes what is queued first.
  ~BlockWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    thread_.join();
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Queues the block and leaves `block` empty, with the room of a block
  // already written when there is one.
  void write(std::string& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this] { return bytes_ < kQueuedBytes; });
    bytes_ += block.size();
    queue_.push_back(std::move(block));
    block = std::string();
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    queued_.notify_one();
  }

  // Once every block queued is in the file: the offset after the last.
  uint64_t finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this] { return queue_.empty() && !writing_; });
    return offset_;
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::string block = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      size_t put = 0;
      fileSystem().writeAt(handle_, offset_, block.data(), block.size(), &put);
      lock.lock();
      offset_ += put;
      bytes_ -= block.size();
      writing_ = false;
      block.clear();
      if (spare_.size() < 2) spare_.push_back(std::move(block));
      written_.notify_all();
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
  std::thread thread_;
};

struct PrintFile {
  bool hasName = true;
  std::string name = kInitialName;
  bool open = false;
  FileHandle handle;
  uint64_t offset = 0;  // where the next byte goes, once the writer has finished
  std::string pending;  // written, not yet in the file
  // Only over a file system whose calls may come from any thread.
  std::unique_ptr<BlockWriter> writer;
};

PrintFile g_print;

void flushPending() {
  if (!g_print.open || g_print.pending.empty()) return;
  if (g_print.writer) {
    g_print.writer->write(g_print.pending);
    return;
  }
  size_t put = 0;
  // A failing write is not reported; the bytes are lost.
  fileSystem().writeAt(g_print.handle, g_print.offset, g_print.pending.data(),
                       g_print.pending.size(), &put);
  g_print.offset += put;
  g_print.pending.clear();
}

void closeFile() {
  if (!g_print.open) return;
  flushPending();
  if (g_print.writer) {
    g_print.offset = g_print.writer->finish();
    g_print.writer.reset();
  }
  fileSystem().close(g_print.handle);
  g_print.open = false;
  g_print.handle = FileHandle();
  g_print.offset = 0;
}

int openFile(const std::string& path, bool additive, FileHandle* handle, uint64_t* end) {
  FileSystem& fs = fileSystem();
  *end = 0;
  if (additive) {
    int code = fs.open(path, FileShare::kShared, false, handle);
    if (code == 0) {
      if (fs.size(*handle, end) != 0) *end = 0;
      return 0;
    }
    if (code != kOsFileNotFound) return code;
  }
  return fs.create(path, handle);
}

// Opens the file the name stands for, raising the create error while it
// cannot be opened. True when it is open and named.
bool openNamed(std::string_view name, bool additive) {
  std::string path = printFilePath(name);
  for (;;) {
    FileHandle handle;
    uint64_t end = 0;
    int code = openFile(path, additive, &handle, &end);
    if (code == 0) {
      fileSystem().holdWritesFrom(handle, 0);  // never committed
      g_print.open = true;
      g_print.handle = handle;
      g_print.offset = end;
      g_print.hasName = true;
      g_print.name = path;
      if (fileSystem().callableFromAnyThread())
        g_print.writer = std::make_unique<BlockWriter>(handle, end);
      return true;
    }
    Error error = makeError("TERM", GenCode::kCreateError, 2014);
    error.filename = path;
    error.osCode = code;
    error.canRetry = true;
    error.canDefault = true;
    if (raiseError(error) != ErrorOutcome::kRetry) return false;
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
  if (!printFileForPiece()) return;
  g_print.pending.append(piece);
  if (g_print.pending.size() >= kFlushBytes) flushPending();
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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
  if (upperName == "PRN" || upperName == "CON") return upperName;
  if (upperName.size() == 4) {
    char digit = upperName[3];
    if (upperName.starts_with("LPT") && digit >= '1' && digit <= '3') return upperName;
    if (upperName.starts_with("COM") && digit >= '1' && digit <= '9') return upperName;
  }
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
  flushPending();
  if (g_print.writer) g_print.offset = g_print.writer->finish();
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
