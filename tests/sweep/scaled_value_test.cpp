// The exact pass's reading of plain texts without their doubles: for every
// text it takes, the same scaled value as the general reading of the Numeric.
#include "sweep/scaled_value.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/field_defs.h"
#include "table/plain_number_field.h"

namespace cosimat {
namespace {

// Whether the shortcut, where it answers, agrees with the general reading;
// counts the texts it answered.
testing::AssertionResult sameScaledValue(const FieldDef& f, const std::string& text,
                                           int64_t& answered) {
  const PlainNumberField plain = PlainNumberField::forField(f);
  PlainNumber p;
  if (!plain.read(text.data(), p)) return testing::AssertionSuccess();
  ScaledValue fast;
  if (!scaledPlainValue(plain, p, fast)) return testing::AssertionSuccess();
  ++answered;
  const ScaledValue general = scaledValue(plain.value(p));
  if (fast.isInteger == general.isInteger && fast.finite == general.finite &&
      fast.fits == general.fits && (!fast.fits || fast.m == general.m))
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << f.type << "(" << f.length << "," << f.decimals << ") '" << text << "': shortcut "
         << fast.isInteger << fast.finite << fast.fits << " " << fast.m << ", general "
         << general.isInteger << general.finite << general.fits << " " << general.m;
}

// The digits with a point before the last q of them, zeros added in front.
std::string withPoint(std::string digits, int q) {
  if (q == 0) return digits;
  const size_t decimals = static_cast<size_t>(q);
  if (digits.size() < decimals + 1) digits.insert(0, decimals + 1 - digits.size(), '0');
  digits.insert(digits.size() - decimals, ".");
  return digits;
}

std::string rightAligned(const std::string& number, size_t length) {
  return std::string(length - number.size(), ' ') + number;
}

// Around each bound of m for every number of decimals the shortcut takes:
// n = k 5^q with k at kLargestM / 2^(10 - q) and one either side, n itself
// one either side (no multiple of 5^q), each with both signs.
TEST(ScaledValueTest, TextsAtTheBoundsOfM) {
  int64_t answered = 0;
  for (int q = 0; q <= 6; ++q) {
    const FieldDef f = numberField('N', 20, q);
    const uint64_t five = scaled_detail::fivePower(q);
    const uint64_t limit = static_cast<uint64_t>(kLargestM) >> (kDoubleScale - q);
    for (uint64_t k : {uint64_t{0}, uint64_t{1}, limit - 1, limit, limit + 1, 2 * limit}) {
      for (int64_t step : {-1, 0, 1}) {
        if (k == 0 && step < 0) continue;
        const std::string number = withPoint(std::to_string(k * five + step), q);
        for (const std::string& signed_ : {number, "-" + number})
          ASSERT_TRUE(sameScaledValue(f, rightAligned(signed_, f.length), answered));
      }
    }
  }
  EXPECT_GT(answered, 200);
}

// Random plain texts of fields of every decimals: integers, binary fractions
// (multiples of 5^q, the quarters' kind) and any digits.
TEST(ScaledValueTest, RandomTextsAgreeWithTheGeneralReading) {
  std::mt19937_64 random(31);
  for (char type : {'N', 'F'}) {
    for (int decimals = 0; decimals <= 9; ++decimals) {
      const FieldDef f = numberField(type, 22, decimals);
      int64_t answered = 0;
      for (int round = 0; round < 20000; ++round) {
        const int q = round % 4 == 0 ? static_cast<int>(random() % 8) : decimals;
        const uint64_t five = scaled_detail::fivePower(std::min(q, 6));
        uint64_t n = random() >> (random() % 64);
        if (round % 2) n = (n % (uint64_t{1} << 40)) * five;  // often a binary fraction
        n %= 1000000000000000000ull;
        std::string digits = withPoint(std::to_string(n), q);
        if (random() % 3 == 0) digits = "-" + digits;
        if (digits.size() > f.length) continue;
        ASSERT_TRUE(sameScaledValue(f, rightAligned(digits, f.length), answered));
      }
      // Every text of up to 6 decimals is answered by the shortcut.
      if (decimals <= 6) {
        EXPECT_GT(answered, 10000) << type << decimals;
      }
    }
  }
}

}  // namespace
}  // namespace cosimat
