#include "console/line_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"
#include "base/settings.h"
#include "support/memory_screen.h"
#include "support/scratch_dir.h"

namespace cosimat {
namespace {

using test::openMemoryScreen;
using test::screenRowText;

// A copy of each error raised, in order; their number also selects the next answer.
std::vector<Error> g_raised;
std::vector<Value> g_answers;  // given in turn; the last one again and again
// Runs after the error is recorded and before the answer is given, so a test can remove the cause
// between a failure and its retry.
std::function<void()> g_onRaise;

Value scriptedHandler(Error& error) {
  g_raised.push_back(error);
  if (g_onRaise) g_onRaise();
  // With two answers the third error gets index min(3, 2) - 1 = 1, the last one again. g_answers
  // must hold at least one answer.
  size_t i = std::min(g_raised.size(), g_answers.size()) - 1;
  return g_answers[i];
}

// Binary mode keeps CR LF as it stands in the file. A file that cannot be opened reads as empty
// text.
std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class LineOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeScratchDir("cosimat-lineout").string();
    ASSERT_FALSE(dir_.empty());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    resetSettings();
    resetRunState();
    resetPrintFile();
    openMemoryScreen(25, 80);
    g_raised.clear();
    g_answers = {logicalValue(false)};
    g_onRaise = nullptr;
    setErrorHandler(scriptedHandler);
  }
  void TearDown() override {
    resetPrintFile();
    closeScreen();
    setErrorHandler(nullptr);
    resetRunState();
    resetSettings();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  // Line output to a new file only, as the exports do it.
  static void exportTo(const std::string& name) {
    setConsoleOutput(false);
    setPrinting(true);
    setPrintFile(name, false);
  }

  static bool screenIsBlank() {
    for (int row = 0; row < screenRows(); ++row)
      if (screenRowText(row) != std::string(static_cast<size_t>(screenColumns()), ' '))
        return false;
    // The cursor is checked too, since printed blanks would change no text but would move it.
    return cursorState().row == 0 && cursorState().col == 0;
  }

  std::string dir_;
  std::filesystem::path previous_;
};

struct BytesCase {
  std::string name;
  std::function<void()> write;
  std::string bytes;
};

TEST_F(LineOutputTest, ThePrintFileGetsExactlyTheLineBreaksTextsAndSeparators) {
  // A line break comes before the values of a line, never after them, so a file starts with CR LF
  // and ends without one. One blank stands between two values even when one is empty: "a", "", "b"
  // gives two blanks in a row. printText writes the same without the break.
  const BytesCase cases[] = {
      {"first line of a new file is empty", [] { printLine({"DL"}); }, "\r\nDL"},
      {"no values", [] { printLine(); }, "\r\n"},
      {"one empty value", [] { printLine({""}); }, "\r\n"},
      {"separator next to an empty value",
       [] {
         printLine({"a", "", "b"});
       },
       "\r\na  b"},
      {"text on the current line",
       [] {
         printText({"x", "y"});
       },
       "x y"},
      {"empty texts still get their separator",
       [] {
         printText({"", ""});
       },
       " "},
      {"no line break after the last line",
       [] {
         printLine({"n=2"});
         printLine({"x"});
       },
       "\r\nn=2\r\nx"},
  };
  for (const BytesCase& c : cases) {
    // The same name serves all the cases; opening it anew empties it, so each file holds one
    // case's bytes.
    exportTo("out.txt");
    c.write();
    closePrintFile();
    EXPECT_EQ(readAll("out.txt"), c.bytes) << c.name;
  }
  EXPECT_TRUE(screenIsBlank()) << "with consoleOutput off line output leaves the screen alone";
  EXPECT_TRUE(g_raised.empty());
}

TEST_F(LineOutputTest, LineOutputGoesToTheScreenAndTheFileAtOnce) {
  setPrinting(true);
  setPrintFile("both.txt", false);
  printLine({"ab", "cd"});
  closePrintFile();
  EXPECT_EQ(readAll("both.txt"), "\r\nab cd");
  EXPECT_EQ(screenRowText(1).substr(0, 6), "ab cd ");
  // The break before the text moves the cursor from row 0 to row 1, and "ab cd" leaves it at
  // column 5.
  EXPECT_EQ(cursorState().row, 1);
  EXPECT_EQ(cursorState().col, 5);
}

TEST_F(LineOutputTest, WithPrintingOffTheOpenFileIsKeptAndLaterOutputContinuesAtItsEnd) {
  exportTo("keep.txt");
  printLine({"one"});
  // Pieces printed now are dropped, not held back for later, while the file stays open at its
  // position.
  setPrinting(false);
  printLine({"not written"});
  EXPECT_TRUE(printFileIsOpen());
  setPrinting(true);
  printLine({"two"});
  closePrintFile();
  EXPECT_EQ(readAll("keep.txt"), "\r\none\r\ntwo");
}

TEST_F(LineOutputTest, SettingThePrintFileClosesTheOldOneAndReplacesAnExistingNewOne) {
  std::ofstream("coocc.dat") << "old content";
  exportTo("coocc.dat");
  EXPECT_EQ(readAll("coocc.dat"), "old content") << "replaced only once complete";
  printLine({"DL"});
  EXPECT_EQ(setPrintFile("cosine.net", false), "coocc.dat");
  EXPECT_EQ(readAll("coocc.dat"), "\r\nDL") << "closed with nothing appended";
  printLine({"*Vertices 3"});
  EXPECT_EQ(printFileName(), "cosine.net");
  closePrintFile();
  EXPECT_EQ(readAll("cosine.net"), "\r\n*Vertices 3");
}

TEST_F(LineOutputTest, TheFirstNameGivenBackIsTheInitialOne) {
  EXPECT_EQ(printFileName(), "LPT1");
  EXPECT_EQ(setPrintFile("a.txt", false), "LPT1");
  // An empty name closes the file and opens none; the initial name is merely reported again.
  EXPECT_EQ(setPrintFile("", false), "a.txt");
  EXPECT_EQ(printFileName(), "LPT1") << "no name set: the initial one again";
  EXPECT_FALSE(printFileIsOpen());
}

TEST_F(LineOutputTest, AdditiveOpeningAppendsToAnExistingFileOrCreatesOne) {
  std::ofstream("log.txt") << "before";
  setPrinting(true);
  setConsoleOutput(false);
  setPrintFile("log.txt", true);
  // printText adds no line break, so the old and new bytes must meet directly.
  printText({"+after"});
  setPrintFile("fresh.txt", true);
  printText({"new"});
  closePrintFile();
  EXPECT_EQ(readAll("log.txt"), "before+after");
  EXPECT_EQ(readAll("fresh.txt"), "new");
}

TEST_F(LineOutputTest, NamesOfThePrintFile) {
  // Device names are matched in either case, come out in upper case and get no extension. LPT4 and
  // COM0 are no devices here and are treated as file names. A dot counts as an extension only in
  // the last part, so "d.x/report" still gets ".prn".
  const std::pair<std::string, std::string> cases[] = {
      {"report", "report.prn"},
      {"coocc.dat", "coocc.dat"},
      {"PRN", "PRN"},
      {"prn", "PRN"},
      {"con", "CON"},
      {"lpt1", "LPT1"},
      {"LPT3", "LPT3"},
      {"LPT4", "LPT4.prn"},
      {"com9", "COM9"},
      {"COM0", "COM0.prn"},
      {"sub/report", "sub/report.prn"},
      {"d.x/report", "d.x/report.prn"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(printFilePath(name), path) << name;

  settings().defaultExtensions = false;
  EXPECT_EQ(printFilePath("report"), "report");
  settings().defaultExtensions = true;
  // The default directory goes before a bare name only: a name with a directory part, or a device
  // name, is left without it.
  settings().defaultDirectory = "out";
  EXPECT_EQ(printFilePath("report"), "out/report.prn");
  EXPECT_EQ(printFilePath("sub/report"), "sub/report.prn") << "a directory part is kept";
  EXPECT_EQ(printFilePath("lpt2"), "LPT2");
}

TEST_F(LineOutputTest, AFileThatCannotBeCreatedRaisesTheCreateErrorAndDefaultLeavesNoFile) {
  setPrinting(true);
  setConsoleOutput(false);
  // "nodir" does not exist, so the create fails; the handler's false takes the default.
  setPrintFile("nodir/x.txt", false);
  ASSERT_EQ(g_raised.size(), 1u);
  const Error& e = g_raised[0];
  EXPECT_EQ(e.severity, 2);
  EXPECT_EQ(e.subSystem, "TERM");
  EXPECT_EQ(e.genCode, GenCode::kCreateError);
  EXPECT_EQ(e.subCode, 2014);
  EXPECT_EQ(e.description, "Create error");
  EXPECT_EQ(e.filename, "nodir/x.txt");
  EXPECT_EQ(e.osCode, 3) << "path not found";
  EXPECT_TRUE(e.canRetry);
  EXPECT_TRUE(e.canDefault);
  EXPECT_FALSE(e.canSubstitute);
  EXPECT_EQ(formatErrorMessage(e), "Error TERM/2014  Create error: nodir/x.txt");
  EXPECT_FALSE(printFileIsOpen());
  // The failed name is dropped and the initial one is back, so later output is not tied to a path
  // that cannot be made.
  EXPECT_EQ(printFileName(), "LPT1");

  // The next piece tries the initial name once.
  printLine({"x"});
  closePrintFile();
  EXPECT_EQ(readAll("LPT1"), "\r\nx");
}

TEST_F(LineOutputTest, RetryOpensTheFileOnceItCanBeCreated) {
  // The first answer retries, after g_onRaise has made the missing directory. The second would end
  // the attempts if the open failed again.
  g_answers = {logicalValue(true), logicalValue(false)};
  g_onRaise = [] { std::filesystem::create_directory("later"); };
  setPrinting(true);
  setConsoleOutput(false);
  setPrintFile("later/x.txt", false);
  ASSERT_EQ(g_raised.size(), 1u);
  // One error in all, since the retry succeeds.
  EXPECT_EQ(g_raised[0].tries, 1);
  EXPECT_TRUE(printFileIsOpen());
  printLine({"y"});
  closePrintFile();
  EXPECT_EQ(readAll("later/x.txt"), "\r\ny");
}

TEST_F(LineOutputTest, AFailedLazyOpenWritesNoLaterPieceAndRaisesOnlyOnce) {
  std::filesystem::create_directory("LPT1");  // the initial name cannot be a file here
  setPrinting(true);
  setConsoleOutput(false);
  // No name was set, so this first piece is what opens the file. A directory stands in its place,
  // which gives code 5, access denied.
  printLine({"a"});
  printLine({"b"});
  ASSERT_EQ(g_raised.size(), 1u);
  EXPECT_EQ(g_raised[0].filename, "LPT1");
  EXPECT_EQ(g_raised[0].osCode, 5);
  // The empty name records that the open was given up: the second piece sees it and neither tries
  // nor raises again.
  EXPECT_EQ(printFileName(), "") << "no name until the next setPrintFile";
  EXPECT_FALSE(printFileIsOpen());
}

// Asks for the end of the run and still answers false, so the test shows that the quit outweighs
// the default.
Value quittingHandler(Error&) {
  requestQuit();
  return logicalValue(false);
}

TEST_F(LineOutputTest, QuitWhileTheFileIsBeingOpenedEndsTheCallAtOnce) {
  setErrorHandler(quittingHandler);
  // The call must leave by the exception: returning normally would let the program run on after a
  // quit.
  EXPECT_THROW(setPrintFile("nodir/x.txt", false), RunEnding);
  EXPECT_FALSE(printFileIsOpen());
}

TEST_F(LineOutputTest, ALongExportReachesTheFileWhole) {
  exportTo("long.txt");
  std::string expected;
  // The lines add up to about 309 KB, so one lost, doubled or cut where the output is divided into
  // blocks would show in the comparison.
  for (int i = 0; i < 20000; ++i) {
    std::string value = std::to_string(i);
    printLine({value, "0.500000"});
    expected += "\r\n" + value + " 0.500000";
  }
  closePrintFile();
  EXPECT_EQ(readAll("long.txt"), expected);
}

// The platform's file system with writes that take their time, callable
// from any thread as the platform's is: the print file's blocks are written
// on a helper thread and lag behind the lines.
class SlowWrites : public FileSystem {
 public:
  FileSystem& real = platformFileSystem();
  int create(const std::string& name, FileHandle* out) override {
    return named(name, out, real.create(name, out));
  }
  int open(const std::string& name, FileShare share, bool readOnly, FileHandle* out) override {
    return named(name, out, real.open(name, share, readOnly, out));
  }
  int readAt(FileHandle f, uint64_t offset, void* buf, size_t n, size_t* got) override {
    return real.readAt(f, offset, buf, n, got);
  }
  int writeAt(FileHandle f, uint64_t offset, const void* buf, size_t n, size_t* put) override {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const int code = real.writeAt(f, offset, buf, n, put);
    std::lock_guard<std::mutex> lock(mutex);
    std::string& bytes = written[names[f.fd]];
    if (bytes.size() < offset + *put) bytes.resize(offset + *put);
    bytes.replace(offset, *put, static_cast<const char*>(buf), *put);
    return code;
  }
  int size(FileHandle f, uint64_t* out) override { return real.size(f, out); }
  int truncate(FileHandle f, uint64_t length) override { return real.truncate(f, length); }
  int commit(FileHandle f) override {
    ++commits;
    return real.commit(f);
  }
  void close(FileHandle f) override { real.close(f); }
  int remove(const std::string& name) override { return real.remove(name); }
  int rename(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> lock(mutex);
    written[to] = written[from];
    written.erase(from);
    return real.rename(from, to);
  }
  bool callableFromAnyThread() const override { return true; }
  void holdWritesFrom(FileHandle f, uint64_t offset) override {
    std::lock_guard<std::mutex> lock(mutex);
    holds[names[f.fd]] = offset;
    real.holdWritesFrom(f, offset);
  }

  int commits = 0;
  std::map<std::string, uint64_t> holds;  // the last hold of each file

  // What the writes that have returned put in the file: a file created on
  // Windows cannot be read by another open while the print file holds it.
  std::string writtenTo(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    return written[name];
  }

 private:
  int named(const std::string& name, FileHandle* out, int code) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only a successful open has set the handle. A number used again after a close takes the new
    // file's name.
    if (code == 0) names[out->fd] = name;
    return code;
  }
  // Guards names, written and holds, which the helper thread's writes and the test thread both
  // reach.
  std::mutex mutex;
  std::map<int, std::string> names;
  std::map<std::string, std::string> written;
};

// Flushing, closing and switching the print file wait for every block, more
// than the writes queued at once included, and output after a flush goes on
// at the file's end.
TEST_F(LineOutputTest, FlushAndCloseLeaveEveryLineInTheFile) {
  SlowWrites slow;
  setFileSystem(&slow);
  exportTo("first.txt");
  const std::string row(20000, '7');
  std::string expected;
  auto lines = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const std::string value = std::to_string(i);
      printLine({value, row});
      expected += "\r\n" + value + " " + row;
    }
  };
  // Written under the partial name until the file is closed.
  const std::string first = partialFileName("first.txt");
  lines(300);  // about 6 MB
  flushPrintFile();
  EXPECT_EQ(slow.writtenTo(first), expected);
  lines(7);
  flushPrintFile();
  EXPECT_EQ(slow.writtenTo(first), expected);
  lines(250);
  setPrintFile("second.txt", false);
  EXPECT_EQ(readAll("first.txt"), expected);
  printLine({"x"});
  closePrintFile();
  EXPECT_EQ(readAll("second.txt"), "\r\nx");
  setPrintFile("first.txt", true);
  printLine({"end"});
  closePrintFile();
  EXPECT_EQ(readAll("first.txt"), expected + "\r\nend");
  // Never committed, the print file holds its bytes back from the disk.
  EXPECT_EQ(slow.commits, 0);
  EXPECT_EQ(slow.holds, (std::map<std::string, uint64_t>{
                            {first, 0}, {partialFileName("second.txt"), 0}, {"first.txt", 0}}));
  setFileSystem(nullptr);
}

}  // namespace
}  // namespace cosimat

namespace cosimat {
namespace {

// The platform's file system with a disk that fills: the writes to the files
// made under `name` stop after `budget` bytes, short or with the disk-full
// code. `threads`: callable from any thread, so that the print file's blocks
// are written on its helper thread.
class FillingDisk : public FileSystem {
 public:
  FillingDisk(std::string name, int64_t budget, bool shortWrites, bool threads)
      : name_(std::move(name)), budget_(budget), short_(shortWrites), threads_(threads) {}
  int create(const std::string& n, FileHandle* out) override {
    int code = real_.create(n, out);
    if (!code && n == name_) watched_ = out->fd;
    return code;
  }
  int open(const std::string& n, FileShare share, bool readOnly, FileHandle* out) override {
    return real_.open(n, share, readOnly, out);
  }
  int readAt(FileHandle f, uint64_t offset, void* buf, size_t n, size_t* got) override {
    return real_.readAt(f, offset, buf, n, got);
  }
  int writeAt(FileHandle f, uint64_t offset, const void* buf, size_t n, size_t* put) override {
    if (f.fd != watched_) return real_.writeAt(f, offset, buf, n, put);
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t allowed = std::min<size_t>(n, static_cast<size_t>(budget_));
    int code = real_.writeAt(f, offset, buf, allowed, put);
    budget_ -= static_cast<int64_t>(*put);
    if (code == 0 && allowed < n && !short_) return kOsDiskFull;
    return code;
  }
  int size(FileHandle f, uint64_t* out) override { return real_.size(f, out); }
  int truncate(FileHandle f, uint64_t length) override { return real_.truncate(f, length); }
  int commit(FileHandle f) override { return real_.commit(f); }
  void close(FileHandle f) override {
    if (f.fd == watched_) watched_ = -1;
    real_.close(f);
  }
  int remove(const std::string& n) override { return real_.remove(n); }
  bool callableFromAnyThread() const override { return threads_; }

 private:
  FileSystem& real_ = platformFileSystem();
  std::string name_;
  int64_t budget_;
  bool short_, threads_;
  int watched_ = -1;
  std::mutex mutex_;
};

std::vector<std::string> folderNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A full disk while an export is written: a failed or short write raises the
// write error, naming the export and the system's code, with Quit as the only
// way on; the export never stands cut under its name, and the partial file
// is gone once the print file is closed.
TEST_F(LineOutputTest, AFullDiskDuringAnExportRaisesTheWriteErrorAndLeavesNoCutExport) {
  const struct {
    int64_t budget;
    bool shortWrites, threads;
  } cases[] = {{0, false, false},      {0, true, true},      {100, false, true},
               {70000, true, false},   {70000, false, true}, {150000, true, true},
               {199000, false, false}, {199000, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget) + (c.shortWrites ? " short" : " failing") +
                 (c.threads ? " on a helper" : " on the caller"));
    resetRunState();
    resetPrintFile();
    g_raised.clear();
    setErrorHandler([](Error& e) {
      g_raised.push_back(e);
      requestQuit();
      return logicalValue(false);
    });
    FillingDisk disk(partialFileName("cosine.net"), c.budget, c.shortWrites, c.threads);
    setFileSystem(&disk);
    std::ofstream("cosine.net") << "earlier";
    exportTo("cosine.net");
    EXPECT_THROW(
        {
          for (int i = 0; i < 20000; ++i) printLine({std::to_string(i), "0.500000"});
          setPrintFile("", false);  // the close finds a failure still to come
        },
        RunEnding);
    closePrintFile();  // as shutdown does
    setFileSystem(nullptr);
    ASSERT_EQ(g_raised.size(), 1u);
    const Error& e = g_raised[0];
    EXPECT_EQ(e.subSystem, "TERM");
    EXPECT_EQ(e.genCode, GenCode::kWriteError);
    EXPECT_EQ(e.subCode, 2015);
    EXPECT_EQ(e.filename, "cosine.net");
    EXPECT_EQ(e.osCode, kOsDiskFull);
    EXPECT_FALSE(e.canRetry);
    EXPECT_FALSE(e.canDefault);
    EXPECT_EQ(formatErrorMessage(e), "Error TERM/2015  Write error: cosine.net");
    EXPECT_EQ(readAll("cosine.net"), "earlier");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"cosine.net"});
  }
}

// A run that ends (a cancel, a Quit elsewhere) while an export is written
// leaves the earlier file as it was and no partial one; a complete export
// replaces it.
TEST_F(LineOutputTest, AnExportTakesItsNameOnlyWhenItIsComplete) {
  std::ofstream("coocc.dat") << "earlier";
  exportTo("coocc.dat");
  printLine({"DL"});
  flushPrintFile();
  EXPECT_EQ(readAll("coocc.dat"), "earlier");
  // (Held without sharing, it cannot be read meanwhile on Windows.)
  EXPECT_TRUE(std::filesystem::exists(partialFileName("coocc.dat")));
  requestQuit();
  closePrintFile();
  EXPECT_EQ(readAll("coocc.dat"), "earlier");
  EXPECT_EQ(folderNames(), std::vector<std::string>{"coocc.dat"});

  resetRunState();
  // A leftover partial file of a killed run, here a link to another file,
  // is replaced, never written through.
  std::ofstream("keep.txt") << "keep";
  std::error_code noLinks;  // where links cannot be made, a plain leftover
  std::filesystem::create_symlink("keep.txt", partialFileName("coocc.dat"), noLinks);
  if (noLinks) std::ofstream(partialFileName("coocc.dat")) << "leftover";
  exportTo("coocc.dat");
  printLine({"DL"});
  closePrintFile();
  EXPECT_EQ(readAll("coocc.dat"), "\r\nDL");
  EXPECT_EQ(readAll("keep.txt"), "keep");
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"coocc.dat", "keep.txt"}));
  EXPECT_TRUE(g_raised.empty());
}

}  // namespace
}  // namespace cosimat
