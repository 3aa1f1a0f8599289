// The platform's screen devices: the controlling terminal (on Windows, the
// console) and the screen of a process without one. Only the screen module
// opens them.
#pragma once

#include <memory>
#include <string>

#include "console/screen_device.h"

namespace cosimat {

// Opens the controlling terminal in raw mode (on Windows: the console). Null with an empty `error`
// when the process has none; null with the text of the failure when it cannot be used. Sets the
// size from the terminal.
std::unique_ptr<ScreenDevice> openTerminalDevice(int* rows, int* cols, std::string* error);

// The screen of a process without a terminal: keys are the bytes of the
// standard input; on release the rows go to the standard output as text.
std::unique_ptr<ScreenDevice> openBatchDevice();

// Takes the break request set by the signal handlers, clearing it.
bool takeBreakRequest();

}  // namespace cosimat
