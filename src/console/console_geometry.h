// What the Windows console's geometry and ownership call for, decided by pure
// functions so that every build tests them (Wine's console cannot show a
// window smaller than its buffer, nor run under MSYS).
#pragma once

namespace cosimat {

// A rectangle of cells, edges included, in buffer coordinates.
struct ConsoleRect {
  int left = 0;
  int top = 0;
  int right = -1;
  int bottom = -1;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  bool operator==(const ConsoleRect&) const = default;
};

struct ConsoleGeometry {
  int bufferCols = 0;
  int bufferRows = 0;
  ConsoleRect window;  // the visible part of the buffer
  bool operator==(const ConsoleGeometry&) const = default;
};

// The window at start-up: its size kept, moved to the buffer's top-left
// corner (cut to the buffer where it would not fit).
ConsoleRect startWindow(const ConsoleGeometry& found);

// The steps that give back the geometry found at start-up: its buffer size,
// and a window of its size at the top-left corner. The console refuses a
// buffer smaller than the window and a window larger than the buffer, so
// the window shrinks first when the buffer it now shows would not hold it.
struct ConsoleRestore {
  bool windowFirst = false;
  ConsoleRect windowBefore;  // only when windowFirst: fits both buffers
  int bufferCols = 0;
  int bufferRows = 0;
  ConsoleRect window;
  bool operator==(const ConsoleRestore&) const = default;
};
ConsoleRestore restorePlan(const ConsoleGeometry& found, const ConsoleGeometry& now);

// Whether the process gives up the console it inherited and opens its own:
// so it is when OSTYPE (null when unset) begins with "msys", where the
// inherited console is a terminal emulator's pipe and not a console.
bool wantsOwnConsole(const char* ostype);

}  // namespace cosimat
