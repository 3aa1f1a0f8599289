// The cosine cells in doubles, each cell as the wide evaluation makes it.
//
// Invariant: a cell taken from the doubles is the double the rule makes.
//   - The rule makes each of its three steps (q1 x q2, the square root, the
//     quotient) in the wide format and rounds the result to a double. Each
//     step's operands are doubles, or integers that doubles hold exactly.
//   - The doubles' route makes each step correctly rounded to a double.
//   - Rounding to 64 bits and then to 53 gives what rounding once gives,
//     unless the first rounding lands on a midpoint between two doubles and
//     the exact result is not that midpoint.
//   - For a result r, that needs the exact result within ulp(r) / 2^12 of
//     r +- ulp(r) / 2 (half a 64-bit ulp).
//   - Below a power of two r the midpoint lies ulp(r) / 4 away. An exact
//     result just above it gives r both ways: the tie goes to r, whose
//     significand is even. One just below it gives the double below r,
//     which is no power of two, so the band above covers it.
//   - Every step's error is known: FMA gives it exactly for the product
//     (q1 x q2 - p) and the quotient (x - q x s, error that / s), and the
//     residual p - s x s gives the root's (residual / 2s) to 2^-52 of itself.
//   - A step whose error is not 0 and at least (1/2 - 2^-11) ulp (twice the
//     band) sends the cell to the rule. An exact step is safe.
//   - The integer product of two integer sums of squares is exact in the
//     rule; in doubles only when it has no error, else the cell goes to the
//     rule.
//   - The rule's quotient is a double of the wide default width with the
//     decimals setting, plainCell of its value: the value alone is kept.
// Conditions:
//   - sums of squares from 2^-200 to 2^200, integers up to 2^31 - 1;
//   - pair sums 0 or from 2^-200 to 2^200 in magnitude, integers up to 2^53;
//   - so no step, error or residual leaves the normal doubles.
// A NaN pair sum (plainSum's mark for the others) goes to the rule.
#include "pipeline/cosine_cells.h"

#include <immintrin.h>

#include <cstring>

namespace cosimat {

namespace {

// The band: an error at least this many ulps of the result is near enough
// to ulp / 2 to be made by the rule: 1/2 - 2^-11.
constexpr double kBand = 0.5 - 0x1p-11;
// An ulp of a double is its exponent's power of two times 2^-52.
constexpr double kBandUlp = kBand * 0x1p-52;

constexpr double kSmallestSquare = 0x1p-200;
constexpr double kLargestSquare = 0x1p200;
constexpr int64_t kLargestIntegerSquare = 2147483647;  // the int32 range multiply keeps exact

using Kernel = void (*)(const CosineSquares&, int, size_t, size_t, const double*, double*,
                        uint8_t*);
// Two lanes of all ones.
const uint64_t ones[2] = {~uint64_t{0}, ~uint64_t{0}};

// The power of two of each lane's exponent, the sign dropped.
[[gnu::target("avx,fma")]] inline __m128d exponentOf(__m128d v) {
  return _mm_and_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7FF0000000000000LL)));
}
[[gnu::target("avx,fma")]] inline __m128d magnitude(__m128d v) {
  return _mm_andnot_pd(_mm_set1_pd(-0.0), v);
}

// Whether a step with result r and error term e (e / scale the error) must
// go to the rule: e is not 0, and |e| >= band x ulp(r) x scale.
// nearWideMidpoint (numeric/wide_midpoint.h) in two lanes, with the scale
// in the limit, so that no error is divided.
[[gnu::target("avx,fma")]] inline __m128d nearMidpoint(__m128d r, __m128d e, __m128d scale) {
  const __m128d inexact = _mm_cmpneq_pd(e, _mm_setzero_pd());
  const __m128d limit = _mm_mul_pd(_mm_mul_pd(exponentOf(r), scale), _mm_set1_pd(kBandUlp));
  return _mm_and_pd(inexact, _mm_cmpge_pd(magnitude(e), limit));
}

// Two cells: their quotients q, and which must go to the rule.
[[gnu::target("avx,fma")]] inline void twoCells(__m128d q1, __m128d q2, __m128d integer, __m128d x,
                                                __m128d& q, __m128d& toRule) {
  // The product; an integer one is the rule's only when exact.
  const __m128d p = _mm_mul_pd(q1, q2);
  const __m128d pError = _mm_fmsub_pd(q1, q2, p);
  const __m128d inexactInteger = _mm_and_pd(integer, _mm_cmpneq_pd(pError, _mm_setzero_pd()));
  // The root: its error is the residual / 2s.
  const __m128d s = _mm_sqrt_pd(p);
  const __m128d residual = _mm_fnmadd_pd(s, s, p);
  // The quotient: its error is the remainder / s.
  q = _mm_div_pd(x, s);
  const __m128d remainder = _mm_fnmadd_pd(q, s, x);
  toRule = _mm_or_pd(_mm_or_pd(inexactInteger, nearMidpoint(p, pError, _mm_set1_pd(1.0))),
                     _mm_or_pd(nearMidpoint(s, residual, _mm_mul_pd(_mm_set1_pd(2.0), s)),
                               nearMidpoint(q, remainder, s)));
  toRule = _mm_or_pd(toRule, _mm_cmpunord_pd(x, x));
}

[[gnu::target("avx,fma")]] void quotientsFma(const CosineSquares& squares, int c1, size_t from,
                                             size_t n, const double* sums, double* values,
                                             uint8_t* otherwise) {
  const size_t row = static_cast<size_t>(c1 - 1);
  const __m128d q1 = _mm_set1_pd(squares.values[row]);
  const bool q1Integer = squares.kinds[row] == SquareKind::kInteger;
  const double* q2s = squares.values.data() + from;
  const uint64_t* integers = squares.integerMask.data() + from;
  const uint64_t* plain = squares.plainMask.data() + from;
  auto load = [](const uint64_t* mask) {
    return _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
  };
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    __m128d q, toRule;
    const __m128d integer = q1Integer ? load(integers + i) : _mm_setzero_pd();
    twoCells(q1, _mm_loadu_pd(q2s + i), integer, _mm_loadu_pd(sums + i), q, toRule);
    const int mask = _mm_movemask_pd(_mm_or_pd(toRule, _mm_xor_pd(load(plain + i), load(ones))));
    _mm_storeu_pd(values + i, q);
    otherwise[i] = static_cast<uint8_t>(mask & 1);
    otherwise[i + 1] = static_cast<uint8_t>(mask >> 1);
  }
  if (i < n) {  // the last cell, beside a lane of 0 / sqrt(q1)
    __m128d q, toRule;
    const __m128i integer = _mm_set_epi64x(0, q1Integer ? static_cast<int64_t>(integers[i]) : 0);
    twoCells(q1, _mm_set_pd(1.0, q2s[i]), _mm_castsi128_pd(integer), _mm_set_pd(0.0, sums[i]), q,
             toRule);
    values[i] = _mm_cvtsd_f64(q);
    otherwise[i] = static_cast<uint8_t>((_mm_movemask_pd(toRule) & 1) | (plain[i] == 0));
  }
}

// Without FMA the errors are not at hand: every cell goes to the rule.
void quotientsByRule(const CosineSquares&, int, size_t, size_t n, const double*, double*,
                     uint8_t* otherwise) {
  std::memset(otherwise, 1, n);
}

bool hasFma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}

const bool kInDoubles = hasFma();
const Kernel kQuotients = kInDoubles ? quotientsFma : quotientsByRule;

}  // namespace

CosineSquares cosineSquares(const std::vector<Numeric>& squares) {
  CosineSquares s;
  s.numbers = squares;
  const size_t f = squares.size();
  s.kinds.resize(f);
  s.values.resize(f);
  s.integerMask.resize(f);
  s.plainMask.resize(f);
  const Numeric zero = constant(0);
  for (size_t c = 0; c < f; ++c) {
    const Numeric& q = squares[c];
    SquareKind kind = SquareKind::kOther;
    double value = 1.0;
    if (compare(q, zero) != 1) {
      kind = SquareKind::kNotPositive;
    } else if (q.isInteger()) {
      if (q.integer <= kLargestIntegerSquare) {
        kind = SquareKind::kInteger;
        value = static_cast<double>(q.integer);
      }
    } else if (q.real >= kSmallestSquare && q.real <= kLargestSquare) {
      kind = SquareKind::kReal;
      value = q.real;
    }
    s.kinds[c] = kind;
    s.values[c] = value;
    s.integerMask[c] = kind == SquareKind::kInteger ? ~uint64_t{0} : 0;
    s.plainMask[c] = kind == SquareKind::kInteger || kind == SquareKind::kReal ? ~uint64_t{0} : 0;
  }
  return s;
}

bool cosineCellsInDoubles() { return kInDoubles; }

void cosineQuotients(const CosineSquares& squares, int c1, size_t from, size_t n,
                     const double* sums, double* values, uint8_t* otherwise) {
  kQuotients(squares, c1, from, n, sums, values, otherwise);
}

}  // namespace cosimat
