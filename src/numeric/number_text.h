// Numbers to text and back, and the string operations the pipeline uses on
// those texts and on field names. formatNumber is the one routine behind every
// numeric field stored and every number exported.
// format_number.cpp writes numbers, parse_number.cpp reads them, and
// string_functions.cpp holds str and the string operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/value.h"
#include "numeric/numeric.h"

namespace cosimat {

// Writes exactly size bytes into out: the number right-aligned with decimals
// digits after a '.', or size asterisks when it does not fit (returns false).
// A negative decimals counts as 0. Allocates nothing.
// Requires: size >= 1 and out has room for size bytes.
bool formatNumber(const Numeric& n, int size, int decimals, char* out);
// formatNumber with every layout taken through the general steps, without
// the shortcut for doubles below 10: what the shortcut is checked against.
bool formatNumberStepByStep(const Numeric& n, int size, int decimals, char* out);
// formatNumber of n[0] to n[count - 1], each into its field of size bytes,
// field i at out + i x stride; fits[i] what formatNumber gives for n[i]. The
// same bytes, with the digits of doubles below 10 taken side by side.
void formatNumbers(const Numeric* n, size_t count, int size, int decimals, char* out,
                   size_t stride, uint8_t* fits);

// The text of a numeric field, read as far as it goes.
struct ParsedNumber {
  bool isDouble = false;
  int64_t integer = 0;
  double real = 0.0;
};
ParsedNumber parseNumber(const char* text, size_t length);

// value / 10^q for 1 <= q <= 15, as parseNumber divides the digits read by the
// decimals counted: an exact power of ten, the quotient in the evaluation
// format (a 64-bit significand where the machine has one) rounded to binary64.
// Inline, so that readers of many fields pay no call for it.
inline double decimalQuotient(double value, int q) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  return static_cast<double>(static_cast<WideReal>(value) /
                             static_cast<WideReal>(kPowersOfTen[q]));
}

// decimalQuotient(n, q) for every n below kQuotientTableSize, made once, so
// that the commonest decimal texts are read without a division.
constexpr int kQuotientTableSize = 1024;
const double* decimalQuotientTable(int q);  // Requires: 1 <= q <= 15.

// str(n), str(n, width), str(n, width, decimals). A missing argument is a
// Value of kind kNone. A non-numeric argument raises the argument error 1099.
Value str(const Value& n, const Value& width = Value(), const Value& decimals = Value());
std::string str(const Numeric& n);

// The bytes ltrim removes and parseNumber skips before a number: blanks,
// tabs, LF and CR.
inline bool isLtrimByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Leading blanks, tabs, LF and CR removed.
std::string ltrim(std::string_view s);
// Trailing blanks (32 only) removed.
std::string trim(std::string_view s);
// On a value: a non-string raises the argument error 1100.
Value trim(const Value& s);

// a + b on strings; a total length above 32 bits raises the string overflow.
std::string concat(std::string_view a, std::string_view b);

}  // namespace cosimat
