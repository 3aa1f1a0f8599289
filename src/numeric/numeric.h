// Numeric values: how each is made with its width and decimals, arithmetic,
// exact comparison, sqrt, log, min and the decimals setting.
//
// Arithmetic is evaluated with a 64-bit significand where the machine has one
// (x86-64 long double), then rounded to binary64, so that every double comes
// out as the number text routines expect it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/value.h"

namespace cosimat {

// The evaluation format: a 64-bit significand where the machine has one.
using WideReal =
    std::conditional_t<std::numeric_limits<long double>::digits == 64, long double, double>;

// a + b in the evaluation format, rounded to a double: how add adds two doubles.
inline double wideSum(double a, double b) {
  return static_cast<double>(static_cast<WideReal>(a) + static_cast<WideReal>(b));
}

// 10 when -999,999,999 <= v <= 999,999,999, else 20.
uint16_t narrowDefaultWidth(int64_t v);
// 10 when -999,999,999 <= v <= 9,999,999,999, else 20 (a NaN gets 10).
inline uint16_t wideDefaultWidth(int64_t v) {
  return (v >= -999999999LL && v <= 9999999999LL) ? 10 : 20;
}
inline uint16_t wideDefaultWidth(double v) {
  if (std::isnan(v)) return 10;
  return (v >= -999999999.0 && v <= 9999999999.0) ? 10 : 20;
}

// Ways a Numeric is made.
Numeric makeInteger(int64_t v, uint16_t width);
Numeric makeDouble(double v, uint16_t width, uint16_t decimals);
// A constant of the procedure: integer, width 10.
Numeric constant(int64_t v);
// fieldCount and the getting of the decimals setting: narrow default width.
Numeric narrowCount(int64_t v);
// lastRec and recNo: wide default width.
Numeric wideCount(int64_t v);
// Reading a numeric field: an integer text, a double text with width w and
// decimals d (widths outside 1..99 get the default widths).
Numeric fieldInteger(int64_t v, int width);
Numeric fieldDouble(double v, int width, int decimals);

// Arithmetic on numbers alone. divide raises the division-by-zero error for
// substitution; the others cannot fail.
Numeric add(const Numeric& a, const Numeric& b);
// sum = add(sum, term), made in place: for running sums in a loop. Two
// integers whose sum fits and two doubles are added inline, as add adds them.
void addToOtherwise(Numeric& sum, const Numeric& term);
inline void addTo(Numeric& sum, const Numeric& term) {
  if (sum.isDouble() && term.isDouble()) {
    const double d = wideSum(sum.real, term.real);
    sum.integer = 0;
    sum.real = d;
    sum.width = wideDefaultWidth(d);
    if (term.decimals > sum.decimals) sum.decimals = term.decimals;
    return;
  }
  int64_t s;
  if (sum.isInteger() && term.isInteger() &&
      !__builtin_add_overflow(sum.integer, term.integer, &s)) {
    sum.integer = s;
    sum.real = 0.0;
    sum.width = wideDefaultWidth(s);
    sum.decimals = 0;
    return;
  }
  addToOtherwise(sum, term);
}
Numeric subtract(const Numeric& a, const Numeric& b);
Numeric multiply(const Numeric& a, const Numeric& b);
Numeric power(const Numeric& a, const Numeric& b);
// The double power() gives for a double base and exponent, for helper threads,
// which read no setting. Pass the exponent as a value the compiler cannot see:
// it would make pow(x, 2.0) x * x, which pow need not match.
double powerOf(double base, double exponent);
Numeric sqrt(const Numeric& a);
Numeric log(const Numeric& a);
const Numeric& min(const Numeric& a, const Numeric& b);
// a ÷ divisor for a divisor that is not zero, the double given `decimals`
// (divide gives it the decimals setting; a helper thread passes the setting
// it was handed, since it raises nothing and reads no setting of its own).
Numeric divideNonZero(const Numeric& a, const Numeric& divisor, uint16_t decimals);

// Exact comparison of the mathematical values; width and decimals ignored.
// Returns -1, 0 or 1; 2 when unordered (a NaN).
int compare(const Numeric& a, const Numeric& b);

// Arithmetic on any values: operands that are not numeric raise the argument
// errors (subsystem "BASE", genCode 1, the subCodes of each operator) for
// substitution, and the handler's value becomes the result. + of two strings
// is concatenation; + with a date gives a date.
Value add(const Value& a, const Value& b);
Value subtract(const Value& a, const Value& b);
Value multiply(const Value& a, const Value& b);
Value divide(const Value& a, const Value& b);
Value power(const Value& a, const Value& b);
Value sqrt(const Value& a);
Value log(const Value& a);
Value min(const Value& a, const Value& b);

bool equal(const Value& a, const Value& b);
bool notEqual(const Value& a, const Value& b);
bool less(const Value& a, const Value& b);
bool lessEqual(const Value& a, const Value& b);
bool greater(const Value& a, const Value& b);

// The decimals setting as an integer with the narrow default width.
Numeric decimalsSetting();
// Sets it to the truncated value; returns the previous one. A negative value
// raises the argument error 2020 and keeps the setting; a non-numeric value
// keeps it silently.
Numeric setDecimalsSetting(const Value& v);

}  // namespace cosimat
