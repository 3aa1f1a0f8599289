// Eight decimal digits in each 64-bit lane of an AVX2 vector: what the
// vector lanes of the small doubles' and the counts' texts share.
#pragma once

#include <immintrin.h>

namespace cosimat {

// eightDigits (small_double_steps.h) in each lane: the eight digits of the
// lane's value v < 10^8, zeros before, as ASCII bytes with the first digit in
// the lowest byte. The same splits: 4 + 4 digits by a multiply-shift that is
// v / 10^4 for every v below 2^32, then 2 + 2 and 1 + 1 in the 32-bit and
// 16-bit lanes of the words. Requires: AVX2.
[[gnu::target("avx2")]] inline __m256i eightDigitLanes(__m256i v) {
  const __m256i fourHigh =
      _mm256_srli_epi64(_mm256_mul_epu32(v, _mm256_set1_epi64x(0xD1B71759LL)), 45);
  const __m256i fours = _mm256_or_si256(
      fourHigh,
      _mm256_slli_epi64(_mm256_sub_epi64(v, _mm256_mul_epu32(fourHigh, _mm256_set1_epi64x(10000))),
                        32));
  const __m256i hundreds =
      _mm256_srli_epi32(_mm256_mullo_epi32(fours, _mm256_set1_epi32(5243)), 19);
  const __m256i twos = _mm256_or_si256(
      hundreds,
      _mm256_slli_epi32(
          _mm256_sub_epi32(fours, _mm256_mullo_epi32(hundreds, _mm256_set1_epi32(100))), 16));
  const __m256i tens = _mm256_srli_epi16(_mm256_mullo_epi16(twos, _mm256_set1_epi16(103)), 10);
  const __m256i ones = _mm256_or_si256(
      tens, _mm256_slli_epi16(
                _mm256_sub_epi16(twos, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10))), 8));
  return _mm256_add_epi64(ones, _mm256_set1_epi64x(0x3030303030303030LL));
}

}  // namespace cosimat
