// Writing on the grid: texts at a place, line by line with wrapping and
// scrolling, blanking, and the cells and cursor for the error box.
#include <algorithm>
#include <cstdint>

#include "console/screen.h"
#include "console/screen_state.h"

namespace cosimat {

namespace {

// Blanks one row from fromCol to its end. Nothing is checked here, so callers pass a place inside
// the grid: with 80 columns, row 2 from column 10 fills cells 170 to 239.
void blank(int row, int fromCol) {
  Grid& g = g_screen.grid;
  std::fill(g.cells.begin() + static_cast<ptrdiff_t>(row) * g.cols + fromCol,
            g.cells.begin() + static_cast<ptrdiff_t>(row + 1) * g.cols, Cell{});
}

void lineBreak() {
  Screen& s = g_screen;
  s.cursorCol = 0;
  ++s.cursorRow;
  if (s.cursorRow >= s.grid.rows) {
    int by = s.cursorRow - (s.grid.rows - 1);
    Grid& g = s.grid;
    // Capped at the whole grid so that the iterators stay inside the cells. With 25 rows of 80, a
    // cursor on row 25 gives a shift of 80 cells, one row.
    auto shift = static_cast<ptrdiff_t>(std::min(by, g.rows)) * g.cols;
    std::move(g.cells.begin() + shift, g.cells.end(), g.cells.begin());
    std::fill(g.cells.end() - shift, g.cells.end(), Cell{});
    s.cursorRow = g.rows - 1;
  }
}

}  // namespace

void clearScreen() {
  if (!g_screen.open) return;
  std::fill(g_screen.grid.cells.begin(), g_screen.grid.cells.end(), Cell{});
  g_screen.cursorRow = 0;
  g_screen.cursorCol = 0;
  refresh();
}

void sayAt(int row, int col, std::string_view text) {
  if (!g_screen.open) return;
  putCells(row, col, text, kStandardColour);
  g_screen.cursorRow = row;
  // Added in 64 bits and capped, so that a large column cannot overflow the cursor's int. The
  // cursor goes behind the full text, even where putCells cut it off.
  int64_t end = static_cast<int64_t>(col) + static_cast<int64_t>(text.size());
  g_screen.cursorCol = static_cast<int>(std::min<int64_t>(end, 1 << 30));
  refresh();
}

void clearToEnd(int row, int col) {
  Screen& s = g_screen;
  if (!s.open) return;
  blank(std::clamp(row, 0, s.grid.rows - 1), std::clamp(col, 0, s.grid.cols - 1));
  s.cursorRow = row;
  s.cursorCol = col;
  refresh();
}

void consoleWrite(std::string_view text) {
  Screen& s = g_screen;
  if (!s.open) return;
  // sayAt, clearToEnd and setCursorState may leave the cursor outside the grid, and the cells
  // below are written without a further check.
  s.cursorRow = std::clamp(s.cursorRow, 0, s.grid.rows - 1);
  s.cursorCol = std::clamp(s.cursorCol, 0, s.grid.cols - 1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
        lineBreak();
      } else {
        s.cursorCol = 0;
      }
    } else if (c == '\n') {
      lineBreak();
    } else {
      s.grid.at(s.cursorRow, s.cursorCol) = Cell{static_cast<uint8_t>(c), kStandardColour};
      // Wraps as soon as the last column is filled: 80 characters from column 0 of an 80-column
      // row, then a line feed, leave an empty row between.
      if (++s.cursorCol >= s.grid.cols) lineBreak();
    }
  }
  refresh();
}

Cell screenCell(int row, int col) {
  if (!g_screen.open || !g_screen.grid.contains(row, col)) return Cell{};
  return g_screen.grid.at(row, col);
}

// Neither moves the cursor nor refreshes; that is left to the caller, as in sayAt.
void putCells(int row, int col, std::string_view text, uint8_t attr) {
  Grid& g = g_screen.grid;
  if (!g_screen.open || row < 0 || row >= g.rows) return;
  for (size_t i = 0; i < text.size(); ++i) {
    int64_t c = static_cast<int64_t>(col) + static_cast<int64_t>(i);
    if (c >= g.cols) break;  // a text never continues on the next row
    // Characters left of the grid are skipped, not shifted: "ABCD" at column -2 shows "CD" from
    // column 0.
    if (c < 0) continue;
    g.at(row, static_cast<int>(c)) = Cell{static_cast<uint8_t>(text[i]), attr};
  }
}

CursorState cursorState() {
  return CursorState{g_screen.cursorRow, g_screen.cursorCol, g_screen.cursorVisible};
}

// Stored unchecked, and not shown before the next refresh.
void setCursorState(const CursorState& cursor) {
  g_screen.cursorRow = cursor.row;
  g_screen.cursorCol = cursor.col;
  g_screen.cursorVisible = cursor.visible;
}

}  // namespace cosimat
