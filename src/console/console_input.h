// The Windows console's input records turned into this system's keys. The
// records are copied into plain structs first, so that the decoding is a pure
// function that every build tests.
#pragma once

#include <cstdint>
#include <vector>

#include "console/keys.h"

namespace cosimat {

// The fields of a console key event that decide the key. Virtual-key codes
// and modifier bits have the console's own values.
struct ConsoleKeyRecord {
  bool keyDown = true;
  uint16_t repeatCount = 1;
  uint16_t virtualKey = 0;
  char16_t unicodeChar = 0;  // 0 for a key without a character
  uint32_t controlKeys = 0;  // the kConsole... modifier bits
};

// The fields of a console mouse event.
struct ConsoleMouseRecord {
  int row = 0;  // the cell under the pointer, in buffer coordinates
  int col = 0;
  uint32_t buttons = 0;     // bit 0: the left button is down
  uint32_t eventFlags = 0;  // 0 for a press or release; else moved, double click, wheel
};

constexpr uint32_t kConsoleRightAlt = 0x0001;
constexpr uint32_t kConsoleLeftAlt = 0x0002;
constexpr uint32_t kConsoleRightCtrl = 0x0004;
constexpr uint32_t kConsoleLeftCtrl = 0x0008;
constexpr uint32_t kConsoleShift = 0x0010;
constexpr uint32_t kConsoleEnhanced = 0x0100;

// Appends the keys of one key event to `out`: nothing for a release or a
// modifier key alone; repeated presses once per repeat. Alt+C is kKeyCancel.
void decodeConsoleKey(const ConsoleKeyRecord& record, std::vector<KeyEvent>& out);

// Appends the event of a mouse record: a press of the left button is
// kKeyMouseLeft with its cell, moves and other buttons kKeyMouseOther; the
// release of every button gives nothing.
void decodeConsoleMouse(const ConsoleMouseRecord& record, bool& leftWasDown,
                        std::vector<KeyEvent>& out);

}  // namespace cosimat
