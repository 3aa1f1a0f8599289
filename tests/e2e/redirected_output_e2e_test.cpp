// Typed at a terminal with the standard output sent elsewhere (a file, a
// pipe), a run draws its screen on the terminal as always and at the end
// also writes the screen's rows to the standard output, as a batch run does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/dbf_writer.h"
#include "support/optional_tool.h"
#include "support/worked_example.h"

namespace cosimat::e2e {
namespace {

using test::dbfBytes;
using test::kWorkedFields;
using test::kWorkedRecords;

std::string cosimat() { return binaryFromEnv(); }

const char kRangeRow[] = "     Pearson's r = 0 for  0.632 < cosine < 0.849";

class RedirectedOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set";
    REQUIRE_OPTIONAL_TOOL(tmuxAvailable(), "tmux");
    ASSERT_TRUE(dir_.ok());
    writeFile(dir_.file("matrix.dbf"), dbfBytes(kWorkedFields, kWorkedRecords));
    // What a batch run of the same input writes.
    ScratchDir batch("batch");
    writeFile(batch.file("matrix.dbf"), dbfBytes(kWorkedFields, kWorkedRecords));
    ProcessResult r = runHeadless(cosimat(), batch.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    batchRows_ = r.out;
    ASSERT_NE(batchRows_.find(kRangeRow), std::string::npos) << batchRows_;
  }
  // Runs the shell command line at a terminal; the report is on its screen.
  std::optional<int> runAtTerminal(const std::string& line, TmuxSession** session) {
    TmuxOptions options;
    options.env = {{"LC_ALL", "C.UTF-8"}, {"COSIMAT", cosimat()}};
    options.args = {"-c", line};
    session_ = std::make_unique<TmuxSession>("/bin/sh", dir_.path(), options);
    *session = session_.get();
    if (!session_->started()) return std::nullopt;
    std::optional<int> code = session_->waitForExit();
    return code;
  }

  ScratchDir dir_{"redirect"};
  std::string batchRows_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(RedirectedOutputTest, AFileOrAPipeGetsTheRowsAndTheTerminalTheScreen) {
  struct Case {
    std::string line;    // run by sh at the terminal, $COSIMAT the tool
    std::string file;    // what it writes there
    std::string expect;  // the file's bytes; empty: the batch run's rows
  };
  const Case cases[] = {
      {"\"$COSIMAT\" >report.txt", "report.txt", ""},
      {"\"$COSIMAT\" </dev/null >report.txt 2>errors.txt", "report.txt", ""},
      {"\"$COSIMAT\" | grep Pearson >grep.txt", "grep.txt", std::string(kRangeRow) + "\n"},
  };
  for (const Case& c : cases) {
    TmuxSession* session = nullptr;
    std::optional<int> code = runAtTerminal(c.line, &session);
    ASSERT_TRUE(session->started()) << session->failure();
    EXPECT_EQ(code, 0) << c.line;
    EXPECT_NE(session->capture().find(kRangeRow), std::string::npos) << c.line << ": the screen\n"
                                                                     << session->capture();
    EXPECT_EQ(readFile(dir_.file(c.file)), c.expect.empty() ? batchRows_ : c.expect) << c.line;
    if (fileExists(dir_.file("errors.txt"))) {
      EXPECT_EQ(readFile(dir_.file("errors.txt")), "") << c.line;
    }
  }
}

// With the standard output on the terminal the rows are not written again;
// closed, it asked for none; one that cannot take them fails the run.
TEST_F(RedirectedOutputTest, OnTheTerminalClosedOrFull) {
  TmuxSession* session = nullptr;
  EXPECT_EQ(runAtTerminal("\"$COSIMAT\"", &session), 0);
  std::string shown = session->captureWithHistory();
  EXPECT_EQ(shown.find(kRangeRow), shown.rfind(kRangeRow)) << "shown once:\n" << shown;

  EXPECT_EQ(runAtTerminal("\"$COSIMAT\" >&- 2>errors.txt", &session), 0);
  EXPECT_EQ(readFile(dir_.file("errors.txt")), "");

  EXPECT_EQ(runAtTerminal("\"$COSIMAT\" >/dev/full 2>errors.txt", &session), 1);
  EXPECT_EQ(readFile(dir_.file("errors.txt")),
            "\r\nWrite error: standard output (DOS Error 112): the screen's rows were not "
            "written\r\n");
  EXPECT_NE(session->capture().find(kRangeRow), std::string::npos) << session->capture();
}

}  // namespace
}  // namespace cosimat::e2e
