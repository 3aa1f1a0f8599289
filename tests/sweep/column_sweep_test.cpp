// The co-occurrences of a sweep of integers read straight from the pair
// sums, against pair().
#include "sweep/column_sweep.h"

#include <gtest/gtest.h>

#include <random>

#include "sweep/cross_product.h"

namespace cosimat {
namespace {

// A sweep of `variables` exact integer variables whose pair sums are random
// integers up to 2^53, signs and zeros among them.
ColumnSweep integerSweep(size_t variables, std::mt19937_64& random) {
  ColumnSweep s;
  s.kinds.assign(variables, SweptKind::kExact);
  s.doubles.assign(variables, 0);
  s.decimals.assign(variables, 0);
  s.rowStart = pairRowStarts(variables);
  s.exactPairs.resize(pairCount(variables));
  for (double& m : s.exactPairs) {
    const int64_t v = static_cast<int64_t>(random() >> (11 + random() % 50));
    m = static_cast<double>(random() % 5 == 0 ? -v : random() % 7 == 0 ? 0 : v);
  }
  return s;
}

TEST(ColumnSweep, IntegerPairIsPairOfEveryPairBothWays) {
  std::mt19937_64 random(7);
  for (size_t variables : {2, 3, 17, 64}) {
    const ColumnSweep s = integerSweep(variables, random);
    ASSERT_TRUE(integerPairsOnly(s));
    const int f = static_cast<int>(variables);
    for (int i = 0; i < f; ++i)
      for (int j = 0; j < f; ++j) {
        if (i == j) continue;
        const Numeric n = s.pair(i, j);
        ASSERT_TRUE(n.isInteger()) << i << "," << j;
        ASSERT_EQ(integerPair(s, i, j), n.integer) << i << "," << j;
      }
  }
}

TEST(ColumnSweep, AnyVariableNotAnExactIntegerTakesThePairsOffTheShortcut) {
  std::mt19937_64 random(8);
  ColumnSweep base = integerSweep(5, random);
  for (size_t c = 0; c < 5; ++c) {
    for (SweptKind kind : {SweptKind::kReal, SweptKind::kGeneral}) {
      ColumnSweep s = base;
      s.kinds[c] = kind;
      EXPECT_FALSE(integerPairsOnly(s)) << c;
    }
    ColumnSweep s = base;
    s.doubles[c] = 1;
    EXPECT_FALSE(integerPairsOnly(s)) << c;
  }
}

}  // namespace
}  // namespace cosimat
