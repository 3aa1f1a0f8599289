// The small doubles' texts in AVX2 lanes, four numbers at a time.
//
// Invariant: every byte and result equal the plain steps' (putSmallDouble
// after nextDigit, in small_double_steps.h).
//   - The digits are taken by the same IEEE operations, lane by lane: the
//     whole part truncated off, then r times 10, truncated, and the whole
//     part taken off again; D times 10 plus the digit. So the lanes hold
//     the same doubles, digit for digit.
//   - The finish does putSmallDouble's integer arithmetic in four lanes at
//     once, for up to 8 decimals.
//   - Then at most 9 digits stand, so a 4 carries only when the digit after
//     it is 9.
//   - A lane with a 4 then a 9, or whose text does not fit, is written again
//     by putSmallDouble itself.
#include <immintrin.h>

#include <utility>

#include "numeric/digit_lanes_avx2.h"
#include "numeric/small_double_steps.h"

namespace cosimat {

namespace small_double_text {

namespace {

inline void putWords(char* a, char* b, int64_t atA, int64_t atB) {
  std::memcpy(a, &atA, 8);
  std::memcpy(b, &atB, 8);
}

// A full block's fields in vector lanes, for up to 8 decimals in fields of
// 8 to 16 bytes: putSmallDouble's arithmetic on four lanes at once. Lanes
// that need the look-ahead over nines, and lanes whose text does not fit,
// are then written again by putSmallDouble.
template <int kDecimals>
[[gnu::target("avx2")]] void putBlockAvx2(const double* x, int size, char* out, size_t stride,
                                          uint8_t* fits) {
  static_assert(kDecimals <= 8);
  BlockDigits g;
  takeDigitsAvx2(x, kDecimals, g);
  // Integers below 2^52 held in doubles, as the low bits of their sum with
  // 2^52.
  const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
  const __m256i twoTo52Bits = _mm256_set1_epi64x(0x4330000000000000LL);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i room = _mm256_set1_epi64x(size - kDecimals - 2);  // blanks without 10 or sign
  const __m128i loShift = _mm_cvtsi32_si128(8 * (16 - size));
  const __m128i hiShift = _mm_cvtsi32_si128(8 * (size - 8));
  uint32_t again = 0;
  for (size_t v = 0; v < kBlock / 4; ++v) {
    const __m256d rounding = _mm256_loadu_pd(g.rounding + 4 * v);
    __m256i whole = _mm256_xor_si256(
        _mm256_castpd_si256(_mm256_add_pd(_mm256_loadu_pd(g.whole + 4 * v), twoTo52)),
        twoTo52Bits);
    __m256i fraction = _mm256_xor_si256(
        _mm256_castpd_si256(_mm256_add_pd(_mm256_loadu_pd(g.decimals + 4 * v), twoTo52)),
        twoTo52Bits);
    // The carry (all ones where the rounding digit is 5 or more) and its
    // overflow into the whole part.
    fraction = _mm256_sub_epi64(
        fraction, _mm256_castpd_si256(_mm256_cmp_pd(rounding, _mm256_set1_pd(5), _CMP_GE_OQ)));
    const __m256i over =
        _mm256_cmpeq_epi64(fraction, _mm256_set1_epi64x(kPowersOfTen[kDecimals]));
    fraction = _mm256_andnot_si256(over, fraction);
    whole = _mm256_sub_epi64(whole, over);
    const __m256i two = _mm256_cmpgt_epi64(whole, _mm256_set1_epi64x(9));
    const __m256i minus = _mm256_andnot_si256(
        _mm256_cmpeq_epi64(_mm256_or_si256(whole, fraction), zero),
        _mm256_cmpgt_epi64(zero, _mm256_castpd_si256(_mm256_loadu_pd(x + 4 * v))));
    // Again: no room (two and minus count -1 each), or a 4 then a 9, where
    // the look-ahead may carry.
    const __m256i wide = _mm256_cmpgt_epi64(_mm256_sub_epi64(zero, _mm256_add_epi64(two, minus)),
                                            room);
    const __m256d next = _mm256_round_pd(
        _mm256_mul_pd(_mm256_loadu_pd(g.rest + 4 * v), _mm256_set1_pd(10)),
        _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d nines = _mm256_and_pd(_mm256_cmp_pd(rounding, _mm256_set1_pd(4), _CMP_EQ_OQ),
                                        _mm256_cmp_pd(next, _mm256_set1_pd(9), _CMP_EQ_OQ));
    again |= static_cast<uint32_t>(
                 _mm256_movemask_pd(_mm256_or_pd(_mm256_castsi256_pd(wide), nines)))
             << (4 * v);
    // lead as putSmallDouble makes it.
    const __m256i units = _mm256_add_epi64(whole, _mm256_and_si256(two, _mm256_set1_epi64x(-10)));
    const __m256i sign = _mm256_blendv_epi8(_mm256_set1_epi64x(0x0DLL << 40),
                                            _mm256_set1_epi64x(0x0DLL << 32), two);
    const __m256i lead = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_set1_epi64x(0x2E30202020202020LL), _mm256_slli_epi64(units, 48)),
        _mm256_add_epi64(_mm256_and_si256(two, _mm256_set1_epi64x(0x11LL << 40)),
                         _mm256_and_si256(minus, sign)));
    const __m256i digits = eightDigitLanes(fraction);
    // lastSixteen and putLast; a shift by 64 or more gives 0.
    __m256i lo = lead, hi = digits;
    if constexpr (kDecimals < 8) {
      hi = _mm256_or_si256(_mm256_and_si256(digits, _mm256_set1_epi64x(static_cast<int64_t>(
                                                        ~0ULL << (8 * (8 - kDecimals))))),
                           _mm256_srli_epi64(lead, 8 * kDecimals));
      lo = _mm256_or_si256(
          _mm256_slli_epi64(lead, 8 * (8 - kDecimals)),
          _mm256_set1_epi64x(static_cast<int64_t>(kBlanks >> (8 * kDecimals))));
    }
    const __m256i first =
        _mm256_or_si256(_mm256_srl_epi64(lo, loShift), _mm256_sll_epi64(hi, hiShift));
    char* at = out + 4 * v * stride;
    const __m128i first01 = _mm256_castsi256_si128(first), hi01 = _mm256_castsi256_si128(hi);
    const __m128i first23 = _mm256_extracti128_si256(first, 1);
    const __m128i hi23 = _mm256_extracti128_si256(hi, 1);
    putWords(at, at + size - 8, _mm_cvtsi128_si64(first01), _mm_cvtsi128_si64(hi01));
    putWords(at + stride, at + stride + size - 8, _mm_extract_epi64(first01, 1),
             _mm_extract_epi64(hi01, 1));
    putWords(at + 2 * stride, at + 2 * stride + size - 8, _mm_cvtsi128_si64(first23),
             _mm_cvtsi128_si64(hi23));
    putWords(at + 3 * stride, at + 3 * stride + size - 8, _mm_extract_epi64(first23, 1),
             _mm_extract_epi64(hi23, 1));
  }
  std::memset(fits, 1, kBlock);
  for (; again != 0; again &= again - 1) {
    const size_t l = static_cast<size_t>(std::countr_zero(again));
    fits[l] = putSmallDouble<kDecimals>(out + l * stride, size, std::signbit(x[l]),
                                        static_cast<int>(g.whole[l]),
                                        static_cast<uint64_t>(g.decimals[l]),
                                        static_cast<int>(g.rounding[l]), g.rest[l]);
  }
}

template <int... kDecimals>
constexpr PutFullBlock putBlockAvx2For(int decimals, std::integer_sequence<int, kDecimals...>) {
  constexpr PutFullBlock table[] = {putBlockAvx2<kDecimals + 1>...};
  return table[decimals - 1];
}

}  // namespace

[[gnu::target("avx2")]] void takeDigitsAvx2(const double* x, int decimals, BlockDigits& g) {
  constexpr int kTowardZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  constexpr size_t kVectors = kBlock / 4;
  const __m256d sign = _mm256_set1_pd(-0.0), ten = _mm256_set1_pd(10.0);
  __m256d r[kVectors], d[kVectors];
  for (size_t v = 0; v < kVectors; ++v) {
    const __m256d a = _mm256_andnot_pd(sign, _mm256_loadu_pd(x + 4 * v));
    const __m256d w = _mm256_round_pd(a, kTowardZero);
    _mm256_storeu_pd(g.whole + 4 * v, w);
    r[v] = _mm256_sub_pd(a, w);
    d[v] = _mm256_setzero_pd();
  }
  for (int i = 0; i < decimals; ++i) {
    for (size_t v = 0; v < kVectors; ++v) {
      const __m256d t = _mm256_mul_pd(r[v], ten);
      const __m256d digit = _mm256_round_pd(t, kTowardZero);
      r[v] = _mm256_sub_pd(t, digit);
      d[v] = _mm256_add_pd(_mm256_mul_pd(d[v], ten), digit);
    }
  }
  for (size_t v = 0; v < kVectors; ++v) {
    const __m256d t = _mm256_mul_pd(r[v], ten);
    const __m256d digit = _mm256_round_pd(t, kTowardZero);
    _mm256_storeu_pd(g.decimals + 4 * v, d[v]);
    _mm256_storeu_pd(g.rounding + 4 * v, digit);
    _mm256_storeu_pd(g.rest + 4 * v, _mm256_sub_pd(t, digit));
  }
}

PutFullBlock putBlockAvx2For(int decimals) {
  return putBlockAvx2For(decimals, std::make_integer_sequence<int, 8>());
}

}  // namespace small_double_text

}  // namespace cosimat
