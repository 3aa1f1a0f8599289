// Integers as the texts of numeric fields, two digits at a time: the cells
// of a table of counts, formatted by the million.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cosimat {

// What formatNumber writes and returns for the integer v, whatever its width:
// exactly size bytes into out, v right-aligned, then a '.' and decimals
// zeros; size asterisks and false when it does not fit. A negative decimals
// counts as 0. Nothing is written and false returned when size < 1.
// Requires: out has room for size bytes.
bool formatIntegerText(int64_t v, int size, int decimals, char* out);

// formatIntegerText(v, kSize, 0, out) for a size of 1 to 8 known where it is
// used, inline (below).
template <int kSize>
inline bool formatCountText(int64_t v, char* out);

// formatCountText<size>(static_cast<int64_t>(counts[i]), ...) for each of the
// n counts, field i at out + i x stride, its result at fits[i x fitsStride]:
// a run of cells of one count field size (1 to 8), the counts being pair sums
// held in doubles. Four counts at a time in vector lanes where AVX2 runs.
// Requires: each count is a whole number that int64_t holds.
void formatCountTexts(int size, const double* counts, size_t n, char* out, size_t stride,
                      uint8_t* fits, size_t fitsStride);
// formatCountTexts without the vector lanes, as a machine without AVX2 runs
// it: what the tests hold to the same texts there too.
void formatCountTextsPlain(int size, const double* counts, size_t n, char* out, size_t stride,
                           uint8_t* fits, size_t fitsStride);

namespace integer_text {

// "00" to "99", the two digits of each number below 100 side by side.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr int64_t kPowersOfTen[] = {1,      10,      100,      1000,     10000,
                                           100000, 1000000, 10000000, 100000000};

// formatCountTexts in vector lanes (integer_text_avx2.cpp). Requires: AVX2.
void formatCountTextsAvx2(int size, const double* counts, size_t n, char* out, size_t stride,
                          uint8_t* fits, size_t fitsStride);

// formatCountTexts for one size, one count at a time: the plain way, and the
// lanes' way for the counts after the last whole group of four.
template <int kSize>
void countTextsPlain(const double* counts, size_t n, char* out, size_t stride, uint8_t* fits,
                     size_t fitsStride);

// The form of formatCountTexts for one size; the size's own one is picked
// from a table of sizes 1 to 8.
using CountTexts = void (*)(const double*, size_t, char*, size_t, uint8_t*, size_t);

}  // namespace integer_text

// Two digits of the table as the low 16 bits, the first one lowest.
inline uint64_t digitPair(uint32_t n) {
  uint16_t pair;
  std::memcpy(&pair, integer_text::kDigitPairs + 2 * n, 2);
  return pair;
}

// The eight digits of m < 10^8, byte i the i-th, blanks in place of the
// leading zeros but the last digit.
// eightDigits (small_double_steps.h) makes the same digits by multiplying,
// the form vector lanes need (eightDigitLanes, which formatCountTexts uses);
// one count at a time, the table is as fast.
inline uint64_t eightDigitText(uint32_t m) {
  const uint32_t high = m / 10000, low = m % 10000;
  const uint64_t text = digitPair(high / 100) | digitPair(high % 100) << 16 |
                        digitPair(low / 100) << 32 | digitPair(low % 100) << 48;
  int digits = 1;
  for (int p = 1; p < 8; ++p) digits += m >= integer_text::kPowersOfTen[p] ? 1 : 0;
  const uint64_t blanks = (uint64_t{1} << (8 * (8 - digits))) - 1;
  return (text & ~blanks) | (uint64_t{0x2020202020202020} & blanks);
}

// The shortcut for what a count field holds: 0 <= v < 10^kSize on a
// little-endian machine. The eight digits of v, zeros in front, are held in
// one register, byte i the i-th; blanks replace the leading zeros but the
// last digit, and the field is the last kSize bytes, stored straight from
// the register. Any other v takes formatIntegerText.
template <int kSize>
inline bool formatCountText(int64_t v, char* out) {
  static_assert(kSize >= 1 && kSize <= 8);
  if (std::endian::native != std::endian::little || v < 0 || v >= integer_text::kPowersOfTen[kSize])
    return formatIntegerText(v, kSize, 0, out);
  const uint64_t text = eightDigitText(static_cast<uint32_t>(v)) >> (8 * (8 - kSize));
  std::memcpy(out, &text, kSize);
  return true;
}

template <int kSize>
void integer_text::countTextsPlain(const double* counts, size_t n, char* out, size_t stride,
                                   uint8_t* fits, size_t fitsStride) {
  for (size_t i = 0; i < n; ++i)
    fits[i * fitsStride] =
        formatCountText<kSize>(static_cast<int64_t>(counts[i]), out + i * stride);
}

}  // namespace cosimat
