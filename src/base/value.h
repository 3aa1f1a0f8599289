// The values the system handles: the Numeric number type, and the small tagged
// Value that also carries strings, logicals, dates and "no value" so that
// table fields, str and argument errors have something to hold.
#pragma once

#include <cstdint>
#include <string>

namespace cosimat {

enum class NumericKind : uint8_t { kInteger, kDouble };

// A number with its display width and decimals. Width and decimals decide how
// str shows the value; arithmetic and comparison ignore them. For a double the
// width counts the integer positions only (no point, no decimals). Always 0
// decimals for an integer.
struct Numeric {
  NumericKind kind = NumericKind::kInteger;
  int64_t integer = 0;  // valid when kind == kInteger
  double real = 0.0;    // valid when kind == kDouble
  uint16_t width = 10;
  uint16_t decimals = 0;

  bool isInteger() const { return kind == NumericKind::kInteger; }
  bool isDouble() const { return kind == NumericKind::kDouble; }
};

enum class ValueKind : uint8_t { kNone, kNumeric, kString, kLogical, kDate };

// A date is a day number (Julian day); 0 is the empty date.
struct Value {
  ValueKind kind = ValueKind::kNone;
  Numeric number;
  std::string text;
  bool logical = false;
  int64_t day = 0;

  bool isNone() const { return kind == ValueKind::kNone; }
  bool isNumeric() const { return kind == ValueKind::kNumeric; }
  bool isString() const { return kind == ValueKind::kString; }
  bool isLogical() const { return kind == ValueKind::kLogical; }
  bool isDate() const { return kind == ValueKind::kDate; }
};

inline Value numericValue(const Numeric& n) {
  Value v;
  v.kind = ValueKind::kNumeric;
  v.number = n;
  return v;
}

inline Value stringValue(std::string s) {
  Value v;
  v.kind = ValueKind::kString;
  v.text = std::move(s);
  return v;
}

inline Value logicalValue(bool b) {
  Value v;
  v.kind = ValueKind::kLogical;
  v.logical = b;
  return v;
}

inline Value dateValue(int64_t day) {
  Value v;
  v.kind = ValueKind::kDate;
  v.day = day;
  return v;
}

}  // namespace cosimat
