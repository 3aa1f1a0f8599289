#include "prepare/cell_number.h"

#include "numeric/number_text.h"

namespace cosimat {

uint64_t powerOfTen(int k) {
  uint64_t p = 1;
  while (k-- > 0) p *= 10;
  return p;
}

namespace {

void dropTrailingZeros(CellNumber& v) {
  while (v.decimals > 0 && v.digits % 10 == 0) {
    v.digits /= 10;
    --v.decimals;
  }
  if (v.digits == 0) {
    v.decimals = 0;
    v.negative = false;
  }
}

}  // namespace

CellKind readCellNumber(std::string_view text, char decimalMark, CellNumber& out) {
  // One digit, the commonest cell of counts. Invariant: the result is the
  // step-by-step reading's.
  // - A digit is no blank, sign or mark, whatever the decimal mark is.
  // - It is its own value, with no decimals; 0 has no sign.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
    out = CellNumber{false, static_cast<uint64_t>(text[0] - '0'), 0};
    return CellKind::kNumber;
  }
  return readCellNumberStepByStep(text, decimalMark, out);
}

CellKind readCellNumberStepByStep(std::string_view text, char decimalMark, CellNumber& out) {
  size_t from = 0, to = text.size();
  while (from < to && text[from] == ' ') ++from;
  while (to > from && text[to - 1] == ' ') --to;
  if (from == to) return CellKind::kBlank;
  CellNumber v;
  size_t i = from;
  if (text[i] == '-') {
    v.negative = true;
    ++i;
  }
  int significant = 0, seen = 0;
  bool point = false;
  bool tooMany = false;
  for (; i < to; ++i) {
    const char c = text[i];
    if (c == decimalMark && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return CellKind::kNotNumber;
    ++seen;
    if (point) ++v.decimals;
    if (significant == 0 && c == '0') {
      continue;  // a leading zero adds nothing
    }
    if (++significant > 19) {
      tooMany = true;
      continue;
    }
    v.digits = v.digits * 10 + static_cast<uint64_t>(c - '0');
  }
  if (seen == 0) return CellKind::kNotNumber;
  if (tooMany) return CellKind::kTooManyDigits;
  dropTrailingZeros(v);
  if (v.digits >= powerOfTen(kMostDigits) || v.decimals > kMostDigits)
    return CellKind::kTooManyDigits;
  out = v;
  return CellKind::kNumber;
}

CellNumber roundToDecimals(CellNumber v, int decimals) {
  if (decimals < 0) decimals = 0;
  if (v.decimals <= decimals) return v;
  const uint64_t p = powerOfTen(v.decimals - decimals);
  const uint64_t rest = v.digits % p;
  v.digits /= p;
  if (rest >= p - rest) ++v.digits;  // the half goes away from zero
  v.decimals = decimals;
  dropTrailingZeros(v);
  return v;
}

int integerDigits(const CellNumber& v) {
  uint64_t whole = v.digits / powerOfTen(v.decimals);
  int n = 1;
  while (whole >= 10) {
    whole /= 10;
    ++n;
  }
  return n;
}

double runValue(const CellNumber& v) {
  // digits < 10^15 < 2^53: exact as a double. The run divides the digits of
  // the stored text (these with zeros after them) by 10^d; the quotient of
  // the same exact value rounds the same.
  const double d = static_cast<double>(v.digits);
  const double x = v.decimals == 0 ? d : decimalQuotient(d, v.decimals);
  return v.negative ? -x : x;
}

}  // namespace cosimat
