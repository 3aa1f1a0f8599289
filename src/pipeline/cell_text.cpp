#include "pipeline/cell_text.h"

namespace cosimat {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool appendCanonicalNumber(const FieldDef& f, const char* bytes, std::string& line) {
  if (f.type != 'N') return false;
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
  if (integerDigits == 0 || (integerDigits > 1 && bytes[integerStart] == '0')) return false;
  size_t decimalDigits = 0;
  if (f.decimals > 0) {
    if (i >= length || bytes[i] != '.') return false;
    const size_t decimalStart = ++i;
    for (; i < length && isDigit(bytes[i]); ++i) anyNonZero |= bytes[i] != '0';
    decimalDigits = i - decimalStart;
    if (decimalDigits != f.decimals) return false;
  }
  if (i != length || integerDigits + decimalDigits > 15 || (negative && !anyNonZero)) return false;
  line.append(bytes + start, length - start);
  return true;
}

}  // namespace cosimat
