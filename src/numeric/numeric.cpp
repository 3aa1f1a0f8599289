/*
 * Does the arithmetic and comparison behind the operators on values, and keeps the decimals
 * setting. The Value overloads check the kinds of their operands, hand two numbers to the Numeric
 * overload and raise an argument error for kinds they do not take. Sums, differences and products
 * of integers stay integers while they fit 64 bits; otherwise the result is rounded to binary64
 * and its default width is taken from the rounded number. Quotients, powers, roots and logarithms
 * carry the decimals setting as it stands when they are computed, so changing it affects later
 * results only.
 */
#include "numeric/numeric.h"

#include <cmath>
#include <limits>

#include "base/error.h"
#include "base/settings.h"
#include "numeric/number_text.h"

namespace cosimat {

namespace {

// The evaluation format: a 64-bit significand where the machine has one.
using Wide = WideReal;

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Clamped before the cast because a negative would wrap: -1 would become 65535 decimals.
uint16_t settingDecimals() {
  int d = settings().decimals;
  return static_cast<uint16_t>(d < 0 ? 0 : d);
}

// With a 64-bit significand every int64_t converts exactly; where WideReal is double, integers
// beyond 2^53 may be rounded.
Wide wide(const Numeric& n) {
  return n.isInteger() ? static_cast<Wide>(n.integer) : static_cast<Wide>(n.real);
}

// The width is taken from d, not v, so that it matches the number actually stored after rounding.
Numeric doubleResult(Wide v, uint16_t decimals) {
  double d = static_cast<double>(v);
  return makeDouble(d, wideDefaultWidth(d), decimals);
}

// The result of a raised comparison error as a condition: anything but a logical true counts as
// false.
bool truthOf(const Value& v) { return v.isLogical() && v.logical; }

// Requires a date or a number. Fractions are dropped toward zero: 2.9 counts 2 days, -2.9 counts
// -2.
int64_t dayCount(const Value& v) {
  if (v.isDate()) return v.day;
  const Numeric& n = v.number;
  return n.isInteger() ? n.integer : static_cast<int64_t>(std::trunc(n.real));
}

}  // namespace

uint16_t narrowDefaultWidth(int64_t v) { return (v >= -999999999LL && v <= 999999999LL) ? 10 : 20; }

Numeric makeInteger(int64_t v, uint16_t width) {
  Numeric n;
  n.kind = NumericKind::kInteger;
  n.integer = v;
  n.width = width;
  n.decimals = 0;
  return n;
}

Numeric makeDouble(double v, uint16_t width, uint16_t decimals) {
  Numeric n;
  n.kind = NumericKind::kDouble;
  n.real = v;
  n.width = width;
  n.decimals = decimals;
  return n;
}

Numeric constant(int64_t v) { return makeInteger(v, 10); }
Numeric narrowCount(int64_t v) { return makeInteger(v, narrowDefaultWidth(v)); }
Numeric wideCount(int64_t v) { return makeInteger(v, wideDefaultWidth(v)); }

// Without a usable width the default depends on the 32-bit range, so it does not grow steadily
// with v: 2,000,000,000 takes the narrow rule and gets 20, 5,000,000,000 takes the wide rule and
// gets 10.
Numeric fieldInteger(int64_t v, int width) {
  if (width >= 1 && width <= 99) return makeInteger(v, static_cast<uint16_t>(width));
  if (v >= kInt32Min && v <= kInt32Max) return makeInteger(v, narrowDefaultWidth(v));
  return makeInteger(v, wideDefaultWidth(v));
}

Numeric fieldDouble(double v, int width, int decimals) {
  uint16_t w = (width >= 1 && width <= 99) ? static_cast<uint16_t>(width) : wideDefaultWidth(v);
  return makeDouble(v, w, static_cast<uint16_t>(decimals < 0 ? 0 : decimals));
}

// The overflow test decides the kind of the result: 9223372036854775807 + 1 becomes the double
// 2^63 with no decimals. With a double operand the larger decimals count is kept, so 1.5 (1
// decimal) + 2.25 (2 decimals) has 2.
Numeric add(const Numeric& a, const Numeric& b) {
  if (a.isInteger() && b.isInteger()) {
    int64_t sum;
    if (!__builtin_add_overflow(a.integer, b.integer, &sum)) return wideCount(sum);
    return doubleResult(wide(a) + wide(b), 0);
  }
  uint16_t d = a.decimals > b.decimals ? a.decimals : b.decimals;
  return doubleResult(wide(a) + wide(b), d);
}

// Reached from addTo for mixed kinds and for integer overflow. add returns a new Numeric before
// sum is assigned, so term may be sum itself.
void addToOtherwise(Numeric& sum, const Numeric& term) { sum = add(sum, term); }

Numeric subtract(const Numeric& a, const Numeric& b) {
  if (a.isInteger() && b.isInteger()) {
    int64_t difference;
    if (!__builtin_sub_overflow(a.integer, b.integer, &difference)) return wideCount(difference);
    return doubleResult(wide(a) - wide(b), 0);
  }
  uint16_t d = a.decimals > b.decimals ? a.decimals : b.decimals;
  return doubleResult(wide(a) - wide(b), d);
}

Numeric multiply(const Numeric& a, const Numeric& b) {
  if (a.isInteger() && b.isInteger()) {
    bool small = a.integer >= kInt32Min && a.integer <= kInt32Max && b.integer >= kInt32Min &&
                 b.integer <= kInt32Max;
    // Two 32-bit factors give at most 2^62 in magnitude, so this product cannot overflow.
    if (small) return wideCount(a.integer * b.integer);
    double p = static_cast<double>(wide(a) * wide(b));
    // With a factor outside 32 bits, only 0 and -2147483648 (from 2147483648 x -1) can fall in
    // this range.
    if (p >= static_cast<double>(kInt32Min) && p <= static_cast<double>(kInt32Max)) {
      int64_t v = static_cast<int64_t>(p);  // truncates toward zero
      return makeInteger(v, narrowDefaultWidth(v));
    }
    // The upper bound is exclusive because 2^63 itself does not fit int64_t. The integer is taken
    // from the rounded double, so above 2^53 its last digits may differ from the exact product.
    if (p >= -9223372036854775808.0 && p < 9223372036854775808.0) {
      return wideCount(static_cast<int64_t>(p));
    }
    return makeDouble(p, wideDefaultWidth(p), settingDecimals());
  }
  // A product needs the decimals of both factors: 2 and 3 give 5.
  uint16_t d = static_cast<uint16_t>(a.decimals + b.decimals);
  return doubleResult(wide(a) * wide(b), d);
}

double powerOf(double base, double exponent) { return std::pow(base, exponent); }

// The result is a double even for two integers: 2 ^ 3 is 8.0 shown with the decimals setting.
Numeric power(const Numeric& a, const Numeric& b) {
  double base = a.isInteger() ? static_cast<double>(a.integer) : a.real;
  double exponent = b.isInteger() ? static_cast<double>(b.integer) : b.real;
  double p = powerOf(base, exponent);
  return makeDouble(p, wideDefaultWidth(p), settingDecimals());
}

Numeric sqrt(const Numeric& a) {
  // Zero and negative numbers give 0.0 rather than a NaN. A NaN compares as 2, passes this test
  // and comes out of std::sqrt as a NaN.
  if (compare(a, constant(0)) <= 0) return makeDouble(0.0, 10, settingDecimals());
  double r = static_cast<double>(std::sqrt(wide(a)));
  return makeDouble(r, wideDefaultWidth(r), settingDecimals());
}

Numeric log(const Numeric& a) {
  const double kMinusInfinity = -std::numeric_limits<double>::infinity();
  if (compare(a, constant(0)) <= 0) return makeDouble(kMinusInfinity, 20, settingDecimals());
  double x = a.isInteger() ? static_cast<double>(a.integer) : a.real;
  double r = std::log(x);
  return makeDouble(r, r == kMinusInfinity ? 20 : wideDefaultWidth(r), settingDecimals());
}

// Returns a reference to one of its arguments, so the result lives only as long as they do. Equal
// numbers give a, and an unordered pair gives b: min(NaN, 5) is 5, but min(5, NaN) is NaN.
const Numeric& min(const Numeric& a, const Numeric& b) {
  if (a.isInteger() && b.isInteger()) return b.integer < a.integer ? b : a;
  int c = compare(b, a);
  return (c < 0 || c == 2) ? b : a;
}

int compare(const Numeric& a, const Numeric& b) {
  if (a.isInteger() && b.isInteger()) {
    return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
  }
  // Widening keeps mixed pairs apart where the significand has 64 bits: the integer
  // 9007199254740993 is greater than the double 9007199254740992.0, though as doubles they would
  // be equal.
  Wide x = wide(a), y = wide(b);
  if (x < y) return -1;
  if (x > y) return 1;
  if (x == y) return 0;
  return 2;
}

Value add(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return numericValue(add(a.number, b.number));
  if (a.isString() && b.isString()) return stringValue(concat(a.text, b.text));
  // Two numbers have returned above, so at least one operand is a date here. Two dates also add,
  // day count to day count.
  bool dateSum = (a.isDate() || a.isNumeric()) && (b.isDate() || b.isNumeric());
  if (dateSum) return dateValue(dayCount(a) + dayCount(b));
  return raiseArgumentError(1081, "+", {a, b});
}

Value subtract(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return numericValue(subtract(a.number, b.number));
  return raiseArgumentError(1082, "-", {a, b});
}

Value multiply(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return numericValue(multiply(a.number, b.number));
  return raiseArgumentError(1083, "*", {a, b});
}

Numeric divideNonZero(const Numeric& a, const Numeric& divisor, uint16_t decimals) {
  return doubleResult(wide(a) / wide(divisor), decimals);
}

Value divide(const Value& a, const Value& b) {
  if (!a.isNumeric() || !b.isNumeric()) return raiseArgumentError(1084, "/", {a, b});
  const Numeric& divisor = b.number;
  // Negative zero equals 0.0, so it counts as a zero divisor too.
  bool zero = divisor.isInteger() ? divisor.integer == 0 : divisor.real == 0.0;
  if (zero) {
    Error e = makeError("BASE", GenCode::kZeroDivisor, 1340, "/");
    e.description = "Zero divisor";
    e.args = {a, b};
    e.canSubstitute = true;
    return raiseSubstitutable(e);
  }
  return numericValue(divideNonZero(a.number, divisor, settingDecimals()));
}

Value power(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return numericValue(power(a.number, b.number));
  return raiseArgumentError(1088, "^", {a, b});
}

Value sqrt(const Value& a) {
  if (a.isNumeric()) return numericValue(sqrt(a.number));
  return raiseArgumentError(1097, "SQRT", {a});
}

Value log(const Value& a) {
  if (a.isNumeric()) return numericValue(log(a.number));
  return raiseArgumentError(1095, "LOG", {a});
}

Value min(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return numericValue(min(a.number, b.number));
  return raiseArgumentError(1092, "MIN", {a, b});
}

bool equal(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return compare(a.number, b.number) == 0;
  return truthOf(raiseArgumentError(1071, "=", {a, b}));
}

// An unordered pair counts as not equal, since compare gives 2 for it.
bool notEqual(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return compare(a.number, b.number) != 0;
  return truthOf(raiseArgumentError(1072, "<>", {a, b}));
}

bool less(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return compare(a.number, b.number) == -1;
  return truthOf(raiseArgumentError(1073, "<", {a, b}));
}

bool lessEqual(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) {
    // Both codes are named so that a NaN gives false, as it does in less and greater.
    int c = compare(a.number, b.number);
    return c == -1 || c == 0;
  }
  return truthOf(raiseArgumentError(1074, "<=", {a, b}));
}

bool greater(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) return compare(a.number, b.number) == 1;
  return truthOf(raiseArgumentError(1075, ">", {a, b}));
}

Numeric decimalsSetting() { return narrowCount(settings().decimals); }

Numeric setDecimalsSetting(const Value& v) {
  // Read before any change, as every path returns it.
  Numeric previous = decimalsSetting();
  if (!v.isNumeric()) return previous;
  const Numeric& n = v.number;
  double truncated = n.isInteger() ? static_cast<double>(n.integer) : std::trunc(n.real);
  // A NaN would fail both comparisons below and reach the cast to int, which is undefined for it.
  if (std::isnan(truncated)) return previous;
  // Tested after truncation, so -0.5 sets 0 and only -1 or less is an error.
  if (truncated < 0) {
    Error e = makeError("BASE", GenCode::kArgumentError, 2020);
    e.args = {v};
    raiseError(e);
    return previous;
  }
  // More decimals than any text can show are of no use; the cap keeps the
  // conversion defined for huge values.
  settings().decimals = truncated > 9999 ? 9999 : static_cast<int>(truncated);
  return previous;
}

}  // namespace cosimat
