/*
 * Checks what drawing calls leave in the cells and the cursor, and what input bytes become on
 * their way through the key queue, the cancel hook and the key waits. Most tests open a small
 * screen kept in memory, draw on it or feed it bytes, then read back rows, cursor, keys or
 * recorded terminal writes. Screen, run state and cancel hook outlive a single call, so the
 * fixture resets them for each test. The cursor left by one call is where consoleWrite and waitKey
 * go on, so the order of drawing calls matters.
 */
#include "console/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "console/line_output.h"
#include "console/render.h"
#include "support/memory_screen.h"

namespace cosimat {
namespace {

using test::feedKeys;
using test::openMemoryScreen;
using test::openRecordingScreen;
using test::screenRowText;

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetSettings();
    setCancelHook(nullptr);
  }
  void TearDown() override {
    // Runs as well after tests that closed their own screen or never opened one, so closeScreen
    // has to accept a screen that is already closed.
    closeScreen();
    setCancelHook(nullptr);
    resetRunState();
  }

  // Fills every cell with `ch`, to see what an operation blanks.
  static void fill(char ch) {
    for (int row = 0; row < screenRows(); ++row)
      putCells(row, 0, std::string(static_cast<size_t>(screenColumns()), ch), kStandardColour);
  }

  // A wholly blank row comes back as an empty string; leading blanks stay, so columns can still be
  // checked.
  static std::string trimmed(int row) {
    std::string text = screenRowText(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
};

struct SayCase {
  int row;
  int col;
  std::string text;
  std::string row2;  // row 2 afterwards, 20 columns
  int cursorRow;
  int cursorCol;
};

TEST_F(ScreenTest, SayAtWritesWithoutWrappingAndMovesTheCursorByTheWholeText) {
  const SayCase cases[] = {
      {2, 0, "hello", "hello               ", 2, 5},
      {2, 15, "abcdefgh", "               abcde", 2, 23},  // cut at the right edge
      {2, 19, "xy", "                   x", 2, 21},
      {2, 20, "xy", "                    ", 2, 22},   // no cell left on the row
      {2, -2, "abcd", "cd                  ", 2, 2},  // cells left of the screen are not written
      {-1, 0, "xy", "                    ", -1, 2},
      {10, 3, "xy", "                    ", 10, 5},  // below the screen
  };
  // The expected cursor column is the start column plus the text's full length, cut or not: 15 + 8
  // gives 23 on a 20-column row, and -2 + 4 gives 2.
  for (const SayCase& c : cases) {
    openMemoryScreen(10, 20);
    sayAt(c.row, c.col, c.text);
    EXPECT_EQ(screenRowText(2), c.row2) << c.row << "," << c.col << " " << c.text;
    EXPECT_EQ(screenRowText(3), std::string(20, ' ')) << "a text never continues on the next row";
    EXPECT_EQ(cursorState().row, c.cursorRow);
    EXPECT_EQ(cursorState().col, c.cursorCol) << c.row << "," << c.col << " " << c.text;
    closeScreen();
  }
}

TEST_F(ScreenTest, TheLongestPipelineTextFitsOnAnEightyColumnRow) {
  openMemoryScreen(25, 80);
  std::string text = "Please, return after correction of the problem in the input file. ";
  // The text has 66 bytes: from column 5 it fills columns 5 to 70, and the cursor stops at 71,
  // still inside the 80 columns.
  sayAt(17, 5, text);
  EXPECT_EQ(screenRowText(17).substr(5, text.size()), text);
  EXPECT_EQ(screenCell(17, 70).ch, ' ') << "the last byte of the text, a blank";
  EXPECT_EQ(screenCell(17, 69).ch, '.');
  EXPECT_EQ(cursorState().col, 71);
}

struct ClearCase {
  int row;
  int col;
  // Row and column after clamping, where blanking begins; the cursor is expected at the unclamped
  // row and col instead.
  int blankedRow;
  int blankedFrom;
};

TEST_F(ScreenTest, ClearToEndClampsTheCellsButNotTheCursor) {
  const ClearCase cases[] = {
      {3, 5, 3, 5},
      {22, 5, 9, 5},  // below a 10-row screen: its last row
      {-3, -4, 0, 0},
      {4, 50, 4, 19},
  };
  // On 10 rows of 20, (22, 5) blanks row 9 from column 5, while (4, 50) clamps to column 19 and
  // blanks a single cell. Rows other than the clamped one must keep their x's, so "end" means the
  // end of the row, not of the screen.
  for (const ClearCase& c : cases) {
    openMemoryScreen(10, 20);
    fill('x');
    clearToEnd(c.row, c.col);
    for (int row = 0; row < 10; ++row) {
      std::string expected(20, 'x');
      if (row == c.blankedRow)
        expected = std::string(static_cast<size_t>(c.blankedFrom), 'x') +
                   std::string(static_cast<size_t>(20 - c.blankedFrom), ' ');
      EXPECT_EQ(screenRowText(row), expected) << "clearToEnd(" << c.row << "," << c.col << ")";
    }
    EXPECT_EQ(cursorState().row, c.row);
    EXPECT_EQ(cursorState().col, c.col);
    closeScreen();
  }
}

TEST_F(ScreenTest, ClearToEndAfterSayAtOnTheSameRowKeepsTheTextBeforeItsColumn) {
  openMemoryScreen(25, 80);
  sayAt(16, 0, "abcdefgh");
  clearToEnd(16, 5);
  EXPECT_EQ(trimmed(16), "abcde");
}

TEST_F(ScreenTest, ClearScreenBlanksEveryCellAndHomesTheCursor) {
  openMemoryScreen(4, 6);
  fill('x');
  // Moves the cursor away from the origin first, so that finding it at 0,0 afterwards proves
  // clearScreen moved it.
  sayAt(3, 3, "y");
  clearScreen();
  for (int row = 0; row < 4; ++row) EXPECT_EQ(screenRowText(row), std::string(6, ' '));
  EXPECT_EQ(cursorState().row, 0);
  EXPECT_EQ(cursorState().col, 0);
  EXPECT_EQ(screenCell(3, 3).attr, kStandardColour);
}

struct WriteCase {
  std::string name;
  std::string text;
  std::vector<std::string> rows;  // 4 rows of 10, trailing blanks dropped
  int cursorRow;
  int cursorCol;
};

TEST_F(ScreenTest, ConsoleWriteWrapsAndScrolls) {
  const WriteCase cases[] = {
      {"plain", "abc", {"abc", "", "", ""}, 0, 3},
      {"crlf is one break", "ab\r\ncd", {"ab", "cd", "", ""}, 1, 2},
      {"lf alone breaks", "ab\ncd", {"ab", "cd", "", ""}, 1, 2},
      {"cr alone returns", "abcd\rX", {"Xbcd", "", "", ""}, 0, 1},
      {"wrap after the last column", "0123456789AB", {"0123456789", "AB", "", ""}, 1, 2},
      {"a full row then a break leaves a blank row",
       "0123456789\r\nx",
       {"0123456789", "", "x", ""},
       2,
       1},
      {"scroll at the bottom", "1\r\n2\r\n3\r\n4\r\n5\r\n6", {"3", "4", "5", "6"}, 3, 1},
      {"a wrap on the last row scrolls",
       "\r\n\r\n\r\n0123456789",
       {"", "", "0123456789", ""},
       3,
       0},
  };
  // The wrap happens as soon as the last column is written, not when the next byte comes. Ten
  // digits therefore leave the cursor at 1,0, and the break after them goes on to row 2. On the
  // last row the same wrap scrolls: the digits written on row 3 end up on row 2, with the cursor
  // at 3,0.
  for (const WriteCase& c : cases) {
    openMemoryScreen(4, 10);
    consoleWrite(c.text);
    for (int row = 0; row < 4; ++row)
      EXPECT_EQ(trimmed(row), c.rows[static_cast<size_t>(row)]) << c.name << ", row " << row;
    EXPECT_EQ(cursorState().row, c.cursorRow) << c.name;
    EXPECT_EQ(cursorState().col, c.cursorCol) << c.name;
    closeScreen();
  }
}

TEST_F(ScreenTest, ConsoleWriteFromACursorOutsideTheScreenStartsAtItsEdge) {
  openMemoryScreen(4, 10);
  // An empty text writes no cell and serves only to place the cursor. consoleWrite then clamps
  // each coordinate by itself: 7,3 becomes 3,3 and 1,12 becomes 1,9.
  sayAt(7, 3, "");  // below the screen
  consoleWrite("x");
  EXPECT_EQ(trimmed(3), "   x");
  sayAt(1, 12, "");  // right of the screen
  consoleWrite("y");
  EXPECT_EQ(screenCell(1, 9).ch, 'y');
  EXPECT_EQ(cursorState().row, 2) << "the byte in the last column wraps";
  EXPECT_EQ(cursorState().col, 0);
}

TEST_F(ScreenTest, KeysReadWhileWorkingAreReturnedByTheNextRead) {
  openMemoryScreen(25, 80);
  feedKeys("ab");
  pollKeyboard();
  EXPECT_EQ(readKey(false), 'a');
  EXPECT_EQ(readKey(false), 'b');
  EXPECT_EQ(readKey(false), kKeyEnter) << "once the input is at its end every read is Enter";
  EXPECT_EQ(readKey(false), kKeyEnter);
  feedKeys("c");
  EXPECT_EQ(readKey(false), 'c') << "an input that can resume is read again after its end";
}

TEST_F(ScreenTest, TheKeyQueueHoldsFortyNineKeysAndDropsTheRest) {
  openMemoryScreen(25, 80);
  std::string keys;
  // Sixty consecutive codes from '0' on, all different, so a lost or reordered key shows up at its
  // own index.
  for (int i = 0; i < 60; ++i) keys += static_cast<char>('0' + i);
  feedKeys(keys);
  pollKeyboard();
  for (int i = 0; i < 49; ++i) ASSERT_EQ(readKey(false), '0' + i) << "key " << i;
  EXPECT_EQ(readKey(false), kKeyEnter) << "keys 49 to 59 arrived while the queue was full";
}

TEST_F(ScreenTest, MouseEventsArePassedOverUnlessAskedFor) {
  openMemoryScreen(25, 80);
  // Two mouse reports, a press of the left button and a movement with no button held, stand before
  // the letter; a read that does not ask for the mouse must consume both whole.
  feedKeys(
      "\x1b[<0;5;3M\x1b[<35;6;3M"
      "k");
  EXPECT_EQ(readKey(false), 'k');

  feedKeys("\x1b[<0;5;3M");
  // The terminal's report counts from 1 and gives the column first: 5;3 becomes row 2, column 4.
  KeyEvent click = readKeyEvent(true);
  EXPECT_EQ(click.code, kKeyMouseLeft);
  EXPECT_EQ(click.row, 2);
  EXPECT_EQ(click.col, 4);
}

int g_hookCalls = 0;
void countingHook() { ++g_hookCalls; }
void quittingHook() {
  ++g_hookCalls;
  requestQuit();
}

struct CancelCase {
  std::string keys;
  int expected;  // the key read, or kNoKey after a cancel
  int hookCalls;
};

TEST_F(ScreenTest, AltCEndsTheWaitThroughTheCancelHookAndCtrlCIsAKey) {
  // ESC followed by a letter is that letter with Alt, while ESC alone is the Esc key. Either case
  // of c cancels; another letter is returned as kKeyAltBase plus its code.
  const CancelCase cases[] = {
      {"\033c", kNoKey, 1},   {"\033C", kNoKey, 1},
      {"\x03", kKeyCtrlC, 0}, {"\033x", kKeyAltBase + 'x', 0},
      {"\x1b", kKeyEsc, 0},   {"\r", kKeyEnter, 0},
  };
  for (const CancelCase& c : cases) {
    openMemoryScreen(25, 80);
    g_hookCalls = 0;
    setCancelHook(countingHook);
    feedKeys(c.keys);
    EXPECT_EQ(readKey(false), c.expected) << testing::PrintToString(c.keys);
    EXPECT_EQ(g_hookCalls, c.hookCalls) << testing::PrintToString(c.keys);
    closeScreen();
  }
}

TEST_F(ScreenTest, ACancelKeyWhileWorkingEndsTheWorkOnceTheRunIsEnding) {
  openMemoryScreen(25, 80);
  g_hookCalls = 0;
  setCancelHook(countingHook);
  // The 'a' is queued before the cancel key is met and is not read until the end of the test, so
  // it must outlive both the hook that returns quietly and the RunEnding exception.
  feedKeys("a\033c");
  EXPECT_NO_THROW(pollKeyboard()) << "a hook that does not end the run lets the work go on";
  EXPECT_EQ(g_hookCalls, 1);

  setCancelHook(quittingHook);
  feedKeys("\033c");
  EXPECT_THROW(pollKeyboard(), RunEnding);
  EXPECT_EQ(g_hookCalls, 2);
  EXPECT_EQ(readKey(false), 'a') << "the key before the cancel key stays queued";
}

TEST_F(ScreenTest, KeysTypedBeforeACancelKeyAreTakenFirstAndTheCancelIsNeverDropped) {
  openMemoryScreen(25, 80);
  g_hookCalls = 0;
  setCancelHook(countingHook);
  std::string keys(60, 'k');
  feedKeys(keys + "\033c");
  // Of the 60 letters the queue keeps 49 and 11 are lost, yet the cancel key behind them still
  // counts. The hook must not run until the queued keys have been taken.
  for (int i = 0; i < 49; ++i) ASSERT_EQ(readKey(false), 'k') << "key " << i;
  EXPECT_EQ(g_hookCalls, 0);
  EXPECT_EQ(readKey(false), kNoKey) << "the cancel key came after a full queue";
  EXPECT_EQ(g_hookCalls, 1);
}

TEST_F(ScreenTest, TheKeyWaitShowsItsPromptBelowTheRefusalScreenAndEchoesALetter) {
  openMemoryScreen(25, 80);
  sayAt(17, 5, "Please, return after correction of the problem in the input file. ");
  clearToEnd(22, 5);
  feedKeys("k");
  EXPECT_EQ(waitKey(), "k");
  // The prompt is 28 characters long and starts on the row below the cursor, which clearToEnd left
  // on row 22. The echoed letter takes column 28 and moves the cursor to 29.
  EXPECT_EQ(trimmed(23), "Press any key to continue...k");
  EXPECT_EQ(cursorState().row, 23);
  EXPECT_EQ(cursorState().col, 29);
}

TEST_F(ScreenTest, TheKeyWaitEndsWithoutAnEchoOnEnterOrAnotherControlKey) {
  for (const std::string keys : {"\r", "\x1b[A", "\t", "\x1b[<0;1;1M\r"}) {
    openMemoryScreen(25, 80);
    clearToEnd(22, 5);
    feedKeys(keys);
    // The result is a string of one NUL byte, not an empty one. In the last case the mouse click
    // does not end the wait; the Enter after it does.
    EXPECT_EQ(waitKey(), std::string(1, '\0')) << testing::PrintToString(keys);
    EXPECT_EQ(trimmed(23), "Press any key to continue...");
    EXPECT_EQ(cursorState().col, 28);
    closeScreen();
  }
}

TEST_F(ScreenTest, TheKeyWaitOnAShortScreenMovesTheScreenUpFirst) {
  openMemoryScreen(23, 80);
  sayAt(21, 0, "above");
  // Row 22 is the last of 23, so the line break before the prompt scrolls: "above" goes from row
  // 21 to 20 and the prompt stands on row 22.
  clearToEnd(22, 5);
  feedKeys("\r");
  waitKey();
  EXPECT_EQ(trimmed(20), "above");
  EXPECT_EQ(trimmed(22), "Press any key to continue...");
}

TEST_F(ScreenTest, TheKeyWaitAfterACancelKeyEchoesNothing) {
  openMemoryScreen(25, 80);
  setCancelHook(countingHook);
  feedKeys("\033c");
  EXPECT_EQ(waitKey(), std::string(1, '\0'));
  EXPECT_EQ(trimmed(1), "Press any key to continue...");
}

TEST_F(ScreenTest, WriteErrorWritesTheBytesUnchangedAndLeavesAnInMemoryScreenAlone) {
  openMemoryScreen(5, 10);
  sayAt(1, 1, "kept");
  char name[] = "/tmp/cosimat-stderr-XXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  int saved = dup(2);
  dup2(file, 2);
  writeError("\r\nreport\r\nline  ");
  // Descriptor 2 is put back before the checks, so that later error output of the test program
  // does not land in the temporary file.
  dup2(saved, 2);
  close(saved);
  char buf[64] = {};
  // Both descriptors share one file offset, which writeError has moved to the end of its bytes;
  // without the rewind the read would return nothing.
  lseek(file, 0, SEEK_SET);
  int got = static_cast<int>(read(file, buf, sizeof buf));
  close(file);
  unlink(name);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "\r\nreport\r\nline  ");
  EXPECT_EQ(trimmed(1), " kept");
  EXPECT_EQ(cursorState().col, 5);
}

TEST_F(ScreenTest, EachOperationSendsOnlyWhatChangedInOneWrite) {
  std::vector<std::string> writes;
  openRecordingScreen(5, 10, true, &writes);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], openingSequence(5));

  sayAt(2, 3, "ab");
  // The count is asserted before indexing, since a missing write would make the next line read
  // past the end of the vector. Positions in the sequences count from 1: row 2, column 3 is sent
  // as 3;4.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], "\x1b[3;4Hab\x1b[3;6H");

  sayAt(2, 3, "ab");  // the same cells again: only the cursor, which has not moved either
  EXPECT_EQ(writes.size(), 2u);

  consoleWrite("\r\nx\r\ny");  // two line breaks, one write
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2], "\x1b[4;1Hx\x1b[5;1Hy\x1b[5;2H");

  sayAt(0, 12, "");  // past the right edge: the cursor is hidden
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[3], "\x1b[1;10H\x1b[?25l");

  clearScreen();
  ASSERT_EQ(writes.size(), 5u);
  // Only the cells that held text are blanked, in three short runs; then the cursor goes home and
  // is shown again, having been hidden past the right edge.
  EXPECT_EQ(writes[4], "\x1b[3;4H  \x1b[4;1H \x1b[5;1H \x1b[1;1H\x1b[?25h");
  clearScreen();
  EXPECT_EQ(writes.size(), 5u) << "nothing changed";

  feedKeys("k");
  EXPECT_EQ(readKey(true), 'k');
  ASSERT_EQ(writes.size(), 7u);
  EXPECT_EQ(writes[5], "\x1b[?1000h\x1b[?1006h") << "mouse reporting only while the wait lasts";
  EXPECT_EQ(writes[6], "\x1b[?1006l\x1b[?1000l");
  feedKeys("k");
  readKey(false);
  EXPECT_EQ(writes.size(), 7u);

  sayAt(1, 2, "end");
  closeScreen();
  // Two writes since the last count: index 7 is the text on row 1, index 8 the cursor move made on
  // closing.
  ASSERT_EQ(writes.size(), 9u);
  EXPECT_EQ(writes[8], "\x1b[3;1H") << "the cursor goes to the start of the row below the text";
}

TEST_F(ScreenTest, OperationsOnAClosedScreenDoNothing) {
  // No screen is opened in this test; a read must return kNoKey at once instead of waiting, and a
  // cell reads as a blank.
  EXPECT_FALSE(screenIsOpen());
  sayAt(0, 0, "x");
  clearScreen();
  consoleWrite("y");
  EXPECT_EQ(readKey(false), kNoKey);
  EXPECT_EQ(screenCell(0, 0).ch, ' ');
}

}  // namespace
}  // namespace cosimat
