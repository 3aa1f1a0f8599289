/*
 * Turns console key and mouse records into KeyEvents appended to the caller's vector, using the
 * same key codes that key_decoder.cpp makes from terminal bytes. A key press passes through keyOf,
 * which drops lone modifiers, sends Alt combinations to altKey, tries the keys without a character
 * and last converts the character to its code page 437 byte. The one piece of state is the
 * left-button flag, which the caller keeps between mouse records, so these must be decoded in the
 * order they arrived.
 */
#include "console/console_input.h"

#include "console/cp437.h"
#include "console/key_decoder.h"

namespace cosimat {

namespace {

// Virtual-key codes of the console.
constexpr uint16_t kVkCancel = 0x03;  // Ctrl+Break: it arrives as the break request instead
constexpr uint16_t kVkBack = 0x08;
constexpr uint16_t kVkTab = 0x09;
constexpr uint16_t kVkReturn = 0x0D;
constexpr uint16_t kVkShift = 0x10;
constexpr uint16_t kVkControl = 0x11;
constexpr uint16_t kVkMenu = 0x12;  // Alt
constexpr uint16_t kVkPause = 0x13;
constexpr uint16_t kVkCapital = 0x14;
constexpr uint16_t kVkEscape = 0x1B;
constexpr uint16_t kVkSpace = 0x20;
constexpr uint16_t kVkPrior = 0x21;
constexpr uint16_t kVkNext = 0x22;
constexpr uint16_t kVkEnd = 0x23;
constexpr uint16_t kVkHome = 0x24;
constexpr uint16_t kVkLeft = 0x25;
constexpr uint16_t kVkUp = 0x26;
constexpr uint16_t kVkRight = 0x27;
constexpr uint16_t kVkDown = 0x28;
constexpr uint16_t kVkInsert = 0x2D;
constexpr uint16_t kVkDelete = 0x2E;
constexpr uint16_t kVkC = 0x43;
constexpr uint16_t kVkLeftWin = 0x5B;
constexpr uint16_t kVkApps = 0x5D;
constexpr uint16_t kVkF1 = 0x70;
constexpr uint16_t kVkF12 = 0x7B;
constexpr uint16_t kVkNumLock = 0x90;
constexpr uint16_t kVkScroll = 0x91;
constexpr uint16_t kVkLeftShift = 0xA0;
constexpr uint16_t kVkRightAlt = 0xA5;

// The two ranges cover the separate left and right codes of Shift, Ctrl and Alt (0xA0 to 0xA5) and
// the Windows and menu keys (0x5B to 0x5D). Pause is dropped along with them.
bool isModifierAlone(uint16_t vk) {
  return vk == kVkShift || vk == kVkControl || vk == kVkMenu || vk == kVkCapital ||
         vk == kVkNumLock || vk == kVkScroll || (vk >= kVkLeftShift && vk <= kVkRightAlt) ||
         (vk >= kVkLeftWin && vk <= kVkApps) || vk == kVkPause;
}

// The key of a virtual-key code that has no character of its own, or kNoKey.
int namedKey(uint16_t vk, bool shift) {
  switch (vk) {
    case kVkReturn:
      return kKeyEnter;
    case kVkEscape:
      return kKeyEsc;
    case kVkBack:
      return kKeyBackspace;
    case kVkTab:
      return shift ? kKeyShiftTab : kKeyTab;
    case kVkUp:
      return kKeyUp;
    case kVkDown:
      return kKeyDown;
    case kVkRight:
      return kKeyRight;
    case kVkLeft:
      return kKeyLeft;
    case kVkHome:
      return kKeyHome;
    case kVkEnd:
      return kKeyEnd;
    case kVkPrior:
      return kKeyPageUp;
    case kVkNext:
      return kKeyPageDown;
    case kVkInsert:
      return kKeyInsert;
    case kVkDelete:
      return kKeyDelete;
    default:
      // Both code ranges are contiguous, so the distance from F1 carries over: 0x74 (F5) gives
      // kKeyF1 + 4.
      if (vk >= kVkF1 && vk <= kVkF12) return kKeyF1 + (vk - kVkF1);
      return kNoKey;
  }
}

// Alt with a key, as a terminal reports it (Alt and the byte the key sends).
int altKey(const ConsoleKeyRecord& r, bool shift) {
  // These four are picked before namedKey is asked, since it would return the plain key and lose
  // the Alt.
  switch (r.virtualKey) {
    case kVkReturn:
      return kKeyAltBase + 13;
    case kVkEscape:
      return kKeyAltBase + 27;
    case kVkTab:
      return kKeyAltBase + 9;
    case kVkBack:
      return kKeyAltBase + 127;
    default:
      break;
  }
  // Cursor, editing and function keys come back without a trace of Alt: Alt+F4 is the plain F4
  // code. The test works because kNoKey is 0.
  if (int named = namedKey(r.virtualKey, shift)) return named;
  int byte = r.unicodeChar >= 32 ? cp437FromUnicode(r.unicodeChar) : -1;
  // Some consoles give Alt with a letter or digit no character: the key's own.
  if (byte < 0 && r.virtualKey >= '0' && r.virtualKey <= '9') byte = r.virtualKey;
  // The virtual-key code of a letter is its upper-case ASCII code, so 0x41 without Shift becomes
  // 0x61 and the result is 0x261.
  if (byte < 0 && r.virtualKey >= 'A' && r.virtualKey <= 'Z')
    byte = shift ? r.virtualKey : r.virtualKey + ('a' - 'A');
  return byte < 0 ? kNoKey : kKeyAltBase + byte;
}

// The order of the tests matters: each one takes out keys that a later one would read differently.
int keyOf(const ConsoleKeyRecord& r) {
  bool alt = r.controlKeys & (kConsoleLeftAlt | kConsoleRightAlt);
  bool ctrl = r.controlKeys & (kConsoleLeftCtrl | kConsoleRightCtrl);
  bool shift = r.controlKeys & kConsoleShift;
  if (r.virtualKey == kVkCancel || isModifierAlone(r.virtualKey)) return kNoKey;
  // Alt with Ctrl is AltGr on many keyboards: the character it types counts.
  bool altGr = alt && ctrl && r.unicodeChar >= 32;
  if (alt && !altGr) {
    // Tested by virtual key, so it holds whatever character the console put in the record.
    if (r.virtualKey == kVkC) return kKeyCancel;
    return altKey(r, shift);
  }
  // Comes before the character tests, or a Tab record carrying character 9 would give 9 instead of
  // kKeyTab.
  if (int named = namedKey(r.virtualKey, shift)) return named;
  if (ctrl && r.virtualKey == kVkSpace) return kKeyCtrlSpace;
  char16_t c = r.unicodeChar;
  if (c == 0) return kNoKey;
  if (c < 32) return c;  // Ctrl with a letter: its control code (Ctrl+C is 3)
  if (c == 127) return kKeyBackspace;
  int byte = cp437FromUnicode(c);
  // A character outside code page 437 gives no key at all.
  return byte < 0 ? kNoKey : byte;
}

}  // namespace

void decodeConsoleKey(const ConsoleKeyRecord& record, std::vector<KeyEvent>& out) {
  if (!record.keyDown) return;
  int code = keyOf(record);
  if (code == kNoKey) return;
  // A repeat count of 0 still counts as one press.
  int times = record.repeatCount > 0 ? record.repeatCount : 1;
  for (int i = 0; i < times; ++i) out.push_back(KeyEvent{code});
}

void decodeConsoleMouse(const ConsoleMouseRecord& record, bool& leftWasDown,
                        std::vector<KeyEvent>& out) {
  bool leftDown = record.buttons & 1;
  // The left bit is also set when another button changes while the left one is held; the
  // remembered state keeps that from counting as a second left press.
  bool pressed = record.eventFlags == 0 && leftDown && !leftWasDown;
  // Updated for moves and double clicks too, so that the next record is compared with the latest
  // state.
  leftWasDown = leftDown;
  if (pressed) {
    out.push_back(KeyEvent{kKeyMouseLeft, record.row, record.col});
  } else if (record.eventFlags != 0 || record.buttons != 0) {
    out.push_back(KeyEvent{kKeyMouseOther, record.row, record.col});
  }
}

}  // namespace cosimat
