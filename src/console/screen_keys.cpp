// Key input: the keys of the terminal, a file or a pipe decoded into one
// queue, the waits for a key, the keyboard watch while the pipeline works,
// and the cancel keys.
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "console/screen.h"
#include "console/screen_state.h"
#include "console/terminal.h"

namespace cosimat {

namespace {

constexpr int kPollMillis = 20;
// An ESC with nothing after it for this long is the Esc key, not the start
// of a sequence.
constexpr int64_t kEscapeTimeoutMillis = 100;

void (*g_cancelHook)() = nullptr;

// Takes the bytes a byte terminal has for us and decodes the keys that are
// complete, an unfinished sequence waiting for the escape time-out.
void takeBytes(std::vector<KeyEvent>& keys) {
  Screen& s = g_screen;
  handleTerminalEvents();
  // An input that can resume is asked again after its end.
  if (!s.inputEnded || s.device->inputCanResume())
    s.inputEnded = !s.device->readAvailable(s.decoder.pending);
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

// Takes the keys the terminal has for us into the key queue. A cancel key
// (or the break request) goes into the queue too, in its place among the
// keys, when `queueCancel`; otherwise it is not queued and the result says
// whether one came.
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

}  // namespace

bool keysFromInputStream() { return g_screen.open && !g_screen.device->keysAreTyped(); }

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

void setCancelHook(void (*hook)()) { g_cancelHook = hook; }

}  // namespace cosimat
