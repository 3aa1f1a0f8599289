// The text screen: a grid of cells shown on the terminal, key input with the
// cancel keys, and the writer of the standard error stream. Without a
// terminal the screen lives in memory and its rows go to the standard output
// when it is closed. One screen per process; every call acts on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/cell.h"
#include "console/keys.h"

namespace cosimat {

class ScreenDevice;  // console/screen_device.h

// Attaches to the process's controlling terminal (or, without one, to an
// in-memory screen of 25 x 80 fed from the standard input). Returns the empty
// text, or the text of the failure ("Can't allocate console (input)" ...).
std::string openScreen();
// Opens the screen on the given device with a grid of rows x cols (at least
// 1 x 1), the size it is given; `utf8`: the device shows bytes as UTF-8
// rather than as code page 437. The tests' in-memory screens open this way.
void openScreenOn(std::unique_ptr<ScreenDevice> device, int rows, int cols, bool utf8);
// Brings the terminal up to date and gives it back with the content and the
// cursor as they are. Without a terminal: writes the rows to standard output.
void closeScreen();
// 0, or the OS code of the failed or short write of the rows to the standard
// output at the last closeScreen (the standard output closed at the start: 6).
int screenCloseFailure();
bool screenIsOpen();

int screenRows();
int screenColumns();

void clearScreen();
// Cursor to (row, col); the text goes there without wrapping, cut at the
// right edge; then the cursor stands at (row, col + text length).
void sayAt(int row, int col, std::string_view text);
// Blanks the clamped row from the clamped column on; cursor to (row, col).
void clearToEnd(int row, int col);
// Writes at the cursor line by line, wrapping at the right edge and scrolling
// at the bottom. CR LF and LF are line breaks, CR alone returns to column 0.
void consoleWrite(std::string_view text);

// The next key, waiting as long as it takes. Mouse events count only when
// asked for (mouse reporting is on only while such a wait lasts). A cancel
// key runs the cancel hook and gives kNoKey. Without a terminal, Enter once
// the standard input is at its end.
KeyEvent readKeyEvent(bool mouse);
// Whether the keys come from a file or a pipe (no terminal) rather than a
// keyboard: then no key is dropped and line breaks are passed over.
bool keysFromInputStream();
inline int readKey(bool mouse) { return readKeyEvent(mouse).code; }

// Watches the keyboard while the pipeline works: keys go to the key queue;
// a cancel key runs the cancel hook and, once the run is ending, throws
// RunEnding.
void pollKeyboard();

// Brings the terminal up to date, then writes the bytes to the standard error
// stream. When that stream is the terminal, the screen takes in the text as
// the terminal shows it, so that later operations build on it.
void writeError(std::string_view text);

void setCancelHook(void (*hook)());

// Makes the break request of the terminal (SIGINT, SIGTERM, SIGHUP) a cancel
// key; the handlers only set a flag. A signal that was ignored when the
// process started stays ignored. A standard stream that was closed at the
// start is opened on the null device, so that no file takes its place. A
// write to a closed pipe fails instead of ending the process.
void installBreakHandlers();

// Low-level access for the error box.
struct CursorState {
  int row = 0;
  int col = 0;
  bool visible = true;  // the cursor shape; never shown outside the screen
};
// A cell outside the screen reads as a blank.
Cell screenCell(int row, int col);
// Writes the bytes from (row, col) in the given colour, cells outside the
// screen left out. The cursor does not move and the terminal is not updated.
void putCells(int row, int col, std::string_view text, uint8_t attr);
CursorState cursorState();
void setCursorState(const CursorState& cursor);
// Brings the terminal up to date.
void refreshScreen();

}  // namespace cosimat
