/*
 * Feeds prepared errors to the default error handler and checks the box on the screen, the text
 * sent to the error writer, the exit code and the answer. Some tests call defaultErrorHandler
 * directly and look at its value or at the captured rows. Others install it and go through
 * raiseError, which turns the answer into an outcome or throws RunEnding. Keys are queued before
 * the call, because the test cannot type while the box waits.
 */
#include "app/error_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame.h"
#include "base/error.h"
#include "console/choice_box.h"
#include "console/screen.h"
#include "support/box_snapshot.h"

namespace cosimat {
namespace {

using namespace cosimat::test;

// Text is appended, never replaced, so one comparison covers a report written in several pieces; a
// test that wants only later output clears it in between.
std::string g_written;
void capturingWriter(std::string_view text) { g_written += text; }

// The arguments steer the handler between its paths: with osCode 32 and both flags it answers
// without a box, with osCode 2 and the same genCode it shows one.
Error openError(int osCode, bool retry, bool deflt) {
  Error e = makeError("DBFNTX", GenCode::kOpenError, 1001);
  e.description = "Open error";
  e.filename = "matrix.dbf";
  e.osCode = osCode;
  e.canRetry = retry;
  e.canDefault = deflt;
  return e;
}

class ErrorHandlerTest : public BoxSnapshotTest {
 protected:
  void SetUp() override {
    BoxSnapshotTest::SetUp();
    g_written.clear();
    setErrorWriter(capturingWriter);
  }
  // The handler goes back to null even after tests that never installed one, so no later test
  // inherits it.
  void TearDown() override {
    setErrorWriter(nullptr);
    setErrorHandler(nullptr);
    BoxSnapshotTest::TearDown();
  }
};

struct SilentCase {
  std::string name;
  Error error;
  Value answer;
};

// Each kind of failure has its own fitting answer: the number 0 in place of the quotient, true to
// try the lock again, false to take the default.
TEST_F(ErrorHandlerTest, TheHandlerGetsOverSomeFailuresSilently) {
  Error zero;
  zero.genCode = GenCode::kZeroDivisor;
  zero.canSubstitute = true;
  Error lock;
  lock.genCode = GenCode::kLockFailure;
  lock.canRetry = true;
  Error held = openError(32, true, true);
  Error append;
  append.genCode = GenCode::kAppendLockFailed;
  append.canDefault = true;
  const SilentCase cases[] = {
      {"division by zero", zero, numericValue(Numeric{})},
      {"lock failure", lock, logicalValue(true)},
      {"file held by another process", held, logicalValue(false)},
      {"append lock failed", append, logicalValue(false)},
  };
  for (SilentCase c : cases) {
    Value v = defaultErrorHandler(c.error);
    EXPECT_EQ(v.kind, c.answer.kind) << c.name;
    EXPECT_EQ(v.logical, c.answer.logical) << c.name;
    // The kind alone would accept any number, so the value is checked as well: an integer 0.
    if (v.isNumeric()) {
      EXPECT_TRUE(v.number.isInteger()) << c.name;
      EXPECT_EQ(v.number.integer, 0) << c.name;
    }
  }
  EXPECT_TRUE(g_rows.empty()) << "no box";
  EXPECT_EQ(g_written, "");
  EXPECT_EQ(exitCode(), 0);
  EXPECT_FALSE(runEnding());
}

TEST_F(ErrorHandlerTest, AMissingFileShowsTheBoxWithTheSystemPartOnItsOwnLine) {
  g_quitOnCancel = true;
  // The queued cancel key lets the direct call return from the waiting box, so the rows can be
  // read.
  feedKeys(kCancel);
  Error e = openError(2, true, true);
  defaultErrorHandler(e);
  ASSERT_EQ(g_rows.size(), 25u);
  std::string v = frameChar(179);
  EXPECT_EQ(g_rows[10].substr(17, 45), v + " " + kOpenMessage + " " + v);
  // The box is 45 columns wide from column 17. Inside the two frame characters are 43 columns; the
  // 13 of the system part leave 30, so 15 on each side.
  EXPECT_EQ(g_rows[11].substr(17, 45),
            v + std::string(15, ' ') + "(DOS Error 2)" + std::string(15, ' ') + v);
  // The options take 26 of the 43 inner columns. The 17 left over are odd, and the extra blank
  // goes to the right: 8 and 9.
  EXPECT_EQ(g_rows[13].substr(17, 45),
            v + std::string(8, ' ') + " Quit    Retry    Default " + std::string(9, ' ') + v);
  EXPECT_EQ(g_written, "") << "a cancel while the box waits reports nothing here";
}

TEST_F(ErrorHandlerTest, AnErrorThatAllowsNeitherRetryNorDefaultOffersOnlyQuit) {
  g_quitOnCancel = true;
  feedKeys(kCancel);
  Error e = openError(0, false, false);
  defaultErrorHandler(e);
  ASSERT_EQ(g_rows.size(), 25u);
  // The handler's own kind of layout gives the options row. This works because osCode 0 adds no
  // system line that would push the row down.
  ChoiceBoxLayout box = layoutChoiceBox(25, 80, kOpenMessage, {"Quit"});
  std::string optionsRow = g_rows[static_cast<size_t>(box.optionsRow)];
  EXPECT_NE(optionsRow.find(" Quit "), std::string::npos);
  EXPECT_EQ(optionsRow.find("Retry"), std::string::npos);
  EXPECT_EQ(optionsRow.find("Default"), std::string::npos);
}

struct OutcomeCase {
  std::vector<std::string> bursts;  // typed with pauses between them
  ErrorOutcome outcome;
};

// Quit is the first option and selected at the start, so Tab moves to Retry and Enter takes it.
TEST_F(ErrorHandlerTest, RetryAndDefaultAreTheOutcomesOfTheRaise) {
  setErrorHandler(defaultErrorHandler);
  const OutcomeCase cases[] = {
      {{"r"}, ErrorOutcome::kRetry},
      {{"d"}, ErrorOutcome::kUseDefault},
      {{"\x1b", "d"}, ErrorOutcome::kUseDefault},  // Esc shows the box again
      {{"\t\r"}, ErrorOutcome::kRetry},
  };
  for (const OutcomeCase& c : cases) {
    for (const std::string& burst : c.bursts) feedKeys(burst);
    // A new error for each case, since a raise changes it: tries goes up while retry is allowed.
    Error e = openError(2, true, true);
    EXPECT_EQ(raiseError(e), c.outcome) << testing::PrintToString(c.bursts);
  }
  EXPECT_EQ(g_written, "");
  EXPECT_EQ(exitCode(), 0);
}

TEST_F(ErrorHandlerTest, QuitWritesTheReportSetsExitCodeOneAndEndsTheRun) {
  setErrorHandler(defaultErrorHandler);
  CallScope pipeline("RUNPIPELINE", 12, "cosimat.prg");
  CallScope phase("PREPAREWORKINGTABLES", 48);
  Error e = openError(2, true, true);
  e.description.clear();  // filled in from the generic code when raised
  feedKeys("q");
  EXPECT_THROW(raiseError(e), RunEnding);
  // Levels come innermost first, and the source name given to the outer scope does not appear,
  // unlike in the cancellation report.
  EXPECT_EQ(g_written,
            "\r\nError DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)"
            "\r\nCalled from PREPAREWORKINGTABLES(48)  "
            "\r\nCalled from RUNPIPELINE(12)  ");
  EXPECT_EQ(exitCode(), 1);
  EXPECT_TRUE(runEnding());

  g_written.clear();
  // No key is queued for this raise: it must throw before a box could wait for one.
  Error later = openError(2, true, true);
  EXPECT_THROW(raiseError(later), RunEnding);
  EXPECT_EQ(g_written, "") << "after Quit no further error is reported";
}

// Severity 1 reads as Warning, the operation stands where a file name would, and without a system
// code or CallScope both of those parts drop out.
TEST_F(ErrorHandlerTest, TheQuitReportWithoutASystemCodeOrCallLevels) {
  Error e = makeError("BASE", GenCode::kArgumentError, 1081, "+");
  e.severity = 1;
  e.description = "Argument error";
  EXPECT_EQ(quitReport(e), "\r\nWarning BASE/1081  Argument error: +");
}

TEST_F(ErrorHandlerTest, ACancelKeyWhileTheBoxWaitsEndsTheRunWithTheCancellationReport) {
  setErrorHandler(defaultErrorHandler);
  // The hook ties the cancel key to requestCancel, which writes the report and marks the run as
  // ending; raiseError then throws. Unlike Quit, this leaves the exit code at 0.
  setCancelHook(requestCancel);
  CallScope pipeline("RUNPIPELINE", 12, "cosimat.prg");
  feedKeys(kCancel);
  Error e = openError(2, true, true);
  EXPECT_THROW(raiseError(e), RunEnding);
  EXPECT_EQ(g_written, "\r\nCancelled at: RUNPIPELINE (12) in cosimat.prg\r\n");
  EXPECT_EQ(exitCode(), 0);
}

}  // namespace
}  // namespace cosimat
