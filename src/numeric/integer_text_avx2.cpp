// The counts' texts in AVX2 lanes, four counts at a time.
//
// Invariant: every byte and result equal formatCountText's.
//   - A lane is taken only when 0 <= count < 10^size. Its conversion to an
//     integer truncates, as static_cast does, and the value fits 32 bits.
//   - Such a count fits its field: no sign, no asterisks, fits is 1.
//   - Its eight digits, zeros before, are eightDigitText's bytes before the
//     blanks go in (eightDigitLanes makes them).
//   - The blanks replace the zeros before the first other digit, never the
//     last digit: eightDigitText's count of digits says the same. A '0'
//     becomes a blank by clearing one bit (0x30 to 0x20).
//   - The field is the last size bytes of the eight, as formatCountText
//     stores them.
//   - Any other lane (negative, too wide, not a number) is made by
//     formatCountText itself.
#include <immintrin.h>

#include <utility>

#include "numeric/digit_lanes_avx2.h"
#include "numeric/integer_text.h"

namespace cosimat {

namespace integer_text {

namespace {

// The low kSize bytes of w at out, in stores of 4, 2 and 1 bytes, so that w
// stays in its register.
template <int kSize>
inline void putLowBytes(char* out, uint64_t w) {
  if constexpr (kSize == 8) {
    std::memcpy(out, &w, 8);
    return;
  }
  int at = 0;
  if constexpr ((kSize & 4) != 0) {
    const uint32_t four = static_cast<uint32_t>(w);
    std::memcpy(out, &four, 4);
    w >>= 32;
    at = 4;
  }
  if constexpr ((kSize & 2) != 0) {
    const uint16_t two = static_cast<uint16_t>(w);
    std::memcpy(out + at, &two, 2);
    w >>= 16;
    at += 2;
  }
  if constexpr ((kSize & 1) != 0) out[at] = static_cast<char>(w);
}

template <int kSize>
[[gnu::target("avx2")]] void countTextsAvx2(const double* counts, size_t n, char* out,
                                            size_t stride, uint8_t* fits, size_t fitsStride) {
  const __m256d limit = _mm256_set1_pd(static_cast<double>(kPowersOfTen[kSize]));
  const __m256i zeros = _mm256_set1_epi8('0');
  const __m256i lastDigit = _mm256_set1_epi64x(static_cast<int64_t>(0xFF00000000000000ULL));
  const __m256i blankBit = _mm256_set1_epi8(0x10);
  const __m256i one = _mm256_set1_epi64x(1);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d c = _mm256_loadu_pd(counts + i);
    const int taken = _mm256_movemask_pd(_mm256_and_pd(
        _mm256_cmp_pd(c, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd(c, limit, _CMP_LT_OQ)));
    const __m256i digits = eightDigitLanes(_mm256_cvtepu32_epi64(_mm256_cvttpd_epi32(c)));
    // All ones in the bytes that are no '0', and in the last: its lowest set
    // bit starts the first digit that stands, and the bits below it are the
    // blanks.
    const __m256i standing = _mm256_or_si256(
        _mm256_andnot_si256(_mm256_cmpeq_epi8(digits, zeros), _mm256_set1_epi64x(-1)), lastDigit);
    const __m256i first =
        _mm256_and_si256(standing, _mm256_sub_epi64(_mm256_setzero_si256(), standing));
    const __m256i blanks = _mm256_sub_epi64(first, one);
    const __m256i text = _mm256_srli_epi64(
        _mm256_xor_si256(digits, _mm256_and_si256(blanks, blankBit)), 8 * (8 - kSize));
    // Taken out lane by lane in registers: loads from a vector stored to
    // memory would wait for the store.
    auto put = [&](size_t l, int64_t field) {
      char* at = out + (i + l) * stride;
      if (taken >> l & 1) {
        putLowBytes<kSize>(at, static_cast<uint64_t>(field));
        fits[(i + l) * fitsStride] = 1;
      } else {
        fits[(i + l) * fitsStride] =
            formatCountText<kSize>(static_cast<int64_t>(counts[i + l]), at);
      }
    };
    const __m128i low = _mm256_castsi256_si128(text), high = _mm256_extracti128_si256(text, 1);
    put(0, _mm_cvtsi128_si64(low));
    put(1, _mm_extract_epi64(low, 1));
    put(2, _mm_cvtsi128_si64(high));
    put(3, _mm_extract_epi64(high, 1));
  }
  countTextsPlain<kSize>(counts + i, n - i, out + i * stride, stride, fits + i * fitsStride,
                         fitsStride);
}

template <int... kSizes>
constexpr CountTexts countTextsAvx2For(int size, std::integer_sequence<int, kSizes...>) {
  constexpr CountTexts table[] = {countTextsAvx2<kSizes + 1>...};
  return table[size - 1];
}

}  // namespace

void formatCountTextsAvx2(int size, const double* counts, size_t n, char* out, size_t stride,
                          uint8_t* fits, size_t fitsStride) {
  countTextsAvx2For(size, std::make_integer_sequence<int, 8>())(counts, n, out, stride, fits,
                                                                fitsStride);
}

}  // namespace integer_text

}  // namespace cosimat
