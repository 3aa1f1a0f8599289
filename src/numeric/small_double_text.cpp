// The text of a double x below 10 in magnitude, in a field of size bytes with
// d decimals (1 to 14) and room for the whole digit.
//
// Invariant: the bytes and the result are formatDouble's general steps', for
// every such x and field, whatever the processor.
//   - Those steps take the whole digit w = trunc(|x|) and the fraction
//     r = |x| - w, then each decimal as t = r * 10, digit = trunc(t),
//     r = t - digit, then the rounding digit the same way. Each of these is
//     one IEEE double operation. The vector lanes do the same operations, so
//     they give the same doubles, digit for digit.
//   - t < 10 at every step, since r <= 1 - 2^-53: a digit is 0 to 9.
//   - The decimals, read as an integer D below 10^14, are accumulated as
//     D * 10 + digit in a double: every value is an integer below 2^53, so
//     each is exact.
//   - At most 15 digits stand, so the final pass zeroes none and only adds
//     the carry. The carry is 1 for a rounding digit of 5 or more; for 4, it
//     is 1 when the digits after it are nines up to the 16th significant
//     digit and the one after is 2 or more; these are taken one at a time,
//     the same way, when needed (one cell in ten).
//   - The digits the steps leave are then those of w * 10^d + D + carry. A
//     carry out of the decimals makes the whole part w + 1, which is two
//     digits when it is 10; the steps write its 1 in the blank before, and
//     fail (asterisks) when there is none.
//   - The minus sign goes before the first digit when x < 0 and some digit
//     is not 0, that is when the number is not 0; the steps fail when no
//     blank is left for it.
//   - So the field is: blanks, the minus sign, the whole part, the point and
//     D + carry in d digits, right-aligned; asterisks when that is longer
//     than size.
//   - The vector lanes (small_double_text_avx2.cpp) take the digits by the
//     same operations and finish by the same integer arithmetic; that file
//     holds their part of the argument.
#include "numeric/small_double_text.h"

#include <cstring>
#include <utility>

#include "base/cpu_features.h"

#include "numeric/small_double_steps.h"

namespace cosimat {

using small_double_text::BlockDigits;
using small_double_text::kBlock;
using small_double_text::nextDigit;
using small_double_text::PutFullBlock;
using small_double_text::putSmallDouble;
using small_double_text::truncated;

namespace {

// The digits of x[0] to x[lanes - 1].
void takeDigitsOf(const double* x, int decimals, BlockDigits& g, size_t lanes) {
  double r[kBlock], d[kBlock];
  for (size_t l = 0; l < lanes; ++l) {
    const double a = std::fabs(x[l]);
    g.whole[l] = truncated(a);
    r[l] = a - g.whole[l];
    d[l] = 0;
  }
  for (int i = 0; i < decimals; ++i)
    for (size_t l = 0; l < lanes; ++l) d[l] = d[l] * 10 + nextDigit(r[l]);
  for (size_t l = 0; l < lanes; ++l) {
    g.decimals[l] = d[l];
    g.rounding[l] = nextDigit(r[l]);
    g.rest[l] = r[l];
  }
}

void takeDigitsPlain(const double* x, int decimals, BlockDigits& g) {
  takeDigitsOf(x, decimals, g, kBlock);
}

template <int kDecimals>
void putBlock(const double* x, const BlockDigits& g, size_t count, int size, char* out,
              size_t stride, uint8_t* fits) {
  for (size_t l = 0; l < count; ++l)
    fits[l] = putSmallDouble<kDecimals>(out + l * stride, size, std::signbit(x[l]),
                                        static_cast<int>(g.whole[l]),
                                        static_cast<uint64_t>(g.decimals[l]),
                                        static_cast<int>(g.rounding[l]), g.rest[l]);
}

using PutBlock = void (*)(const double*, const BlockDigits&, size_t, int, char*, size_t, uint8_t*);

template <int... kDecimals>
constexpr PutBlock putBlockFor(int decimals, std::integer_sequence<int, kDecimals...>) {
  constexpr PutBlock table[] = {putBlock<kDecimals + 1>...};
  return table[decimals - 1];
}

PutBlock putBlockFor(int decimals) {
  return putBlockFor(decimals, std::make_integer_sequence<int, 14>());
}

}  // namespace

bool formatSmallDouble(double x, int size, int decimals, char* out) {
  BlockDigits g;
  takeDigitsOf(&x, decimals, g, 1);
  uint8_t fits;
  putBlockFor(decimals)(&x, g, 1, size, out, 0, &fits);
  return fits != 0;
}

namespace {

void formatWith(bool avx2, const double* x, size_t count, int size, int decimals, char* out,
                size_t stride, uint8_t* fits) {
  const PutBlock put = putBlockFor(decimals);
  size_t i = 0;
  if (avx2 && decimals <= 8 && size >= 8 && size <= 16) {
    const PutFullBlock putFull = small_double_text::putBlockAvx2For(decimals);
    for (; i + kBlock <= count; i += kBlock) putFull(x + i, size, out + i * stride, stride, fits + i);
    // The last block, cut short: as a full one of zeros after its numbers,
    // into a block of fields of its own, whose first fields are then copied.
    if (i < count) {
      const size_t n = count - i;
      double lanes[kBlock] = {};
      std::memcpy(lanes, x + i, n * sizeof(double));
      char fields[kBlock * 16];
      uint8_t fitted[kBlock];
      putFull(lanes, size, fields, static_cast<size_t>(size), fitted);
      for (size_t l = 0; l < n; ++l)
        std::memcpy(out + (i + l) * stride, fields + l * static_cast<size_t>(size),
                    static_cast<size_t>(size));
      std::memcpy(fits + i, fitted, n);
      return;
    }
  }
  BlockDigits g;
  for (; i < count; i += kBlock) {
    const size_t n = count - i < kBlock ? count - i : kBlock;
    double lanes[kBlock] = {};
    const double* from = x + i;
    if (n < kBlock) from = static_cast<const double*>(std::memcpy(lanes, from, n * sizeof(double)));
    if (avx2) {
      small_double_text::takeDigitsAvx2(from, decimals, g);
    } else {
      takeDigitsPlain(from, decimals, g);
    }
    put(from, g, n, size, out + i * stride, stride, fits + i);
  }
}

}  // namespace

void formatSmallDoubles(const double* x, size_t count, int size, int decimals, char* out,
                        size_t stride, uint8_t* fits) {
  static const bool avx2 = cpuHasAvx2();
  formatWith(avx2, x, count, size, decimals, out, stride, fits);
}

void formatSmallDoublesPlain(const double* x, size_t count, int size, int decimals, char* out,
                             size_t stride, uint8_t* fits) {
  formatWith(false, x, count, size, decimals, out, stride, fits);
}

}  // namespace cosimat
