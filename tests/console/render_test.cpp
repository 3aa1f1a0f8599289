/*
 * Checks what the console renderer turns a grid of character cells into: escape sequences for a
 * live terminal, or plain lines of text for output that has no screen. The terminal tests keep a
 * view of what the terminal shows, render a wanted grid against it, and compare the exact bytes.
 * Since rendering also brings that view up to date, consecutive calls on one view depend on their
 * order. The remaining tests go from grids to listed lines, or feed terminal text back into a
 * grid, and look at helpers such as locale detection and the rectangle of changes.
 */
#include "console/render.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console/cp437.h"

namespace cosimat {
namespace {

// Stands for a terminal already showing an empty grid with a visible cursor at the top left, so a
// test sees only the bytes its own changes cause.
TerminalView blankView(int rows, int cols) {
  TerminalView view;
  view.grid = Grid(rows, cols);
  view.cursor = CursorView{0, 0, true};
  return view;
}

// Returns the bytes of this one call, because the output string starts empty each time. The view
// is taken by reference and updated, so a second call with the same grid and cursor is expected to
// return nothing.
std::string render(TerminalView& shown, const Grid& wanted, CursorView cursor, bool utf8 = true) {
  std::string out;
  renderUpdate(shown, wanted, cursor, utf8, out);
  return out;
}

TEST(RenderTest, NothingChangedSendsNothing) {
  TerminalView shown = blankView(3, 5);
  Grid wanted(3, 5);
  EXPECT_EQ(render(shown, wanted, CursorView{0, 0, true}), "");
}

TEST(RenderTest, AChangedCellIsSentAtItsPlaceAndTheCursorPutBack) {
  TerminalView shown = blankView(3, 5);
  Grid wanted(3, 5);
  wanted.at(1, 2).ch = 'x';
  // Grid positions count from 0 and the terminal's from 1: cell (1, 2) is addressed as 2;3.
  // Writing the x moves the terminal's cursor, hence the closing move to 1;1 although the wanted
  // cursor never changed.
  EXPECT_EQ(render(shown, wanted, CursorView{0, 0, true}), "\x1b[2;3Hx\x1b[1;1H");
  EXPECT_EQ(render(shown, wanted, CursorView{0, 0, true}), "") << "the terminal now shows it";
}

TEST(RenderTest, EachRowSendsTheSpanFromItsFirstToItsLastChange) {
  TerminalView shown = blankView(3, 6);
  Grid wanted(3, 6);
  wanted.at(0, 1).ch = 'a';
  wanted.at(0, 3).ch = 'c';
  wanted.at(2, 5).ch = 'z';
  // The unchanged blank in column 2 is sent along with its neighbours, giving "a c" after one
  // cursor move. Row 1 has no change and is skipped entirely.
  EXPECT_EQ(render(shown, wanted, CursorView{2, 0, true}), "\x1b[1;2Ha c\x1b[3;6Hz\x1b[3;1H");
}

TEST(RenderTest, ColoursAreSwitchedPerCellAndLeftAtTheTerminalsDefaults) {
  TerminalView shown = blankView(1, 6);
  Grid wanted(1, 6);
  wanted.at(0, 0) = Cell{'a', kBoxColour};
  wanted.at(0, 1) = Cell{'b', kSelectionColour};
  wanted.at(0, 2) = Cell{'c', kSelectionColour};
  wanted.at(0, 3) = Cell{'d', kStandardColour};
  // b and c share a colour, so one switch serves both. The d returns to the standard colour
  // through a reset, which also leaves the terminal at its defaults when the output ends.
  EXPECT_EQ(render(shown, wanted, CursorView{0, 5, true}),
            "\x1b[1;1H\x1b[97;41ma\x1b[97;44mbc\x1b[0md\x1b[1;6H");
}

TEST(RenderTest, ColourSequences) {
  // The low four bits of an attribute are the foreground, the high four the background. Blue is 1
  // in the attribute but 4 in the escape codes, so 0x12 (green 2 on blue 1) becomes 32;44. Values
  // from 8 up use the bright ranges: 0x8F gives 97 and 100.
  const std::pair<uint8_t, std::string> cases[] = {
      {kStandardColour, "\x1b[0m"},  // the user's own theme
      {kBoxColour, "\x1b[97;41m"},  {kSelectionColour, "\x1b[97;44m"},
      {0x12, "\x1b[32;44m"},   // green on blue
      {0x61, "\x1b[34;43m"},   // blue on brown
      {0x8F, "\x1b[97;100m"},  // bright white on dark grey
      {0x00, "\x1b[30;40m"},
  };
  for (const auto& [attr, expected] : cases) EXPECT_EQ(colourSequence(attr), expected) << int(attr);
}

TEST(RenderTest, TheCursorOutsideTheScreenIsHiddenAtItsEdgeAndShownAgainInside) {
  TerminalView shown = blankView(3, 5);
  Grid wanted(3, 5);
  // Column 7 does not exist in a grid of 5, so the cursor is held at column 4, sent as 5, and
  // hidden.
  EXPECT_EQ(render(shown, wanted, cursorViewOf(wanted, 1, 7, true)), "\x1b[2;5H\x1b[?25l");
  // Column 4 is where the hidden cursor already stands, so showing it again needs no move.
  EXPECT_EQ(render(shown, wanted, cursorViewOf(wanted, 1, 4, true)), "\x1b[?25h");
  EXPECT_EQ(render(shown, wanted, cursorViewOf(wanted, 1, 4, false)), "\x1b[?25l")
      << "a hidden shape hides it inside the screen too";
}

TEST(RenderTest, FrameCharactersAreBoxDrawingInUtf8AndAsciiOtherwise) {
  // Without UTF-8, single and double frame parts fall back to the same ASCII: corners to +,
  // horizontals to -, verticals to |. Other bytes from 128 up, such as accented letters, become a
  // question mark.
  const std::tuple<uint8_t, std::string, std::string> cases[] = {
      {218, "\u250c", "+"}, {191, "\u2510", "+"}, {217, "\u2518", "+"}, {192, "\u2514", "+"},
      {196, "\u2500", "-"}, {179, "\u2502", "|"}, {205, "\u2550", "-"}, {186, "\u2551", "|"},
      {201, "\u2554", "+"}, {130, "\u00e9", "?"}, {225, "\u00df", "?"}, {254, "\u25a0", "?"},
      {'A', "A", "A"},
  };
  for (const auto& [byte, utf8, ascii] : cases) {
    std::string u;
    appendGlyph(u, byte, true);
    EXPECT_EQ(u, utf8) << int(byte);
    std::string a;
    appendGlyph(a, byte, false);
    EXPECT_EQ(a, ascii) << int(byte);
  }
}

TEST(RenderTest, NoByteOfACellIsEverSentAsAControlByte) {
  for (int byte = 0; byte < 256; ++byte) {
    for (bool utf8 : {true, false}) {
      std::string out;
      appendGlyph(out, static_cast<uint8_t>(byte), utf8);
      ASSERT_FALSE(out.empty()) << byte;
      for (char c : out) {
        auto b = static_cast<uint8_t>(c);
        // A raw control byte could move the cursor or start an escape sequence, and the view would
        // no longer match the terminal. Bytes of multi-byte UTF-8 characters are 128 or more and
        // pass this test.
        EXPECT_TRUE(b >= 32 && b != 127) << "byte " << byte << " utf8 " << utf8;
        if (!utf8) {
          EXPECT_LT(b, 128) << "byte " << byte;
        }
      }
    }
  }
  std::string esc;
  appendGlyph(esc, 27, true);
  EXPECT_EQ(esc, "\u2190");
  std::string smile;
  appendGlyph(smile, 1, true);
  EXPECT_EQ(smile, "\u263a");
}

TEST(RenderTest, OpeningMovesWhatTheTerminalShowedIntoItsScrollBack) {
  // Colours and scroll region are reset first, since a restricted region could keep lines out of
  // the scroll-back. From the bottom row, 25 line feeds then push 25 rows up, after which the
  // cursor goes home and is made visible.
  std::string expected = "\x1b[0m\x1b[r\x1b[25;1H" + std::string(25, '\n') + "\x1b[H\x1b[?25h";
  EXPECT_EQ(openingSequence(25), expected);
}

TEST(RenderTest, TextOnTheErrorStreamIsTakenInWithTheTerminalsDeferredWrap) {
  Grid grid(3, 4);
  grid.at(0, 0).ch = 'x';
  int row = 0;
  int col = 2;
  bool wrap = false;
  // Starting at column 2, the b lands in the last column of the 4-wide grid. The wrap stays
  // pending, so the line break moves to row 1 rather than row 2.
  absorbTerminalText(grid, row, col, wrap, "ab\r\ncd");
  EXPECT_EQ(grid.at(0, 2).ch, 'a');
  EXPECT_EQ(grid.at(1, 0).ch, 'c');
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 2);

  // The column stays at 3 after the last cell is filled; only the flag tells this apart from a
  // cursor standing before that cell.
  absorbTerminalText(grid, row, col, wrap, "ef");  // fills row 1 to its last column
  EXPECT_EQ(col, 3);
  EXPECT_TRUE(wrap);
  absorbTerminalText(grid, row, col, wrap, "\r\ng");  // one line break, not two
  EXPECT_EQ(row, 2);
  EXPECT_EQ(grid.at(2, 0).ch, 'g');

  // LF alone also returns to the first column, so h lands in column 0 although the cursor stood at
  // column 1 after the g.
  absorbTerminalText(grid, row, col, wrap, "\nh");  // LF at the bottom scrolls
  EXPECT_EQ(grid.at(0, 0).ch, 'c');
  EXPECT_EQ(grid.at(1, 0).ch, 'g');
  EXPECT_EQ(grid.at(2, 0).ch, 'h');
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 1);
}

TEST(RenderTest, TheFreshLineIsBelowEverythingShownAndNotAboveTheCursor) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> written;  // cells that show something
    bool colouredBlank;                        // (2, 3) a blank in another colour
    // May lie outside rows 0 to 5: 40 is treated as the last row and gives 5, -3 as the first and
    // gives 0.
    int cursorRow;
    // Can equal the row count: text on row 5 gives 6, meaning the grid has no free row below it.
    int expected;
  };
  const Case cases[] = {
      {"blank screen, cursor at the top", {}, false, 0, 0},
      {"blank screen, cursor lower", {}, false, 3, 3},
      {"text above the cursor", {{1, 4}}, false, 3, 3},
      {"text on the cursor's row", {{3, 0}}, false, 3, 4},
      {"text below the cursor", {{4, 2}}, false, 1, 5},
      {"text on the last row", {{5, 5}}, false, 0, 6},
      {"a coloured blank counts", {}, true, 0, 3},
      {"cursor below the screen", {{1, 1}}, false, 40, 5},
      {"cursor above the screen", {}, false, -3, 0},
  };
  for (const Case& c : cases) {
    Grid grid(6, 8);
    for (auto [row, col] : c.written) grid.at(row, col).ch = 'x';
    if (c.colouredBlank) grid.at(2, 3).attr = 0x4F;
    EXPECT_EQ(freshLineRow(grid, c.cursorRow), c.expected) << c.name;
  }
}

TEST(RenderTest, ListedLinesRunFromTheFirstShownRowToTheLastWithNothingCut) {
  Grid grid(6, 8);
  EXPECT_EQ(gridAsLines(grid, true, true), "") << "a blank grid lists nothing";
  auto put = [&](int row, int col, std::string_view text, uint8_t attr = kStandardColour) {
    for (size_t i = 0; i < text.size(); ++i)
      grid.at(row, col + static_cast<int>(i)) = Cell{static_cast<uint8_t>(text[i]), attr};
  };
  put(1, 2, "ab");
  put(3, 0, "12345678");  // the whole row, up to the last column
  // Bytes 218 and 196, a frame corner and a horizontal line, in bright white on red.
  put(4, 1, "\xda\xc4", 0x4F);
  put(4, 4, "  ", 0x4F);                     // blanks in a colour are part of the row
  grid.at(2, 7) = Cell{1, kStandardColour};  // a control code shows as its glyph
  EXPECT_EQ(gridAsLines(grid, false, false),
            "  ab\r\n"
            "       ?\r\n"
            "12345678\r\n"
            " +-   \r\n");
  // The standard blank in column 3 lies between two coloured runs, so the colour is reset before
  // it and set again after it. Each coloured run ends with a reset, so no colour spills past the
  // line break.
  EXPECT_EQ(gridAsLines(grid, true, true),
            "  ab\r\n"
            "       \u263a\r\n"
            "12345678\r\n"
            " \x1b[97;41m\u250c\u2500\x1b[0m \x1b[97;41m  \x1b[0m\r\n");
}

TEST(RenderTest, ListedRowsWiderThanTheTerminalAreFoldedAtBlanks) {
  struct Case {
    std::string row;
    int width;
    std::string lines;
  };
  // Blanks at a fold are dropped, and a word is split only when it is wider than the whole width:
  // at width 4, 0.223 becomes 0.22 and 3. In the margin case the row is 12 wide; without its 5
  // leading blanks it is 7 and fits into 8.
  const Case cases[] = {
      {"is  :  0.223", 12, "is  :  0.223\r\n"},  // fits exactly
      {"is  :  0.223", 11, "is  :\r\n0.223\r\n"},
      {"is  :  0.223", 4, "is\r\n:\r\n0.22\r\n3\r\n"},  // no blank in 0.223
      {"is  :  0.223", 0, "is  :  0.223\r\n"},          // no width: not folded
      {"ab cd ef", 5, "ab cd\r\nef\r\n"},
      {"abcdefgh", 3, "abc\r\ndef\r\ngh\r\n"},
      {"     abc def", 8, "abc def\r\n"},        // the margin goes first
      {"     abc def", 12, "     abc def\r\n"},  // not where the row fits
  };
  for (const Case& c : cases) {
    Grid grid(3, 20);
    for (size_t i = 0; i < c.row.size(); ++i)
      grid.at(1, static_cast<int>(i)).ch = static_cast<uint8_t>(c.row[i]);
    std::string lines = gridAsLines(grid, false, false, c.width);
    EXPECT_EQ(lines, c.lines) << c.row << " in " << c.width;
    grid.at(2, 2).ch = 'x';  // a row less indented keeps the margin smaller
    EXPECT_EQ(gridAsLines(grid, false, false, c.width).substr(0, 2), c.row.substr(0, 2))
        << c.row << " in " << c.width;
    // Folding may drop blanks and add line breaks, so only the remaining characters are compared,
    // in order.
    std::string digits;
    for (char ch : lines) {
      if (ch != '\r' && ch != '\n' && ch != ' ') digits += ch;
    }
    std::string expected = c.row;
    std::erase(expected, ' ');
    EXPECT_EQ(digits, expected) << "nothing is lost: " << c.row << " in " << c.width;
  }
}

TEST(RenderTest, TheLocaleDecidesUtf8InTheOrderOfItsVariables) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  };
  // The first variable that is set and not empty decides alone: LC_ALL as C gives false even with
  // UTF-8 in both others, while empty strings are passed over. Both spellings, UTF-8 and utf8,
  // count.
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", true}, {nullptr, nullptr, "en_US.utf8", true},
      {nullptr, "de_DE.UTF-8", "C", true}, {"C", "de_DE.UTF-8", "C.UTF-8", false},
      {"", "", "en_GB.UTF-8", true},       {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "POSIX", false},  {"en_US.ISO-8859-1", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localeIsUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(RenderTest, LetterCaseOfCodePage437) {
  EXPECT_EQ(cp437Lower('Q'), 'q');
  EXPECT_EQ(cp437Lower('q'), 'q');
  EXPECT_EQ(cp437Lower(142), 132);  // A with diaeresis
  EXPECT_EQ(cp437Lower(165), 164);  // N with tilde
  EXPECT_EQ(cp437Lower('1'), '1');
}

// The rows a batch run writes are its report: the blank rows around it are
// left out, those inside it kept, trailing blanks dropped, no control byte.
TEST(RenderTest, GridAsTextIsTheWrittenRowsAndNothingAroundThem) {
  struct Case {
    std::vector<std::pair<int, std::string>> rows;  // row, text from column 1
    std::string text;
  };
  // Rows end in a bare LF here, unlike the CR LF of the listed lines. A row of nothing but blanks
  // between written rows still yields an empty line, and the blank in column 0 is kept as
  // indentation.
  const Case cases[] = {
      {{}, ""},
      {{{0, "top"}}, " top\n"},
      {{{1, "report"}, {3, "range"}}, " report\n\n range\n"},
      {{{4, "last"}}, " last\n"},
      {{{2, "a  "}, {3, "   "}, {4, "\ab"}}, " a\n\n ?b\n"},  // \a: a bell
  };
  for (const Case& c : cases) {
    Grid grid(5, 8);
    for (const auto& [row, text] : c.rows)
      for (size_t i = 0; i < text.size(); ++i)
        grid.at(row, 1 + static_cast<int>(i)).ch = static_cast<uint8_t>(text[i]);
    EXPECT_EQ(gridAsText(grid), c.text)
        << c.rows.size() << " rows, first: " << (c.rows.empty() ? "" : c.rows[0].second);
  }
}

TEST(RenderTest, ChangedCellsAreTheSmallestRectangleAroundEveryChange) {
  Grid shown(5, 8);
  Grid wanted(5, 8);
  EXPECT_TRUE(changedCells(shown, wanted).empty());
  wanted.at(1, 6) = Cell{'x', kStandardColour};
  // The rectangle is top, left, bottom, right with both ends included, so a single cell repeats
  // its position. The change at (3, 2) then stretches it to rows 1 to 3 and columns 2 to 6.
  EXPECT_EQ(changedCells(shown, wanted), (CellRect{1, 6, 1, 6}));
  wanted.at(3, 2) = Cell{' ', kBoxColour};  // a colour alone is a change too
  EXPECT_EQ(changedCells(shown, wanted), (CellRect{1, 2, 3, 6}));
  wanted.at(4, 0) = Cell{'y', kStandardColour};
  EXPECT_EQ(changedCells(shown, wanted), (CellRect{1, 0, 4, 6}));
  shown = wanted;
  EXPECT_TRUE(changedCells(shown, wanted).empty());
}

}  // namespace
}  // namespace cosimat
