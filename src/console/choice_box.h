// The error box: a framed message with a row of options, chosen with the
// keys or the mouse, that leaves no trace on the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cosimat {

// Where the box for a message and options goes on a screen of rows x cols.
struct ChoiceBoxLayout {
  int textWidth = 0;  // the width inside the frame, less a blank each side
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
  std::vector<std::string> lines;  // the message lines shown, cut to the width
  std::vector<int> lineColumns;    // where each of them starts
  int optionsRow = 0;
  std::vector<int> optionColumns;  // where each option's leading blank stands
};

ChoiceBoxLayout layoutChoiceBox(int rows, int cols, std::string_view message,
                                const std::vector<std::string>& options);

// The message in lines: ";" always ends a line; a line longer than
// `preferred` breaks at its last blank within that width, or, when it has
// none, may grow to `usable` and then breaks at the first blank after
// `preferred` or hard after `usable` characters.
std::vector<std::string> wrapBoxMessage(std::string_view message, int preferred, int usable);

// Shows the box and waits: Enter or Space chooses the selected option, Tab,
// Right, Shift+Tab and Left move the selection (wrapping around), a letter
// chooses the first option that begins with it, a left click on an option's
// text chooses it. Returns the option's number from 1, or 0 after Esc or a
// cancel key. Without a screen to show it on, the first option.
int choiceBox(std::string_view message, const std::vector<std::string>& options);

}  // namespace cosimat
