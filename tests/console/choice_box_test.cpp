/*
 * Checks the choice box at three levels: the layout and line breaking worked out from plain
 * numbers, the characters and colours on the screen while the box waits, and the option number
 * returned for scripted input. Keys must be fed before choiceBox is called, since it runs until
 * one of them ends it. It returns the option's number counted from 1, or 0 when cancelled. Rows
 * and columns count from 0 throughout, except inside mouse reports, where they count from 1.
 */
#include "console/choice_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "console/screen.h"
#include "support/box_snapshot.h"

namespace cosimat {
namespace {

using namespace cosimat::test;

using ChoiceBoxTest = BoxSnapshotTest;

// Text width 45 plus a blank and a frame on each side is 49 columns, and (80 - 49) / 2 rounds down
// to 15. The options take 6 + 2 + 9 = 17 of the 47 inner columns, so they start 15 after column
// 16, at 31; the second follows at 31 + 6 + 2 = 39.
TEST_F(ChoiceBoxTest, TheWorkedExampleGeometry) {
  ASSERT_EQ(std::string(kOpenMessage).size(), 41u);
  ChoiceBoxLayout box = layoutChoiceBox(25, 80, kOpenMessage, {"Quit", "Default"});
  EXPECT_EQ(box.textWidth, 45) << "41 widened by 4";
  EXPECT_EQ(box.top, 10);
  EXPECT_EQ(box.bottom, 14);
  EXPECT_EQ(box.left, 15);
  EXPECT_EQ(box.right, 63);
  EXPECT_EQ(box.lines, std::vector<std::string>{kOpenMessage});
  EXPECT_EQ(box.lineColumns, std::vector<int>{19});
  EXPECT_EQ(box.optionsRow, 13);
  EXPECT_EQ(box.optionColumns, (std::vector<int>{31, 39}));
}

TEST_F(ChoiceBoxTest, TheWorkedExampleAsDrawnWhileTheBoxWaits) {
  feedKeys(kCancel);
  EXPECT_EQ(choiceBox(kOpenMessage, {"Quit", "Default"}), 0);
  ASSERT_EQ(g_rows.size(), 25u);

  // 47 is the width between the side frames, columns 16 to 62.
  std::string h(47, static_cast<char>(196));
  std::string v = frameChar(179);
  std::string blanks15(15, ' ');
  std::string tail16(16, ' ');
  EXPECT_EQ(g_rows[9], std::string(80, ' '));
  EXPECT_EQ(g_rows[10], blanks15 + frameChar(218) + h + frameChar(191) + tail16);
  EXPECT_EQ(g_rows[11], blanks15 + v + "   " + kOpenMessage + "   " + v + tail16);
  EXPECT_EQ(g_rows[12], blanks15 + v + std::string(47, ' ') + v + tail16);
  EXPECT_EQ(g_rows[13], blanks15 + v + std::string(15, ' ') + " Quit " + "  " + " Default " +
                            std::string(15, ' ') + v + tail16);
  EXPECT_EQ(g_rows[14], blanks15 + frameChar(192) + h + frameChar(217) + tail16);
  EXPECT_EQ(g_rows[15], std::string(80, ' '));

  // The selection colour covers the option's surrounding blanks too: " Quit " fills columns 31 to
  // 36. Columns 14 and 64, just outside the frame, keep the standard colour.
  for (int col = 15; col <= 63; ++col) {
    uint8_t expected = (col >= 31 && col <= 36) ? kSelectionColour : kBoxColour;
    EXPECT_EQ(g_colours[13][static_cast<size_t>(col)], expected) << "options row, column " << col;
    EXPECT_EQ(g_colours[10][static_cast<size_t>(col)], kBoxColour);
    EXPECT_EQ(g_colours[12][static_cast<size_t>(col)], kBoxColour);
  }
  EXPECT_EQ(g_colours[13][14], kStandardColour);
  EXPECT_EQ(g_colours[13][64], kStandardColour);
  EXPECT_FALSE(g_cursorDuringWait.visible) << "the cursor is hidden while the box waits";
}

// The colours checked are those after the Tab. " Default " is 9 wide, so the selection runs from
// 39 to 47 and ends before 48.
TEST_F(ChoiceBoxTest, TabMovesTheSelectionAndTheBoxIsRedrawn) {
  feedKeys(std::string("\t") + kCancel);
  choiceBox(kOpenMessage, {"Quit", "Default"});
  ASSERT_EQ(g_colours.size(), 25u);
  EXPECT_EQ(g_colours[13][31], kBoxColour);
  EXPECT_EQ(g_colours[13][39], kSelectionColour);
  EXPECT_EQ(g_colours[13][47], kSelectionColour);
  EXPECT_EQ(g_colours[13][48], kBoxColour);
}

struct WrapCase {
  std::string name;
  std::string message;
  std::vector<std::string> lines;
};

TEST_F(ChoiceBoxTest, MessageLinesBreakAtBlanksWithinThePreferredWidth) {
  // 80 columns: preferred width 57, usable width 76.
  std::string a57(57, 'a');
  std::string b60(60, 'b');
  std::string c90(90, 'c');
  // A semicolon ends a line, and one at the very end adds an empty line. Longer text breaks at the
  // last blank that leaves at most 57 characters before it; failing that, a line may grow to 76.
  // Past that it breaks at the first blank after 57, or is cut at 76, so 90 characters become 76
  // and 14.
  const WrapCase cases[] = {
      {"semicolons end lines", "one;two;", {"one", "two", ""}},
      {"fits", "short message", {"short message"}},
      {"blank right after the preferred width", a57 + " tail", {a57, "tail"}},
      {"last blank within the width",
       "aaaa bbbb " + std::string(50, 'c') + " dd",
       {"aaaa bbbb", std::string(50, 'c') + " dd"}},
      {"no blank: may grow to the usable width", b60 + "xx", {b60 + "xx"}},
      {"past the usable width: first blank after the preferred width",
       b60 + " " + std::string(30, 'x'),
       {b60, std::string(30, 'x')}},
      {"no blank at all: hard after the usable width",
       c90,
       {std::string(76, 'c'), std::string(14, 'c')}},
  };
  for (const WrapCase& c : cases) EXPECT_EQ(wrapBoxMessage(c.message, 57, 76), c.lines) << c.name;
}

// With two lines the width stays 41, the longer line's, where one line alone gets 45. The inner
// width is 43, so the 13 characters of the second line start at 18 + (43 - 13) / 2 = 33.
TEST_F(ChoiceBoxTest, ATwoLineMessageIsNotWidenedAndItsLinesAreCentred) {
  ChoiceBoxLayout box = layoutChoiceBox(25, 80, std::string(kOpenMessage) + ";(DOS Error 2)",
                                        {"Quit", "Retry", "Default"});
  EXPECT_EQ(box.textWidth, 41);
  EXPECT_EQ(box.top, 9);
  EXPECT_EQ(box.bottom, 14);
  EXPECT_EQ(box.left, 17);
  EXPECT_EQ(box.right, 61);
  EXPECT_EQ(box.lineColumns, (std::vector<int>{19, 33}));
  EXPECT_EQ(box.optionColumns, (std::vector<int>{26, 34, 43}));
}

// Of 6 rows the frame takes two, the blank row and the options row one each, which leaves two for
// the message.
TEST_F(ChoiceBoxTest, AScreenTooLowForTheMessageShowsOnlyItsFirstLines) {
  ChoiceBoxLayout box = layoutChoiceBox(6, 80, "one;two;three;four", {"Quit"});
  EXPECT_EQ(box.lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.bottom, 5);
  EXPECT_EQ(box.optionsRow, 4);
}

struct KeyCase {
  std::string keys;
  int choice;
};

TEST_F(ChoiceBoxTest, KeysChooseAnOption) {
  const std::vector<std::string> options = {"Quit", "Retry", "Default"};
  ChoiceBoxLayout box = layoutChoiceBox(25, 80, kOpenMessage, options);
  // Builds a left press as the terminal reports it, column before row and both counted from 1,
  // hence the + 1 on the layout's numbers.
  auto click = [&](int col) {
    return "\x1b[<0;" + std::to_string(col + 1) + ";" + std::to_string(box.optionsRow + 1) + "M";
  };
  // A letter chooses at once, without Enter. Input that must be ignored is followed by Enter,
  // which takes the first option, still selected; had the click on the second option's blank or
  // the right button counted, the result would be 2.
  const KeyCase cases[] = {
      {"\r", 1},
      {" ", 1},
      {"\t\r", 2},
      {"\x1b[C\x1b[C\r", 3},
      {"\x1b[C\x1b[C\x1b[C\r", 1},  // wraps around
      {"\x1b[D\r", 3},
      {"\x1b[Z\r", 3},
      {"r", 2},
      {"R", 2},
      {"d", 3},
      {"Q", 1},
      {"\t\tq", 1},
      {"x\x1b[A\x05\r", 1},  // other keys are ignored
      {"\x1b", 0},
      {click(box.optionColumns[1] + 1), 2},
      {click(box.optionColumns[2] + 7), 3},
      {click(box.optionColumns[1]) + "\r", 1},  // the blank before the text is not the option
      {"\x1b[<0;40;1M\r", 1},                   // a click elsewhere
      {"\x1b[<2;" + std::to_string(box.optionColumns[1] + 2) + ";" +
           std::to_string(box.optionsRow + 1) + "M\r",
       1},  // the right button
  };
  for (const KeyCase& c : cases) {
    feedKeys(c.keys);
    EXPECT_EQ(choiceBox(kOpenMessage, options), c.choice) << testing::PrintToString(c.keys);
  }
}

TEST_F(ChoiceBoxTest, TheBoxLeavesNoTrace) {
  for (int row = 0; row < 25; ++row) {
    // The letter changes with row and column and the colour with the row, so a cell put back in
    // the wrong place next to its own shows up.
    std::string text;
    for (int col = 0; col < 80; ++col) text += static_cast<char>('a' + (row + col) % 26);
    putCells(row, 0, text, static_cast<uint8_t>(row));
  }
  setCursorState(CursorState{16, 5, true});
  std::vector<Cell> before;
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) before.push_back(screenCell(row, col));
  // With two options the second Tab wraps back to the first, so the box is redrawn twice before q
  // ends it.
  feedKeys("\t\tq");
  EXPECT_EQ(choiceBox(kOpenMessage, {"Quit", "Retry"}), 1);
  size_t i = 0;
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col, ++i)
      ASSERT_EQ(screenCell(row, col), before[i]) << row << "," << col;
  EXPECT_EQ(cursorState().row, 16);
  EXPECT_EQ(cursorState().col, 5);
  EXPECT_TRUE(cursorState().visible);
}

}  // namespace
}  // namespace cosimat
