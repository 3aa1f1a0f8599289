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

#include "base/cpu_features.h"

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
// The power of two of each lane's exponent, the sign dropped.
[[gnu::target("avx,fma")]] inline __m256d exponentOf(__m256d v) {
  return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000LL)));
}
[[gnu::target("avx,fma")]] inline __m256d magnitude(__m256d v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

// Whether a step with result r and error term e (e / scale the error) must
// go to the rule: e is not 0, and |e| >= band x ulp(r) x scale.
// nearWideMidpoint (numeric/wide_midpoint.h) in four lanes, with the scale
// in the limit, so that no error is divided.
[[gnu::target("avx,fma")]] inline __m256d nearMidpoint(__m256d r, __m256d e, __m256d scale) {
  const __m256d inexact = _mm256_cmp_pd(e, _mm256_setzero_pd(), _CMP_NEQ_UQ);
  const __m256d limit =
      _mm256_mul_pd(_mm256_mul_pd(exponentOf(r), scale), _mm256_set1_pd(kBandUlp));
  return _mm256_and_pd(inexact, _mm256_cmp_pd(magnitude(e), limit, _CMP_GE_OS));
}

// Four cells: their quotients q, and which must go to the rule.
[[gnu::target("avx,fma")]] inline void fourCells(__m256d q1, __m256d q2, __m256d integer, __m256d x,
                                                 __m256d& q, __m256d& toRule) {
  // The product; an integer one is the rule's only when exact.
  const __m256d p = _mm256_mul_pd(q1, q2);
  const __m256d pError = _mm256_fmsub_pd(q1, q2, p);
  const __m256d inexactInteger =
      _mm256_and_pd(integer, _mm256_cmp_pd(pError, _mm256_setzero_pd(), _CMP_NEQ_UQ));
  // The root: its error is the residual / 2s.
  const __m256d s = _mm256_sqrt_pd(p);
  const __m256d residual = _mm256_fnmadd_pd(s, s, p);
  // The quotient: its error is the remainder / s.
  q = _mm256_div_pd(x, s);
  const __m256d remainder = _mm256_fnmadd_pd(q, s, x);
  toRule =
      _mm256_or_pd(_mm256_or_pd(inexactInteger, nearMidpoint(p, pError, _mm256_set1_pd(1.0))),
                   _mm256_or_pd(nearMidpoint(s, residual, _mm256_mul_pd(_mm256_set1_pd(2.0), s)),
                                nearMidpoint(q, remainder, s)));
  toRule = _mm256_or_pd(toRule, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
}

// Lanes of all ones or all zeros, from a mask of the squares.
[[gnu::target("avx,fma")]] inline __m256d loadMask(const uint64_t* mask) {
  return _mm256_castsi256_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask)));
}

// count (1 to 4) cells from the four lanes at q2, integer, x and isPlain:
// their quotients at q, and at toRule whether each must be made otherwise.
[[gnu::target("avx,fma")]] inline void putCells(__m256d q1, bool q1Integer, const double* q2,
                                                const uint64_t* integer, const double* x,
                                                const uint64_t* isPlain, double* q, uint8_t* toRule,
                                                size_t count) {
  __m256d quotient, rule;
  fourCells(q1, _mm256_loadu_pd(q2), q1Integer ? loadMask(integer) : _mm256_setzero_pd(),
            _mm256_loadu_pd(x), quotient, rule);
  const __m256d notPlain =
      _mm256_xor_pd(loadMask(isPlain), _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
  const int mask = _mm256_movemask_pd(_mm256_or_pd(rule, notPlain));
  if (count == 4) {
    _mm256_storeu_pd(q, quotient);
  } else {
    double lanes[4];
    _mm256_storeu_pd(lanes, quotient);
    std::memcpy(q, lanes, count * sizeof(double));
  }
  for (size_t l = 0; l < count; ++l) toRule[l] = static_cast<uint8_t>(mask >> l & 1);
}

[[gnu::target("avx,fma")]] void quotientsFma(const CosineSquares& squares, int c1, size_t from,
                                             size_t n, const double* sums, double* values,
                                             uint8_t* otherwise) {
  const size_t row = static_cast<size_t>(c1 - 1);
  const __m256d q1 = _mm256_set1_pd(squares.values[row]);
  const bool q1Integer = squares.kinds[row] == SquareKind::kInteger;
  const double* q2s = squares.values.data() + from;
  const uint64_t* integers = squares.integerMask.data() + from;
  const uint64_t* plain = squares.plainMask.data() + from;
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    putCells(q1, q1Integer, q2s + i, integers + i, sums + i, plain + i, values + i, otherwise + i,
             4);
  if (i < n) {  // the last cells, beside lanes of 0 / sqrt(q1)
    double q2[4] = {1.0, 1.0, 1.0, 1.0}, x[4] = {};
    uint64_t integer[4] = {}, isPlain[4] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
    const size_t m = n - i;
    std::memcpy(q2, q2s + i, m * sizeof(double));
    std::memcpy(x, sums + i, m * sizeof(double));
    std::memcpy(integer, integers + i, m * sizeof(uint64_t));
    std::memcpy(isPlain, plain + i, m * sizeof(uint64_t));
    putCells(q1, q1Integer, q2, integer, x, isPlain, values + i, otherwise + i, m);
  }
}

// Without FMA the errors are not at hand: every cell goes to the rule.
void quotientsByRule(const CosineSquares&, int, size_t, size_t n, const double*, double*,
                     uint8_t* otherwise) {
  std::memset(otherwise, 1, n);
}

const bool kInDoubles = cpuHasFma();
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
