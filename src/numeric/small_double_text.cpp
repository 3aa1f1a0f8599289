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
//   - The vector finish does that integer arithmetic in four lanes at once,
//     for up to 8 decimals. Then at most 9 digits stand, so a 4 carries only
//     when the digit after it is 9: a lane with a 4 then a 9, or whose text
//     does not fit, is written again one number at a time.
#include "numeric/small_double_text.h"

#include <immintrin.h>

#include <bit>
#include <cstring>
#include <utility>

namespace cosimat {

namespace {

static_assert(std::endian::native == std::endian::little,
              "eightDigits packs the first digit into the lowest byte");

// Numbers whose digits are taken side by side: four vectors of four lanes,
// enough to keep the processor busy while each digit waits for the last.
constexpr size_t kBlock = 16;

// The digits of a block of numbers, as the steps take them.
struct BlockDigits {
  double whole[kBlock];     // w
  double decimals[kBlock];  // D
  double rounding[kBlock];  // the digit after the last decimal
  double rest[kBlock];      // the fraction left after it
};

inline double truncated(double t) { return static_cast<double>(static_cast<int64_t>(t)); }

// One step: the next digit of r, r left with the fraction after it. r < 1,
// so t < 10 and the conversion truncates as trunc does; t minus its whole
// part is exact.
inline double nextDigit(double& r) {
  const double t = r * 10;
  const double digit = truncated(t);
  r = t - digit;
  return digit;
}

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

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

constexpr uint64_t kPowersOfTen[] = {1,
                                     10,
                                     100,
                                     1000,
                                     10000,
                                     100000,
                                     1000000,
                                     10000000,
                                     100000000,
                                     1000000000,
                                     10000000000,
                                     100000000000,
                                     1000000000000,
                                     10000000000000,
                                     100000000000000};

// The number of digits of v, 0 for 0.
int digitCount(uint64_t v) {
  int n = 0;
  for (; v != 0; v /= 10) ++n;
  return n;
}

// The carry from the rounding digit; rest is the fraction after it and
// significant the digits standing from the first that is not 0.
int carryOf(int rounding, double rest, int significant) {
  if (rounding != 4) return rounding >= 5 ? 1 : 0;
  if (significant == 0) return 0;
  for (int i = 1; i < 16 - significant; ++i)
    if (nextDigit(rest) != 9) return 0;
  return nextDigit(rest) >= 2 ? 1 : 0;
}

// The eight digits of v < 10^8, zeros before, as ASCII bytes with the first
// digit in the lowest byte. Each step splits every lane of a packed word in
// two: 4 + 4 digits by division, then 2 + 2 and 1 + 1 by multiplying by a
// reciprocal and shifting, exact for lanes below 10^4 and 10^2.
inline uint64_t eightDigits(uint32_t v) {
  const uint64_t fours = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
  const uint64_t hundreds = ((fours * 5243) >> 19) & 0x0000007F0000007FULL;
  const uint64_t twos = hundreds | ((fours - hundreds * 100) << 16);
  const uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000FULL;
  const uint64_t ones = tens | ((twos - tens * 10) << 8);
  return ones + 0x3030303030303030ULL;
}

constexpr uint64_t kBlanks = 0x2020202020202020ULL;

// The last 16 bytes of a field as two words, lo the first eight: the
// kDecimals digits of fraction (zeros before) at the end, and before them the
// eight bytes of lead, the last of them the point. Blanks before those; the
// bytes of lead that fall before the 16 are left out.
template <int kDecimals>
inline void lastSixteen(uint64_t lead, uint64_t fraction, uint64_t& lo, uint64_t& hi) {
  if constexpr (kDecimals < 8) {
    constexpr uint64_t kKeep = ~0ULL << (8 * (8 - kDecimals));
    hi = (eightDigits(static_cast<uint32_t>(fraction)) & kKeep) | (lead >> (8 * kDecimals));
    lo = (lead << (8 * (8 - kDecimals))) | (kBlanks >> (8 * kDecimals));
  } else if constexpr (kDecimals == 8) {
    hi = eightDigits(static_cast<uint32_t>(fraction));
    lo = lead;
  } else {
    constexpr uint64_t kKeep = ~0ULL << (8 * (16 - kDecimals));
    hi = eightDigits(static_cast<uint32_t>(fraction % 100000000));
    lo = (eightDigits(static_cast<uint32_t>(fraction / 100000000)) & kKeep) |
         (lead >> (8 * (kDecimals - 8)));
  }
}

// The last size bytes of the 16 in lo and hi at out, in two stores that
// overlap. Requires: 2 <= size <= 16.
inline void putLast(char* out, int size, uint64_t lo, uint64_t hi) {
  if (size >= 8) {
    std::memcpy(out + size - 8, &hi, 8);
    if (size == 16) {
      std::memcpy(out, &lo, 8);
    } else if (size > 8) {
      const uint64_t first = (lo >> (8 * (16 - size))) | (hi << (8 * (size - 8)));
      std::memcpy(out, &first, 8);
    }
  } else if (size >= 4) {
    const uint32_t first = static_cast<uint32_t>(hi >> (8 * (8 - size)));
    const uint32_t last = static_cast<uint32_t>(hi >> 32);
    std::memcpy(out, &first, 4);
    std::memcpy(out + size - 4, &last, 4);
  } else {
    const uint16_t first = static_cast<uint16_t>(hi >> (8 * (8 - size)));
    const uint16_t last = static_cast<uint16_t>(hi >> 48);
    std::memcpy(out, &first, 2);
    std::memcpy(out + size - 2, &last, 2);
  }
}

// The field from the digits the steps took.
template <int kDecimals>
bool putSmallDouble(char* out, int size, bool negative, int whole, uint64_t decimals,
                    int rounding, double rest) {
  int significant = 0;
  if (rounding == 4) significant = whole != 0 ? kDecimals + 1 : digitCount(decimals);
  uint64_t fraction = decimals + static_cast<uint64_t>(carryOf(rounding, rest, significant));
  if (fraction == kPowersOfTen[kDecimals]) {
    fraction = 0;
    ++whole;
  }
  // In arithmetic rather than branches: the signs of a row's cells follow no
  // pattern the processor could learn.
  const uint64_t minus = static_cast<uint64_t>(negative) & ((whole | fraction) != 0);
  const uint64_t two = whole >= 10;  // the whole part is 10
  const int blanks = size - kDecimals - 2 - static_cast<int>(two + minus);
  if (blanks < 0) {
    std::memset(out, '*', static_cast<size_t>(size));
    return false;
  }
  // The eight bytes that end with the point: the units digit before it, the
  // 1 of a 10 and the minus sign before that, blanks first.
  const uint64_t lead = 0x2E30202020202020ULL + ((static_cast<uint64_t>(whole) - 10 * two) << 48) +
                        two * (0x11ULL << 40) + minus * (0x0DULL << (40 - 8 * two));
  uint64_t lo, hi;
  lastSixteen<kDecimals>(lead, fraction, lo, hi);
  if (size <= 16) {
    putLast(out, size, lo, hi);
    return true;
  }
  std::memset(out, ' ', static_cast<size_t>(size - 16));
  for (int j = 0; j < kDecimals - 8; ++j) {
    const int at = size - 8 - kDecimals + j;
    if (at >= 0) out[at] = static_cast<char>(lead >> (8 * j));
  }
  std::memcpy(out + size - 16, &lo, 8);
  std::memcpy(out + size - 8, &hi, 8);
  return true;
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
    // eightDigits in each lane: the 32-bit and 16-bit lanes of its words.
    const __m256i fourHigh = _mm256_srli_epi64(
        _mm256_mul_epu32(fraction, _mm256_set1_epi64x(0xD1B71759LL)), 45);  // fraction / 10^4
    const __m256i fours = _mm256_or_si256(
        fourHigh,
        _mm256_slli_epi64(
            _mm256_sub_epi64(fraction, _mm256_mul_epu32(fourHigh, _mm256_set1_epi64x(10000))),
            32));
    const __m256i hundreds =
        _mm256_srli_epi32(_mm256_mullo_epi32(fours, _mm256_set1_epi32(5243)), 19);
    const __m256i twos = _mm256_or_si256(
        hundreds,
        _mm256_slli_epi32(
            _mm256_sub_epi32(fours, _mm256_mullo_epi32(hundreds, _mm256_set1_epi32(100))), 16));
    const __m256i tens = _mm256_srli_epi16(_mm256_mullo_epi16(twos, _mm256_set1_epi16(103)), 10);
    const __m256i ones = _mm256_or_si256(
        tens,
        _mm256_slli_epi16(_mm256_sub_epi16(twos, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10))),
                          8));
    const __m256i digits = _mm256_add_epi64(ones, _mm256_set1_epi64x(0x3030303030303030LL));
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

using PutBlock = void (*)(const double*, const BlockDigits&, size_t, int, char*, size_t, uint8_t*);

template <int... kDecimals>
constexpr PutBlock putBlockFor(int decimals, std::integer_sequence<int, kDecimals...>) {
  constexpr PutBlock table[] = {putBlock<kDecimals + 1>...};
  return table[decimals - 1];
}

PutBlock putBlockFor(int decimals) {
  return putBlockFor(decimals, std::make_integer_sequence<int, 14>());
}

using PutFullBlock = void (*)(const double*, int, char*, size_t, uint8_t*);

template <int... kDecimals>
constexpr PutFullBlock putBlockAvx2For(int decimals, std::integer_sequence<int, kDecimals...>) {
  constexpr PutFullBlock table[] = {putBlockAvx2<kDecimals + 1>...};
  return table[decimals - 1];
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
    const PutFullBlock putFull = putBlockAvx2For(decimals, std::make_integer_sequence<int, 8>());
    for (; i + kBlock <= count; i += kBlock) putFull(x + i, size, out + i * stride, stride, fits + i);
  }
  BlockDigits g;
  for (; i < count; i += kBlock) {
    const size_t n = count - i < kBlock ? count - i : kBlock;
    double lanes[kBlock] = {};
    const double* from = x + i;
    if (n < kBlock) from = static_cast<const double*>(std::memcpy(lanes, from, n * sizeof(double)));
    if (avx2) {
      takeDigitsAvx2(from, decimals, g);
    } else {
      takeDigitsPlain(from, decimals, g);
    }
    put(from, g, n, size, out + i * stride, stride, fits + i);
  }
}

}  // namespace

void formatSmallDoubles(const double* x, size_t count, int size, int decimals, char* out,
                        size_t stride, uint8_t* fits) {
  static const bool avx2 = hasAvx2();
  formatWith(avx2, x, count, size, decimals, out, stride, fits);
}

void formatSmallDoublesPlain(const double* x, size_t count, int size, int decimals, char* out,
                             size_t stride, uint8_t* fits) {
  formatWith(false, x, count, size, decimals, out, stride, fits);
}

}  // namespace cosimat
