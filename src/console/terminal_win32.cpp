// The Windows console through its own functions: the whole screen buffer as
// the cell grid, written as one rectangle per update; key and mouse events
// read raw; the break request and the close event through a control handler.
// Without any console, the batch screen on the standard streams.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "base/file_system.h"
#include "console/console_geometry.h"
#include "console/console_input.h"
#include "console/cp437.h"
#include "console/terminal.h"

namespace cosimat {

namespace {

constexpr int kBatchRows = 25;
constexpr int kBatchColumns = 80;
constexpr DWORD kNormalCursorSize = 25;  // percent of the cell: the console's usual underline
// ReadConsoleOutput and WriteConsoleOutput refuse very large rectangles on
// some consoles; reads go in pieces of about this many cells.
constexpr int kReadPieceCells = 8000;

volatile LONG g_breakRequested = 0;

// The console as found, so that every way out can give it back.
struct FoundConsole {
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  DWORD inMode = 0;
  WORD attributes = 7;
  CONSOLE_CURSOR_INFO cursor = {kNormalCursorSize, TRUE};
  ConsoleGeometry geometry;
  bool held = false;
};
FoundConsole g_console;

ConsoleGeometry geometryOf(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  ConsoleGeometry g;
  g.bufferCols = info.dwSize.X;
  g.bufferRows = info.dwSize.Y;
  g.window =
      ConsoleRect{info.srWindow.Left, info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom};
  return g;
}

SMALL_RECT smallRect(const ConsoleRect& r) {
  return SMALL_RECT{static_cast<SHORT>(r.left), static_cast<SHORT>(r.top),
                    static_cast<SHORT>(r.right), static_cast<SHORT>(r.bottom)};
}

void setWindow(HANDLE out, const ConsoleRect& r) {
  SMALL_RECT window = smallRect(r);
  SetConsoleWindowInfo(out, TRUE, &window);
}

// Gives the console back as it was found: input mode, colour, cursor shape,
// buffer size and window. Safe to call more than once and from an exit path.
void restoreConsole() {
  FoundConsole& c = g_console;
  if (!c.held) return;
  c.held = false;
  SetConsoleMode(c.in, c.inMode);
  SetConsoleTextAttribute(c.out, c.attributes);
  SetConsoleCursorInfo(c.out, &c.cursor);
  CONSOLE_SCREEN_BUFFER_INFO now;
  if (GetConsoleScreenBufferInfo(c.out, &now)) {
    ConsoleRestore plan = restorePlan(c.geometry, geometryOf(now));
    if (plan.windowFirst) setWindow(c.out, plan.windowBefore);
    if (plan.bufferCols != now.dwSize.X || plan.bufferRows != now.dwSize.Y) {
      SetConsoleScreenBufferSize(
          c.out, COORD{static_cast<SHORT>(plan.bufferCols), static_cast<SHORT>(plan.bufferRows)});
    }
    setWindow(c.out, plan.window);
  }
  CloseHandle(c.in);
  CloseHandle(c.out);
  c.in = c.out = INVALID_HANDLE_VALUE;
}

std::terminate_handler g_previousTerminate = nullptr;

[[noreturn]] void restoreAndTerminate() {
  restoreConsole();
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

Cell cellOf(const CHAR_INFO& info) {
  int byte = cp437FromUnicode(info.Char.UnicodeChar);
  return Cell{static_cast<uint8_t>(byte < 0 ? '?' : byte),
              static_cast<uint8_t>(info.Attributes & 0xFF)};
}

// Reads the rows [top, top + grid.rows) of the buffer into the grid.
bool readCells(HANDLE out, Grid& grid) {
  int pieceRows = std::max(1, kReadPieceCells / std::max(grid.cols, 1));
  std::vector<CHAR_INFO> buffer;
  for (int top = 0; top < grid.rows; top += pieceRows) {
    int rows = std::min(pieceRows, grid.rows - top);
    buffer.assign(static_cast<size_t>(rows) * grid.cols, CHAR_INFO{});
    SMALL_RECT region = smallRect(ConsoleRect{0, top, grid.cols - 1, top + rows - 1});
    if (!ReadConsoleOutputW(out, buffer.data(),
                            COORD{static_cast<SHORT>(grid.cols), static_cast<SHORT>(rows)},
                            COORD{0, 0}, &region))
      return false;
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < grid.cols; ++col)
        grid.at(top + r, col) = cellOf(buffer[static_cast<size_t>(r) * grid.cols + col]);
  }
  return true;
}

bool isConsoleHandle(HANDLE h);
int writeAll(HANDLE h, std::string_view bytes);

class ConsoleDevice : public ScreenDevice {
 public:
  ConsoleDevice(int rows, int cols, ConsoleRect window, int cursorRow, int cursorCol,
                bool errorStreamIsScreen)
      : shown_(rows, cols),
        window_(window),
        startRow_(cursorRow),
        startCol_(cursorCol),
        errorStreamIsScreen_(errorStreamIsScreen) {
    shownKnown_ = readCells(g_console.out, shown_);
  }
  ~ConsoleDevice() override { restoreConsole(); }

  bool drawsBytes() const override { return false; }
  bool drawsCells() const override { return true; }
  void write(std::string_view) override {}
  bool readAvailable(std::string&) override { return false; }
  bool readsKeys() const override { return true; }
  bool errorStreamIsScreen() const override { return errorStreamIsScreen_; }
  // A standard output sent elsewhere (cosimat >report.txt, or the pipe of
  // an MSYS shell) gets the rows at the end, as in a batch run.
  void release(const Grid& grid) override {
    show(grid, cursor_);
    restoreConsole();
    HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (stdOut != nullptr && stdOut != INVALID_HANDLE_VALUE && !isConsoleHandle(stdOut))
      releaseFailure_ = writeAll(stdOut, gridAsText(grid));
  }
  int releaseFailure() const override { return releaseFailure_; }

  bool initialView(Grid& grid, int* row, int* col) override {
    if (!shownKnown_) return false;
    // What the window showed stays on display; the rest of the buffer
    // starts blank.
    for (int r = window_.top; r <= window_.bottom && r < grid.rows; ++r)
      for (int c = window_.left; c <= window_.right && c < grid.cols; ++c)
        grid.at(r, c) = shown_.at(r, c);
    *row = startRow_;
    *col = startCol_;
    return true;
  }

  bool currentView(Grid& grid, int* row, int* col) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(g_console.out, &info)) return false;
    if (!readCells(g_console.out, shown_)) return false;
    grid = shown_;
    *row = info.dwCursorPosition.Y;
    *col = info.dwCursorPosition.X;
    cursor_ = CursorView{*row, *col, cursor_.visible};
    return true;
  }

  void show(const Grid& grid, const CursorView& cursor) override {
    if (!g_console.held) return;
    CellRect r =
        shownKnown_ ? changedCells(shown_, grid) : CellRect{0, 0, grid.rows - 1, grid.cols - 1};
    if (!r.empty()) {
      int width = r.right - r.left + 1;
      int height = r.bottom - r.top + 1;
      std::vector<CHAR_INFO> cells(static_cast<size_t>(width) * height);
      for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
          const Cell& cell = grid.at(r.top + row, r.left + col);
          CHAR_INFO& info = cells[static_cast<size_t>(row) * width + col];
          info.Char.UnicodeChar = static_cast<WCHAR>(cp437ToUnicode(cell.ch));
          info.Attributes = cell.attr;
        }
      }
      SMALL_RECT region = smallRect(ConsoleRect{r.left, r.top, r.right, r.bottom});
      // One call per update; a failing write to the console is ignored.
      WriteConsoleOutputW(g_console.out, cells.data(),
                          COORD{static_cast<SHORT>(width), static_cast<SHORT>(height)}, COORD{0, 0},
                          &region);
      for (int row = r.top; row <= r.bottom; ++row)
        for (int col = r.left; col <= r.right; ++col) shown_.at(row, col) = grid.at(row, col);
      shownKnown_ = true;
    }
    if (!cursorKnown_ || !(cursor == cursor_)) {
      if (!cursorKnown_ || cursor.row != cursor_.row || cursor.col != cursor_.col) {
        SetConsoleCursorPosition(
            g_console.out, COORD{static_cast<SHORT>(cursor.col), static_cast<SHORT>(cursor.row)});
      }
      if (!cursorKnown_ || cursor.visible != cursor_.visible) {
        CONSOLE_CURSOR_INFO shape = {kNormalCursorSize, cursor.visible ? TRUE : FALSE};
        SetConsoleCursorInfo(g_console.out, &shape);
      }
      cursor_ = cursor;
      cursorKnown_ = true;
    }
  }

  bool readKeys(std::vector<KeyEvent>& into) override {
    if (!g_console.held) return false;
    // A wait that does not wait: some consoles (Wine's on a terminal) take
    // in what was typed only when the input is waited on.
    WaitForSingleObject(g_console.in, 0);
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(g_console.in, &pending)) return false;
    while (pending > 0) {
      INPUT_RECORD records[64];
      DWORD got = 0;
      if (!ReadConsoleInputW(g_console.in, records, std::min<DWORD>(pending, 64), &got) || got == 0)
        break;
      for (DWORD i = 0; i < got; ++i) decode(records[i], into);
      pending = pending > got ? pending - got : 0;
    }
    return true;
  }

 private:
  void decode(const INPUT_RECORD& record, std::vector<KeyEvent>& into) {
    if (record.EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
      ConsoleKeyRecord key;
      key.keyDown = k.bKeyDown;
      key.repeatCount = k.wRepeatCount;
      key.virtualKey = k.wVirtualKeyCode;
      key.unicodeChar = static_cast<char16_t>(k.uChar.UnicodeChar);
      key.controlKeys = k.dwControlKeyState;
      decodeConsoleKey(key, into);
    } else if (record.EventType == MOUSE_EVENT) {
      const MOUSE_EVENT_RECORD& m = record.Event.MouseEvent;
      ConsoleMouseRecord mouse;
      mouse.row = m.dwMousePosition.Y;
      mouse.col = m.dwMousePosition.X;
      mouse.buttons = m.dwButtonState;
      mouse.eventFlags = m.dwEventFlags;
      decodeConsoleMouse(mouse, leftDown_, into);
    }
  }

  Grid shown_;  // what the console shows, as far as we know
  bool shownKnown_ = false;
  CursorView cursor_;
  bool cursorKnown_ = false;
  ConsoleRect window_;
  int startRow_;
  int startCol_;
  bool errorStreamIsScreen_;
  bool leftDown_ = false;
  int releaseFailure_ = 0;
};

// Writes all the bytes; 0, or the OS code of the failed or short write.
int writeAll(HANDLE h, std::string_view bytes) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return kOsInvalidHandle;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(h, bytes.data() + done, piece, &written, nullptr))
      return static_cast<int>(GetLastError());
    if (written == 0) return kOsDiskFull;
    done += written;
  }
  return 0;
}

// The screen of a process without a console: keys from the standard input as
// far as it has them now, the rows to the standard output at the end.
class BatchDevice : public ScreenDevice {
 public:
  bool drawsBytes() const override { return false; }
  void write(std::string_view) override {}
  bool readAvailable(std::string& into) override {
    if (ended_) return false;
    ended_ = !readNow(into);
    return !ended_;
  }
  bool errorStreamIsScreen() const override { return false; }
  bool keysAreTyped() const override { return false; }
  // The rows are the report of a batch run: a failed or short write of them
  // is kept, so that the run does not end as if it had been delivered.
  void release(const Grid& grid) override {
    releaseFailure_ = writeAll(GetStdHandle(STD_OUTPUT_HANDLE), gridAsText(grid));
  }
  int releaseFailure() const override { return releaseFailure_; }

 private:
  // False at the end of the input, or when it cannot be read.
  static bool readNow(std::string& into) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
    DWORD type = GetFileType(in);
    if (type == FILE_TYPE_PIPE) {
      DWORD available = 0;
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) return true;
    } else if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
      return false;
    }
    char buf[256];
    DWORD n = 0;
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0) return false;
    into.append(buf, n);
    return true;
  }

  bool ended_ = false;
  int releaseFailure_ = 0;
};

BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:  // only from another process: a typed Ctrl+C is a key
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&g_breakRequested, 1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns; waiting gives the main thread
      // the time the system allows to take the request, close the tables
      // and exit by itself.
      InterlockedExchange(&g_breakRequested, 1);
      Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE openConsoleFile(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

bool isConsoleHandle(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

}  // namespace

std::unique_ptr<ScreenDevice> openTerminalDevice(int* rows, int* cols, std::string* error) {
  error->clear();
  if (wantsOwnConsole(std::getenv("OSTYPE"))) {
    FreeConsole();
    if (!AllocConsole()) return nullptr;
  }
  HANDLE out = openConsoleFile(L"CONOUT$");
  if (out == INVALID_HANDLE_VALUE) {
    // No console: one of our own, or, failing that, the batch screen.
    if (!AllocConsole()) return nullptr;
    out = openConsoleFile(L"CONOUT$");
    if (out == INVALID_HANDLE_VALUE) {
      *error = "Can't allocate console (output)";
      return nullptr;
    }
  }
  HANDLE in = openConsoleFile(L"CONIN$");
  CONSOLE_SCREEN_BUFFER_INFO info;
  DWORD inMode = 0;
  if (!GetConsoleScreenBufferInfo(out, &info)) {
    CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    *error = "Can't allocate console (output)";
    return nullptr;
  }
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &inMode)) {
    CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    *error = "Can't allocate console (input)";
    return nullptr;
  }
  // Keys raw (no line editing, no echo, Ctrl+C a key), mouse events on, and
  // the quick-edit selection off so that clicks reach the error box.
  if (!SetConsoleMode(in, ENABLE_MOUSE_INPUT | ENABLE_EXTENDED_FLAGS)) {
    CloseHandle(out);
    CloseHandle(in);
    *error = "Can't allocate console (input)";
    return nullptr;
  }

  FoundConsole& c = g_console;
  c.out = out;
  c.in = in;
  c.inMode = inMode;
  c.attributes = info.wAttributes;
  GetConsoleCursorInfo(out, &c.cursor);
  c.geometry = geometryOf(info);
  c.held = true;
  static bool exitHooks = false;
  if (!exitHooks) {
    exitHooks = true;
    std::atexit(restoreConsole);
    g_previousTerminate = std::set_terminate(restoreAndTerminate);
  }

  *rows = info.dwSize.Y;
  *cols = info.dwSize.X;
  setWindow(out, startWindow(c.geometry));
  // Text on the standard error stream comes out in the standard colour.
  SetConsoleTextAttribute(out, 7);
  bool errorIsScreen = isConsoleHandle(GetStdHandle(STD_ERROR_HANDLE));
  return std::make_unique<ConsoleDevice>(*rows, *cols, c.geometry.window, info.dwCursorPosition.Y,
                                         info.dwCursorPosition.X, errorIsScreen);
}

std::unique_ptr<ScreenDevice> openBatchDevice() { return std::make_unique<BatchDevice>(); }

bool takeBreakRequest() { return InterlockedExchange(&g_breakRequested, 0) != 0; }

void installBreakHandlers() {
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  // The bytes of the standard streams go out as they are: CR LF is written
  // by this system itself, never made from LF by the C library.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

}  // namespace cosimat
