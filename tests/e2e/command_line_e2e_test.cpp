// The words a user types after the name: help and version answer without
// touching the folder, an unknown option is refused, and other words are
// named on the error stream while the run reads matrix.dbf as always.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/dbf_writer.h"
#include "support/optional_tool.h"
#include "support/worked_example.h"

namespace cosimat::e2e {
namespace {

using test::dbfBytes;
using test::kCompleteRunFiles;
using test::kWorkedFields;
using test::kWorkedRecords;

std::string cosimat() { return binaryFromEnv(); }

// Each file's bytes and modification time, so that a file written again with
// the same bytes shows too.
std::map<std::string, std::string> folderState(const ScratchDir& dir) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    auto written = entry.last_write_time().time_since_epoch().count();
    state[entry.path().filename().string()] =
        std::to_string(written) + " " + readFile(entry.path().string());
  }
  return state;
}

const char kReportLine[] = "Pearson's r = 0 for  0.632 < cosine < 0.849";

class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set";
    ASSERT_TRUE(dir_.ok());
  }
  // A folder after an earlier run, its cosine.net edited by hand since.
  void earlierRun() {
    writeFile(dir_.file("matrix.dbf"), dbfBytes(kWorkedFields, kWorkedRecords));
    ProcessResult first = runHeadless(cosimat(), dir_.path());
    ASSERT_EQ(first.exitCode, 0) << first.err;
    writeFile(dir_.file("cosine.net"), "edited by hand\n");
  }
  std::string words(const std::vector<std::string>& args) const {
    std::string text;
    for (const std::string& a : args) text += " " + a;
    return text;
  }

  ScratchDir dir_{"args"};
};

// --help, --version and every refused option leave the files of an earlier
// run as they were, in a folder with matrix.dbf and in an empty one.
TEST_F(CommandLineTest, HelpVersionAndUnknownOptionsTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string outStart;  // the standard output begins with it
    std::string err;
  };
  const std::string refusal = " (cosimat --help shows the usage)\n";
  const Case cases[] = {
      {{"--help"}, 0, "Usage: cosimat\n", ""},
      {{"-h"}, 0, "Usage: cosimat\n", ""},
      {{"data.dbf", "--help"}, 0, "Usage: cosimat\n", ""},
      {{"--version"}, 0, "cosimat ", ""},
      {{"-V"}, 0, "cosimat ", ""},
      {{"-x"}, 2, "", "cosimat: unknown option -x" + refusal},
      {{"--input", "data.dbf"}, 2, "", "cosimat: unknown option --input" + refusal},
      {{"--help", "-v"}, 2, "", "cosimat: unknown option -v" + refusal},
  };
  for (bool withMatrix : {false, true}) {
    if (withMatrix) {
      ASSERT_NO_FATAL_FAILURE(earlierRun());
    }
    std::map<std::string, std::string> before = folderState(dir_);
    for (const Case& c : cases) {
      HeadlessOptions options;
      options.args = c.args;
      ProcessResult r = runHeadless(cosimat(), dir_.path(), options);
      std::string what = words(c.args) + (withMatrix ? " after a run" : " in an empty folder");
      EXPECT_EQ(r.exitCode, c.exitCode) << what;
      EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << what << ":\n" << r.out;
      if (c.outStart.empty()) {
        EXPECT_EQ(r.out, "") << what;
      }
      EXPECT_EQ(r.err, c.err) << what;
      EXPECT_EQ(folderState(dir_), before) << what;
    }
  }
}

// The version is one line, the same for both spellings, and names a version.
TEST_F(CommandLineTest, TheVersionIsOneLine) {
  HeadlessOptions longForm;
  longForm.args = {"--version"};
  HeadlessOptions shortForm;
  shortForm.args = {"-V"};
  std::string version = runHeadless(cosimat(), dir_.path(), longForm).out;
  EXPECT_EQ(runHeadless(cosimat(), dir_.path(), shortForm).out, version);
  ASSERT_GT(version.size(), std::string("cosimat \n").size()) << version;
  EXPECT_EQ(version.find('\n'), version.size() - 1) << version;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version[8]))) << version;
}

// `cosimat data.dbf` is a run on matrix.dbf, as without the word, and says so.
TEST_F(CommandLineTest, OtherWordsAreNamedAndTheRunReadsMatrixDbf) {
  writeFile(dir_.file("matrix.dbf"), dbfBytes(kWorkedFields, kWorkedRecords));
  writeFile(dir_.file("data.dbf"), "not a table");
  HeadlessOptions options;
  options.args = {"data.dbf", "/?"};
  ProcessResult r = runHeadless(cosimat(), dir_.path(), options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(kReportLine), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "cosimat reads matrix.dbf in the current folder; ignored: "
            "data.dbf /?\r\n");
  std::vector<std::string> files = kCompleteRunFiles;
  files.push_back("data.dbf");
  for (const std::string& name : files) EXPECT_TRUE(fileExists(dir_.file(name))) << name;
  EXPECT_EQ(readFile(dir_.file("data.dbf")), "not a table");
}

// On a terminal the note comes after the screen is given back: below the
// report, where the user looks, not in the scroll-back.
TEST_F(CommandLineTest, OnATerminalTheNoteStandsBelowTheReport) {
  REQUIRE_OPTIONAL_TOOL(tmuxAvailable(), "tmux");
  writeFile(dir_.file("matrix.dbf"), dbfBytes(kWorkedFields, kWorkedRecords));
  TmuxOptions options;
  options.env = {{"LC_ALL", "C.UTF-8"}};
  options.args = {"data.dbf"};
  TmuxSession session(cosimat(), dir_.path(), options);
  ASSERT_TRUE(session.started()) << session.failure();
  EXPECT_EQ(session.waitForExit(), 0);
  std::vector<std::string> rows = session.rows();
  int report = -1;
  int note = -1;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    if (rows[i].find(kReportLine) != std::string::npos) report = i;
    if (rows[i].find("ignored: data.dbf") != std::string::npos) note = i;
  }
  EXPECT_GE(report, 0) << session.capture();
  EXPECT_GT(note, report) << session.capture();
}

}  // namespace
}  // namespace cosimat::e2e
