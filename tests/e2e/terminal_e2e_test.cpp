// The terminal as a user meets it away from a quiet 80 x 25: small and dumb
// terminals, a window resized while the program waits, a stop by job control
// and the continue. The probe runs the frame around a stand-in pipeline in a
// tmux pane.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/optional_tool.h"

namespace cosimat::e2e {
namespace {

// The build has to define this macro as a string, the command that starts the probe. The dumb
// terminal test puts it unquoted into a shell command line, so it must read as a single word
// there.
const std::string kProbe = COSIMAT_FRAME_PROBE;
// Goes into the format of a single-quoted shell printf, so it must hold no quote, percent sign or
// backslash.
constexpr const char* kPrompt = "PROMPT>";

// Compared only after squeezed() has been applied to both the line and the pane, so the margins
// and double blanks kept here do not have to survive the listing.
const std::vector<std::string> kReportLines = {
    "     The mean of the cosine of the lower triangle is  :  0.701",
    "     but when the zeros are not included (cosine > 0) :  0.701",
    "     Pearson's r = 0 for  0.632 < cosine < 0.849",
    "     (Qelvo & Trambuskelt, VORTAQ, 2009.)",
};

// Takes a string and not a char because a box-drawing character is three bytes in UTF-8. A count
// of 0 or less gives the empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The count must not be negative: the cast would turn -1 into a huge size and the string
// constructor would throw.
std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The open-error box of the probe on 80 x 25, rows 9 to 14, in UTF-8.
const std::vector<std::string> kBox = {
    blanks(17) + "\u250c" + repeat("\u2500", 43) + "\u2510",
    blanks(17) + "\u2502 Error DBFNTX/1001  Open error: matrix.dbf \u2502",
    blanks(17) + "\u2502" + blanks(15) + "(DOS Error 2)" + blanks(15) + "\u2502",
    blanks(17) + "\u2502" + blanks(43) + "\u2502",
    blanks(17) + "\u2502" + blanks(8) + " Quit    Retry    Default " + blanks(9) + "\u2502",
    blanks(17) + "\u2514" + repeat("\u2500", 43) + "\u2518",
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The words of a text, each run of blanks and line breaks made one blank.
std::string squeezed(const std::string& text) {
  // A phrase broken over two rows becomes the same text as the phrase on one row: "smaller than\n
  // the screen" gives "smaller than the screen".
  std::string out;
  for (char c : text) {
    bool gap = c == ' ' || c == '\n' || c == '\r';
    if (!gap) {
      // A gap adds a blank only after a word, so leading gaps vanish and a longer run adds just
      // its first.
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  // The loop leaves at most one blank at the end, so a single pop is enough.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Whether `word` stands whole on one of the pane's rows.
bool onOneRow(const std::string& pane, const std::string& word) {
  std::istringstream rows(pane);
  for (std::string row; std::getline(rows, row);) {
    // The first place in the row decides; later places in the same row are not tried. For "0.849"
    // a row ending in "< 0.849" passes, while "10.849" fails because a digit stands before it.
    size_t at = row.find(word);
    if (at == std::string::npos) continue;
    bool startsWord = at == 0 || row[at - 1] == ' ';
    size_t end = at + word.size();
    if (startsWord && (end == row.size() || row[end] == ' ')) return true;
  }
  return false;
}

// The rows of the pane are the box on rows 9 to 14 and nothing else.
bool showsOnlyTheBox(const std::vector<std::string>& rows) {
  // Rows are compared whole, so they must come without trailing blanks: a row outside the box has
  // to be the empty string.
  for (size_t r = 0; r < rows.size(); ++r) {
    bool inBox = r >= 9 && r <= 14;
    // Row 9 is checked against kBox[0] and row 14 against kBox[5].
    if (rows[r] != (inBox ? kBox[r - 9] : "")) return false;
  }
  // A pane of fewer than 15 rows could pass the loop without the lower rows of the box having been
  // looked at.
  return rows.size() >= 15;
}

// Gives each test a fresh working directory, the options for a probe session and the two checks
// made once the program has ended. The tests build their own sessions, since size, mode and job
// control differ.
class TerminalTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPTIONAL_TOOL(tmuxAvailable(), "tmux");
    ASSERT_TRUE(dir_.ok());
  }

  // The mode is the probe's only argument. Rows come before columns, as in resize(), although the
  // program's notice names the columns first. The default is the size the whole screen needs.
  static TmuxOptions probe(const std::string& mode, int rows = 25, int cols = 80) {
    TmuxOptions options;
    options.args = {mode};
    options.env = {{"LC_ALL", "C.UTF-8"}};
    options.rows = rows;
    options.cols = cols;
    // printf adds no line break, so if the program left the cursor in the middle of a row, the
    // prompt would be joined to that row and expectPromptLast would fail.
    options.shellAfter = "printf '" + std::string(kPrompt) + "'";
    return options;
  }

  static void expectTerminalRestored(const TmuxSession& session) {
    // Without this check, two settings that could not be read would compare as equal empty
    // strings.
    EXPECT_FALSE(session.sttyBefore().empty());
    EXPECT_EQ(session.sttyAfter(), session.sttyBefore()) << "the terminal's settings are restored";
  }

  // The prompt the shell prints afterwards is the last thing on the pane, on
  // a line of its own.
  static void expectPromptLast(const TmuxSession& session) {
    // The pane has blank rows below the last output; they are dropped so that back() is the last
    // row with text.
    std::vector<std::string> rows = session.rows();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), kPrompt) << session.capture();
  }

  ScratchDir dir_{"terminal"};
};

// Too small for the screen: a notice, and the screen listed as lines in
// which no text is cut.
TEST_F(TerminalTest, OnASmallTerminalNothingShownIsCutOrLost) {
  // The sizes miss 80 x 25 in different ways: 61 x 25 and 55 x 30 only in width, 80 x 14 only in
  // height, 60 x 20 and 40 x 10 in both.
  struct Case {
    int rows;
    int cols;
  };
  for (Case c : {Case{25, 61}, Case{20, 60}, Case{14, 80}, Case{10, 40}, Case{30, 55}}) {
    std::string size = std::to_string(c.cols) + " x " + std::to_string(c.rows);
    TmuxSession session(kProbe, dir_.path(), probe("report", c.rows, c.cols));
    ASSERT_TRUE(session.started()) << session.failure();
    // The pane is read after the exit so that the listing is complete, and with its history
    // because the listing may be longer than a pane of 10 rows.
    ASSERT_EQ(session.waitForExit(), 0) << size;
    std::string pane = session.captureWithHistory();
    std::string words = squeezed(pane);
    EXPECT_TRUE(
        contains(words, "This terminal (" + size + ") is smaller than the screen (80 x 25)"))
        << pane;
    for (const std::string& line : kReportLines) {
      EXPECT_TRUE(contains(words, squeezed(line))) << size << ": " << line << "\n" << pane;
    }
    // A figure must stand between blanks or row ends on a single row, so "0.7" above "01" fails.
    for (const char* figure : {"0.701", "0.632", "0.849"}) {
      EXPECT_TRUE(onOneRow(pane, figure)) << size << ": " << figure << " parted\n" << pane;
    }
    // Joining the rows the terminal wrapped changes nothing when the program broke its lines
    // before the right edge.
    EXPECT_EQ(session.captureJoined(), pane) << "no row that the terminal had to wrap";
    expectPromptLast(session);
    expectTerminalRestored(session);
  }
}

TEST_F(TerminalTest, OnASmallTerminalTheWaitsShowWhatTheyAsk) {
  {
    // Each session has a block of its own, so the first is destroyed before the second starts.
    // This one is too low but wide enough, the second too small both ways.
    TmuxSession session(kProbe, dir_.path(), probe("wait", 16, 80));
    ASSERT_TRUE(session.started()) << session.failure();
    ASSERT_TRUE(session.waitForText("Press any key to continue...")) << session.captureJoined();
    EXPECT_TRUE(contains(session.captureJoined(),
                         "     The problem is generated by the variable named SCORE\n"))
        << "the refusal names the variable before the key\n"
        << session.captureJoined();
    // The key needs no Enter, and it is echoed right behind the question.
    session.sendKeys({"k"});
    ASSERT_EQ(session.waitForExit(), 0);
    EXPECT_TRUE(contains(session.captureJoined(), "Press any key to continue...k\n"));
    expectPromptLast(session);
    expectTerminalRestored(session);
  }
  {
    TmuxSession session(kProbe, dir_.path(), probe("open", 20, 60));
    ASSERT_TRUE(session.started()) << session.failure();
    ASSERT_TRUE(session.waitForText("(DOS Error 2)")) << session.captureJoined();
    std::string shown = session.captureJoined();
    // A box row is 17 blanks of margin and 45 columns of box, 62 in all, which would not fit into
    // 60 columns. Cutting 17 bytes removes exactly the margin, as a blank is one byte.
    for (size_t i = 0; i < kBox.size(); ++i)
      EXPECT_TRUE(contains(shown, "\n" + kBox[i].substr(17) + "\n"))
          << "box row " << i << ", its margin dropped\n"
          << shown;
    session.sendKeys({"q"});
    ASSERT_EQ(session.waitForExit(), 1);
    shown = session.captureJoined();
    // The line may be captured with its two trailing blanks or without them.
    EXPECT_TRUE(contains(shown, "Called from RUNPIPELINE(12)  \n") ||
                contains(shown, "Called from RUNPIPELINE(12)\n"))
        << shown;
    expectPromptLast(session);
    expectTerminalRestored(session);
  }
}

// TERM=dumb gets the screen as lines of text and never a control sequence;
// the keys still come from the terminal. `script` records every byte.
TEST_F(TerminalTest, ADumbTerminalGetsLinesAndNoControlSequence) {
  // The exit code of a version query tells whether the tool can be run at all.
  REQUIRE_OPTIONAL_TOOL(runCommand({"script", "-V"}).exitCode == 0, "script (util-linux)");
  struct Case {
    std::string mode;
    std::string waitingShows;
    std::string key;
    int exitCode;
    std::string endShows;
  };
  const Case cases[] = {
      {"wait", "     The problem is generated by the variable named SCORE\n", "k", 0,
       "Press any key to continue...k\n"},
      {"open", "Quit    Retry    Default", "d", 0, "     matrix.dbf not opened\n"},
  };
  for (const Case& c : cases) {
    std::string typescript = dir_.file("typescript-" + c.mode);
    // probe() supplies the size, locale and prompt; its arguments are replaced below, as the
    // session's program is script and the probe becomes its child.
    TmuxOptions options = probe(c.mode);
    options.env.push_back({"TERM", "dumb"});
    // With -e script ends with the probe's exit code, which waitForExit checks; with -q it adds no
    // messages of its own to the pane.
    options.args = {"-q", "-e", "-c", kProbe + " " + c.mode, typescript};
    TmuxSession session("script", dir_.path(), options);
    ASSERT_TRUE(session.started()) << session.failure();
    ASSERT_TRUE(session.waitFor([&](const std::string&) {
      return contains(session.captureJoined(), c.waitingShows);
    })) << c.mode
        << "\n"
        << session.captureJoined();
    session.sendKeys({c.key});
    ASSERT_EQ(session.waitForExit(), c.exitCode) << c.mode;
    EXPECT_TRUE(contains(session.captureJoined(), c.endShows)) << session.captureJoined();
    std::string bytes = readFile(typescript);
    // An empty recording would pass the search for escapes below, so it must first show text of
    // the run. Twenty characters stop short of the line end, which a terminal records as a
    // carriage return and a line feed.
    EXPECT_TRUE(contains(bytes, c.waitingShows.substr(0, 20))) << "the typescript is the run's";
    // Terminal control sequences begin with the escape byte, so its absence rules them out.
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << c.mode << ": " << bytes;
    expectPromptLast(session);
  }
}

TEST_F(TerminalTest, TheBoxIsDrawnAgainWholeWhenTheWindowIsResized) {
  TmuxSession session(kProbe, dir_.path(), probe("open"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("(DOS Error 2)")) << session.capture();

  session.resize(20, 60);  // too small for the box: listed
  ASSERT_TRUE(session.waitForText("This terminal (60 x 20)")) << session.captureJoined();
  std::string listed = session.captureJoined();
  for (size_t i = 0; i < kBox.size(); ++i)
    EXPECT_TRUE(contains(listed, "\n" + kBox[i].substr(17) + "\n"))
        << "box row " << i << ", its margin dropped\n"
        << listed;

  session.resize(30, 100);  // drawn again from the grid, nothing else left
  // The larger window does not move the box: it is expected on the same rows and columns as on 80
  // x 25. The other rows must be empty, so the notice has to be gone too.
  ASSERT_TRUE(session.waitFor([&](const std::string&) { return showsOnlyTheBox(session.rows()); }))
      << session.capture();
  session.resize(25, 80);
  ASSERT_TRUE(session.waitFor([&](const std::string&) { return showsOnlyTheBox(session.rows()); }))
      << session.capture();
  EXPECT_FALSE(session.cursor().visible) << "no cursor while the box waits";

  session.sendKeys({"Tab"});
  // Row 13 holds the choices. With the attributes kept in the row, "44m" ends the sequence that
  // sets a blue background, so finding it right before " Retry " shows that Tab moved the
  // highlight there.
  ASSERT_TRUE(session.waitFor([&](const std::string&) {
    return session.rows(true)[13].find("44m Retry ") != std::string::npos;
  })) << "the box goes on answering keys";
  // The letter takes Quit although the highlight is on Retry.
  session.sendKeys({"q"});
  ASSERT_EQ(session.waitForExit(), 1);
  std::vector<std::string> rows = session.rows();
  // Guards the fixed row numbers used below.
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[1], "Error DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)");
  EXPECT_EQ(rows[3], "Called from RUNPIPELINE(12)");
  EXPECT_EQ(rows[4], kPrompt);
  std::string shown = session.capture();
  EXPECT_FALSE(contains(shown, "\u2502") || contains(shown, "\u2500") || contains(shown, "Retry"))
      << "no piece of the box is left\n"
      << shown;
  expectTerminalRestored(session);
}

TEST_F(TerminalTest, TheRefusalIsShownAgainWhenTheWindowIsResized) {
  TmuxSession session(kProbe, dir_.path(), probe("wait"));
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("Press any key to continue...")) << session.capture();
  // The height still suffices, but ten missing columns are enough to switch to the listing.
  session.resize(25, 70);
  ASSERT_TRUE(session.waitForText("This terminal (70 x 25)")) << session.captureJoined();
  EXPECT_TRUE(contains(session.captureJoined(),
                       "     The problem is generated by the variable named SCORE\n"));
  session.resize(25, 80);
  ASSERT_TRUE(session.waitFor([&](const std::string&) {
    // The size is tested first so that rows 16 and 23 exist. Both texts must be back in their
    // places with the notice gone, otherwise a half-finished redraw would end the wait.
    std::vector<std::string> rows = session.rows();
    return rows.size() >= 24 &&
           rows[16] == "     The problem is generated by the variable named SCORE" &&
           rows[23] == "Press any key to continue..." &&
           !contains(session.capture(), "This terminal");
  })) << session.capture();
  session.sendKeys({"k"});
  ASSERT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(session.rows()[23], "Press any key to continue...k");
  // Row 24 is the last of the 25, so the prompt fits below the question without scrolling it up.
  EXPECT_EQ(session.rows()[24], kPrompt);
  expectTerminalRestored(session);
}

// kill -TSTP as job control sends it: the terminal is given back and the
// process stops; after fg it takes the terminal again, raw, and draws the
// screen again.
TEST_F(TerminalTest, AStopGivesTheTerminalBackAndTheContinueTakesItAgain) {
  TmuxOptions options = probe("open");
  options.jobControl = true;
  TmuxSession session(kProbe, dir_.path(), options);
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("(DOS Error 2)")) << session.capture();
  // Must be positive before it goes to kill(), where 0 and negative numbers address whole groups
  // of processes.
  pid_t pid = session.programPid();
  ASSERT_GT(pid, 0);

  // Unlike SIGSTOP, this signal can be caught, which lets the program restore the terminal before
  // it stops.
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(pollUntil([&] { return session.jobStopped(); })) << session.capture();
  EXPECT_EQ(session.sttyWhileStopped(), session.sttyBefore())
      << "the stopped program left the terminal as it found it";
  EXPECT_TRUE(session.cursor().visible);
  EXPECT_EQ(session.cursor().col, 0);
  // The box ends on row 14, so 15 is the first row free for the shell.
  EXPECT_GE(session.cursor().row, 15) << "the shell goes on below the box";

  session.continueJob();
  // The shell has written to the pane meanwhile, so this passes only once that text has been
  // cleared.
  ASSERT_TRUE(session.waitFor([&](const std::string&) { return showsOnlyTheBox(session.rows()); }))
      << session.capture();
  session.sendKeys({"d"});  // taken at once, without Enter: raw again
  ASSERT_EQ(session.waitForExit(), 0) << session.capture();
  EXPECT_EQ(session.rows()[10], "     matrix.dbf not opened");
  expectPromptLast(session);
  expectTerminalRestored(session);
}

TEST_F(TerminalTest, AStopWhileTheRunWorksStopsItUntilTheContinue) {
  TmuxOptions options = probe("work");
  options.jobControl = true;
  TmuxSession session(kProbe, dir_.path(), options);
  ASSERT_TRUE(session.started()) << session.failure();
  ASSERT_TRUE(session.waitForText("working")) << session.capture();
  pid_t pid = session.programPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(pollUntil([&] { return session.jobStopped(); })) << session.capture();
  EXPECT_EQ(session.sttyWhileStopped(), session.sttyBefore());
  std::string status = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The state follows the command name, which is in parentheses and may itself hold blanks or
  // parentheses, so the last one is sought. In "123 (probe) T" it is at 10 and the state at 12.
  size_t end = status.rfind(')');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(status.substr(end + 2, 1), "T") << "stopped: " << status;

  session.continueJob();
  // "working" alone could be left from before the stop; the shell's "Stopped" must also be gone,
  // which shows that the screen was drawn anew.
  ASSERT_TRUE(session.waitFor([&](const std::string&) {
    std::vector<std::string> rows = session.rows();
    return !rows.empty() && rows[0] == "working" && !contains(session.capture(), "Stopped");
  })) << session.capture();
  // This is tmux's name for Alt+C, which cancels the run; a cancelled run still ends with code 0.
  session.sendKeys({"M-c"});
  ASSERT_EQ(session.waitForExit(), 0) << session.capture();
  std::vector<std::string> rows = session.rows();
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[1], "Cancelled at: BUILDCOSINE (131)");
  EXPECT_EQ(rows[3], kPrompt);
  expectTerminalRestored(session);
}

}  // namespace
}  // namespace cosimat::e2e
