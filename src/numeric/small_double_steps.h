// The steps small_double_text.cpp and its vector lanes share: a block's
// digits as the steps take them, and the field written from them.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cosimat {

namespace small_double_text {

static_assert(std::endian::native == std::endian::little,
              "eightDigits packs the first digit into the lowest byte");

// Numbers whose digits are taken side by side: eight vectors of four lanes,
// enough to keep the processor busy while each digit waits for the last
// (four left it waiting half the time).
inline constexpr size_t kBlock = 32;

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

inline constexpr uint64_t kPowersOfTen[] = {
    1,           10,           100,           1000,           10000,
    100000,      1000000,      10000000,      100000000,      1000000000,
    10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000};

// The number of digits of v, 0 for 0.
inline int digitCount(uint64_t v) {
  int n = 0;
  for (; v != 0; v /= 10) ++n;
  return n;
}

// The carry from the rounding digit; rest is the fraction after it and
// significant the digits standing from the first that is not 0.
inline int carryOf(int rounding, double rest, int significant) {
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
// eightDigitText (integer_text.h) takes the same digits from a table of
// pairs, which vector lanes cannot do.
inline uint64_t eightDigits(uint32_t v) {
  const uint64_t fours = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
  const uint64_t hundreds = ((fours * 5243) >> 19) & 0x0000007F0000007FULL;
  const uint64_t twos = hundreds | ((fours - hundreds * 100) << 16);
  const uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000FULL;
  const uint64_t ones = tens | ((twos - tens * 10) << 8);
  return ones + 0x3030303030303030ULL;
}

inline constexpr uint64_t kBlanks = 0x2020202020202020ULL;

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

// The digits of x[0] to x[kBlock - 1] in vector lanes, as nextDigit takes
// them. Requires: AVX2; |x[i]| < 10.
void takeDigitsAvx2(const double* x, int decimals, BlockDigits& g);

// Writes a full block of kBlock fields, field i at out + i x stride, fits[i]
// its result.
using PutFullBlock = void (*)(const double* x, int size, char* out, size_t stride, uint8_t* fits);

// The vector lanes' PutFullBlock for 1 to 8 decimals, for fields of 8 to 16
// bytes. Requires: AVX2.
PutFullBlock putBlockAvx2For(int decimals);

}  // namespace small_double_text

}  // namespace cosimat
