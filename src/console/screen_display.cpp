// Showing the grid on the terminal: drawn cell by cell where it fits, listed
// as lines of text where it does not, redrawn after the terminal changed
// under it, and kept in step with what the error stream wrote on it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "console/screen.h"
#include "console/screen_state.h"

namespace cosimat {

namespace {

// Shows the whole screen again after the terminal changed under it (a new
// size, a stop and a continue): drawn from the grid when the terminal is
// large enough for it, listed as lines otherwise.
void showWholeScreen() {
  Screen& s = g_screen;
  if (!s.device->addressesCursor()) {
    s.listedOnce = false;
    listScreen();
    return;
  }
  int rows = s.grid.rows;
  int cols = s.grid.cols;
  s.device->currentSize(&rows, &cols);
  std::string out = clearingSequence();
  s.shown.grid = Grid(s.grid.rows, s.grid.cols);
  s.shown.cursor = CursorView{0, 0, true};
  if (rows >= s.grid.rows && cols >= s.grid.cols) {
    s.lineMode = false;
    s.device->write(out);
    refresh();
    return;
  }
  s.lineMode = true;
  s.device->write(out + smallTerminalNotice(rows, cols));
  s.atLineStart = true;
  s.listedOnce = false;
  refresh();  // mouse reporting off
  listScreen();
}

void suspendScreen() {
  Screen& s = g_screen;
  showFreshLine();
  s.device->suspend();       // back when the process goes on
  s.mouseReporting = false;  // the terminal was given back without it
}

}  // namespace

void refresh(std::optional<bool> mouse) {
  Screen& s = g_screen;
  if (!s.open) return;
  if (s.device->drawsCells()) {
    s.device->show(s.grid, cursorViewOf(s.grid, s.cursorRow, s.cursorCol, s.cursorVisible));
    return;
  }
  if (!s.device->drawsBytes()) return;
  if (mouse) s.mouseWanted = *mouse;
  handleTerminalEvents();
  std::string out;
  if (!s.lineMode) {
    renderUpdate(s.shown, s.grid, cursorViewOf(s.grid, s.cursorRow, s.cursorCol, s.cursorVisible),
                 s.utf8, out);
  }
  // Clicks only mean something on cells the terminal shows.
  bool reporting = s.mouseWanted && !s.lineMode;
  if (reporting != s.mouseReporting) {
    out += reporting ? "\x1b[?1000h\x1b[?1006h" : "\x1b[?1006l\x1b[?1000l";
    s.mouseReporting = reporting;
  }
  if (!out.empty()) s.device->write(out);
}

void listScreen() {
  Screen& s = g_screen;
  if (!s.open || !s.device->drawsBytes() || !s.lineMode) return;
  if (s.listedOnce && s.listed.cells == s.grid.cells) return;
  bool addressing = s.device->addressesCursor();
  int rows = 0;
  int cols = 0;
  // A dumb terminal (an editor's buffer) keeps its lines whole itself.
  int width = addressing && s.device->currentSize(&rows, &cols) ? cols : 0;
  std::string lines = gridAsLines(s.grid, s.utf8, addressing, width);
  if (!lines.empty()) {
    std::string out;
    if (!s.atLineStart) out += "\r\n";
    if (s.listedOnce) out += "\r\n";
    out += lines;
    s.device->write(out);
    s.atLineStart = true;
    s.listedOnce = true;
  }
  s.listed = s.grid;
}

std::string smallTerminalNotice(int rows, int cols) {
  const Grid& g = g_screen.grid;
  std::string text = "This terminal (" + std::to_string(cols) + " x " + std::to_string(rows) +
                     ") is smaller than the screen (" + std::to_string(g.cols) + " x " +
                     std::to_string(g.rows) +
                     "): the screen is shown as lines of text while a key is awaited and at "
                     "the end.";
  Grid line(1, static_cast<int>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) line.cells[i].ch = static_cast<uint8_t>(text[i]);
  return gridAsLines(line, false, false, cols);
}

void showFreshLine() {
  Screen& s = g_screen;
  if (s.lineMode) {
    if (!s.atLineStart) s.device->write("\r\n");
    s.atLineStart = true;
    return;
  }
  int row = freshLineRow(s.grid, s.cursorRow);
  std::string out;
  renderUpdate(s.shown, s.grid, CursorView{std::min(row, s.grid.rows - 1), 0, true}, s.utf8, out);
  if (row >= s.grid.rows) out += "\r\n";
  if (!out.empty()) s.device->write(out);
}

void handleTerminalEvents() {
  Screen& s = g_screen;
  if (!s.open || !s.device->drawsBytes() || s.handlingEvents) return;
  unsigned events = s.device->takeEvents();
  if (events == 0) return;
  s.handlingEvents = true;
  if (events & kSuspendRequested) suspendScreen();
  // Lines already listed need no new listing for a new width; after a stop
  // the shell has written below them.
  bool resumed = events & (kSuspendRequested | kTerminalResumed);
  if (s.device->addressesCursor() || resumed) showWholeScreen();
  s.handlingEvents = false;
}

void refreshScreen() { refresh(); }

void writeError(std::string_view text) {
  Screen& s = g_screen;
  bool onScreen = s.open && s.device->drawsBytes() && s.device->errorStreamIsScreen();
  bool absorb = onScreen && !s.lineMode;
  if (s.open) {
    refresh();
    listScreen();
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(2, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // a failing write to the error stream is ignored
    done += static_cast<size_t>(w);
  }
  if (s.open && s.device->drawsCells() && s.device->errorStreamIsScreen()) {
    s.device->currentView(s.grid, &s.cursorRow, &s.cursorCol);
    return;
  }
  if (onScreen && s.lineMode && !text.empty()) s.atLineStart = text.back() == '\n';
  if (!absorb) return;
  // The terminal has shown the text at its cursor and maybe scrolled; the
  // grid follows it so that it never disagrees with the terminal.
  int row = s.shown.cursor.row;
  int col = s.shown.cursor.col;
  bool pendingWrap = false;
  int gridRow = row;
  int gridCol = col;
  bool gridWrap = false;
  absorbTerminalText(s.shown.grid, row, col, pendingWrap, text);
  absorbTerminalText(s.grid, gridRow, gridCol, gridWrap, text);
  s.shown.cursor.row = row;
  s.shown.cursor.col = col;
  s.cursorRow = row;
  s.cursorCol = pendingWrap ? s.grid.cols : col;
}

}  // namespace cosimat
