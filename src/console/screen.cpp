#include "console/screen.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "console/cp437.h"
#include "console/key_decoder.h"
#include "console/terminal.h"

namespace cosimat {

namespace {

constexpr int kKeyQueueSlots = 50;  // a ring that holds at most 49 keys
// The screen of a terminal too small to show one of its own, and of one that
// cannot place its cursor: the size of the batch screen, which every text
// of the run fits.
constexpr int kLeastRows = 25;
constexpr int kLeastColumns = 80;
constexpr int kPollMillis = 20;
// An ESC with nothing after it for this long is the Esc key, not the start
// of a sequence.
constexpr int64_t kEscapeTimeoutMillis = 100;

// The keys that arrive without a terminal in tests: each feedKeys call is a
// burst of typing, with a pause after it.
class MemoryDevice : public ScreenDevice {
 public:
  bool drawsBytes() const override { return false; }
  void write(std::string_view) override {}
  bool readAvailable(std::string& into) override {
    if (bursts.empty()) return false;  // nothing more will come: Enter from then on
    into += bursts.front();
    bursts.pop_front();
    return true;
  }
  bool inputPaused() const override { return true; }
  bool errorStreamIsScreen() const override { return false; }
  void release(const Grid&) override {}

  std::deque<std::string> bursts;
};

// The tests' screen drawn as on a terminal, every write kept.
class RecordingDevice : public MemoryDevice {
 public:
  explicit RecordingDevice(std::vector<std::string>* writes) : writes_(writes) {}
  bool drawsBytes() const override { return true; }
  void write(std::string_view bytes) override { writes_->emplace_back(bytes); }

 private:
  std::vector<std::string>* writes_;
};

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
  MemoryDevice* memory = nullptr;  // the device, when it is the tests' one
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

Screen g_screen;
int g_closeFailure = 0;  // of the last closeScreen
void (*g_cancelHook)() = nullptr;

void handleTerminalEvents();

// Brings the terminal up to date, in one write together with `mouse`, the
// switch of mouse reporting, when that changes. A screen shown as lines is
// listed only where the user must see it (listScreen).
void refresh(std::optional<bool> mouse = std::nullopt) {
  Screen& s = g_screen;
  if (!s.open) return;
  if (s.device->drawsCells()) {
    s.device->show(s.grid, cursorViewOf(s.grid, s.cursorRow, s.cursorCol, s.cursorVisible));
    return;
  }
  if (!s.device->drawsBytes()) return;
  if (mouse) s.mouseWanted = *mouse;
  handleTerminalEvents();
  std::string out;
  if (!s.lineMode) {
    renderUpdate(s.shown, s.grid, cursorViewOf(s.grid, s.cursorRow, s.cursorCol, s.cursorVisible),
                 s.utf8, out);
  }
  // Clicks only mean something on cells the terminal shows.
  bool reporting = s.mouseWanted && !s.lineMode;
  if (reporting != s.mouseReporting) {
    out += reporting ? "\x1b[?1000h\x1b[?1006h" : "\x1b[?1006l\x1b[?1000l";
    s.mouseReporting = reporting;
  }
  if (!out.empty()) s.device->write(out);
}

// A screen shown as lines: lists the grid when it differs from what was
// listed last, on a line of its own, a blank line between two listings.
void listScreen() {
  Screen& s = g_screen;
  if (!s.open || !s.device->drawsBytes() || !s.lineMode) return;
  if (s.listedOnce && s.listed.cells == s.grid.cells) return;
  bool addressing = s.device->addressesCursor();
  int rows = 0;
  int cols = 0;
  // A dumb terminal (an editor's buffer) keeps its lines whole itself.
  int width = addressing && s.device->currentSize(&rows, &cols) ? cols : 0;
  std::string lines = gridAsLines(s.grid, s.utf8, addressing, width);
  if (!lines.empty()) {
    std::string out;
    if (!s.atLineStart) out += "\r\n";
    if (s.listedOnce) out += "\r\n";
    out += lines;
    s.device->write(out);
    s.atLineStart = true;
    s.listedOnce = true;
  }
  s.listed = s.grid;
}

// Told at the start, and whenever the window becomes smaller than the
// screen; folded to the terminal's width like the lines of the screen.
std::string smallTerminalNotice(int rows, int cols) {
  const Grid& g = g_screen.grid;
  std::string text = "This terminal (" + std::to_string(cols) + " x " + std::to_string(rows) +
                     ") is smaller than the screen (" + std::to_string(g.cols) + " x " +
                     std::to_string(g.rows) +
                     "): the screen is shown as lines of text while a key is awaited and at "
                     "the end.";
  Grid line(1, static_cast<int>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) line.cells[i].ch = static_cast<uint8_t>(text[i]);
  return gridAsLines(line, false, false, cols);
}

// Shows the whole screen again after the terminal changed under it (a new
// size, a stop and a continue): drawn from the grid when the terminal is
// large enough for it, listed as lines otherwise.
void showWholeScreen() {
  Screen& s = g_screen;
  if (!s.device->addressesCursor()) {
    s.listedOnce = false;
    listScreen();
    return;
  }
  int rows = s.grid.rows;
  int cols = s.grid.cols;
  s.device->currentSize(&rows, &cols);
  std::string out = clearingSequence();
  s.shown.grid = Grid(s.grid.rows, s.grid.cols);
  s.shown.cursor = CursorView{0, 0, true};
  if (rows >= s.grid.rows && cols >= s.grid.cols) {
    s.lineMode = false;
    s.device->write(out);
    refresh();
    return;
  }
  s.lineMode = true;
  s.device->write(out + smallTerminalNotice(rows, cols));
  s.atLineStart = true;
  s.listedOnce = false;
  refresh();  // mouse reporting off
  listScreen();
}

// Where a shell would go on now: the start of a line of its own below
// everything shown, cursor visible. The grid's cursor is not moved.
void showFreshLine() {
  Screen& s = g_screen;
  if (s.lineMode) {
    if (!s.atLineStart) s.device->write("\r\n");
    s.atLineStart = true;
    return;
  }
  int row = freshLineRow(s.grid, s.cursorRow);
  std::string out;
  renderUpdate(s.shown, s.grid, CursorView{std::min(row, s.grid.rows - 1), 0, true}, s.utf8, out);
  if (row >= s.grid.rows) out += "\r\n";
  if (!out.empty()) s.device->write(out);
}

void suspendScreen() {
  Screen& s = g_screen;
  showFreshLine();
  s.device->suspend();       // back when the process goes on
  s.mouseReporting = false;  // the terminal was given back without it
}

void handleTerminalEvents() {
  Screen& s = g_screen;
  if (!s.open || !s.device->drawsBytes() || s.handlingEvents) return;
  unsigned events = s.device->takeEvents();
  if (events == 0) return;
  s.handlingEvents = true;
  if (events & kSuspendRequested) suspendScreen();
  // Lines already listed need no new listing for a new width; after a stop
  // the shell has written below them.
  bool resumed = events & (kSuspendRequested | kTerminalResumed);
  if (s.device->addressesCursor() || resumed) showWholeScreen();
  s.handlingEvents = false;
}

void blank(int row, int fromCol) {
  Grid& g = g_screen.grid;
  std::fill(g.cells.begin() + static_cast<ptrdiff_t>(row) * g.cols + fromCol,
            g.cells.begin() + static_cast<ptrdiff_t>(row + 1) * g.cols, Cell{});
}

void lineBreak() {
  Screen& s = g_screen;
  s.cursorCol = 0;
  ++s.cursorRow;
  if (s.cursorRow >= s.grid.rows) {
    int by = s.cursorRow - (s.grid.rows - 1);
    Grid& g = s.grid;
    auto shift = static_cast<ptrdiff_t>(std::min(by, g.rows)) * g.cols;
    std::move(g.cells.begin() + shift, g.cells.end(), g.cells.begin());
    std::fill(g.cells.end() - shift, g.cells.end(), Cell{});
    s.cursorRow = g.rows - 1;
  }
}

// Takes the bytes a byte terminal has for us and decodes the keys that are
// complete, an unfinished sequence waiting for the escape time-out.
void takeBytes(std::vector<KeyEvent>& keys) {
  Screen& s = g_screen;
  handleTerminalEvents();
  if (!s.inputEnded && !s.device->readAvailable(s.decoder.pending)) s.inputEnded = true;
  bool flush = s.inputEnded || s.device->inputPaused();
  if (!flush && !s.decoder.pending.empty()) {
    int64_t now = monotonicMillis();
    if (s.pendingSince < 0) s.pendingSince = now;
    flush = now - s.pendingSince >= kEscapeTimeoutMillis;
  }
  decodeKeys(s.decoder, flush, keys);
  if (s.decoder.pending.empty()) s.pendingSince = -1;
}

// Queues a key. Typed keys beyond the type-ahead are dropped; keys from a
// file or a pipe never are. Line breaks from a file or a pipe are passed
// over, so that an answer file may give one key per line.
void pushKey(const KeyEvent& key) {
  Screen& s = g_screen;
  if (!keysFromInputStream()) {
    s.queue.push(key);
    return;
  }
  if (key.code == '\n' || key.code == kKeyEnter) return;
  if (s.queue.full() || !s.backlog.empty()) {
    s.backlog.push_back(key);
  } else {
    s.queue.push(key);
  }
}

KeyEvent popKey() {
  Screen& s = g_screen;
  KeyEvent key = s.queue.pop();
  if (!s.backlog.empty()) {
    s.queue.push(s.backlog.front());
    s.backlog.pop_front();
  }
  return key;
}

// Takes the keys the terminal has for us into the key
// queue. A cancel key (or the break request) goes into the queue too, in its
// place among the keys, when `queueCancel`; otherwise it is not queued and the
// result says whether one came.
bool takeInput(bool queueCancel) {
  Screen& s = g_screen;
  bool cancel = false;
  std::vector<KeyEvent> keys;
  if (!s.backlog.empty()) {
    // A file or a pipe is read on only once the keys read from it are used.
  } else if (s.device->readsKeys()) {
    if (!s.inputEnded && !s.device->readKeys(keys)) s.inputEnded = true;
  } else {
    takeBytes(keys);
  }
  if (takeBreakRequest()) keys.push_back(KeyEvent{kKeyCancel});
  for (const KeyEvent& key : keys) {
    if (key.code != kKeyCancel) {
      pushKey(key);
    } else if (!queueCancel) {
      cancel = true;
    } else if (keysFromInputStream()) {
      pushKey(key);  // in its place among the keys, however many wait
    } else if (s.queue.full()) {
      s.cancelAfterQueue = true;  // a cancel key is never dropped
    } else {
      s.queue.push(key);
    }
  }
  return cancel;
}

// `least` asks for a screen of at least the least size (a real terminal;
// the tests' screens have the size they are given).
void startScreen(std::unique_ptr<ScreenDevice> device, int rows, int cols, bool least,
                 std::optional<bool> utf8 = std::nullopt) {
  Screen& s = g_screen;
  s = Screen();
  s.device = std::move(device);
  s.open = true;
  if (!s.device->drawsBytes()) {
    s.grid = Grid(rows, cols);
    if (s.device->drawsCells()) {
      s.device->initialView(s.grid, &s.cursorRow, &s.cursorCol);
      refresh();
    }
    return;
  }
  s.utf8 = utf8 ? *utf8
                : localeIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  // On a terminal that cannot show a screen of the least size, every text
  // still gets its whole row: the screen has that size and is listed.
  bool addressing = s.device->addressesCursor();
  s.lineMode = !addressing || (least && (rows < kLeastRows || cols < kLeastColumns));
  s.grid = s.lineMode ? Grid(kLeastRows, kLeastColumns) : Grid(rows, cols);
  s.shown.grid = Grid(s.grid.rows, s.grid.cols);
  s.shown.cursor = CursorView{0, 0, true};
  if (!s.lineMode) {
    s.device->write(openingSequence(rows));
  } else if (addressing) {
    s.device->write(smallTerminalNotice(rows, cols));
  }
}

}  // namespace

std::string openScreen() {
  if (g_screen.open) return "";
  int rows = 0;
  int cols = 0;
  std::string error;
  std::unique_ptr<ScreenDevice> device = openTerminalDevice(&rows, &cols, &error);
  if (!error.empty()) return error;
  if (!device) {
    device = openBatchDevice();
    rows = 25;
    cols = 80;
  }
  startScreen(std::move(device), rows, cols, true);
  return "";
}

void openMemoryScreen(int rows, int cols) {
  auto device = std::make_unique<MemoryDevice>();
  MemoryDevice* memory = device.get();
  startScreen(std::move(device), std::max(rows, 1), std::max(cols, 1), false);
  g_screen.memory = memory;
}

void openRecordingScreen(int rows, int cols, bool utf8, std::vector<std::string>* writes) {
  auto device = std::make_unique<RecordingDevice>(writes);
  MemoryDevice* memory = device.get();
  startScreen(std::move(device), std::max(rows, 1), std::max(cols, 1), false, utf8);
  g_screen.memory = memory;
}

void feedKeys(std::string_view bytes) {
  if (!g_screen.memory) return;
  g_screen.memory->bursts.emplace_back(bytes);
  g_screen.inputEnded = false;
}

void closeScreen() {
  Screen& s = g_screen;
  if (!s.open) return;
  refresh(false);
  if (s.device->drawsBytes()) {
    listScreen();
    // The shell goes on at the start of a line of its own, below the report
    // and anything the error stream put on the screen, not glued onto them.
    showFreshLine();
  }
  s.device->release(s.grid);
  g_closeFailure = s.device->releaseFailure();
  s.open = false;
  s.device.reset();
  s.memory = nullptr;
}

int screenCloseFailure() { return g_closeFailure; }

bool keysFromInputStream() { return g_screen.open && !g_screen.device->keysAreTyped(); }

bool screenIsOpen() { return g_screen.open; }
int screenRows() { return g_screen.grid.rows; }
int screenColumns() { return g_screen.grid.cols; }

void clearScreen() {
  if (!g_screen.open) return;
  std::fill(g_screen.grid.cells.begin(), g_screen.grid.cells.end(), Cell{});
  g_screen.cursorRow = 0;
  g_screen.cursorCol = 0;
  refresh();
}

void sayAt(int row, int col, std::string_view text) {
  if (!g_screen.open) return;
  putCells(row, col, text, kStandardColour);
  g_screen.cursorRow = row;
  int64_t end = static_cast<int64_t>(col) + static_cast<int64_t>(text.size());
  g_screen.cursorCol = static_cast<int>(std::min<int64_t>(end, 1 << 30));
  refresh();
}

void clearToEnd(int row, int col) {
  Screen& s = g_screen;
  if (!s.open) return;
  blank(std::clamp(row, 0, s.grid.rows - 1), std::clamp(col, 0, s.grid.cols - 1));
  s.cursorRow = row;
  s.cursorCol = col;
  refresh();
}

void consoleWrite(std::string_view text) {
  Screen& s = g_screen;
  if (!s.open) return;
  s.cursorRow = std::clamp(s.cursorRow, 0, s.grid.rows - 1);
  s.cursorCol = std::clamp(s.cursorCol, 0, s.grid.cols - 1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
        lineBreak();
      } else {
        s.cursorCol = 0;
      }
    } else if (c == '\n') {
      lineBreak();
    } else {
      s.grid.at(s.cursorRow, s.cursorCol) = Cell{static_cast<uint8_t>(c), kStandardColour};
      if (++s.cursorCol >= s.grid.cols) lineBreak();
    }
  }
  refresh();
}

KeyEvent readKeyEvent(bool mouse) {
  Screen& s = g_screen;
  if (!s.open) return KeyEvent{};
  refresh(mouse);
  listScreen();  // the user is to answer what the screen shows
  KeyEvent result;
  bool cancelled = false;
  while (result.code == kNoKey && !cancelled) {
    while (!s.queue.empty()) {
      KeyEvent key = popKey();
      if (key.code == kKeyCancel) {
        cancelled = true;
        break;
      }
      if (isMouseKey(key.code) && !mouse) continue;
      result = key;
      break;
    }
    if (result.code != kNoKey || cancelled) break;
    if (s.cancelAfterQueue) {
      s.cancelAfterQueue = false;
      cancelled = true;
      break;
    }
    takeInput(true);
    if (!s.queue.empty() || s.cancelAfterQueue) continue;
    if (s.inputEnded && s.decoder.pending.empty()) {
      result.code = kKeyEnter;  // without more input every read is Enter
      break;
    }
    sleepMillis(kPollMillis);
  }
  refresh(false);
  if (cancelled) {
    if (g_cancelHook) g_cancelHook();
    return KeyEvent{};
  }
  return result;
}

void pollKeyboard() {
  if (!g_screen.open) return;
  if (!takeInput(false)) return;
  if (g_cancelHook) g_cancelHook();
  if (runEnding()) throw RunEnding{};
}

void writeError(std::string_view text) {
  Screen& s = g_screen;
  bool onScreen = s.open && s.device->drawsBytes() && s.device->errorStreamIsScreen();
  bool absorb = onScreen && !s.lineMode;
  if (s.open) {
    refresh();
    listScreen();
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(2, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // a failing write to the error stream is ignored
    done += static_cast<size_t>(w);
  }
  if (s.open && s.device->drawsCells() && s.device->errorStreamIsScreen()) {
    s.device->currentView(s.grid, &s.cursorRow, &s.cursorCol);
    return;
  }
  if (onScreen && s.lineMode && !text.empty()) s.atLineStart = text.back() == '\n';
  if (!absorb) return;
  // The terminal has shown the text at its cursor and maybe scrolled; the
  // grid follows it so that it never disagrees with the terminal.
  int row = s.shown.cursor.row;
  int col = s.shown.cursor.col;
  bool pendingWrap = false;
  int gridRow = row;
  int gridCol = col;
  bool gridWrap = false;
  absorbTerminalText(s.shown.grid, row, col, pendingWrap, text);
  absorbTerminalText(s.grid, gridRow, gridCol, gridWrap, text);
  s.shown.cursor.row = row;
  s.shown.cursor.col = col;
  s.cursorRow = row;
  s.cursorCol = pendingWrap ? s.grid.cols : col;
}

void setCancelHook(void (*hook)()) { g_cancelHook = hook; }

Cell screenCell(int row, int col) {
  if (!g_screen.open || !g_screen.grid.contains(row, col)) return Cell{};
  return g_screen.grid.at(row, col);
}

void putCells(int row, int col, std::string_view text, uint8_t attr) {
  Grid& g = g_screen.grid;
  if (!g_screen.open || row < 0 || row >= g.rows) return;
  for (size_t i = 0; i < text.size(); ++i) {
    int64_t c = static_cast<int64_t>(col) + static_cast<int64_t>(i);
    if (c >= g.cols) break;  // a text never continues on the next row
    if (c < 0) continue;
    g.at(row, static_cast<int>(c)) = Cell{static_cast<uint8_t>(text[i]), attr};
  }
}

CursorState cursorState() {
  return CursorState{g_screen.cursorRow, g_screen.cursorCol, g_screen.cursorVisible};
}

void setCursorState(const CursorState& cursor) {
  g_screen.cursorRow = cursor.row;
  g_screen.cursorCol = cursor.col;
  g_screen.cursorVisible = cursor.visible;
}

void refreshScreen() { refresh(); }

std::string screenRowText(int row) {
  std::string text;
  if (!g_screen.open || row < 0 || row >= g_screen.grid.rows) return text;
  for (int col = 0; col < g_screen.grid.cols; ++col)
    text += static_cast<char>(g_screen.grid.at(row, col).ch);
  return text;
}

}  // namespace cosimat
