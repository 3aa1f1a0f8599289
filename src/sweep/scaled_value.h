// How the sweep's exact pass holds a field's value: an integer m with
// value = m / 2^scale, scale 0 for integers and kDoubleScale for doubles, and
// whether |m| stays within kLargestM, which keeps every product on the int32
// path and every sum exact.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/value.h"
#include "table/plain_number_field.h"

namespace cosimat {

constexpr int kDoubleScale = 10;           // doubles are held as m / 2^10
constexpr int64_t kLargestM = 2147483647;  // products stay on the int32 path

struct ScaledValue {
  bool isInteger = true;
  bool finite = true;
  bool fits = true;  // value = m / 2^scale with |m| <= kLargestM
  int64_t m = 0;     // valid when fits
};

inline ScaledValue scaledValue(const Numeric& v) {
  ScaledValue r;
  r.isInteger = v.isInteger();
  if (r.isInteger) {
    r.m = v.integer;
    r.fits = r.m >= -kLargestM && r.m <= kLargestM;
    return r;
  }
  r.finite = std::isfinite(v.real);
  const double y = v.real * 1024.0;
  static_assert(kDoubleScale == 10);
  r.fits = std::isfinite(y) && y == std::trunc(y) && y >= -static_cast<double>(kLargestM) &&
           y <= static_cast<double>(kLargestM);
  r.m = r.fits ? static_cast<int64_t>(y) : 0;
  return r;
}

namespace scaled_detail {

// 5^q and its inverse modulo 2^64, for the test whether 5^q divides n.
constexpr uint64_t fivePower(int q) { return q == 0 ? 1 : 5 * fivePower(q - 1); }
constexpr uint64_t inverse(uint64_t d) {
  uint64_t x = d;  // right to 3 bits for odd d; each step doubles them
  for (int i = 0; i < 5; ++i) x *= 2 - d * x;
  return x;
}
constexpr int kMostDecimals = 6;
constexpr uint64_t kInverse[] = {
    inverse(fivePower(0)), inverse(fivePower(1)), inverse(fivePower(2)), inverse(fivePower(3)),
    inverse(fivePower(4)), inverse(fivePower(5)), inverse(fivePower(6))};
static_assert(kInverse[6] * fivePower(6) == 1);

}  // namespace scaled_detail

// scaledValue(f.value(p)) without making the double, for texts with at most 6
// decimals; false for the others.
//
// Invariant: equal to scaledValue of the double the general read makes.
// With q decimals the text's exact value is x = n / 10^q.
// - When 5^q divides n, x = k / 2^q with k = n / 5^q, which is m / 2^10
//   with m = k * 2^(10 - q).
//   - If |m| <= kLargestM, x has at most 31 significant bits, so the double
//     the general read makes is x itself.
//   - If |m| is larger, that double is at least 2^21, and no m fits either.
// - When 5^q does not divide n, x * 2^10 is no integer.
//   - So x lies at least 2^-10 / 5^q >= 2^-24 from every m / 2^10.
//   - The double made from x lies within 2^-52.9 |x| of it (one rounding to
//     64 bits, one to 53): below 2^-31.9 for any |x| < 2^21, the only values
//     whose m could fit.
//   - So that double is no m / 2^10 that fits either.
inline bool scaledPlainValue(const PlainNumberField& f, const PlainNumber& p, ScaledValue& r) {
  using namespace scaled_detail;
  r.finite = true;
  if (!p.point && f.integers) {
    r.isInteger = true;
    r.fits = p.digits <= static_cast<uint64_t>(kLargestM);
    r.m = p.negative ? -static_cast<int64_t>(p.digits) : static_cast<int64_t>(p.digits);
    return true;
  }
  r.isInteger = false;
  const uint32_t q = p.decimals;
  if (q > kMostDecimals) return false;
  // k = n / 5^q when 5^q divides n, else a number above UINT64_MAX / 5^q,
  // which is far above any k that fits.
  const uint64_t k = p.digits * kInverse[q];
  const int shift = kDoubleScale - static_cast<int>(q);
  static_assert((static_cast<uint64_t>(kLargestM) >> (kDoubleScale - kMostDecimals)) <=
                UINT64_MAX / fivePower(kMostDecimals));
  r.fits = k <= (static_cast<uint64_t>(kLargestM) >> shift);
  const int64_t m = r.fits ? static_cast<int64_t>(k << shift) : 0;
  r.m = p.negative ? -m : m;
  return true;
}

}  // namespace cosimat
