// What the screen draws on and reads its keys from: a terminal that takes
// bytes, a console that takes cells, the batch screen, or a test's memory.
// The screen calls it; each platform and each test supplies its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/keys.h"
#include "console/render.h"

namespace cosimat {

class ScreenDevice {
 public:
  virtual ~ScreenDevice() = default;
  // Whether the device is a terminal that must be sent the grid as bytes.
  virtual bool drawsBytes() const = 0;
  // Sends bytes to the terminal in one write; a failing write is ignored.
  virtual void write(std::string_view bytes) = 0;
  // Appends the input bytes available now, without waiting. False once the
  // input is at its end: for good, unless inputCanResume().
  virtual bool readAvailable(std::string& into) = 0;
  // Whether more input may come after readAvailable found the end (a test's
  // keys, given in bursts); otherwise the screen asks no more.
  virtual bool inputCanResume() const { return false; }
  // Whether the bytes just read end a burst of typing, so that an unfinished
  // escape sequence cannot go on (true for tests' input, whose timing is
  // not real).
  virtual bool inputPaused() const { return false; }
  // Whether the keys are typed on a keyboard, whose type-ahead is limited
  // (the key queue drops keys while it is full), rather than read from a
  // file or a pipe, which is read only as keys are needed and loses none.
  virtual bool keysAreTyped() const { return true; }
  // Whether the standard error stream shows on this terminal.
  virtual bool errorStreamIsScreen() const = 0;
  // Whether the device takes the grid as cells (the Windows console) through
  // show(), instead of bytes through write().
  virtual bool drawsCells() const { return false; }
  // Makes the device show the grid and the cursor, sending only what changed.
  virtual void show(const Grid&, const CursorView&) {}
  // The cells the device showed when it was opened and its cursor; false
  // when it cannot tell (the screen then starts blank).
  virtual bool initialView(Grid&, int*, int*) { return false; }
  // The cells and cursor the device shows now, after someone else wrote on
  // it (the standard error stream); false when it cannot tell.
  virtual bool currentView(Grid&, int*, int*) { return false; }
  // Whether the input arrives as keys (readKeys) instead of bytes to decode.
  virtual bool readsKeys() const { return false; }
  // Appends the keys available now, without waiting. False once the input
  // is at its end.
  virtual bool readKeys(std::vector<KeyEvent>&) { return false; }
  // Gives the device back; the grid is the screen's final content.
  virtual void release(const Grid& grid) = 0;
  // After release: 0, or the OS code of a failed or short write of the rows
  // that a batch screen writes to the standard output.
  virtual int releaseFailure() const { return 0; }

  // Whether the terminal can place its cursor. One that cannot (a dumb
  // terminal) is sent the screen only as lines of text.
  virtual bool addressesCursor() const { return true; }
  // The terminal's size now; false when it cannot be told.
  virtual bool currentSize(int* /*rows*/, int* /*cols*/) { return false; }
  // What happened to the terminal since the last call: TerminalEvent bits.
  virtual unsigned takeEvents() { return 0; }
  // Gives the terminal back and stops the process, as job control asked;
  // returns once the process goes on, with the terminal taken again.
  virtual void suspend() {}
};

enum TerminalEvent : unsigned {
  kTerminalResized = 1,   // the window changed its size
  kSuspendRequested = 2,  // job control asks the process to stop
  kTerminalResumed = 4,   // the process went on after a stop
};

}  // namespace cosimat
