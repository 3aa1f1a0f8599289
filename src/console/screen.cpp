// Opening and closing the screen on its device, and what it is.
#include "console/screen.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "console/cp437.h"
#include "console/screen_state.h"
#include "console/terminal.h"

namespace cosimat {

Screen g_screen;

namespace {

int g_closeFailure = 0;  // of the last closeScreen

// `least` asks for a screen of at least the least size (a real terminal;
// a screen opened on a given device has the size it is given).
void startScreen(std::unique_ptr<ScreenDevice> device, int rows, int cols, bool least,
                 std::optional<bool> utf8) {
  Screen& s = g_screen;
  s = Screen();
  s.device = std::move(device);
  s.open = true;
  if (!s.device->drawsBytes()) {
    s.grid = Grid(rows, cols);
    if (s.device->drawsCells()) {
      s.device->initialView(s.grid, &s.cursorRow, &s.cursorCol);
      refresh();
    }
    return;
  }
  s.utf8 = utf8 ? *utf8
                : localeIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  // On a terminal that cannot show a screen of the least size, every text
  // still gets its whole row: the screen has that size and is listed.
  bool addressing = s.device->addressesCursor();
  s.lineMode = !addressing || (least && (rows < kLeastRows || cols < kLeastColumns));
  s.grid = s.lineMode ? Grid(kLeastRows, kLeastColumns) : Grid(rows, cols);
  s.shown.grid = Grid(s.grid.rows, s.grid.cols);
  s.shown.cursor = CursorView{0, 0, true};
  if (!s.lineMode) {
    s.device->write(openingSequence(rows));
  } else if (addressing) {
    s.device->write(smallTerminalNotice(rows, cols));
  }
}

}  // namespace

std::string openScreen() {
  if (g_screen.open) return "";
  int rows = 0;
  int cols = 0;
  std::string error;
  std::unique_ptr<ScreenDevice> device = openTerminalDevice(&rows, &cols, &error);
  if (!error.empty()) return error;
  if (!device) {
    device = openBatchDevice();
    rows = 25;
    cols = 80;
  }
  startScreen(std::move(device), rows, cols, true, std::nullopt);
  return "";
}

void openScreenOn(std::unique_ptr<ScreenDevice> device, int rows, int cols, bool utf8) {
  startScreen(std::move(device), std::max(rows, 1), std::max(cols, 1), false, utf8);
}

void closeScreen() {
  Screen& s = g_screen;
  if (!s.open) return;
  refresh(false);
  if (s.device->drawsBytes()) {
    listScreen();
    // The shell goes on at the start of a line of its own, below the report
    // and anything the error stream put on the screen, not glued onto them.
    showFreshLine();
  }
  s.device->release(s.grid);
  g_closeFailure = s.device->releaseFailure();
  s.open = false;
  s.device.reset();
}

int screenCloseFailure() { return g_closeFailure; }

bool screenIsOpen() { return g_screen.open; }
int screenRows() { return g_screen.grid.rows; }
int screenColumns() { return g_screen.grid.cols; }

}  // namespace cosimat
