// The device behind the screen: the controlling terminal, or memory. Only the
// screen module uses it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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
  // input is at its end (for good).
  virtual bool readAvailable(std::string& into) = 0;
  // Whether the bytes just read end a burst of typing, so that an unfinished
  // escape sequence cannot go on (true for tests' input, whose timing is
  // not real).
  virtual bool inputPaused() const { return false; }
  // Whether the standard error stream shows on this terminal.
  virtual bool errorStreamIsScreen() const = 0;
  // Gives the device back; the grid is the screen's final content.
  virtual void release(const Grid& grid) = 0;
};

// Opens the controlling terminal in raw mode. Null with an empty `error` when
// the process has none; null with the text of the failure when it cannot be
// used. Sets the size from the terminal.
std::unique_ptr<ScreenDevice> openTerminalDevice(int* rows, int* cols, std::string* error);

// The screen of a process without a terminal: keys are the bytes of the
// standard input; on release the rows go to the standard output as text.
std::unique_ptr<ScreenDevice> openBatchDevice();

// Takes the break request set by the signal handlers, clearing it.
bool takeBreakRequest();

}  // namespace cosimat
