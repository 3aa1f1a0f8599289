// When a plain double result equals the evaluation format's result rounded to
// a double: the test that lets fast paths use SSE arithmetic yet give the bits
// that arithmetic with a 64-bit significand, rounded to a double, gives.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace cosimat {

// Let x be an exact result, r = x rounded to the nearest double, err = x - r
// (or any estimate of it off by at most 2^-11 ulp(r)).
//
// Returns false only when r is a normal double of magnitude in [2^-959, 2^978),
// not a power of two, and |err| <= (1/2 - 2^-10) ulp(r). Then x rounded first
// to a 64-bit significand and then to a double is r (as is x rounded to a
// double alone, where the evaluation format is double).
//
// Why: rounding twice differs from rounding once only when the first rounding
// lands exactly on a midpoint between two doubles. It moves x by at most
// 2^-12 ulp(r); here x lies at least 2^-11 ulp(r) from both midpoints r +- ulp/2,
// so it stays strictly between them. A power of two has a narrower gap below
// it, and zero, subnormals, huge values, inf and NaN are left out so that
// the bounds and the error of a sum are exact; for all of these, and for a NaN
// err, the answer is true and the caller takes the literal route.
// The cosine cells (pipeline/cosine_cells.cpp) make the same test in vector
// lanes, each error against a limit scaled by its divisor.
inline bool nearWideMidpoint(double r, double err) {
  const uint64_t magnitude = std::bit_cast<uint64_t>(r) & 0x7fffffffffffffffULL;
  const uint64_t biased = magnitude >> 52;  // ulp(r) = 2^(biased - 1075)
  if (biased < 64 || biased > 2000 || (magnitude & 0xfffffffffffffULL) == 0) return true;
  const double halfUlp = std::bit_cast<double>((biased - 53) << 52);
  const double band = std::bit_cast<double>((biased - 62) << 52);  // 2^-10 ulp(r)
  // halfUlp - band is exact (nine bits), and a NaN err fails the comparison.
  return !(std::fabs(err) <= halfUlp - band);
}

// The exact error a + b - s of s = a + b in doubles (TwoSum; exact while s is
// finite). Needs plain double arithmetic: no contraction, no excess precision.
inline double sumError(double a, double b, double s) {
  const double bPart = s - a;
  const double aPart = s - bPart;
  return (a - aPart) + (b - bPart);
}

}  // namespace cosimat
