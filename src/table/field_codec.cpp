// The field codec: the text of a field in the record buffer read as a Value,
// and a Value stored as the text of a field.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/error.h"
#include "numeric/calendar.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "table/table_file.h"
#include "table/table_file_steps.h"

namespace cosimat {

namespace {

// F fields may carry an exponent after the digits ("1.5E+03").
double parseFloatText(const char* text, size_t length) {
  // The mantissa goes through parseNumber, then the scan below walks the same text again to find
  // an exponent. For "1.5E+03" the mantissa is 1.5 and the exponent 3, giving 1500.
  ParsedNumber p = parseNumber(text, length);
  double x = p.isDouble ? p.real : static_cast<double>(p.integer);
  size_t i = 0;
  while (i < length && isLtrimByte(text[i])) ++i;
  if (i < length && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < length && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  if (i < length && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negative = false;
    if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int exponent = 0;
    bool any = false;
    // The bound stops the int from overflowing on a long run of digits: the exponent reaches 99999
    // at most, where the power is already infinite or zero.
    while (i < length && text[i] >= '0' && text[i] <= '9' && exponent < 10000) {
      exponent = exponent * 10 + (text[i++] - '0');
      any = true;
    }
    // An E with no digit after it, as in "2E+", leaves the mantissa unscaled.
    if (any) x *= std::pow(10.0, negative ? -exponent : exponent);
  }
  return x;
}

}  // namespace

ParsedNumber parseFieldText(const char* text, size_t length) {
  // Most fields hold blanks and then digits: read those here, everything else
  // (signs, points, other bytes, 19 digits or more) the general way.
  size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  // At most 18 digits can follow here, and 999999999999999999 still fits int64_t, so the sum needs
  // no overflow check. An all-blank field also passes and reads as integer 0.
  if (length - i < 19) {
    int64_t n = 0;
    size_t j = i;
    while (j < length && text[j] >= '0' && text[j] <= '9') n = n * 10 + (text[j++] - '0');
    // If a byte other than a digit stopped the loop, n is dropped and the whole text is parsed
    // again below.
    if (j == length) {
      ParsedNumber p;
      p.integer = n;
      return p;
    }
  }
  return parseNumber(text, length);
}

// The value carries the field's width as well as its number. With decimals, one byte is set aside
// for the point: "   12.50" in an N field of length 8 with 2 decimals gives 12.5 with 5 whole
// places.
Numeric numericFieldValue(const FieldDef& f, const char* bytes) {
  ParsedNumber p = parseFieldText(bytes, f.length);
  int d = f.decimals;
  if (d > 0) {
    double x = p.isDouble ? p.real : static_cast<double>(p.integer);
    return fieldDouble(x, f.length - d - 1, d);
  }
  if (p.isDouble) return fieldDouble(p.real, f.length, 0);
  return fieldInteger(p.integer, f.length);
}

// Accepts a text just when it has the form encodeField writes, and returns where its minus or
// first digit stands. SameLayoutRecoder copies accepted texts unconverted, so loosening a test
// here changes what it writes. "  -7.50" with 2 decimals gives 2.
size_t storedNumberStart(const FieldDef& f, const char* bytes) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (f.type != 'N') return kNotStoredNumber;
  const size_t length = f.length;
  size_t i = 0;
  while (i < length && bytes[i] == ' ') ++i;
  const size_t start = i;
  const bool negative = i < length && bytes[i] == '-';
  if (negative) ++i;
  const size_t integerStart = i;
  bool anyNonZero = false;
  for (; i < length && isDigit(bytes[i]); ++i) anyNonZero |= bytes[i] != '0';
  const size_t integerDigits = i - integerStart;
  // Refuses ".50" and "007", but takes a lone 0 before the point or the field's end.
  if (integerDigits == 0 || (integerDigits > 1 && bytes[integerStart] == '0'))
    return kNotStoredNumber;
  size_t decimalDigits = 0;
  if (f.decimals > 0) {
    if (i >= length || bytes[i] != '.') return kNotStoredNumber;
    const size_t decimalStart = ++i;
    for (; i < length && isDigit(bytes[i]); ++i) anyNonZero |= bytes[i] != '0';
    decimalDigits = i - decimalStart;
    if (decimalDigits != f.decimals) return kNotStoredNumber;
  }
  // Refused here are trailing bytes, a negative zero such as "-0.00", and more than 15 digits, the
  // most a double is sure to carry through reading and writing unchanged.
  if (i != length || integerDigits + decimalDigits > 15 || (negative && !anyNonZero))
    return kNotStoredNumber;
  return start;
}

// An F field yields a double even without decimals, since its text may carry an exponent.
Numeric numberFieldValue(const FieldDef& f, const char* bytes) {
  if (f.type != 'F') return numericFieldValue(f, bytes);
  const int d = f.decimals;
  return fieldDouble(parseFloatText(bytes, f.length), f.length - d - 1, d);
}

Value decodeField(TableFile& t, int k) {
  if (k < 1 || k > static_cast<int>(t.fields.size())) return Value();
  if (!loadRecord(t)) return Value();
  const FieldDef& f = t.fields[k - 1];
  const char* bytes = reinterpret_cast<const char*>(t.record.data() + f.offset);
  switch (f.type) {
    case 'C':
      return stringValue(std::string(bytes, f.length));
    case 'N':
    case 'F':
      return numericValue(numberFieldValue(f, bytes));
    case 'L':
      return logicalValue(bytes[0] == 'T' || bytes[0] == 't' || bytes[0] == 'Y' || bytes[0] == 'y');
    case 'D':
      // Blanks, stray bytes and impossible dates such as "20240230" read as day 0, without an
      // error. A D field of another length falls through to the type error below.
      if (f.length == 8) {
        int y = 0, m = 0, d = 0;
        bool digits = true;
        for (int i = 0; i < 8; ++i)
          if (bytes[i] < '0' || bytes[i] > '9') digits = false;
        if (digits) {
          auto num = [&](int from, int n) {
            int v = 0;
            for (int i = from; i < from + n; ++i) v = v * 10 + (bytes[i] - '0');
            return v;
          };
          y = num(0, 4);
          m = num(4, 2);
          d = num(6, 2);
        }
        if (digits && validDate(y, m, d)) return dateValue(dayNumber(y, m, d));
        return dateValue(0);
      }
      break;
    default:
      break;
  }
  Error e = makeError("DBFNTX", GenCode::kDataTypeError, 1020);
  e.operation = f.name;
  raiseHard(std::move(e));
  return Value();
}

// Copies exactly the field's length from text, unchecked. With no current record the store is
// dropped and still counts as done.
bool storeFieldTextSlow(TableFile& t, int k, const char* text) {
  if (k < 1 || k > static_cast<int>(t.fields.size())) return false;
  if (!loadRecord(t)) return false;
  if (!t.positioned) return true;
  // The change must begin before the buffer is touched; when it is refused, the record keeps its
  // old bytes.
  if (!t.recordChanged && !beginChange(t)) return false;
  const FieldDef& f = t.fields[k - 1];
  std::memcpy(t.record.data() + f.offset, text, f.length);
  return true;
}

// row is laid out like a record, so field offsets apply to both. The caller must pass valid field
// numbers, as they index the fields unchecked.
bool storeFieldsText(TableFile& t, int first, int last, const char* row) {
  const FieldDef& f = t.fields[static_cast<size_t>(first - 1)];
  bool done = storeFieldText(t, first, row + f.offset);
  // The first store has made the checks and begun the change, so one copy can take the remaining
  // fields. With first equal to last it copies 0 bytes.
  if (t.bufferValid && t.positioned && t.recordChanged) {
    // The fields lie side by side in the record.
    const FieldDef& end = t.fields[static_cast<size_t>(last - 1)];
    const size_t from = static_cast<size_t>(f.offset) + f.length;
    std::memcpy(t.record.data() + from, row + from, end.offset + end.length - from);
    return done;
  }
  for (int k = first + 1; k <= last; ++k) {
    const FieldDef& g = t.fields[static_cast<size_t>(k - 1)];
    // The store stands before the && so that later fields are still tried after one fails.
    done = storeFieldText(t, k, row + g.offset) && done;
  }
  return done;
}

bool encodeField(TableFile& t, int k, const Value& value) {
  if (k < 1 || k > static_cast<int>(t.fields.size())) return false;
  if (!loadRecord(t)) return false;
  if (!t.positioned) return true;
  if (!t.recordChanged && !beginChange(t)) return false;
  const FieldDef& f = t.fields[k - 1];
  char* bytes = reinterpret_cast<char*>(t.record.data() + f.offset);
  // Set by the cases and raised once after the switch. A value of the wrong type leaves the
  // field's bytes as they were.
  std::optional<GenCode> refused;
  switch (f.type) {
    case 'C':
      if (value.isString()) {
        size_t n = std::min(value.text.size(), static_cast<size_t>(f.length));
        std::memcpy(bytes, value.text.data(), n);
        std::memset(bytes + n, ' ', f.length - n);
      } else {
        refused = GenCode::kDataTypeError;
      }
      break;
    case 'N':
    case 'F':
      if (value.isNumeric()) {
        // A number that does not fit fills the field with asterisks before the width error is
        // raised, so they stay whatever the outcome.
        if (f.length == 0 || !formatNumber(value.number, f.length, f.decimals, bytes)) {
          std::memset(bytes, '*', f.length);
          refused = GenCode::kDataWidthError;
        }
      } else {
        refused = GenCode::kDataTypeError;
      }
      break;
    case 'L':
      if (value.isLogical())
        bytes[0] = value.logical ? 'T' : 'F';
      else
        refused = GenCode::kDataTypeError;
      break;
    case 'D':
      if (value.isDate() && f.length == 8) {
        int y = 0, m = 0, d = 0;
        if (value.day != 0) calendarDate(value.day, &y, &m, &d);
        // Four digits cannot hold other years, so these become blanks, which decodeField reads
        // back as day 0.
        if (value.day == 0 || y < 1 || y > 9999) {
          std::memset(bytes, ' ', 8);
        } else {
          int v[] = {y / 1000, y / 100 % 10, y / 10 % 10, y % 10, m / 10, m % 10, d / 10, d % 10};
          for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>('0' + v[i]);
        }
      } else {
        refused = GenCode::kDataTypeError;
      }
      break;
    default:
      refused = GenCode::kDataTypeError;
      break;
  }
  if (!refused) return true;
  Error e = makeError("DBFNTX", *refused, *refused == GenCode::kDataTypeError ? 1020 : 1021);
  e.operation = f.name;
  e.canDefault = true;
  // A refused store counts as done just when the error's outcome is to use the default.
  return raiseError(e) == ErrorOutcome::kUseDefault;
}

}  // namespace cosimat
