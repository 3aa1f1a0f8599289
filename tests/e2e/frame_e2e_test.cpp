// The frame as a user meets it: the probe runs it around a stand-in pipeline,
// on a terminal (tmux, 80 x 25) and headless (no controlling terminal).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/dbf_writer.h"
#include "support/optional_tool.h"

namespace cosimat::e2e {
namespace {

// Runs a probe program in two ways, inside a tmux session to see what a terminal shows and as a
// plain child process to see what reaches the streams, and compares rows, bytes, exit codes and
// files with fixed expectations. The probe's argument picks the scenario; a test then feeds keys
// or a signal, waits for the exit and reads the final state. The terminal tests mostly end by
// checking that the shell's prompt starts on a fresh line and that the tty settings are as before.
// The last test runs the real program instead, under a series of address-space limits.
const std::string kProbe = COSIMAT_FRAME_PROBE;

// The probe's report screen as rows of text: rows 10 to 14.
const std::string kProbeReportRows =
    "     The mean of the cosine of the lower triangle is  :  0.701\n"
    "     but when the zeros are not included (cosine > 0) :  0.701\n"
    "\n"
    "     Pearson's r = 0 for  0.632 < cosine < 0.849\n"
    "     (Qelvo & Trambuskelt, VORTAQ, 2009.)\n";
// The default environment of the terminal tests. The box is expected in line-drawing characters
// under it, while the ASCII test passes LC_ALL=C in its place.
const Env kUtf8 = {{"LC_ALL", "C.UTF-8"}};

// Compared byte for byte where the error stream is captured, so the two blanks after each "Called
// from" entry count. The text ends without a line break, yet on a terminal the shell's prompt must
// still start on the next row.
const std::string kQuitReport =
    "\r\nError DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)"
    "\r\nCalled from PREPAREWORKINGTABLES(48)  "
    "\r\nCalled from RUNPIPELINE(12)  ";

// Takes a string and not a char because a line-drawing glyph such as U+2500 is three bytes in
// UTF-8. A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The count must not be negative: the cast would turn it into a huge size.
std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The open-error box on 80 x 25: rows 9 to 14, columns 17 to 61.
std::vector<std::string> openErrorBox(const std::string& tl, const std::string& tr,
                                      const std::string& bl, const std::string& br,
                                      const std::string& h, const std::string& v) {
  // The inside of the box is 43 columns wide on each row, so the borders stand at columns 17 and
  // 17 + 1 + 43 = 61. The message fills the 43 exactly, the second row is 15 + 13 + 15, and the
  // options row is 8 + 26 + 9. A change to one text needs its padding recounted.
  return {
      blanks(17) + tl + repeat(h, 43) + tr,
      blanks(17) + v + " Error DBFNTX/1001  Open error: matrix.dbf " + v,
      blanks(17) + v + blanks(15) + "(DOS Error 2)" + blanks(15) + v,
      blanks(17) + v + blanks(43) + v,
      blanks(17) + v + blanks(8) + " Quit    Retry    Default " + blanks(9) + v,
      blanks(17) + bl + repeat(h, 43) + br,
  };
}

// Shared setup for the tests on a terminal. They wait for a text on the screen before they send
// keys, since the probe draws at its own pace and a key sent too early would not test the state
// that is meant.
class TmuxFrameTest : public testing::Test {
 protected:
  // Both checks belong here and not in the constructor, because a fatal failure in SetUp keeps
  // gtest from running the test body.
  void SetUp() override {
    REQUIRE_OPTIONAL_TOOL(e2e::tmuxAvailable(), "tmux");
    ASSERT_TRUE(dir_.ok());
  }

  // The printf after the program writes the prompt without a line break, so the cursor stays right
  // behind it, where expectPromptOnAFreshLine looks for it. Whatever the program leaves on the
  // cursor's row would therefore stand in front of the prompt and be noticed.
  TmuxOptions probe(const std::string& mode, Env env = kUtf8) {
    TmuxOptions options;
    options.args = {mode};
    options.env = std::move(env);
    options.shellAfter = "printf '" + std::string(kPrompt) + "'";
    return options;
  }

  // The stand-in prompt that the shell prints after the program starts a line
  // of its own at `row`, and every row from there down is otherwise empty.
  static void expectPromptOnAFreshLine(const TmuxSession& session, int row) {
    // Rows count from 0. A failed ASSERT returns from this helper only, so it protects the
    // indexing below but the calling test goes on.
    std::vector<std::string> rows = session.rows();
    ASSERT_GT(rows.size(), static_cast<size_t>(row)) << session.capture();
    EXPECT_EQ(rows[static_cast<size_t>(row)], kPrompt) << session.capture();
    for (size_t r = static_cast<size_t>(row) + 1; r < rows.size(); ++r)
      EXPECT_EQ(rows[r], "") << "row " << r << "\n" << session.capture();
    // With the prompt "PROMPT>" the column must be 7. The visibility check catches a cursor that
    // was hidden for the box and not shown again.
    TmuxSession::Cursor cursor = session.cursor();
    EXPECT_EQ(cursor.row, row);
    EXPECT_EQ(cursor.col, static_cast<int>(std::strlen(kPrompt)));
    EXPECT_TRUE(cursor.visible);
  }

  // The text is used as a printf format inside single quotes, so a percent sign or a quote in it
  // would change what the shell prints.
  static constexpr const char* kPrompt = "PROMPT>";

  // The first check keeps the comparison from passing on two empty strings when no settings were
  // recorded. Call it after the program has ended.
  static void expectTerminalRestored(const TmuxSession& session) {
    EXPECT_FALSE(session.sttyBefore().empty());
    EXPECT_EQ(session.sttyAfter(), session.sttyBefore()) << "the terminal's settings are restored";
  }

  // gtest builds a new fixture for each test, so a matrix.dbf or a log from one test cannot be
  // found by the next.
  ScratchDir dir_{"frame"};
};

TEST_F(TmuxFrameTest, TheOpenErrorBoxStandsWhereItsLayoutSays) {
  TmuxSession session(kProbe, dir_.path(), probe("open"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("(DOS Error 2)")) << session.capture();
  std::vector<std::string> rows = session.rows();
  ASSERT_GE(rows.size(), 15u);
  // The corners go in as top left, top right, bottom left, bottom right, then the horizontal and
  // the vertical line.
  std::vector<std::string> box =
      openErrorBox("\u250c", "\u2510", "\u2514", "\u2518", "\u2500", "\u2502");
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(rows[static_cast<size_t>(9 + i)], box[static_cast<size_t>(i)]) << "row " << 9 + i;
  // The rows just above and below must be blank, which shows that the box is exactly six rows
  // high.
  EXPECT_EQ(rows[8], "");
  EXPECT_EQ(rows[15], "");
  EXPECT_FALSE(session.cursor().visible) << "no cursor while the box waits";

  // The argument true keeps the colour sequences in the rows: 41 is a red background, 44 a blue
  // one. Row 13 is the options row, 9 + 4. The blanks around "Quit" are part of the match because
  // the highlight covers them too.
  std::vector<std::string> coloured = session.rows(true);
  EXPECT_NE(coloured[9].find("41m"), std::string::npos) << "white on red: " << coloured[9];
  EXPECT_NE(coloured[13].find("44m Quit "), std::string::npos) << "Quit selected: " << coloured[13];
  EXPECT_EQ(coloured[13].find("44m Retry"), std::string::npos);

  session.sendKeys({"Tab"});
  // The redraw after Tab takes a moment, so the condition is polled. It ignores the text it is
  // handed and fetches the rows again with colours, since the selection shows in the colour alone.
  ASSERT_TRUE(session.waitFor([&](const std::string&) {
    return session.rows(true)[13].find("44m Retry ") != std::string::npos;
  })) << "Tab selects Retry";
}

TEST_F(TmuxFrameTest, RetryOpensTheFileOnceItExists) {
  TmuxSession session(kProbe, dir_.path(), probe("open"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("Open error: matrix.dbf")) << session.capture();
  // The file has to exist before the key is sent, because Retry tries to open it at once. One byte
  // is enough: the probe reports the opening and does not need a valid table.
  writeFile(dir_.file("matrix.dbf"), "x");
  session.sendKeys({"r"});
  ASSERT_TRUE(session.waitForText("matrix.dbf opened")) << session.capture();
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(session.rows()[10], "     matrix.dbf opened");
  EXPECT_EQ(session.capture().find("Open error"), std::string::npos) << "the box left no trace";
  expectTerminalRestored(session);
}

TEST_F(TmuxFrameTest, QuitShowsTheReportAndExitsWithOne) {
  TmuxSession session(kProbe, dir_.path(), probe("open"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("Open error: matrix.dbf")) << session.capture();
  session.sendKeys({"q"});
  EXPECT_EQ(session.waitForExit(), 1);
  std::vector<std::string> rows = session.rows();
  ASSERT_GE(rows.size(), 4u);
  // Row 0 is blank because the report begins with a line break. The four rows 0 to 3 are then
  // taken, so the prompt is due on row 4.
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], "Error DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)");
  EXPECT_EQ(rows[2], "Called from PREPAREWORKINGTABLES(48)");
  EXPECT_EQ(rows[3], "Called from RUNPIPELINE(12)") << "the prompt is not glued on";
  EXPECT_EQ(session.capture().find("Quit    Retry"), std::string::npos);
  expectPromptOnAFreshLine(session, 4);
  expectTerminalRestored(session);
}

TEST_F(TmuxFrameTest, TheQuitReportReachesARedirectedErrorStreamByteForByte) {
  TmuxOptions options = probe("open");
  // With the error stream in a file the trailing blanks and carriage returns can be compared,
  // which the rows of the screen do not show.
  options.stderrToFile = true;
  TmuxSession session(kProbe, dir_.path(), options);
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("Open error: matrix.dbf")) << session.capture();
  session.sendKeys({"Tab", "Tab", "Tab", "Enter"});  // around to Quit again
  EXPECT_EQ(session.waitForExit(), 1);
  EXPECT_EQ(session.stderrText(), kQuitReport);
  expectPromptOnAFreshLine(session, 0);  // the screen is as before the box: blank
  expectTerminalRestored(session);
}

// The bytes sent are a press (M) and a release (m) of the left button in the SGR mouse protocol,
// at column 46 and row 14. Counted from 0 that is column 45, row 13: the "e" of "Default", one
// past its start. Default lets the run go on without the file, hence exit code 0.
TEST_F(TmuxFrameTest, AClickOnAnOptionChoosesIt) {
  TmuxSession session(kProbe, dir_.path(), probe("open"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("Open error: matrix.dbf")) << session.capture();
  // "Default" stands on row 13 from column 44; the terminal counts from 1.
  session.sendBytes("\x1b[<0;46;14M\x1b[<0;46;14m");
  ASSERT_TRUE(session.waitForText("matrix.dbf not opened")) << session.capture();
  EXPECT_EQ(session.waitForExit(), 0);
  expectTerminalRestored(session);
}

TEST_F(TmuxFrameTest, WithoutUtf8TheFrameIsDrawnInAscii) {
  TmuxSession session(kProbe, dir_.path(), probe("open", {{"LC_ALL", "C"}, {"LANG", "C"}}));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("(DOS Error 2)")) << session.capture();
  std::vector<std::string> rows = session.rows();
  // The same layout function serves both character sets, so only the glyphs may differ and not the
  // position or the padding.
  std::vector<std::string> box = openErrorBox("+", "+", "+", "+", "-", "|");
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(rows[static_cast<size_t>(9 + i)], box[static_cast<size_t>(i)]) << "row " << 9 + i;
  session.sendKeys({"d"});
  EXPECT_EQ(session.waitForExit(), 0);
}

TEST_F(TmuxFrameTest, AltCCancelsTheWorkWithExitCodeZero) {
  TmuxSession session(kProbe, dir_.path(), probe("work"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("working")) << session.capture();
  // The plain "x" comes first to show that an ordinary key does not stop the work; tmux sends M-c
  // as Escape followed by c.
  session.sendKeys({"x", "M-c"});
  EXPECT_EQ(session.waitForExit(), 0);
  std::vector<std::string> rows = session.rows();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], "working");
  EXPECT_EQ(rows[1], "Cancelled at: BUILDCOSINE (131)");
  EXPECT_EQ(rows[2], "RUNPIPELINE (12) in cosimat.prg");
  expectPromptOnAFreshLine(session, 3);
  expectTerminalRestored(session);
}

TEST_F(TmuxFrameTest, AltCWhileTheBoxWaitsCancelsInsteadOfQuitting) {
  TmuxSession session(kProbe, dir_.path(), probe("open"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("Open error: matrix.dbf")) << session.capture();
  session.sendKeys({"M-c"});
  // Cancelling gives 0 where Quit at the same box gives 1, so the exit code tells the two apart.
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(session.rows()[1], "Cancelled at: PREPAREWORKINGTABLES (48) in cosimat.prg");
  EXPECT_EQ(session.rows()[2], "RUNPIPELINE (12) in cosimat.prg");
  EXPECT_EQ(session.capture().find("Error DBFNTX"), std::string::npos);
  expectPromptOnAFreshLine(session, 3);
  expectTerminalRestored(session);
}

TEST_F(TmuxFrameTest, TheReportStaysOnTheTerminalAndTheShellGoesOnBelowIt) {
  TmuxOptions options = probe("report");
  options.shellBefore = "echo earlier output";
  // Only the standard output goes to the file; the frame must still draw on the terminal, which
  // the rows below verify.
  options.stdoutToFile = true;
  TmuxSession session(kProbe, dir_.path(), options);
  ASSERT_TRUE(session.started()) << session.failure();
  EXPECT_EQ(session.waitForExit(), 0);
  std::vector<std::string> rows = session.rows();
  ASSERT_GE(rows.size(), 15u);
  EXPECT_EQ(rows[10], "     The mean of the cosine of the lower triangle is  :  0.701");
  EXPECT_EQ(rows[13], "     Pearson's r = 0 for  0.632 < cosine < 0.849");
  EXPECT_EQ(rows[14], "     (Qelvo & Trambuskelt, VORTAQ, 2009.)");
  expectPromptOnAFreshLine(session, 16);  // the row the report blanks, from its start
  // capture holds the visible screen alone, so the earlier output must be absent there and present
  // once the history is included.
  EXPECT_EQ(session.capture().find("earlier output"), std::string::npos);
  EXPECT_NE(session.captureWithHistory().find("earlier output"), std::string::npos)
      << "what the terminal showed went into its scroll-back";
  EXPECT_EQ(session.stdoutText(), kProbeReportRows)
      << "a standard output that is not the terminal also gets the rows at the end";
  expectTerminalRestored(session);
}

TEST_F(TmuxFrameTest, TheKeyWaitEchoesTheLetterAfterItsPrompt) {
  TmuxSession session(kProbe, dir_.path(), probe("wait"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("Press any key to continue...")) << session.capture();
  // Row 23 is the last but one of the 25. The echo stays on that row, which leaves row 24, the
  // bottom one, for the shell's prompt.
  EXPECT_EQ(session.rows()[23], "Press any key to continue...");
  session.sendKeys({"k"});
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(session.rows()[23], "Press any key to continue...k");
  expectPromptOnAFreshLine(session, 24);
  expectTerminalRestored(session);
}

// With a terminal's usual settings Ctrl-C would raise SIGINT, and that signal cancels the work
// with a message. Here it must arrive as a key, so neither "Cancelled" nor an echoed character may
// appear.
TEST_F(TmuxFrameTest, CtrlCIsAnOrdinaryKeyThatEndsTheWaitWithoutAnEcho) {
  TmuxSession session(kProbe, dir_.path(), probe("wait"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("Press any key to continue...")) << session.capture();
  session.sendKeys({"C-c"});
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(session.rows()[23], "Press any key to continue...");
  EXPECT_EQ(session.capture().find("Cancelled"), std::string::npos);
  expectTerminalRestored(session);
}

TEST_F(TmuxFrameTest, AnUnrecoverableErrorGivesTheTerminalBackFirst) {
  TmuxSession session(kProbe, dir_.path(), probe("unrecoverable"));
  ASSERT_TRUE(session.started()) << session.failure();
  EXPECT_EQ(session.waitForExit(), 1);
  EXPECT_NE(session.capture().find("Unrecoverable error 9001: Error recovery failure"),
            std::string::npos)
      << session.capture();
  EXPECT_TRUE(fileExists(dir_.file("qvx_out.log")));
  std::vector<std::string> rows = session.rows();
  // No fixed row is assumed for this report. The prompt is searched for as a whole row, and the
  // row directly above it must be the report's last line.
  auto prompt = std::find(rows.begin(), rows.end(), kPrompt);
  ASSERT_NE(prompt, rows.end()) << session.capture();
  expectPromptOnAFreshLine(session, static_cast<int>(prompt - rows.begin()));
  EXPECT_EQ(*(prompt - 1), "Called from RUNPIPELINE(12) in cosimat.prg");
  expectTerminalRestored(session);
}

class HeadlessFrameTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Without keys stdinBytes stays unset, and the tests that call it so expect the probe to meet
  // the end of its input. Otherwise the string is the complete input, after which the end follows.
  ProcessResult run(const std::string& mode, std::optional<std::string> keys = std::nullopt) {
    HeadlessOptions options;
    options.args = {mode};
    options.stdinBytes = std::move(keys);
    return runHeadless(kProbe, dir_.path(), options);
  }

  ScratchDir dir_{"headless"};
};

TEST_F(HeadlessFrameTest, AtTheEndOfTheInputTheBoxTakesQuit) {
  ProcessResult r = run("open");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kQuitReport);
  EXPECT_EQ(r.out, "") << "the box leaves no trace on the screen written at the end";
}

// On a terminal this message stands on row 10. The headless output starts at the first row
// written, so the ten blank rows above it are left out.
TEST_F(HeadlessFrameTest, KeysComeFromTheStandardInput) {
  ProcessResult r = run("open", "d");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "     matrix.dbf not opened\n");
}

TEST_F(HeadlessFrameTest, RetryWhileTheFileIsStillMissingShowsTheBoxAgain) {
  // The first box and the second each take one "r" and find the file still missing; the third
  // meets the end of the input. The report must appear once, not once per attempt.
  ProcessResult r = run("open", "rr");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << "two retries, then the end of the input: Quit";
  EXPECT_EQ(r.err, kQuitReport);
}

TEST_F(HeadlessFrameTest, AltCAtTheBoxCancelsWithExitCodeZero) {
  // Alt-C reaches a standard input as the two bytes Escape and c. The escape is octal because a
  // hexadecimal one would take the following "c" as another digit.
  ProcessResult r = run("open", "\033c");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "\r\nCancelled at: PREPAREWORKINGTABLES (48) in cosimat.prg\r\n"
            "RUNPIPELINE (12) in cosimat.prg\r\n");
}

TEST_F(HeadlessFrameTest, AltCWhileWorkingCancels) {
  // The letters a and b must be passed over, and the capital C must count like the small one.
  ProcessResult r = run("work", "ab\033C");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "\r\nCancelled at: BUILDCOSINE (131)\r\nRUNPIPELINE (12) in cosimat.prg\r\n");
  EXPECT_EQ(r.out, "working\n");
}

TEST_F(HeadlessFrameTest, TheBreakSignalsCancelTheWork) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // The probe's marker file from the previous signal has to go, or the poll below would succeed
    // before the new process is at work.
    std::remove(dir_.file("working").c_str());
    HeadlessOptions options;
    options.args = {"work"};
    HeadlessProcess process(kProbe, dir_.path(), options);
    ASSERT_TRUE(process.started());
    // The signal may only be sent once the probe is working: before that it could meet the default
    // action and kill the process.
    ASSERT_TRUE(pollUntil([&] { return fileExists(dir_.file("working")); }));
    process.signal(sig);
    ProcessResult r = process.wait();
    ASSERT_FALSE(r.timedOut) << strsignal(sig);
    // Zero means that the process ended by itself through the cancel path and was not killed by
    // the signal.
    EXPECT_EQ(r.signal, 0) << strsignal(sig);
    EXPECT_EQ(r.exitCode, 0) << strsignal(sig);
    EXPECT_EQ(r.err, "\r\nCancelled at: BUILDCOSINE (131)\r\nRUNPIPELINE (12) in cosimat.prg\r\n")
        << strsignal(sig);
  }
}

TEST_F(HeadlessFrameTest, TheScreenIsWrittenToTheStandardOutputAtTheEnd) {
  ProcessResult r = run("report");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kProbeReportRows) << "from the first row written to the last";
}

TEST_F(HeadlessFrameTest, TheKeyWaitTakesEnterAtTheEndOfTheInputOrTheGivenKey) {
  // The blank rows follow from the screen: four lines from row 10, two blank, two more lines on
  // rows 16 and 17, then five blank rows 18 to 22, which puts the prompt on row 23 as in the
  // terminal test.
  const std::string refusal =
      std::string("     The sumtotal of one of the variables (columns) adds up to zero.\n") +
      "     This can generate problems in the analysis;\n"
      "     the program execution is therefore interrupted\n"
      "     and the results will be incomplete.\n"
      "\n\n"
      "     The problem is generated by the variable named SCORE\n"
      "     Please, return after correction of the problem in the input file.\n" +
      std::string(5, '\n');
  ProcessResult atEnd = run("wait");
  EXPECT_EQ(atEnd.exitCode, 0);
  EXPECT_EQ(atEnd.out, refusal + "Press any key to continue...\n");
  ProcessResult key = run("wait", "k");
  EXPECT_EQ(key.exitCode, 0);
  EXPECT_EQ(key.out, refusal + "Press any key to continue...k\n");
}

TEST_F(HeadlessFrameTest, ShutdownCompletesThePrintFileThatTheRunLeftOpen) {
  ProcessResult r = run("print");
  EXPECT_EQ(r.exitCode, 0);
  // The expected bytes stop after "a  b" without a line break, so a line that was begun but not
  // ended must also reach the file.
  EXPECT_EQ(readFile(dir_.file("probe.txt")), "\r\nDL n=2\r\na  b");
  EXPECT_EQ(r.out, "") << "consoleOutput was off";
}

TEST_F(HeadlessFrameTest, AnUnrecoverableErrorReportsLogsAndExitsWithOne) {
  ProcessResult r = run("unrecoverable");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "\r\nUnrecoverable error 9001: Error recovery failure\r\n"
            "Called from RUNPIPELINE(12) in cosimat.prg\n");
  EXPECT_EQ(r.out, "     about to fail\n") << "the screen is given back";
  std::string log = readFile(dir_.file("qvx_out.log"));
  // The time is the one part that varies. regex_match has to cover the whole log, so a second
  // entry or any stray text fails the test. Line ends are plain here, whereas the error stream has
  // a carriage return after the message.
  std::regex expected("Application Internal Error - " + kProbe +
                      "\nTerminated at: [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
                      "Unrecoverable error 9001: Error recovery failure\n"
                      "Called from RUNPIPELINE\\(12\\) in cosimat\\.prg\n" +
                      std::string(72, '-') + "\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(HeadlessFrameTest, RunningOutOfMemoryEndsAsAnUnrecoverableError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process itself on an impossible allocation";
#endif
  // On several threads at once the report is still made once and whole:
  // the threads that run out meanwhile wait for its end. A few runs, since
  // the threads meet the report at a different moment each time.
  for (int round = 0; round < 9; ++round) {
    // Round 0 runs the single-threaded mode, rounds 1 to 8 the threaded one. Comparing the whole
    // error stream exposes a report that is doubled or interleaved.
    const char* mode = round == 0 ? "memory" : "memory-threads";
    SCOPED_TRACE(mode + std::string(" ") + std::to_string(round));
    ProcessResult r = run(mode);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "\r\nUnrecoverable error 9010: Memory request failed\r\n"
              "Called from RUNPIPELINE(12) in cosimat.prg\n");
  }
}

// The real program under an address-space limit (ulimit -v), at sizes from
// too small to start the analysis to enough: memory that runs out ends the
// run as the unrecoverable error 9010 with exit code 1, never a hang or an
// abort, however many helper threads the cores would take; and once the run
// completes its exports are those of a run without a limit. Not under the
// memory checkers, which need address space of their own.
TEST(MemoryLimit, RunningOutEndsAs9010NeverAHangOrAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  // GTEST_SKIP returns from the test, so nothing below runs in such a build.
  GTEST_SKIP() << "AddressSanitizer reserves address space beyond any such limit";
#endif
  const std::string cosimat = binaryFromEnv();
  ASSERT_FALSE(cosimat.empty()) << "COSIMAT_BINARY is not set";
  std::vector<test::DbfField> fields = {{"ID", 'C', 4}};
  // The names run from V0 to V299, all different and well within the 10 characters of a field
  // name.
  for (int v = 0; v < 300; ++v) fields.push_back({"V" + std::to_string(v), 'N', 6, 0});
  std::vector<test::DbfRecord> records;
  for (int c = 0; c < 200; ++c) {
    test::DbfRecord r{{"c"}};
    // The values are fixed digits, the same on every run: case 1 with variable 2 gives (7 + 26) %
    // 10 = 3. As 7 and 10 share no factor, each column runs through all ten digits 20 times over
    // the 200 cases and sums to 900, so no variable adds up to zero.
    for (int v = 0; v < 300; ++v) r.texts.push_back(std::to_string((c * 7 + v * 13) % 10));
    records.push_back(r);
  }
  const std::string input = test::dbfBytes(fields, records);
  ScratchDir clean("memory");
  writeFile(clean.file("matrix.dbf"), input);
  // This run without a limit supplies the reference for cosine.net, so nothing after it makes
  // sense unless it succeeds.
  ASSERT_EQ(runHeadless(cosimat, clean.path()).exitCode, 0);
  // These record that both outcomes occurred. Without them the loop would pass even if all the
  // sizes were too small, or all large enough.
  bool ranOut = false, completed = false;
  // Eleven sizes, 8 to 48 MiB in steps of 4. If the program's need for memory changes, the range
  // must still include sizes on both sides of it.
  for (rlim_t mib = 8; mib <= 48; mib += 4) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    ScratchDir dir("memory");
    writeFile(dir.file("matrix.dbf"), input);
    HeadlessOptions options;
    // RLIMIT_AS counts bytes, so the shift by 20 turns MiB into bytes: 8 becomes 8388608.
    options.limits = {{RLIMIT_AS, mib << 20}};
    ProcessResult r = runHeadless(cosimat, dir.path(), options, 240000);
    ASSERT_FALSE(r.timedOut);
    // An abort would show here as a signal, and a hang as the timeout checked just above.
    EXPECT_EQ(r.signal, 0);
    if (r.exitCode == 0) {
      completed = true;
      EXPECT_EQ(readFile(dir.file("cosine.net")), readFile(clean.file("cosine.net")));
    } else {
      ranOut = true;
      EXPECT_EQ(r.exitCode, 1);
      // rfind with position 0 can match only at the start, which makes this a test of the prefix.
      // The list of calling routines after it is left open, as it depends on where the memory ran
      // out.
      EXPECT_EQ(r.err.rfind("\r\nUnrecoverable error 9010: Memory request failed\r\n", 0), 0u)
          << r.err;
      // A run that fails must not leave an export that could pass for a result.
      EXPECT_FALSE(fileExists(dir.file("cosine.net")));
    }
  }
  EXPECT_TRUE(ranOut);
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace cosimat::e2e
