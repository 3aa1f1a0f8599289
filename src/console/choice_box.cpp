/*
 * Lays out, draws and runs a box over the text screen, then puts back the cells and the cursor it
 * disturbed. The message is wrapped first, because the box's width and height follow from the
 * wrapped lines. One layout then serves drawing, clicks and restoring, so they agree on where
 * things stand. Options are numbered from 1 in results but from 0 in the selection, which leaves 0
 * free for "no match" in the helpers and for a cancelled box.
 */
#include "console/choice_box.h"

#include <algorithm>

#include "console/cp437.h"
#include "console/screen.h"

namespace cosimat {

namespace {

// Code page 437 frame characters.
constexpr char kTopLeft = static_cast<char>(218);
constexpr char kTopRight = static_cast<char>(191);
constexpr char kBottomRight = static_cast<char>(217);
constexpr char kBottomLeft = static_cast<char>(192);
constexpr char kHorizontal = static_cast<char>(196);
constexpr char kVertical = static_cast<char>(179);

// Rounds down for negative values too, where plain division rounds towards zero: -3 gives -2, not
// -1. The layout meets negatives when the screen is smaller than the box.
int floorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

void wrapSegment(std::string_view segment, size_t preferred, size_t usable,
                 std::vector<std::string>& lines) {
  size_t start = 0;
  size_t n = segment.size();
  for (;;) {
    size_t length = n - start;
    if (length <= preferred) {
      // An empty piece still gives a blank line, as between two semicolons, but nothing is added
      // when the text ended in the blank just broken at.
      if (length > 0 || start == 0) lines.emplace_back(segment.substr(start));
      return;
    }
    // The last blank before which the line is still at most `preferred` long.
    size_t blank = std::string_view::npos;
    // Starts one past the preferred width, because a blank there still leaves a line of exactly
    // that width; the index is in range, as more than `preferred` characters remain.
    for (size_t j = start + preferred + 1; j-- > start;) {
      if (segment[j] == ' ') {
        blank = j;
        break;
      }
    }
    if (blank == std::string_view::npos && length > usable) {
      // With preferred 5 and usable 8, "abcdefg hij" breaks at the blank at index 7, while
      // "abcdefghijk" becomes "abcdefgh" and "ijk".
      for (size_t j = start + preferred + 1; j <= start + usable; ++j) {
        if (segment[j] == ' ') {
          blank = j;
          break;
        }
      }
      if (blank == std::string_view::npos) {  // hard after `usable` characters
        lines.emplace_back(segment.substr(start, usable));
        start += usable;
        continue;
      }
    }
    if (blank == std::string_view::npos) {  // no blank, but it fits the usable width
      lines.emplace_back(segment.substr(start));
      return;
    }
    lines.emplace_back(segment.substr(start, blank - start));
    // Skips the blank itself, so it appears on neither line.
    start = blank + 1;
  }
}

void drawBox(const ChoiceBoxLayout& box, const std::vector<std::string>& options, int selected) {
  int inner = box.right - box.left - 1;
  putCells(box.top, box.left,
           std::string(1, kTopLeft) + std::string(inner, kHorizontal) + kTopRight, kBoxColour);
  for (int row = box.top + 1; row < box.bottom; ++row) {
    putCells(row, box.left, std::string(1, kVertical) + std::string(inner, ' ') + kVertical,
             kBoxColour);
  }
  putCells(box.bottom, box.left,
           std::string(1, kBottomLeft) + std::string(inner, kHorizontal) + kBottomRight,
           kBoxColour);
  for (size_t i = 0; i < box.lines.size(); ++i)
    putCells(box.top + 1 + static_cast<int>(i), box.lineColumns[i], box.lines[i], kBoxColour);
  for (size_t i = 0; i < options.size(); ++i) {
    std::string text = " " + options[i] + " ";
    int col = box.optionColumns[i];
    // Options that do not fit stop at the frame, so that the box stays
    // within the cells it puts back.
    int room = box.right - col;
    // The columns only grow, so once one option has no room the later ones have none either.
    if (room <= 0) break;
    if (col <= box.left) continue;
    if (static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(room));
    putCells(box.optionsRow, col, text,
             static_cast<int>(i) == selected ? kSelectionColour : kBoxColour);
  }
}

int optionByLetter(const std::vector<std::string>& options, int code) {
  auto key = cp437Lower(static_cast<uint8_t>(code));
  for (size_t i = 0; i < options.size(); ++i) {
    if (!options[i].empty() && cp437Lower(static_cast<uint8_t>(options[i][0])) == key)
      return static_cast<int>(i) + 1;
  }
  return 0;
}

int optionUnderPointer(const ChoiceBoxLayout& box, const std::vector<std::string>& options,
                       const KeyEvent& click) {
  if (click.row != box.optionsRow) return 0;
  for (size_t i = 0; i < options.size(); ++i) {
    int first = box.optionColumns[i] + 1;  // the text, not the blanks around it
    int last = first + static_cast<int>(options[i].size()) - 1;
    // The right frame bounds the click as well, since drawBox cuts the text there.
    if (click.col >= first && click.col <= last && click.col < box.right)
      return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace

std::vector<std::string> wrapBoxMessage(std::string_view message, int preferred, int usable) {
  std::vector<std::string> lines;
  auto p = static_cast<size_t>(std::max(preferred, 1));
  auto u = static_cast<size_t>(std::max(usable, preferred));
  size_t start = 0;
  for (;;) {
    size_t semicolon = message.find(';', start);
    // Without a semicolon the count passed is larger than what remains, and substr stops at the
    // end; a trailing semicolon gives one more, empty line.
    wrapSegment(message.substr(start, semicolon - start), p, u, lines);
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  return lines;
}

// For 25 rows, 80 columns, a message of 5 characters and the options Quit and Retry, preferred is
// 57 and the text width 17; the frame spans rows 10 to 14 and columns 29 to 49, and the options
// start at columns 32 and 40.
ChoiceBoxLayout layoutChoiceBox(int rows, int cols, std::string_view message,
                                const std::vector<std::string>& options) {
  ChoiceBoxLayout box;
  int usable = std::max(cols - 4, 1);
  int preferred = std::max((3 * cols - 12) / 4, 1);
  std::vector<std::string> lines = wrapBoxMessage(message, preferred, usable);
  int count = static_cast<int>(lines.size());
  int longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, static_cast<int>(line.size()));
  // Widens a short single line by up to 4, but not beyond `preferred`: at 80 columns 5 becomes 9
  // and 56 becomes 57.
  if (count == 1 && longest < preferred) longest += std::min(preferred - longest, 4);
  int optionsWidth = 0;
  for (const std::string& option : options) optionsWidth += static_cast<int>(option.size()) + 4;
  optionsWidth = std::min(optionsWidth, usable);
  int width = std::max(optionsWidth, longest);
  // Four rows are kept for the two frame edges, a blank row and the options, so on a low screen
  // the message loses its last lines: 10 rows leave 6.
  if (rows < count + 4) count = std::max(rows - 4, 0);

  box.textWidth = width;
  box.top = floorHalf(rows - count - 4);
  box.bottom = box.top + count + 3;
  box.left = floorHalf(cols - width - 4);
  box.right = box.left + width + 3;
  box.optionsRow = box.bottom - 1;
  for (int i = 0; i < count; ++i) {
    std::string line = lines[static_cast<size_t>(i)].substr(0, static_cast<size_t>(width));
    // The added 1 puts an odd spare blank on the left of the line.
    box.lineColumns.push_back(box.left + 2 + floorHalf(width + 1 - static_cast<int>(line.size())));
    box.lines.push_back(std::move(line));
  }
  int col = box.left + floorHalf(width - optionsWidth) + 3;
  for (const std::string& option : options) {
    box.optionColumns.push_back(col);
    col += static_cast<int>(option.size()) + 4;
  }
  return box;
}

// Keys from a file or a pipe that offer a box no answer ("yes", /dev/zero,
// "d" where there is no Default) would otherwise be read for ever: once a box
// has passed over this many since it was first shown (Esc shows it again and
// the count goes on), it chooses its first option, Quit, as Enter does at the
// end of the input; the first, not the selected one, so that keys that only
// move the selection cannot make it Retry for ever.
namespace {
constexpr int kMostKeysPassedOver = 100;
int g_keysPassedOver = 0;
}  // namespace

int choiceBox(std::string_view message, const std::vector<std::string>& options) {
  if (options.empty()) return 0;
  if (!screenIsOpen()) return 1;
  ChoiceBoxLayout box = layoutChoiceBox(screenRows(), screenColumns(), message, options);

  CursorState cursor = cursorState();
  std::vector<Cell> saved;
  for (int row = box.top; row <= box.bottom; ++row)
    for (int col = box.left; col <= box.right; ++col) saved.push_back(screenCell(row, col));
  setCursorState(CursorState{cursor.row, cursor.col, false});

  int count = static_cast<int>(options.size());
  int selected = 0;
  int chosen = -1;
  while (chosen < 0) {
    drawBox(box, options, selected);
    // Tested before reading, so a box opened with the count already at the limit, say after a
    // hundredth Esc, answers without taking a key.
    if (g_keysPassedOver >= kMostKeysPassedOver && keysFromInputStream()) {
      chosen = 1;
      g_keysPassedOver = 0;
      break;
    }
    KeyEvent key = readKeyEvent(true);
    switch (key.code) {
      case kKeyEnter:
      case ' ':
        chosen = selected + 1;
        break;
      case kKeyRight:
      case kKeyTab:
        selected = (selected + 1) % count;
        break;
      case kKeyLeft:
      case kKeyShiftTab:
        // Adding count first keeps the remainder from going negative: from 0 of 3 options it gives
        // 2.
        selected = (selected + count - 1) % count;
        break;
      case kKeyEsc:
      case kNoKey:  // a cancel key ended the wait
        chosen = 0;
        break;
      case kKeyMouseLeft:
        if (int option = optionUnderPointer(box, options, key)) chosen = option;
        break;
      default:
        // The bounds keep the code within the byte optionByLetter reduces it to; a larger one
        // could match a letter by its low bits.
        if (key.code >= 32 && key.code <= 255) {
          if (int option = optionByLetter(options, key.code)) chosen = option;
        }
        break;
    }
    // Esc counts as passed over although it closes the box; any other result starts the count
    // afresh.
    if (chosen < 0 || key.code == kKeyEsc) {
      ++g_keysPassedOver;
    } else {
      g_keysPassedOver = 0;
    }
  }

  size_t i = 0;
  for (int row = box.top; row <= box.bottom; ++row) {
    for (int col = box.left; col <= box.right; ++col, ++i)
      putCells(row, col, std::string(1, static_cast<char>(saved[i].ch)), saved[i].attr);
  }
  setCursorState(cursor);
  refreshScreen();
  return chosen;
}

}  // namespace cosimat
