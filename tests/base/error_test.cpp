/*
 * Checks the way of a raised error through the installed handler to an outcome, and the paths that
 * leave it: the end of the run, which throws RunEnding, and unrecoverable errors, which write a
 * report and a log and end the process. Message texts and call levels are checked beside that.
 * Handlers and tests talk through globals: a test sets g_answer before it raises, answeringHandler
 * returns it and records what it saw. UnrecoverableTest adds a scratch folder, since its log is a
 * real file.
 */
#include "base/error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "support/scratch_dir.h"

namespace cosimat {
namespace {

// Not reset by SetUp: a test that raises through answeringHandler has to set it first, or it gets
// the answer of an earlier test.
Value g_answer;
int g_calls = 0;
uint16_t g_triesSeen = 0;
int g_depthSeen = 0;

// Tries and depth are noted during the call because the depth is back at 0 once the raise returns.
Value answeringHandler(Error& e) {
  ++g_calls;
  g_triesSeen = e.tries;
  g_depthSeen = handlerDepth();
  return g_answer;
}

class ErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    g_calls = 0;
    setErrorHandler(answeringHandler);
  }
  void TearDown() override {
    setErrorHandler(nullptr);
    resetRunState();
  }
};

// The flags say which logical answers are allowed: true asks for a retry and needs canRetry, false
// asks for the default and needs canDefault.
Error withFlags(bool retry, bool deflt) {
  Error e = makeError("DBFNTX", GenCode::kOpenError, 1001);
  e.canRetry = retry;
  e.canDefault = deflt;
  return e;
}

TEST_F(ErrorTest, OutcomeFollowsTheAnswerAndTheFlags) {
  Error e = withFlags(true, true);
  g_answer = logicalValue(true);
  EXPECT_EQ(raiseError(e), ErrorOutcome::kRetry);
  g_answer = logicalValue(false);
  EXPECT_EQ(raiseError(e), ErrorOutcome::kUseDefault);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(g_depthSeen, 1) << "the depth counts the handler in progress";
  EXPECT_EQ(handlerDepth(), 0);
  EXPECT_EQ(e.description, "Open error") << "the description is filled in from the genCode";
}

TEST_F(ErrorTest, TriesCountOnlyWhileRetryIsAllowed) {
  Error e = withFlags(true, false);
  g_answer = logicalValue(true);
  // The count lives in the Error object, so the same object must be raised again: the handler sees
  // 3 at the third raise, its own raise included.
  raiseError(e);
  raiseError(e);
  raiseError(e);
  EXPECT_EQ(g_triesSeen, 3);
  Error noRetry = withFlags(false, true);
  // The answer has to change with the flags, because true without canRetry would end the process
  // with 9001.
  g_answer = logicalValue(false);
  raiseError(noRetry);
  EXPECT_EQ(noRetry.tries, 0);
}

TEST_F(ErrorTest, SubstitutionReturnsTheHandlersValueWhateverItIs) {
  Error e;
  e.genCode = GenCode::kArgumentError;
  e.canSubstitute = true;
  g_answer = stringValue("anything");
  EXPECT_EQ(raiseSubstitutable(e).text, "anything");
}

// Returns true although it asked for the end of the run. With both flags set that answer would
// mean a retry, so the test shows that the request wins over the answer.
Value quittingHandler(Error&) {
  ++g_calls;
  setExitCode(1);
  requestQuit();
  return logicalValue(true);
}

TEST_F(ErrorTest, EndingTheRunAbandonsEveryLaterRaise) {
  setErrorHandler(quittingHandler);
  Error e = withFlags(true, true);
  EXPECT_THROW(raiseError(e), RunEnding);
  EXPECT_TRUE(runEnding());
  EXPECT_EQ(exitCode(), 1);
  // The depth must drop even when the raise is left by an exception.
  EXPECT_EQ(handlerDepth(), 0);
  Error later;
  later.canSubstitute = true;
  EXPECT_THROW(raiseSubstitutable(later), RunEnding);
  EXPECT_THROW(raiseError(e), RunEnding);
  EXPECT_EQ(g_calls, 1) << "no further error is reported after Quit";
}

TEST_F(ErrorTest, RequestQuitKeepsTheExitCode) {
  requestQuit();
  EXPECT_TRUE(runEnding());
  EXPECT_EQ(exitCode(), 0);
}

struct FormatCase {
  uint16_t severity;
  const char* subSystem;
  int subCode;
  int genCode;
  const char* filename;
  const char* operation;
  const char* expected;
};

TEST_F(ErrorTest, FormatErrorMessageTable) {
  // Severity 2 gives "Error", 1 and 0 give "Warning". The part after the colon is the filename, or
  // the operation when there is no filename; with both set, as for f.dbf and COPY TO, the filename
  // wins. With neither, the colon goes too. The last row has a code without description, so its
  // text ends in the two blanks that stand before a description.
  const FormatCase cases[] = {
      {2, "DBFNTX", 1001, 21, "matrix.dbf", "", "Error DBFNTX/1001  Open error: matrix.dbf"},
      {2, "BASE", 1081, 1, "", "+", "Error BASE/1081  Argument error: +"},
      {2, "DBFNTX", 1021, 34, "", "A", "Error DBFNTX/1021  Data width error: A"},
      {1, "TERM", 2014, 20, "", "", "Warning TERM/2014  Create error"},
      {2, "DBCMD", 2001, 35, "f.dbf", "COPY TO", "Error DBCMD/2001  Workarea not in use: f.dbf"},
      {0, "", 0, 9, "", "", "Warning /0  "},
  };
  for (const FormatCase& c : cases) {
    Error e;
    e.severity = c.severity;
    e.subSystem = c.subSystem;
    e.subCode = c.subCode;
    e.genCode = static_cast<GenCode>(c.genCode);
    e.filename = c.filename;
    e.operation = c.operation;
    EXPECT_EQ(formatErrorMessage(e), c.expected);
  }
}

TEST_F(ErrorTest, GenCodeDescriptions) {
  // Codes inside the range may have no description, such as 9 and 19; they give the empty text, as
  // do 42 and -1. Code 0 has a text of its own.
  const std::pair<int, const char*> cases[] = {
      {0, "Unknown error"},
      {5, "Zero divisor"},
      {9, ""},
      {10, ""},
      {14, "Variable does not exist"},
      {19, ""},
      {20, "Create error"},
      {26, ""},
      {29, ""},
      {32, "Corruption detected"},
      {35, "Workarea not in use"},
      {41, "Lock failure"},
      {42, ""},
      {-1, ""},
  };
  for (auto [code, text] : cases)
    EXPECT_STREQ(genCodeDescription(static_cast<GenCode>(code)), text) << code;
}

TEST_F(ErrorTest, CallLevelsAreInnermostFirst) {
  CallScope outer("RUNPIPELINE", 10, "pipeline.cpp");
  {
    CallScope inner("NORMALISECOLUMNS", 20);
    // Moves the line of the level already there from 20 to 25; no level is added.
    inner.at(25);
    auto levels = activeCallLevels();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_STREQ(levels[0].routine, "NORMALISECOLUMNS");
    EXPECT_EQ(levels[0].line, 25);
    EXPECT_STREQ(levels[1].routine, "RUNPIPELINE");
    EXPECT_STREQ(levels[1].source, "pipeline.cpp");
  }
  EXPECT_EQ(activeCallLevels().size(), 1u);
}

// The process-ending paths run in a child process (death tests) inside a
// scratch folder, so that qvx_out.log lands there. Where the child is a new
// process that runs SetUp again (Windows), it finds the parent's folder in
// the environment instead of making one of its own.
class UnrecoverableTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    previous_ = std::filesystem::current_path();
    const char* given = std::getenv(kDirVariable);
    if (given && *given) {
      dir_ = given;
    } else {
      dir_ = test::makeScratchDir("cosimat-error").string();
      ASSERT_FALSE(dir_.empty());
      environment_ = std::string(kDirVariable) + "=" + dir_;
      // The environment now points into environment_, so that string must stay unchanged until
      // TearDown puts another entry in its place.
      putenv(environment_.data());
    }
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Out of the folder first: Windows does not remove a folder that is some process's working
    // folder.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
    // Static because putenv keeps the pointer after the fixture is gone. Whether the platform then
    // drops the variable or keeps it without a value, the test on given in SetUp makes the next
    // test create its own folder.
    static char cleared[] = "COSIMAT_ERROR_TEST_DIR=";
    putenv(cleared);
    ErrorTest::TearDown();
  }
  static constexpr const char* kDirVariable = "COSIMAT_ERROR_TEST_DIR";
  std::string environment_;  // putenv keeps the string itself
  // Reads in binary so that line ends are compared as written. A log that does not exist gives the
  // empty text.
  std::string log() {
    std::ifstream in(dir_ + "/qvx_out.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  std::filesystem::path previous_;
};

TEST_F(UnrecoverableTest, AnAnswerTheFlagsDoNotAllowEndsWith9001) {
  // Set outside EXPECT_EXIT, yet the child has it: a forked child copies it, and a child started
  // anew runs this line itself.
  g_answer = logicalValue(true);
  EXPECT_EXIT(
      {
        Error e = withFlags(false, true);
        raiseError(e);
      },
      testing::ExitedWithCode(1), "\r\nUnrecoverable error 9001: Error recovery failure\r\n");
  EXPECT_NE(log().find("Unrecoverable error 9001: Error recovery failure\n"), std::string::npos);
}

TEST_F(UnrecoverableTest, NonLogicalAnswerEndsWith9001) {
  // Both flags are set, so only the kind of the answer can be what is refused.
  g_answer = numericValue(Numeric());
  EXPECT_EXIT(
      {
        Error e = withFlags(true, true);
        raiseError(e);
      },
      testing::ExitedWithCode(1), "Unrecoverable error 9001");
}

// Raises again from inside the handler, as a handler that fails itself would.
Value recursingHandler(Error& e) {
  // Raises a copy, which comes back to this handler one level deeper. In the test below the
  // nesting limit ends the process before the return is reached.
  Error again = e;
  raiseError(again);
  return logicalValue(true);
}

TEST_F(UnrecoverableTest, NineNestedRaisesEndWith9003) {
  setErrorHandler(recursingHandler);
  EXPECT_EXIT(
      {
        Error e = withFlags(true, true);
        raiseError(e);
      },
      testing::ExitedWithCode(1),
      "Unrecoverable error 9003: Too many recursive error handler calls");
}

TEST_F(UnrecoverableTest, ReportAndLogLayout) {
  // A fixed clock and program path make the log predictable to the byte. The override is given as
  // a pointer and taken back before fixed goes out of scope.
  LocalTime fixed{2026, 3, 4, 5, 6, 7};
  setLocalTimeOverride(&fixed);
  setProgramPath("/usr/local/bin/cosimat");
  // The expected text is a regular expression here, hence the escaped parentheses; the log below
  // is compared literally. The third argument replaces %1, giving "(output)".
  EXPECT_EXIT(
      {
        CallScope a("RUNPIPELINE", 12, "pipeline.cpp");
        CallScope b("BUILDCOSINE", 34);
        unrecoverableError(10001, "Can't allocate console (%1)", "output");
      },
      testing::ExitedWithCode(1),
      "\r\nUnrecoverable error 10001: Can't allocate console \\(output\\)\r\n"
      "Called from BUILDCOSINE\\(34\\)\n"
      "Called from RUNPIPELINE\\(12\\) in pipeline.cpp\n");
  setLocalTimeOverride(nullptr);
  std::string expected =
      "Application Internal Error - /usr/local/bin/cosimat\n"
      "Terminated at: 2026.03.04 05:06:07\n"
      "Unrecoverable error 10001: Can't allocate console (output)\n"
      "Called from BUILDCOSINE(34)\n"
      "Called from RUNPIPELINE(12) in pipeline.cpp\n" +
      std::string(72, '-') + "\n";
  // Compares the whole file, so it also shows that one entry was written, closed by a rule of 72
  // dashes.
  EXPECT_EQ(log(), expected);
}

}  // namespace
}  // namespace cosimat
