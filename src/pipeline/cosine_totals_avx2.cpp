// The midpoint tests of a run of the totals' sums, four at a time in AVX2
// lanes.
//
// Invariant: firstNearMidpoint gives the first k with
//   nearWideMidpoint(sums[k + 1], sumError(sums[k], terms[k], sums[k + 1]))
// or n when there is none.
//   - The lanes make sumError's four subtractions and one addition, in the
//     same order, each one IEEE double operation, as the scalar form does.
//   - They make nearWideMidpoint's tests on the same bits: the biased
//     exponent below 64 or above 2000, or a zero fraction; else the error's
//     magnitude against halfUlp - band, built from the exponent as there.
//     A NaN error fails the comparison in both.
#include <immintrin.h>

#include <bit>

#include "numeric/wide_midpoint.h"
#include "pipeline/cosine_totals_lanes.h"

namespace cosimat {

[[gnu::target("avx2")]] size_t firstNearMidpointAvx2(const double* sums, const double* terms,
                                                     size_t n) {
  const __m256i magnitudeBits = _mm256_set1_epi64x(0x7fffffffffffffffLL);
  const __m256i fractionBits = _mm256_set1_epi64x(0xfffffffffffffLL);
  const __m256i low = _mm256_set1_epi64x(64), high = _mm256_set1_epi64x(2000);
  const __m256i zero = _mm256_setzero_si256();
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d a = _mm256_loadu_pd(sums + k), b = _mm256_loadu_pd(terms + k);
    const __m256d s = _mm256_loadu_pd(sums + k + 1);
    const __m256d bPart = _mm256_sub_pd(s, a);
    const __m256d aPart = _mm256_sub_pd(s, bPart);
    const __m256d error = _mm256_add_pd(_mm256_sub_pd(a, aPart), _mm256_sub_pd(b, bPart));
    const __m256i magnitude = _mm256_and_si256(_mm256_castpd_si256(s), magnitudeBits);
    const __m256i biased = _mm256_srli_epi64(magnitude, 52);
    const __m256i odd = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi64(low, biased), _mm256_cmpgt_epi64(biased, high)),
        _mm256_cmpeq_epi64(_mm256_and_si256(magnitude, fractionBits), zero));
    const __m256d halfUlp = _mm256_castsi256_pd(
        _mm256_slli_epi64(_mm256_sub_epi64(biased, _mm256_set1_epi64x(53)), 52));
    const __m256d band = _mm256_castsi256_pd(
        _mm256_slli_epi64(_mm256_sub_epi64(biased, _mm256_set1_epi64x(62)), 52));
    const __m256d clear = _mm256_cmp_pd(
        _mm256_castsi256_pd(_mm256_and_si256(_mm256_castpd_si256(error), magnitudeBits)),
        _mm256_sub_pd(halfUlp, band), _CMP_LE_OQ);
    const int near = _mm256_movemask_pd(
        _mm256_or_pd(_mm256_castsi256_pd(odd),
                     _mm256_xor_pd(clear, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))));
    if (near != 0) return k + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(near)));
  }
  return k + firstNearMidpointPlain(sums + k, terms + k, n - k);
}

}  // namespace cosimat
