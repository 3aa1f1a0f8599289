// The plain texts of N and F fields read without the general parse, for
// readers of every field of many records.
// Invariant: value() is bit for bit the Numeric numberFieldValue gives.
// A plain text is, up to the field's end:
// - blanks, then an optional sign;
// - at most 18 digits, with at most one point and at most 15 digits after it.
// That is what formatNumber writes and what other programs write. read()
// refuses every other text (tabs, blanks after the number, an exponent,
// asterisks, more digits): it goes the general way, numberFieldValue.
// tests/table/field_codec_test.cpp holds value() to numberFieldValue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/value.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "table/number_field_words.h"
#include "table/table_file.h"

namespace cosimat {

// A plain text as read: its digits with the point left out.
struct PlainNumber {
  uint64_t digits = 0;
  uint32_t decimals = 0;  // the digits after the point
  bool negative = false;
  bool point = false;
};

struct PlainNumberField {
  uint16_t length = 0;
  uint16_t decimals = 0;
  uint16_t doubleWidth = 0;  // the width of the field's doubles when fixedWidth
  bool integers = false;     // an integer text gives an integer (N without decimals)
  bool fixedWidth = false;   // the doubles' width is 1 to 99, not a default width
  bool usable = false;       // an N or F field with at least one byte
  // n / 10^decimals for the texts with the field's decimals, when 1 to 15.
  const double* quotients = nullptr;

  static PlainNumberField forField(const FieldDef& f) {
    PlainNumberField p;
    if (!isNumberField(f)) return p;
    p.usable = true;
    p.length = f.length;
    p.decimals = f.decimals;
    p.integers = f.type == 'N' && f.decimals == 0;
    const int width = p.integers ? f.length : f.length - f.decimals - 1;
    p.fixedWidth = width >= 1 && width <= 99;
    p.doubleWidth = p.fixedWidth ? static_cast<uint16_t>(width) : 0;
    if (f.decimals >= 1 && f.decimals <= 15) p.quotients = decimalQuotientTable(f.decimals);
    return p;
  }

  // False when the text is not plain. Requires: usable.
  bool read(const char* text, PlainNumber& p) const {
    const size_t n = length;
    size_t i = 0;
    while (i < n && text[i] == ' ') ++i;
    p.negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) p.negative = text[i++] == '-';
    const size_t first = i;
    uint64_t digits = 0;
    for (; i < n; ++i) {
      const unsigned d = static_cast<unsigned>(static_cast<uint8_t>(text[i])) - '0';
      if (d > 9) break;
      digits = digits * 10 + d;
    }
    size_t count = i - first;
    p.point = i < n;
    p.decimals = 0;
    if (p.point) {
      if (text[i] != '.') return false;
      const size_t decimalsFrom = ++i;
      for (; i < n; ++i) {
        const unsigned d = static_cast<unsigned>(static_cast<uint8_t>(text[i])) - '0';
        if (d > 9) return false;
        digits = digits * 10 + d;
      }
      p.decimals = static_cast<uint32_t>(i - decimalsFrom);
      count += p.decimals;
      if (p.decimals > 15) return false;
    }
    // 18 digits cannot overflow the general parse's 64-bit integer.
    if (count > 18) return false;
    p.digits = digits;
    return true;
  }

  // The value of the text read as a double: the double numberFieldValue
  // gives, or its integer converted.
  double real(const PlainNumber& p) const {
    if (p.decimals == decimals && quotients && p.digits < kQuotientTableSize)
      // The general read negates the integer, so "-0.00" is +0.0.
      return p.negative && p.digits != 0 ? -quotients[p.digits] : quotients[p.digits];
    const double x = static_cast<double>(signedDigits(p));
    return p.decimals > 0 ? decimalQuotient(x, static_cast<int>(p.decimals)) : x;
  }

  // Exactly the Numeric numberFieldValue gives for the text read.
  Numeric value(const PlainNumber& p) const {
    if (!p.point && integers) {
      if (length > 99) return fieldInteger(signedDigits(p), length);
      return Numeric{NumericKind::kInteger, signedDigits(p), 0.0, length, 0};
    }
    const double x = real(p);
    if (!fixedWidth) return fieldDouble(x, 0, decimals);
    return Numeric{NumericKind::kDouble, 0, x, doubleWidth, decimals};
  }

  static int64_t signedDigits(const PlainNumber& p) {
    return p.negative ? -static_cast<int64_t>(p.digits) : static_cast<int64_t>(p.digits);
  }

  // True with out set, false when the text needs numberFieldValue.
  bool decode(const char* text, Numeric& out) const {
    PlainNumber p;
    if (!read(text, p)) return false;
    out = value(p);
    return true;
  }
};

}  // namespace cosimat
