// formatNumber: a number as the text of a field of given size and decimals,
// digit by digit, with one shortcut for doubles below 10.
#include <bit>
#include <cmath>
#include <cstring>

#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "numeric/small_double_text.h"

namespace cosimat {

namespace {

using Wide = WideReal;

// Digits beyond the 16th significant one are always shown as 0.
constexpr int kPrecision = 16;

// Marks a decimal position that the digit loop left for the final pass.
constexpr char kUnwritten = 'u';

// modf for a finite t >= 0, inline where t is below 2^63: the conversion
// truncates exactly as modf does, and t minus its whole part is exact, so
// both parts are modf's to the bit (+0 included).
inline double splitPositive(double t, double* whole) {
  if (t < 9223372036854775808.0) {
    *whole = static_cast<double>(static_cast<int64_t>(t));
    return t - *whole;
  }
  return std::modf(t, whole);
}

bool fail(char* out, int size) {
  std::memset(out, '*', static_cast<size_t>(size));
  return false;
}

bool formatInteger(int64_t v, int size, int decimals, int end, char* out) {
  if (end <= 0) return fail(out, size);
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int pos = end - 1;
  do {
    if (pos < 0) return fail(out, size);
    out[pos--] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) {
    if (pos < 0) return fail(out, size);
    out[pos--] = '-';
  }
  while (pos >= 0) out[pos--] = ' ';
  if (decimals > 0) {
    out[end] = '.';
    std::memset(out + end + 1, '0', static_cast<size_t>(decimals));
  }
  return true;
}

// One conversion of a double in progress: the field being filled and the
// fraction whose digits are still to be taken.
struct DoubleField {
  char* out;
  int size;
  int point;  // where the decimal point goes; -1 without decimals
  int end;    // one past the last integer digit
  double fraction;
  int firstNonzero = -1;

  // Digit positions from `from` to `to`, the point not counted.
  int significant(int from, int to) const {
    int count = to - from + 1;
    if (point >= 0 && from < point && point <= to) --count;
    return count;
  }

  int nextDigit() {
    double t = fraction * 10;
    double digit;
    fraction = splitPositive(t, &digit);
    return static_cast<int>(digit);
  }
};

// Integer digits, right to left, blanks before them. False: they do not fit.
bool putIntegerDigits(DoubleField& f, double integerPart) {
  if (integerPart < 10) {
    // What the loop below gives for a whole number below 10, the commonest:
    // the one digit itself, since its corrections of 0.01 lie far above the
    // rounding of the division and of the multiplication.
    const int digit = static_cast<int>(integerPart);
    f.out[f.end - 1] = static_cast<char>('0' + digit);
    if (digit != 0) f.firstNonzero = f.end - 1;
    for (int pos = 0; pos < f.end - 1; ++pos) f.out[pos] = ' ';
    return true;
  }
  int leftmost = f.end - 1;
  for (int pos = f.end - 1;; --pos) {
    double t = static_cast<double>(static_cast<Wide>(integerPart) / 10 + static_cast<Wide>(0.01));
    double fractionOfTen = splitPositive(t, &integerPart);
    int digit = static_cast<int>(static_cast<Wide>(fractionOfTen) * 10 + static_cast<Wide>(0.01));
    f.out[pos] = static_cast<char>('0' + digit);
    if (digit != 0) f.firstNonzero = pos;
    leftmost = pos;
    if (integerPart < 1) break;
    if (pos == 0) return false;
  }
  for (int pos = 0; pos < leftmost; ++pos) f.out[pos] = ' ';
  return true;
}

// Decimals, left to right, until 16 significant digits stand.
void putDecimals(DoubleField& f, int decimals) {
  for (int pos = f.point + 1; decimals > 0 && pos < f.size; ++pos) {
    int digit = f.nextDigit();
    f.out[pos] = static_cast<char>('0' + digit);
    if (f.firstNonzero < 0 && digit != 0) f.firstNonzero = pos;
    if (f.firstNonzero >= 0 && f.significant(f.firstNonzero, pos) >= kPrecision) break;
  }
}

// 1 when the digits written round up, from the rounding digit (the next
// one): 5 or more, or 4 followed by nines up to the 16th significant digit
// and then 2 or more. k: the significant digits written.
int roundingCarry(DoubleField& f, int k) {
  const int rounding = f.nextDigit();
  int carry = rounding >= 5 ? 1 : 0;
  if (rounding == 4 && k > 0 && k < kPrecision) {
    int m = kPrecision - k;
    bool nines = true;
    for (int i = 1; i < m && nines; ++i) nines = f.nextDigit() == 9;
    carry = (nines && f.nextDigit() >= 2) ? 1 : 0;
  }
  return carry;
}

// The final pass: zero what lies past the 16th significant digit, then carry.
// False: a carry met a '9' at position 0 and the extra digit has no room.
bool roundDigits(DoubleField& f, int k, int carry) {
  int toZero = k > kPrecision ? k - kPrecision : 0;
  for (int pos = f.size - 1;; --pos) {
    if (pos < 0) return !carry;
    if (pos == f.point) continue;
    char c = f.out[pos];
    if (toZero > 0) {
      if (c >= '0' && c <= '9') carry = c >= '5' ? 1 : 0;
      f.out[pos] = '0';
      --toZero;
      continue;
    }
    if (!carry) return true;
    if (c == '9') {
      f.out[pos] = '0';
      continue;
    }
    if (c >= '0' && c <= '8') {
      f.out[pos] = static_cast<char>(c + 1);
    } else if (c == ' ') {
      f.out[pos] = '1';
    }
    return true;
  }
}

// The minus sign before the first digit, unless every digit is 0. False: no
// room for it.
bool putMinus(DoubleField& f) {
  bool nonzero = false;
  int first = -1;
  for (int pos = 0; pos < f.size; ++pos) {
    if (pos == f.point) continue;
    if (first < 0 && f.out[pos] != ' ') first = pos;
    if (f.out[pos] >= '1' && f.out[pos] <= '9') nonzero = true;
  }
  if (!nonzero) return true;
  if (first <= 0) return false;
  f.out[first - 1] = '-';
  return true;
}

// The digit-by-digit conversion of a double. The small corrections (0.01 added
// before taking a digit, the look-ahead over nines when the rounding digit is
// 4) keep decimal fractions held just below their value from losing a digit.
bool formatDouble(const Numeric& n, int size, int decimals, char* out, bool shortcut) {
  double x = n.real;
  if (!std::isfinite(x) || n.width == 99) return fail(out, size);
  const int point = decimals > 0 ? size - decimals - 1 : -1;
  const int end = decimals > 0 ? point : size;
  if (end <= 0) return fail(out, size);
  if (shortcut && isSmallDoubleField(size, decimals) && std::fabs(x) < 10)
    return formatSmallDouble(x, size, decimals, out);

  double integerPart;
  double fraction = splitPositive(std::fabs(x), &integerPart);
  DoubleField f{out, size, point, end, fraction};
  std::memset(out, kUnwritten, static_cast<size_t>(size));
  if (!putIntegerDigits(f, integerPart)) return fail(out, size);
  putDecimals(f, decimals);
  const int k = f.firstNonzero < 0 ? 0 : f.significant(f.firstNonzero, size - 1);
  int carry = roundingCarry(f, k);
  if (!roundDigits(f, k, carry)) return fail(out, size);
  if (x < 0 && !putMinus(f)) return fail(out, size);
  if (point >= 0) out[point] = '.';
  return true;
}

bool formatNumberWith(const Numeric& n, int size, int decimals, char* out, bool shortcut) {
  if (size < 1) return false;
  if (decimals < 0) decimals = 0;
  if (n.isInteger()) {
    int end = decimals > 0 ? size - decimals - 1 : size;
    return formatInteger(n.integer, size, decimals, end, out);
  }
  return formatDouble(n, size, decimals, out, shortcut);
}

}  // namespace

bool formatNumber(const Numeric& n, int size, int decimals, char* out) {
  return formatNumberWith(n, size, decimals, out, true);
}

bool formatNumberStepByStep(const Numeric& n, int size, int decimals, char* out) {
  return formatNumberWith(n, size, decimals, out, false);
}

void formatNumbers(const Numeric* n, size_t count, int size, int decimals, char* out,
                   size_t stride, uint8_t* fits) {
  if (!isSmallDoubleField(size, decimals)) {
    for (size_t i = 0; i < count; ++i) fits[i] = formatNumber(n[i], size, decimals, out + i * stride);
    return;
  }
  // The small doubles of each stretch side by side, 0 in place of the
  // others, which then get their own texts.
  constexpr size_t kStretch = 64;
  double x[kStretch];
  for (size_t from = 0; from < count; from += kStretch) {
    const size_t length = count - from < kStretch ? count - from : kStretch;
    const Numeric* m = n + from;
    uint64_t others = 0;
    for (size_t i = 0; i < length; ++i) {
      const bool small = isSmallDouble(m[i]);
      x[i] = small ? m[i].real : 0.0;
      others |= static_cast<uint64_t>(!small) << i;
    }
    char* at = out + from * stride;
    formatSmallDoubles(x, length, size, decimals, at, stride, fits + from);
    for (; others != 0; others &= others - 1) {
      const int i = std::countr_zero(others);
      fits[from + i] = formatNumber(m[i], size, decimals, at + i * stride);
    }
  }
}

}  // namespace cosimat
