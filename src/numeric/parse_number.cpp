// parseNumber: the text of a numeric field read as far as it goes, and the
// quotients by powers of ten it divides the digits read by.
#include <cmath>
#include <vector>

#include "numeric/number_text.h"
#include "numeric/numeric.h"

namespace cosimat {

namespace {

using Wide = WideReal;

}  // namespace

// Gathers the digits before and after the point into one integer and counts the decimals in q,
// then divides once: "12.50" gives 1250 and q = 2, so 12.5. Text without digits gives the integer
// 0.
ParsedNumber parseNumber(const char* text, size_t length) {
  size_t i = 0;
  while (i < length && isLtrimByte(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t n = 0;
  double x = 0.0;
  bool overflow = false;
  bool point = false;
  int q = 0;
  for (; i < length; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      int digit = c - '0';
      if (overflow) {
        x = static_cast<double>(static_cast<Wide>(x) * 10 + digit);
      } else if (n < 922337203685477580LL || (n == 922337203685477580LL && digit <= 7)) {
        n = n * 10 + digit;
      } else {
        // From 9223372036854775808 on, the digits continue in a double, and the result is a double
        // even without a point.
        overflow = true;
        x = static_cast<double>(static_cast<Wide>(n) * 10 + digit);
      }
      if (point) ++q;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (negative) {
    if (overflow) {
      x = -x;
    } else {
      // n is at most 2^63 - 1, so negating it cannot overflow.
      n = -n;
    }
  }
  ParsedNumber result;
  if (!point && !overflow) {
    result.integer = n;
    return result;
  }
  double value = overflow ? x : static_cast<double>(n);
  // decimalQuotient's table of powers ends at 10^15.
  if (q > 15) {
    value = static_cast<double>(static_cast<Wide>(value) / static_cast<Wide>(std::pow(10.0, q)));
  } else if (q > 0) {
    value = decimalQuotient(value, q);
  }
  result.isDouble = true;
  result.real = value;
  return result;
}

// Row q starts at q x 1024, so 1.25 is entry 125 of row 2; row 0 only keeps that indexing simple.
// Built on the first call and unchanged afterwards, so the pointer stays valid.
const double* decimalQuotientTable(int q) {
  static const std::vector<double> tables = [] {
    std::vector<double> t(16 * kQuotientTableSize);
    for (int d = 1; d <= 15; ++d)
      for (int n = 0; n < kQuotientTableSize; ++n)
        t[static_cast<size_t>(d * kQuotientTableSize + n)] =
            decimalQuotient(static_cast<double>(n), d);
    return t;
  }();
  return tables.data() + q * kQuotientTableSize;
}

}  // namespace cosimat
