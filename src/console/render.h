// The grid-to-bytes step: what must be sent to a VT/ANSI terminal so that it
// shows the cell grid. Pure, so that tests can run it on strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/cell.h"

namespace cosimat {

struct Grid {
  int rows = 0;
  int cols = 0;
  std::vector<Cell> cells;  // row by row

  Grid() = default;
  Grid(int r, int c) : rows(r), cols(c), cells(static_cast<size_t>(r) * c) {}
  Cell& at(int row, int col) { return cells[static_cast<size_t>(row) * cols + col]; }
  const Cell& at(int row, int col) const { return cells[static_cast<size_t>(row) * cols + col]; }
  bool contains(int row, int col) const { return row >= 0 && row < rows && col >= 0 && col < cols; }
};

// Where the terminal's cursor is (always inside the grid) and whether it shows.
struct CursorView {
  int row = 0;
  int col = 0;
  bool visible = true;
  bool operator==(const CursorView&) const = default;
};

// What the terminal shows, as far as this program has drawn it.
struct TerminalView {
  Grid grid;
  CursorView cursor;
};

// The terminal's view of a screen cursor that may lie outside the grid:
// clamped into it, and hidden when it was outside or its shape is hidden.
CursorView cursorViewOf(const Grid& grid, int row, int col, bool shapeVisible);

// Appends to `out` the bytes that make the terminal show `wanted` with the
// cursor `cursor`, sending only the rows' changed spans, and records in
// `shown` that it does. The colours are left at the terminal's defaults.
void renderUpdate(TerminalView& shown, const Grid& wanted, CursorView cursor, bool utf8,
                  std::string& out);

// The control sequence that selects the colour attribute.
std::string colourSequence(uint8_t attr);

// The bytes that open the screen on a terminal of `rows` rows: what it shows
// moves up into its scroll-back, leaving a blank screen with the cursor at
// the top left in the standard colour.
std::string openingSequence(int rows);

// The bytes that blank what the terminal shows and leave its cursor shown at
// the top left in the standard colour: the start of a drawing of the whole
// screen, after which the terminal is known to show a blank grid.
std::string clearingSequence();

// Applies text written to the terminal by someone else (the standard error
// stream) to a grid: CR to column 0, LF to the next line at column 0 (the
// terminal's output processing adds the CR), other bytes written in the
// standard colour with the terminal's deferred wrap, scrolling at the bottom.
// `pendingWrap` is the state of a cursor that has just written the last column.
void absorbTerminalText(Grid& grid, int& row, int& col, bool& pendingWrap, std::string_view text);

// The row at whose start a shell can go on once the program ends: the first
// row below every cell that shows something, and not above `cursorRow`. The
// grid's row count when the last row shows something.
int freshLineRow(const Grid& grid, int cursorRow);

// The smallest rectangle of cells (edges included) in which `wanted` differs
// from `shown`, two grids of one size; empty when they are the same. A
// console that takes rectangles of cells is sent just this one.
struct CellRect {
  int top = 0;
  int left = 0;
  int bottom = -1;
  int right = -1;
  bool empty() const { return bottom < top || right < left; }
  bool operator==(const CellRect&) const = default;
};
CellRect changedCells(const Grid& shown, const Grid& wanted);

// The rows of a grid as text: each row without its trailing blanks, the blank
// rows before the first written one and after the last left out, lines
// ending in LF.
std::string gridAsText(const Grid& grid);

// The rows of a grid as lines of text for a terminal that cannot show the
// grid itself: from the first row that shows something to the last, each
// without its trailing blanks, glyphs as appendGlyph makes them, colours as
// SGR sequences when `colours`, every line ending in CR LF. Empty for a blank
// grid. With a `width` (0: none) that some row exceeds, the blank margin on
// the left that all rows share is dropped, and a row still longer than that
// is folded into lines of at most `width` cells at blanks (the blanks at a
// fold dropped), parted inside a word only where it has no blank.
std::string gridAsLines(const Grid& grid, bool utf8, bool colours, int width = 0);

}  // namespace cosimat
