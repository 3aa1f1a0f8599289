// The Windows console's key and mouse records turned into keys, and the
// glyphs read back from the console turned into code page 437 bytes.
#include "console/console_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/key_decoder.h"

namespace cosimat {
namespace {

constexpr uint32_t kAlt = kConsoleLeftAlt;
constexpr uint32_t kCtrl = kConsoleLeftCtrl;
// Windows reports AltGr as right Alt together with left Ctrl, so neither bit alone tells whether a
// character is being typed or a command key pressed.
constexpr uint32_t kAltGr = kConsoleRightAlt | kConsoleLeftCtrl;

// Keeps the order and number of the decoded keys, so a comparison also catches a key too many or
// too few.
std::vector<int> keysOf(ConsoleKeyRecord record) {
  std::vector<KeyEvent> out;
  decodeConsoleKey(record, out);
  std::vector<int> codes;
  for (const KeyEvent& k : out) codes.push_back(k.code);
  return codes;
}

// Key-down state and repeat count stay at the record's defaults, which the tests below take to
// mean one press.
ConsoleKeyRecord press(uint16_t vk, char16_t ch, uint32_t modifiers = 0) {
  ConsoleKeyRecord r;
  r.virtualKey = vk;
  r.unicodeChar = ch;
  r.controlKeys = modifiers;
  return r;
}

TEST(ConsoleInputTest, KeyPressesGiveTheKeyCodesOfTheTerminal) {
  struct Case {
    const char* what;
    ConsoleKeyRecord record;
    int code;
  };
  // Characters become code page 437 bytes, so e acute is 130 and the cent sign 155. Alt with a
  // letter gives kKeyAltBase plus the lower-case letter, taken from the virtual key when the
  // record has no character: 0x58 gives 'x'. Alt+C is the cancel key with either Alt, but with
  // AltGr the character typed wins. Alt makes no difference to a cursor key.
  const Case cases[] = {
      {"Enter", press(0x0D, u'\r'), kKeyEnter},
      {"Esc", press(0x1B, 0x1B), kKeyEsc},
      {"Backspace", press(0x08, 0x08), kKeyBackspace},
      {"Tab", press(0x09, u'\t'), kKeyTab},
      {"Shift+Tab", press(0x09, u'\t', kConsoleShift), kKeyShiftTab},
      {"Up", press(0x26, 0, kConsoleEnhanced), kKeyUp},
      {"Down", press(0x28, 0), kKeyDown},
      {"Right", press(0x27, 0), kKeyRight},
      {"Left", press(0x25, 0), kKeyLeft},
      {"Home", press(0x24, 0), kKeyHome},
      {"End", press(0x23, 0), kKeyEnd},
      {"PageUp", press(0x21, 0), kKeyPageUp},
      {"PageDown", press(0x22, 0), kKeyPageDown},
      {"Insert", press(0x2D, 0), kKeyInsert},
      {"Delete", press(0x2E, 0), kKeyDelete},
      {"F1", press(0x70, 0), kKeyF1},
      {"F12", press(0x7B, 0), kKeyF1 + 11},
      {"q", press(0x51, u'q'), 'q'},
      {"Shift+Q", press(0x51, u'Q', kConsoleShift), 'Q'},
      {"space", press(0x20, u' '), ' '},
      {"Ctrl+C is a key", press(0x43, 3, kCtrl), kKeyCtrlC},
      {"Ctrl+A", press(0x41, 1, kCtrl), 1},
      {"Ctrl+Space", press(0x20, 0, kCtrl), kKeyCtrlSpace},
      {"e acute", press(0xDE, u'\u00e9'), 130},
      {"Alt+C cancels", press(0x43, u'c', kAlt), kKeyCancel},
      {"Alt+Shift+C cancels", press(0x43, u'C', kAlt | kConsoleShift), kKeyCancel},
      {"Right Alt+C cancels", press(0x43, u'c', kConsoleRightAlt), kKeyCancel},
      {"Alt+X", press(0x58, u'x', kAlt), kKeyAltBase + 'x'},
      {"Alt+X without a character", press(0x58, 0, kAlt), kKeyAltBase + 'x'},
      {"Alt+Enter", press(0x0D, u'\r', kAlt), kKeyAltBase + 13},
      {"Alt+Up", press(0x26, 0, kAlt), kKeyUp},
      {"AltGr+Q types @", press(0x51, u'@', kAltGr), '@'},
      {"AltGr+C types a character, not the cancel key", press(0x43, u'\u00a2', kAltGr), 155},
  };
  for (const Case& c : cases) EXPECT_EQ(keysOf(c.record), std::vector<int>{c.code}) << c.what;
}

TEST(ConsoleInputTest, ReleasesModifiersAloneAndCtrlBreakGiveNoKey) {
  ConsoleKeyRecord release = press(0x51, u'q');
  release.keyDown = false;
  EXPECT_TRUE(keysOf(release).empty());
  // Shift, Ctrl, Alt (each side), Caps Lock, Num Lock, the Windows keys, Pause.
  for (uint16_t vk : {0x10, 0x11, 0x12, 0x14, 0x90, 0x91, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x5B,
                      0x5C, 0x5D, 0x13}) {
    EXPECT_TRUE(keysOf(press(vk, 0)).empty()) << vk;
    // Tried with Alt as well, because Alt with a character of 0 otherwise falls back on the
    // virtual key, as for Alt+X above, and would make a key out of a bare modifier.
    EXPECT_TRUE(keysOf(press(vk, 0, kAlt)).empty()) << vk;
  }
  // Ctrl+Break arrives as the break request of the control handler instead.
  EXPECT_TRUE(keysOf(press(0x03, 3, kCtrl)).empty());
}

TEST(ConsoleInputTest, ARepeatedKeyIsThatManyKeys) {
  ConsoleKeyRecord r = press(0x41, u'a');
  // One record may stand for several presses of a held key; each becomes an event of its own.
  r.repeatCount = 3;
  EXPECT_EQ(keysOf(r), (std::vector<int>{'a', 'a', 'a'}));
  r.repeatCount = 0;  // some consoles say 0 for one
  EXPECT_EQ(keysOf(r), std::vector<int>{'a'});
}

TEST(ConsoleInputTest, MouseRecordsGiveALeftPressWithItsCellAndOtherEvents) {
  // Lives across the calls: a record gives the buttons held, not what changed, so the decoder
  // needs the earlier state to tell a new left press from a move with the button still down.
  bool leftDown = false;
  std::vector<KeyEvent> out;
  decodeConsoleMouse(ConsoleMouseRecord{13, 31, 1, 0}, leftDown, out);  // left pressed
  decodeConsoleMouse(ConsoleMouseRecord{13, 32, 1, 1}, leftDown, out);  // moved while held
  decodeConsoleMouse(ConsoleMouseRecord{13, 32, 0, 0}, leftDown, out);  // released
  decodeConsoleMouse(ConsoleMouseRecord{5, 6, 2, 0}, leftDown, out);    // right pressed
  // Four records give three events, and just the first is a left press, with its row and column. A
  // drag must not count as a second click.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].code, kKeyMouseLeft);
  EXPECT_EQ(out[0].row, 13);
  EXPECT_EQ(out[0].col, 31);
  EXPECT_EQ(out[1].code, kKeyMouseOther);
  EXPECT_EQ(out[2].code, kKeyMouseOther);
  EXPECT_FALSE(leftDown);
}

TEST(ConsoleInputTest, EveryGlyphReadsBackAsItsByte) {
  // Starts at 1 because glyph 0 reads back as a blank, checked below. The round trip needs a
  // different glyph for each byte.
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_EQ(cp437FromUnicode(cp437ToUnicode(static_cast<uint8_t>(byte))), byte) << byte;
  }
  EXPECT_EQ(cp437FromUnicode(0), ' ');
  // -1 lies outside the byte range, so a glyph without a byte cannot be mistaken for a character.
  EXPECT_EQ(cp437FromUnicode(U'\u20ac'), -1);  // the euro sign: not in code page 437
}

}  // namespace
}  // namespace cosimat
