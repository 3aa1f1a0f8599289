// The tool among other processes: two runs in one folder, signals that the
// shell had set to be ignored, input from programs that never stop writing,
// answer files, and a standard output that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/dbf_writer.h"
#include "support/optional_tool.h"
#include "support/worked_example.h"

namespace cosimat::e2e {
namespace {

using test::dbfBytes;
using test::kCompleteRunFiles;
using test::kWorkedCooccDat;
using test::kWorkedFields;
using test::kWorkedRecords;

std::string cosimat() { return binaryFromEnv(); }

const Env kUtf8 = {{"LC_ALL", "C.UTF-8"}};

const std::string kFolderInUse =
    "\r\nAnother run of cosimat is working in this folder; this one stops and changes "
    "nothing.\r\n";

// A matrix whose variable B is all zeros: the run stops at the refusal's key wait.
std::string refusedMatrix() {
  return dbfBytes({{"ID", 'C', 5}, {"A", 'N', 3}, {"B", 'N', 3}},
                  {{{"1", "1", "0"}}, {{"2", "3", "0"}}});
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> names(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every file of the folder with its inode, modification time, size and a hash
// of its bytes, so that a file written again with the same bytes still shows.
std::map<std::string, std::string> snapshot(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : names(dir)) {
    struct stat st = {};
    ::stat(dir.file(name).c_str(), &st);
    files[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size) + " " +
                  std::to_string(std::hash<std::string>{}(readFile(dir.file(name))));
  }
  return files;
}

class TmuxBatchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set";
    REQUIRE_OPTIONAL_TOOL(tmuxAvailable(), "tmux");
    ASSERT_TRUE(dir_.ok());
  }

  TmuxOptions utf8() const {
    TmuxOptions options;
    options.env = kUtf8;
    return options;
  }

  // A second run, headless, in the folder of the first.
  void expectSecondRunRefused() const {
    ProcessResult second = runHeadless(cosimat(), dir_.path());
    ASSERT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, kFolderInUse);
    EXPECT_EQ(second.out, "") << "the second run does not even show a screen";
  }

  ScratchDir dir_{"batch"};
};

// The first run waits in its error box (matrix.dbf is missing); a second run
// started meanwhile stops at once and leaves the folder empty; the first then
// retries with matrix.dbf in place and finishes as if it had been alone.
TEST_F(TmuxBatchTest, ASecondRunWhileTheFirstWaitsInItsBoxStopsAndTouchesNothing) {
  TmuxSession first(cosimat(), dir_.path(), utf8());
  ASSERT_TRUE(first.started()) << first.failure();
  ASSERT_TRUE(first.waitForText("Open error: matrix.dbf")) << first.capture();

  expectSecondRunRefused();
  EXPECT_EQ(names(dir_), std::vector<std::string>{});
  EXPECT_TRUE(first.waitForText("Open error: matrix.dbf", 0)) << "the first run's box stays";

  writeFile(dir_.file("matrix.dbf"), dbfBytes(kWorkedFields, kWorkedRecords));
  first.sendKeys({"r"});
  EXPECT_EQ(first.waitForExit(), 0);
  EXPECT_EQ(names(dir_), sorted(kCompleteRunFiles));
  EXPECT_EQ(readFile(dir_.file("coocc.dat")), kWorkedCooccDat);
  EXPECT_NE(first.capture().find("Pearson's r = 0 for  0.632 < cosine < 0.849"), std::string::npos)
      << first.capture();
}

// On a terminal the keys come from the terminal: what is piped into the
// standard input answers no box.
TEST_F(TmuxBatchTest, OnATerminalPipedKeysAnswerNoBox) {
  TmuxOptions options = utf8();
  options.args = {"-c", "printf d | " + shellQuote(cosimat())};
  TmuxSession session("/bin/sh", dir_.path(), options);
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("Open error: matrix.dbf")) << session.capture();
  session.sendKeys({"q"});
  EXPECT_EQ(session.waitForExit(), 1) << "Quit from the terminal, not Default from the pipe";
  EXPECT_EQ(names(dir_), std::vector<std::string>{});
}

// The first run has built its working tables and waits at the refusal's
// key; a second run erases and rewrites none of them.
TEST_F(TmuxBatchTest, ASecondRunLeavesTheWorkingTablesOfTheFirstAlone) {
  writeFile(dir_.file("matrix.dbf"), refusedMatrix());
  TmuxSession first(cosimat(), dir_.path(), utf8());
  ASSERT_TRUE(first.started()) << first.failure();
  ASSERT_TRUE(first.waitForText("Press any key to continue...")) << first.capture();
  std::map<std::string, std::string> before = snapshot(dir_);
  ASSERT_TRUE(before.count("temp.dbf"));

  expectSecondRunRefused();
  EXPECT_EQ(snapshot(dir_), before);

  first.sendKeys({"x"});
  EXPECT_EQ(first.waitForExit(), 0);
  EXPECT_EQ(names(dir_), sorted({"matrix.dbf", "temp.dbf", "temp2.dbf", "words.dbf", "mtrxtmp.dbf",
                                 "matrix2.dbf", "coocc.dbf", "cosine.dbf"}));
}

// A folder whose run has work left after prepareWorkingTables has begun:
// 400 variables over 20 cases.
std::string longRunMatrix() {
  std::vector<test::DbfField> fields = {{"ID", 'C', 1}};
  for (int i = 0; i < 400; ++i) fields.push_back({"V" + std::to_string(i), 'N', 4, 0});
  std::vector<test::DbfRecord> records;
  for (int j = 1; j <= 20; ++j) {
    test::DbfRecord r{{"x"}};
    for (int i = 0; i < 400; ++i) r.texts.push_back(std::to_string((i * 7 + j) % 4));
    records.push_back(r);
  }
  return dbfBytes(fields, records);
}

// Whether /proc shows the signal ignored by the process.
bool ignoresSignal(pid_t pid, int sig) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("SigIgn:\t");
  if (at == std::string::npos) return false;
  uint64_t mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
  return (mask >> (sig - 1)) & 1;
}

// Started under nohup or after trap '' HUP (or INT, TERM), the run takes the
// signal it was told to ignore as nothing and finishes. Each signal comes
// while the run is held at the creation of words.dbf, once ignored from the
// start and once with its default action, which cancels the run there: so a
// run that took the ignored signal would be seen to.
TEST(BatchTest, ASignalIgnoredAtTheStartStaysIgnored) {
  ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set";
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    for (bool ignored : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (ignored ? ", ignored" : ", not ignored"));
      ScratchDir dir("batch");
      writeFile(dir.file("matrix.dbf"), longRunMatrix());
      HeadlessOptions options;
      if (ignored) options.ignoredSignals = {sig};
      options.traced = true;
      HeadlessProcess run(cosimat(), dir.path(), options);
      ASSERT_TRUE(run.started());
      if (!run.traceFailure().empty()) GTEST_SKIP() << run.traceFailure();
      ASSERT_TRUE(run.traced());
      ASSERT_TRUE(run.holdAtCallOn("words.dbf"));
      EXPECT_EQ(ignoresSignal(run.pid(), sig), ignored);
      signalAndRelease(run, sig);
      ProcessResult r = run.wait();
      ASSERT_FALSE(r.timedOut);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exitCode, 0);
      if (ignored) {
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fileExists(dir.file("cosine.net")));
      } else {
        EXPECT_EQ(r.err.rfind("\r\nCancelled at: ", 0), 0u) << r.err;
        EXPECT_FALSE(fileExists(dir.file("cosine.net")));
      }
    }
  }
}

// Without a terminal the report is the screen's rows on the standard output:
// when they cannot be written there (a full disk, the stream closed), the
// run says so and fails instead of ending with 0 and the report lost. The
// run's files are made as always, and none of them takes the place of a
// closed stream.
TEST(BatchTest, AReportThatCannotBeWrittenEndsWithAMessageAndExitCodeOne) {
  ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set";
  struct Case {
    const char* what;
    std::optional<std::string> path;
    bool closed;
    int osCode;
  };
  for (const Case& c : {Case{"a full disk", "/dev/full", false, 112},
                        Case{"the stream closed", std::nullopt, true, 6}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("batch");
    std::string matrix = dbfBytes(kWorkedFields, kWorkedRecords);
    writeFile(dir.file("matrix.dbf"), matrix);
    HeadlessOptions options;
    options.stdoutPath = c.path;
    options.stdoutClosed = c.closed;
    ProcessResult r = runHeadless(cosimat(), dir.path(), options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\r\nWrite error: standard output (DOS Error " + std::to_string(c.osCode) +
                         "): the screen's rows were not written\r\n");
    EXPECT_EQ(names(dir), sorted(kCompleteRunFiles));
    EXPECT_EQ(readFile(dir.file("matrix.dbf")), matrix);
    EXPECT_EQ(readFile(dir.file("coocc.dat")), kWorkedCooccDat);
  }
}

// 20 variables of 999 over two cases: each of the 400 co-occurrences and
// sums of squares is too wide for its field, a box each, Default the answer
// that lets the run go on.
std::string fourHundredBoxes() {
  std::vector<test::DbfField> fields = {{"ID", 'C', 5}};
  for (int i = 0; i < 20; ++i) fields.push_back({"V" + std::to_string(i), 'N', 3, 0});
  test::DbfRecord one{{"1"}};
  test::DbfRecord two{{"2"}};
  for (int i = 0; i < 20; ++i) {
    one.texts.push_back("999");
    two.texts.push_back("999");
  }
  return dbfBytes(fields, {one, two});
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// An answer file is read as the boxes need it: every key in it answers a
// box, however many come at once, and however far they run past the key
// queue while the run works. One answer per line is the same.
TEST(BatchTest, AnAnswerFileLosesNoKey) {
  ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set";
  struct Case {
    const char* what;
    std::string keys;
    int exitCode;
  };
  for (const Case& c :
       {Case{"one Default for every box", repeat("d", 400), 0},
        Case{"one short: the last box meets the end of the input", repeat("d", 399), 1},
        Case{"one answer per line", repeat("d\n", 400), 0},
        Case{"one answer per line, CR LF", repeat("d\r\n", 400), 0}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("batch");
    writeFile(dir.file("matrix.dbf"), fourHundredBoxes());
    HeadlessOptions options;
    options.stdinBytes = c.keys;
    ProcessResult r = runHeadless(cosimat(), dir.path(), options, kGenerousMs);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.exitCode == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(fileExists(dir.file("cosine.net")));
    } else {
      EXPECT_EQ(r.err.rfind("\r\nError DBFNTX/1021  Data width error: ", 0), 0u) << r.err;
    }
  }
}

// Input that never stops and never answers the box (yes, /dev/zero, "d"
// where the box has no Default) still ends the run: a box that has passed
// over 100 keys chooses its first option, Quit. "yes d" where there is a
// Default answers it every time.
TEST(BatchTest, EndlessInputThatOffersNoAnswerStillEndsTheRun) {
  ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set";
  const std::string duplicate = dbfBytes({{"ID", 'C', 5}, {"A", 'N', 3}, {"A", 'N', 3}},
                                         {{{"1", "1", "2"}}, {{"2", "3", "1"}}});
  struct Case {
    const char* what;
    std::string pattern;
    std::optional<std::string> matrix;
    int exitCode;
    std::string errStart;
  };
  const Case cases[] = {
      {"yes, at the open error", "y\n", std::nullopt, 1,
       "\r\nError DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)"},
      {"/dev/zero, at the open error", std::string(1, '\0'), std::nullopt, 1,
       "\r\nError DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)"},
      {"Tab after Tab, which only moves the selection", "\t", std::nullopt, 1,
       "\r\nError DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)"},
      {"yes d, at a box with Quit alone", "d\n", duplicate, 1,
       "\r\nError DBCMD/2030  Duplicate field name A (fields 2 and 3): matrix.dbf"},
      {"yes d, at boxes with a Default", "d\n", fourHundredBoxes(), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("batch");
    if (c.matrix) writeFile(dir.file("matrix.dbf"), *c.matrix);
    HeadlessOptions options;
    options.stdinPipe = true;
    HeadlessProcess run(cosimat(), dir.path(), options);
    ASSERT_TRUE(run.started());
    // The input goes on until the program stops reading it.
    std::thread writer([&] {
      std::string chunk = repeat(c.pattern, static_cast<int>(4096 / c.pattern.size()));
      while (run.writeInput(chunk)) {
      }
    });
    ProcessResult r = run.wait();
    writer.join();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
    if (c.errStart.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace cosimat::e2e
