// The number in a CSV cell, read as an exact decimal: an optional minus, the
// digits, and an optional point (or comma) with more digits. Values are kept
// as digits and a count of decimals, so that what is written into the table
// is the text the user gave, rounded only where asked.
#pragma once

#include <cstdint>
#include <string_view>

namespace cosimat {

// value = (negative ? -1 : 1) x digits / 10^decimals, with no trailing zero
// among the decimals (1.50 is 15 and 1 decimal) and never a negative zero.
struct CellNumber {
  bool negative = false;
  uint64_t digits = 0;
  int decimals = 0;
};

// The most digits a value may have: the run reads a stored text of at most
// 15 digits as exactly that decimal.
constexpr int kMostDigits = 15;

enum class CellKind { kNumber, kBlank, kNotNumber, kTooManyDigits };

// Blanks around the text are passed over; an empty cell is kBlank. out is
// set for a kNumber only.
CellKind readCellNumber(std::string_view text, char decimalMark, CellNumber& out);

// readCellNumber byte by byte, without its shortcut for the commonest cells:
// the reference the shortcut is tested against.
CellKind readCellNumberStepByStep(std::string_view text, char decimalMark, CellNumber& out);

// Rounded to at most `decimals` decimals, half away from zero.
CellNumber roundToDecimals(CellNumber v, int decimals);

// How many digits the integer part has (1 for a value below 1).
int integerDigits(const CellNumber& v);

// The value as the run reads it from a field with at least v.decimals
// decimals, as a double.
double runValue(const CellNumber& v);

// 10^k for 0 <= k <= 19.
uint64_t powerOfTen(int k);

}  // namespace cosimat
