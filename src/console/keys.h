// The keys the screen reads: key codes and the key event with the cell of a
// mouse report.
#pragma once

namespace cosimat {

// Key codes. Characters of the 8-bit character set are 32 to 255; Enter is 13
// and Ctrl with a letter is the letter's control code (Ctrl+C is 3); every
// other key has a code above 255.
constexpr int kNoKey = 0;  // readKey after a cancel key
constexpr int kKeyCtrlC = 3;
constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 0x101;
constexpr int kKeyTab = 0x102;
constexpr int kKeyShiftTab = 0x103;
constexpr int kKeyBackspace = 0x104;
constexpr int kKeyUp = 0x105;
constexpr int kKeyDown = 0x106;
constexpr int kKeyRight = 0x107;
constexpr int kKeyLeft = 0x108;
constexpr int kKeyHome = 0x109;
constexpr int kKeyEnd = 0x10A;
constexpr int kKeyPageUp = 0x10B;
constexpr int kKeyPageDown = 0x10C;
constexpr int kKeyInsert = 0x10D;
constexpr int kKeyDelete = 0x10E;
constexpr int kKeyCtrlSpace = 0x10F;   // the NUL byte
constexpr int kKeyUnknown = 0x110;     // an escape sequence this reader does not know
constexpr int kKeyF1 = 0x121;          // F1 to F12 are kKeyF1 + 0 .. kKeyF1 + 11
constexpr int kKeyAltBase = 0x200;     // Alt with the byte b is kKeyAltBase + b (never C)
constexpr int kKeyMouseLeft = 0x400;   // left button pressed; the event carries the cell
constexpr int kKeyMouseOther = 0x401;  // any other mouse event

inline bool isMouseKey(int code) { return code == kKeyMouseLeft || code == kKeyMouseOther; }

struct KeyEvent {
  int code = kNoKey;
  int row = -1;  // mouse events: the cell under the pointer
  int col = -1;
};

// Alt+C: a cancel key. The break request of the terminal is one as well; the
// key reader never returns it.
constexpr int kKeyCancel = 0x300;

}  // namespace cosimat
