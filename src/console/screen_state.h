// The screen's state and the steps shared by its sources (screen.cpp,
// screen_display.cpp, screen_keys.cpp, screen_text.cpp); the other modules
// use screen.h.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "console/key_decoder.h"
#include "console/render.h"
#include "console/screen_device.h"

namespace cosimat {

constexpr int kKeyQueueSlots = 50;  // a ring that holds at most 49 keys
// The screen of a terminal too small to show one of its own, and of one that
// cannot place its cursor: the size of the batch screen, which every text
// of the run fits.
constexpr int kLeastRows = 25;
constexpr int kLeastColumns = 80;

struct KeyQueue {
  KeyEvent slots[kKeyQueueSlots];
  int head = 0;  // oldest
  int tail = 0;  // next free
  bool empty() const { return head == tail; }
  bool full() const { return (tail + 1) % kKeyQueueSlots == head; }
  void push(const KeyEvent& key) {
    if (full()) return;  // further keys are dropped while it is full
    slots[tail] = key;
    tail = (tail + 1) % kKeyQueueSlots;
  }
  KeyEvent pop() {
    KeyEvent key = slots[head];
    head = (head + 1) % kKeyQueueSlots;
    return key;
  }
};

struct Screen {
  bool open = false;
  std::unique_ptr<ScreenDevice> device;
  bool utf8 = false;
  Grid grid;
  int cursorRow = 0;
  int cursorCol = 0;
  bool cursorVisible = true;
  TerminalView shown;  // what the terminal shows; only for a terminal device
  // The grid is shown as lines of text (listed) instead of being drawn: the
  // terminal cannot place its cursor, or it is smaller than the grid.
  bool lineMode = false;
  Grid listed;  // the grid as last listed
  bool listedOnce = false;
  bool atLineStart = true;   // line mode: the terminal's cursor starts a line
  bool mouseWanted = false;  // a wait that counts mouse events is on
  bool mouseReporting = false;
  bool handlingEvents = false;
  KeyDecoder decoder;
  int64_t pendingSince = -1;  // when the unfinished sequence in the decoder began
  bool inputEnded = false;
  KeyQueue queue;
  // Keys from a file or a pipe that found the queue full, oldest first; they
  // move into the queue as it empties, and no more input is read while any
  // wait here.
  std::deque<KeyEvent> backlog;
  bool cancelAfterQueue = false;  // a cancel key that found the queue full
};

extern Screen g_screen;

// Brings the terminal up to date, in one write together with `mouse`, the
// switch of mouse reporting, when that changes. A screen shown as lines is
// listed only where the user must see it (listScreen).
void refresh(std::optional<bool> mouse = std::nullopt);
// A screen shown as lines: lists the grid when it differs from what was
// listed last, on a line of its own, a blank line between two listings.
void listScreen();
// Where a shell would go on now: the start of a line of its own below
// everything shown, cursor visible. The grid's cursor is not moved.
void showFreshLine();
// Acts on what happened to the terminal since the last look (a new size, a
// stop and a continue).
void handleTerminalEvents();
// Told when a terminal smaller than the screen is opened, and whenever the
// window becomes smaller than the screen.
std::string smallTerminalNotice(int rows, int cols);

}  // namespace cosimat
