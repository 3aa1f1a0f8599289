// Invariant: every byte and the result equal formatNumber's for an integer.
//   - formatNumber reads an integer's value alone, never its width.
//   - Its digits are those of the magnitude, right to left, ending where
//     the decimals begin; here they are taken two at a time from a table.
//   - It fails when the digits, with the minus sign of a negative value, do
//     not fit in front of the decimals; here that is counted before writing.
//   - A failure leaves size asterisks; a success, blanks before the number.
// The inline shortcut (formatCountText) is the same steps for a v of at most
// eight digits that fits, with no sign, no decimals and no failure: v's
// eight digits with zeros in front always hold its digits, and the digit
// count says how many of them the blanks replace.
#include "numeric/integer_text.h"

#include <cstring>
#include <utility>

#include "base/cpu_features.h"

namespace cosimat {

namespace {

int digitCount(uint64_t m) {
  int count = 1;
  while (m >= 100) {
    m /= 100;
    count += 2;
  }
  return m >= 10 ? count + 1 : count;
}

template <int... kSizes>
constexpr integer_text::CountTexts countTextsPlainFor(int size,
                                                      std::integer_sequence<int, kSizes...>) {
  constexpr integer_text::CountTexts table[] = {integer_text::countTextsPlain<kSizes + 1>...};
  return table[size - 1];
}

}  // namespace

void formatCountTexts(int size, const double* counts, size_t n, char* out, size_t stride,
                      uint8_t* fits, size_t fitsStride) {
  static const bool avx2 = cpuHasAvx2();
  if (avx2) {
    integer_text::formatCountTextsAvx2(size, counts, n, out, stride, fits, fitsStride);
  } else {
    formatCountTextsPlain(size, counts, n, out, stride, fits, fitsStride);
  }
}

void formatCountTextsPlain(int size, const double* counts, size_t n, char* out, size_t stride,
                           uint8_t* fits, size_t fitsStride) {
  countTextsPlainFor(size, std::make_integer_sequence<int, 8>())(counts, n, out, stride, fits,
                                                                 fitsStride);
}

bool formatIntegerText(int64_t v, int size, int decimals, char* out) {
  if (size < 1) return false;
  if (decimals < 0) decimals = 0;
  const int end = decimals > 0 ? size - decimals - 1 : size;
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const int used = digitCount(magnitude) + (v < 0 ? 1 : 0);
  if (end <= 0 || used > end) {
    std::memset(out, '*', static_cast<size_t>(size));
    return false;
  }
  char* at = out + end;
  while (magnitude >= 100) {
    at -= 2;
    std::memcpy(at, integer_text::kDigitPairs + 2 * (magnitude % 100), 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    at -= 2;
    std::memcpy(at, integer_text::kDigitPairs + 2 * magnitude, 2);
  } else {
    *--at = static_cast<char>('0' + magnitude);
  }
  if (v < 0) *--at = '-';
  std::memset(out, ' ', static_cast<size_t>(at - out));
  if (decimals > 0) {
    out[end] = '.';
    std::memset(out + end + 1, '0', static_cast<size_t>(decimals));
  }
  return true;
}

}  // namespace cosimat
