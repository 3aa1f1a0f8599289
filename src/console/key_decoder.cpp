/*
 * Splits the buffered terminal bytes into key events. decodeKeys walks the buffer: a plain byte is
 * one key, while an ESC goes to parseEscape, which hands control sequences to parseCsi and SGR
 * mouse reports on to parseSgrMouse. Each parser either fills in the event and the number of bytes
 * used, or says that more bytes are needed. In that case the tail stays in the decoder for the
 * next call, unless a flush forces a decision.
 */
#include "console/key_decoder.h"

#include <cstdint>

namespace cosimat {

namespace {

constexpr uint8_t kEsc = 0x1b;
// A mouse report longer than this is not one; its bytes are given up.
constexpr size_t kMaxSequence = 32;

// kComplete also covers malformed input, reported as kKeyUnknown, and then at least one byte is
// used, so the loop in decodeKeys moves on. kIncomplete leaves the event and the count untouched.
enum class Parse { kComplete, kIncomplete };

int singleByteKey(uint8_t byte) {
  switch (byte) {
    case 0:
      return kKeyCtrlSpace;
    case 8:
    case 127:  // what the Backspace key sends on most terminals
      return kKeyBackspace;
    case 9:
      return kKeyTab;
    default:
      return byte;  // Enter 13, Ctrl with a letter, the characters
  }
}

int altKey(uint8_t byte) {
  // Either case cancels, so kKeyAltBase plus the letter C is not produced here.
  if (byte == 'c' || byte == 'C') return kKeyCancel;
  return kKeyAltBase + byte;
}

// The first numeric parameter of a control sequence, or `fallback`.
int firstParameter(std::string_view params, int fallback) {
  int value = 0;
  bool any = false;
  for (char c : params) {
    // Stops at the ';' before a modifier: "3;5" gives 3, so Ctrl+Delete reads as Delete.
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    any = true;
    // Keeps a long run of digits from overflowing the int.
    if (value > 100000) break;
  }
  return any ? value : fallback;
}

// The final letters that CSI and SS3 sequences share: cursor keys, Home, End
// and F1 to F4.
int cursorOrFunctionKey(char final) {
  switch (final) {
    case 'A':
      return kKeyUp;
    case 'B':
      return kKeyDown;
    case 'C':
      return kKeyRight;
    case 'D':
      return kKeyLeft;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      // P to S are consecutive letters, so 'R' gives kKeyF1 + 2, which is F3.
      return kKeyF1 + (final - 'P');
    default:
      return kKeyUnknown;
  }
}

int csiKey(char final, std::string_view params) {
  if (final == 'Z') return kKeyShiftTab;
  if (final != '~') return cursorOrFunctionKey(final);
  // A '~' without a number yields 0 and so kKeyUnknown.
  switch (int n = firstParameter(params, 0)) {
    case 1:
    case 7:
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:
      return kKeyEnd;
    case 5:
      return kKeyPageUp;
    case 6:
      return kKeyPageDown;
    default:
      // The numbering skips 16 and 22, hence three ranges: 11 to 15 are F1 to F5, 17 to 21 are F6
      // to F10, 23 and 24 are F11 and F12. So 18 gives kKeyF1 + 6, F7.
      if (n >= 11 && n <= 15) return kKeyF1 + (n - 11);
      if (n >= 17 && n <= 21) return kKeyF1 + 5 + (n - 17);
      if (n == 23 || n == 24) return kKeyF1 + 10 + (n - 23);
      return kKeyUnknown;
  }
}

int ss3Key(char final) {
  if (final == 'M') return kKeyEnter;  // keypad Enter
  return cursorOrFunctionKey(final);
}

// A mouse report: button byte (bits 0-1 button, 32 motion, 64 wheel), the
// 1-based column and row, and whether it is a press.
KeyEvent mouseEvent(int button, int x, int y, bool press) {
  KeyEvent event;
  // The mask 0x43 includes the wheel bit, because a wheel report can have both button bits 0 and
  // would pass for a left press. Bits 4, 8 and 16 are not looked at.
  bool left = (button & 0x43) == 0 && (button & 32) == 0;
  event.code = (left && press) ? kKeyMouseLeft : kKeyMouseOther;
  // Events count cells from 0, so the top left report 1;1 becomes row 0, column 0.
  event.row = y - 1;
  event.col = x - 1;
  return event;
}

// "ESC [ < b ; x ; y M" (press) or "... m" (release), starting at the '<'.
Parse parseSgrMouse(const std::string& p, size_t start, size_t lt, KeyEvent* event, size_t* used) {
  // Holds button, column and row in that order: "ESC [ < 0 ; 5 ; 3 M" is a left press at row 2,
  // column 4, and uses 9 bytes.
  int values[3] = {0, 0, 0};
  int index = 0;
  for (size_t j = lt + 1; j < p.size(); ++j) {
    char c = p[j];
    if (c >= '0' && c <= '9') {
      // Further digits are dropped once the value reaches 100000, which rules out overflow.
      if (values[index] < 100000) values[index] = values[index] * 10 + (c - '0');
    } else if (c == ';' && index < 2) {
      ++index;
    } else if ((c == 'M' || c == 'm') && index == 2) {
      *event = mouseEvent(values[0], values[1], values[2], c == 'M');
      *used = j + 1 - start;
      return Parse::kComplete;
    } else {
      // The offending byte is not counted as used, so an ESC that starts the next sequence is
      // still decoded.
      event->code = kKeyUnknown;
      *used = j - start;
      return Parse::kComplete;
    }
    if (j - start >= kMaxSequence) {
      event->code = kKeyUnknown;
      *used = j + 1 - start;
      return Parse::kComplete;
    }
  }
  return Parse::kIncomplete;
}

Parse parseCsi(const std::string& p, size_t start, KeyEvent* event, size_t* used) {
  size_t j = start + 2;
  if (j >= p.size()) return Parse::kIncomplete;
  if (p[j] == '<') return parseSgrMouse(p, start, j, event, used);
  size_t paramsStart = j;
  // Skips parameter and intermediate bytes; the first byte outside this range must be the final
  // one.
  while (j < p.size() && static_cast<uint8_t>(p[j]) >= 0x20 && static_cast<uint8_t>(p[j]) <= 0x3F)
    ++j;
  if (j >= p.size()) {
    // Without this limit an endless run of parameter bytes would stay pending until a flush.
    if (j - start >= kMaxSequence) {
      event->code = kKeyUnknown;
      *used = j - start;
      return Parse::kComplete;
    }
    return Parse::kIncomplete;
  }
  auto final = static_cast<uint8_t>(p[j]);
  if (final < 0x40 || final > 0x7E) {  // not a control sequence: give up its start
    event->code = kKeyUnknown;
    *used = j - start;
    return Parse::kComplete;
  }
  std::string_view params(p.data() + paramsStart, j - paramsStart);
  // Only a bare 'M' is a mouse report; with parameters it goes through csiKey like other finals.
  if (final == 'M' && params.empty()) {  // X10 mouse report: three bytes follow
    if (p.size() < j + 4) return Parse::kIncomplete;
    // All three values are sent with 32 added: the bytes 32, 33, 33 mean button 0 at column 1, row
    // 1. The cast to uint8_t keeps bytes above 127 from turning negative where char is signed.
    int button = static_cast<uint8_t>(p[j + 1]) - 32;
    int x = static_cast<uint8_t>(p[j + 2]) - 32;
    int y = static_cast<uint8_t>(p[j + 3]) - 32;
    *event = mouseEvent(button, x, y, (button & 3) != 3);
    *used = j + 4 - start;
    return Parse::kComplete;
  }
  event->code = csiKey(static_cast<char>(final), params);
  *used = j + 1 - start;
  return Parse::kComplete;
}

Parse parseEscape(const std::string& p, size_t start, KeyEvent* event, size_t* used) {
  // A lone ESC may be the Esc key or the start of a sequence; only a flush settles it.
  if (start + 1 >= p.size()) return Parse::kIncomplete;
  auto next = static_cast<uint8_t>(p[start + 1]);
  if (next == '[') return parseCsi(p, start, event, used);
  if (next == 'O') {
    if (start + 2 >= p.size()) return Parse::kIncomplete;
    event->code = ss3Key(p[start + 2]);
    *used = 3;
    return Parse::kComplete;
  }
  if (next == kEsc) {  // Esc pressed twice
    // Uses just the first ESC, as the second may open a sequence: ESC ESC [ A gives Esc, then Up.
    event->code = kKeyEsc;
    *used = 1;
    return Parse::kComplete;
  }
  event->code = altKey(next);
  *used = 2;
  return Parse::kComplete;
}

}  // namespace

void decodeKeys(KeyDecoder& decoder, bool flush, std::vector<KeyEvent>& out) {
  const std::string& p = decoder.pending;
  size_t i = 0;
  while (i < p.size()) {
    auto byte = static_cast<uint8_t>(p[i]);
    if (byte != kEsc) {
      out.push_back(KeyEvent{singleByteKey(byte)});
      ++i;
      continue;
    }
    KeyEvent event;
    size_t used = 0;
    if (parseEscape(p, i, &event, &used) == Parse::kIncomplete) {
      // Everything from this ESC on stays pending, to be parsed again from its start when more
      // bytes have come.
      if (!flush) break;
      size_t rest = p.size() - i;
      if (rest == 1) {
        event.code = kKeyEsc;
      } else if (rest == 2) {
        // Only "ESC [" and "ESC O" get here, since any other second byte completes a key: the
        // first gives Alt with '[', 0x25B.
        event.code = altKey(static_cast<uint8_t>(p[i + 1]));
      } else {
        event.code = kKeyUnknown;
      }
      used = rest;
    }
    out.push_back(event);
    i += used;
  }
  // Removed in one step after the loop, because p refers to this same string and i indexes into
  // it. After a flush nothing is left.
  decoder.pending.erase(0, i);
}

}  // namespace cosimat
