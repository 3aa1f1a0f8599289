#include "console/render.h"

#include <algorithm>

#include "console/cp437.h"

namespace cosimat {

namespace {

// PC colour order to ANSI colour order (blue and red, cyan and brown swap).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendMove(std::string& out, int row, int col) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ';';
  out += std::to_string(col + 1);
  out += 'H';
}

void scrollUp(Grid& grid) {
  std::move(grid.cells.begin() + grid.cols, grid.cells.end(), grid.cells.begin());
  std::fill(grid.cells.end() - grid.cols, grid.cells.end(), Cell{});
}

}  // namespace

CursorView cursorViewOf(const Grid& grid, int row, int col, bool shapeVisible) {
  CursorView view;
  view.visible = shapeVisible && grid.contains(row, col);
  view.row = std::clamp(row, 0, std::max(grid.rows - 1, 0));
  view.col = std::clamp(col, 0, std::max(grid.cols - 1, 0));
  return view;
}

std::string colourSequence(uint8_t attr) {
  // The standard colour is the terminal's own, so the report fits the user's theme.
  if (attr == kStandardColour) return "\x1b[0m";
  int fg = attr & 0x0F;
  int bg = attr >> 4;
  int fgCode = (fg & 8 ? 90 : 30) + kAnsiColour[fg & 7];
  int bgCode = (bg & 8 ? 100 : 40) + kAnsiColour[bg & 7];
  return "\x1b[" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
}

void renderUpdate(TerminalView& shown, const Grid& wanted, CursorView cursor, bool utf8,
                  std::string& out) {
  if (shown.grid.rows != wanted.rows || shown.grid.cols != wanted.cols)
    shown.grid = Grid(wanted.rows, wanted.cols);
  uint8_t colour = kStandardColour;  // the terminal is left at its defaults after each update
  bool drew = false;
  for (int row = 0; row < wanted.rows; ++row) {
    int first = -1;
    int last = -1;
    for (int col = 0; col < wanted.cols; ++col) {
      if (shown.grid.at(row, col) == wanted.at(row, col)) continue;
      if (first < 0) first = col;
      last = col;
    }
    if (first < 0) continue;
    appendMove(out, row, first);
    for (int col = first; col <= last; ++col) {
      const Cell& cell = wanted.at(row, col);
      if (cell.attr != colour) {
        out += colourSequence(cell.attr);
        colour = cell.attr;
      }
      appendGlyph(out, cell.ch, utf8);
      shown.grid.at(row, col) = cell;
    }
    drew = true;
  }
  if (colour != kStandardColour) out += "\x1b[0m";
  if (drew || cursor.row != shown.cursor.row || cursor.col != shown.cursor.col)
    appendMove(out, cursor.row, cursor.col);
  if (cursor.visible != shown.cursor.visible) out += cursor.visible ? "\x1b[?25h" : "\x1b[?25l";
  shown.cursor = cursor;
}

std::string openingSequence(int rows) {
  // Full-screen scroll margins, then as many line feeds at the bottom row as
  // the screen has rows: the terminal moves what it showed into its
  // scroll-back, as `clear` does, and nothing needs to be read back.
  std::string out = "\x1b[0m\x1b[r";
  appendMove(out, std::max(rows - 1, 0), 0);
  out.append(static_cast<size_t>(std::max(rows, 0)), '\n');
  out += "\x1b[H\x1b[?25h";
  return out;
}

std::string clearingSequence() { return "\x1b[0m\x1b[r\x1b[H\x1b[2J\x1b[?25h"; }

void absorbTerminalText(Grid& grid, int& row, int& col, bool& pendingWrap, std::string_view text) {
  if (grid.rows <= 0 || grid.cols <= 0) return;
  auto newLine = [&] {
    col = 0;
    pendingWrap = false;
    if (row + 1 < grid.rows) {
      ++row;
    } else {
      scrollUp(grid);
    }
  };
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (byte == '\r') {
      col = 0;
      pendingWrap = false;
    } else if (byte == '\n') {
      newLine();
    } else if (byte >= 32 && byte != 127) {
      if (pendingWrap) newLine();
      grid.at(row, col) = Cell{byte, kStandardColour};
      if (col + 1 < grid.cols) {
        ++col;
      } else {
        pendingWrap = true;
      }
    }
  }
}

int freshLineRow(const Grid& grid, int cursorRow) {
  int row = std::clamp(cursorRow, 0, std::max(grid.rows - 1, 0));
  for (int r = grid.rows - 1; r >= row; --r) {
    for (int col = 0; col < grid.cols; ++col) {
      if (grid.at(r, col) != Cell{}) return r + 1;
    }
  }
  return row;
}

std::string gridAsText(const Grid& grid) {
  std::string text;
  size_t keep = 0;  // the length up to the end of the last row with something on it
  for (int row = 0; row < grid.rows; ++row) {
    int end = grid.cols;
    while (end > 0 && grid.at(row, end - 1).ch == ' ') --end;
    // The report starts some rows down the screen; those empty rows above
    // it are not part of it.
    if (text.empty() && end == 0) continue;
    for (int col = 0; col < end; ++col) {
      auto ch = grid.at(row, col).ch;
      // The rows are text: no control byte from a cell reaches the output.
      text += (ch < 32 || ch == 127) ? '?' : static_cast<char>(ch);
    }
    text += '\n';
    if (end > 0) keep = text.size();
  }
  text.resize(keep);
  return text;
}

CellRect changedCells(const Grid& shown, const Grid& wanted) {
  CellRect r{wanted.rows, wanted.cols, -1, -1};
  for (int row = 0; row < wanted.rows; ++row) {
    for (int col = 0; col < wanted.cols; ++col) {
      if (shown.at(row, col) == wanted.at(row, col)) continue;
      r.top = std::min(r.top, row);
      r.bottom = std::max(r.bottom, row);
      r.left = std::min(r.left, col);
      r.right = std::max(r.right, col);
    }
  }
  if (r.bottom < 0) return CellRect{};
  return r;
}

std::string gridAsLines(const Grid& grid, bool utf8, bool colours, int width) {
  auto rowEnd = [&](int row) {
    int end = grid.cols;
    while (end > 0 && grid.at(row, end - 1) == Cell{}) --end;
    return end;
  };
  int first = 0;
  while (first < grid.rows && rowEnd(first) == 0) ++first;
  int last = grid.rows - 1;
  while (last >= first && rowEnd(last) == 0) --last;
  std::string out;
  auto appendLine = [&](int row, int from, int to) {
    uint8_t colour = kStandardColour;
    for (int col = from; col < to; ++col) {
      const Cell& cell = grid.at(row, col);
      if (colours && cell.attr != colour) {
        out += colourSequence(cell.attr);
        colour = cell.attr;
      }
      appendGlyph(out, cell.ch, utf8);
    }
    if (colour != kStandardColour) out += "\x1b[0m";
    out += "\r\n";
  };
  auto isBlank = [&](int row, int col) { return grid.at(row, col).ch == ' '; };
  // Where some row is wider than the terminal, the blank margin all rows
  // share on the left goes first, so that the box keeps its frame.
  int margin = 0;
  if (width > 0) {
    int widest = 0;
    margin = grid.cols;
    for (int row = first; row <= last; ++row) {
      int end = rowEnd(row);
      if (end == 0) continue;
      widest = std::max(widest, end);
      int lead = 0;
      while (lead < end && grid.at(row, lead) == Cell{}) ++lead;
      margin = std::min(margin, lead);
    }
    if (widest <= width) margin = 0;
  }
  for (int row = first; row <= last; ++row) {
    int end = rowEnd(row);
    int start = std::min(margin, end);
    // A row wider than the terminal is folded at a blank, so that the
    // terminal's own wrap never parts the digits of a figure.
    while (width > 0 && end - start > width) {
      int cut = start + width;  // the first cell that does not fit
      int stop = cut;
      while (stop > start && !isBlank(row, stop)) --stop;
      if (stop == start) stop = cut;  // no blank to fold at: parted where it must
      int to = stop;
      while (to > start && isBlank(row, to - 1)) --to;
      if (to > start) appendLine(row, start, to);
      start = stop;
      while (start < end && isBlank(row, start)) ++start;
    }
    if (start < end || end == 0) appendLine(row, start, std::max(start, end));
  }
  return out;
}

}  // namespace cosimat
