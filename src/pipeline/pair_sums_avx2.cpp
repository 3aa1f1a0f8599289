// coocc.dbf's counts read four texts at a time in AVX2 lanes.
//
// Invariant: each sum equals reader.sum of its text, bit for bit: the
// plainSum of the value the field reads as.
//   - The reader's fields are N, of 8 bytes at most, without decimals; each
//     lane holds the 8 bytes that end with its field, as sum() loads them.
//   - A lane is taken when its field's bytes are blanks, then digits up to
//     the last byte. parseNumber skips the blanks and reads the digits as
//     an integer, below 10^8, whatever zeros lead; plainSum of it is its
//     double.
//   - The lane's value is that integer: the digits' low halves, blanks and
//     the bytes before the field cleared, joined by pairs, fours and eights
//     as eightDigits joins them, the first the most significant. The double
//     made from it by the 2^52 trick is exact.
//   - Any other lane is read by sum() itself.
#include <immintrin.h>

#include "base/cpu_features.h"
#include "pipeline/pair_sums.h"

namespace cosimat {

namespace {

// One lane: the word that ends with the field at text.
inline int64_t wordEnding(const char* text, size_t length) {
  int64_t w;
  std::memcpy(&w, text + length - 8, 8);
  return w;
}

// The vector lanes of readPairSums, for a reader of countLanesRead.
// Requires: AVX2.
[[gnu::target("avx2")]] void readCountSumsAvx2(const PairSumField& reader, const char* first,
                                               size_t stride, size_t n, double* sums) {
  const size_t length = reader.length;
  const __m256i field = _mm256_set1_epi64x(static_cast<int64_t>(reader.wholeBytes));
  const __m256i lastBit = _mm256_set1_epi64x(int64_t{1} << 56);
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi64x(1);
  const __m256i tens = _mm256_set1_epi16(0x010A);          // bytes 10, 1
  const __m256i hundreds = _mm256_set1_epi32(0x00010064);  // words 100, 1
  const __m256i twoTo52Bits = _mm256_set1_epi64x(0x4330000000000000LL);
  const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const char* text = first + i * stride;
    const __m256i x = _mm256_set_epi64x(
        wordEnding(text + 3 * stride, length), wordEnding(text + 2 * stride, length),
        wordEnding(text + stride, length), wordEnding(text, length));
    const __m256i digit =
        _mm256_and_si256(field, _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8('0' - 1)),
                                                 _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), x)));
    const __m256i blank = _mm256_and_si256(field, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(' ')));
    // The lowest bit of the first digit's byte; the bytes from it on.
    const __m256i firstBit = _mm256_and_si256(digit, _mm256_sub_epi64(zero, digit));
    const __m256i fromFirst = _mm256_andnot_si256(_mm256_sub_epi64(firstBit, one), field);
    const __m256i ok = _mm256_and_si256(
        _mm256_andnot_si256(_mm256_cmpeq_epi64(_mm256_and_si256(digit, lastBit), zero),
                            _mm256_cmpeq_epi64(digit, fromFirst)),
        _mm256_cmpeq_epi64(_mm256_or_si256(digit, blank), field));
    const int taken = _mm256_movemask_pd(_mm256_castsi256_pd(ok));
    // The digits' values, the most significant first in each lane.
    const __m256i values = _mm256_and_si256(digit, _mm256_and_si256(x, _mm256_set1_epi8(0x0F)));
    const __m256i fours = _mm256_madd_epi16(_mm256_maddubs_epi16(values, tens), hundreds);
    const __m256i whole = _mm256_add_epi64(_mm256_mul_epu32(fours, _mm256_set1_epi64x(10000)),
                                           _mm256_srli_epi64(fours, 32));
    const __m256d sum =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(whole, twoTo52Bits)), twoTo52);
    if (taken == 0xF) {
      _mm256_storeu_pd(sums + i, sum);
    } else {
      alignas(32) double lanes[4];
      _mm256_store_pd(lanes, sum);
      for (size_t l = 0; l < 4; ++l)
        sums[i + l] = taken >> l & 1 ? lanes[l] : reader.sum(text + l * stride);
    }
  }
  for (; i < n; ++i) sums[i] = reader.sum(first + i * stride);
}

const bool kAvx2 = cpuHasAvx2();

}  // namespace

void readPairSums(const PairSumField& reader, const char* first, size_t stride, size_t n,
                  double* sums) {
  if (kAvx2 && countLanesRead(reader)) {
    readCountSumsAvx2(reader, first, stride, n, sums);
    return;
  }
  for (size_t i = 0; i < n; ++i) sums[i] = reader.sum(first + i * stride);
}

}  // namespace cosimat
