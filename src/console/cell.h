// One character cell of the text screen: its byte and its colour attribute.
#pragma once

#include <cstdint>

namespace cosimat {

// Colour attributes: low four bits foreground, high four bits background, in
// the PC colour order (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey, 8 to 15 the bright ones).
constexpr uint8_t kStandardColour = 7;    // "W/N": drawn as the terminal's own colours
constexpr uint8_t kBoxColour = 79;        // "W+/R"
constexpr uint8_t kSelectionColour = 31;  // "W+/B"

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = kStandardColour;
  bool operator==(const Cell&) const = default;
};

}  // namespace cosimat
