// The record-order pass's planners: every pair of the triangle and every
// variable's sums fall in exactly one unit, whatever the number of threads.
#include "sweep/work_planners.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

namespace cosimat {
namespace {

// Widths below, at and around the narrowest tile, and uneven ones.
const size_t kWidths[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 100, 203, 511, 2045};

TEST(DenseTiles, CoverEveryPairAndEverySumOnce) {
  for (size_t f : kWidths) {
    for (size_t wanted : {1, 2, 3, 4, 8, 20, 60}) {
      SCOPED_TRACE(testing::Message() << f << " variables, " << wanted << " tiles wanted");
      const std::vector<DenseTile> tiles = denseTiles(f, wanted);
      std::vector<int> pairs(f * f, 0), sums(f, 0);
      bool diagonalSeen = false;
      for (const DenseTile& t : tiles) {
        ASSERT_LT(t.i0, t.i1);
        ASSERT_LT(t.j0, t.j1);
        ASSERT_LE(t.i1, f);
        ASSERT_LE(t.j1, f);
        const bool diagonal = t.i0 == t.j0;
        if (diagonal) {
          EXPECT_EQ(t.i1, t.j1);
          for (size_t i = t.i0; i < t.i1; ++i) ++sums[i];
        } else {
          EXPECT_FALSE(diagonalSeen) << "a whole tile after one on the diagonal";
          EXPECT_LE(t.i1, t.j0);
        }
        diagonalSeen = diagonalSeen || diagonal;
        if (tiles.size() > 1) {
          EXPECT_GE(t.i1 - t.i0, kTileWidth);
        }
        for (size_t i = t.i0; i < t.i1; ++i)
          for (size_t j = std::max(t.j0, i + 1); j < t.j1; ++j) ++pairs[i * f + j];
      }
      EXPECT_LE(tiles.size(), std::max<size_t>(wanted, 1));
      for (size_t i = 0; i < f; ++i) {
        ASSERT_EQ(sums[i], 1) << "variable " << i;
        for (size_t j = i + 1; j < f; ++j) ASSERT_EQ(pairs[i * f + j], 1) << i << ", " << j;
      }
    }
  }
}

// The work of each row against its definition, counted pair by pair.
TEST(RealRowWork, CountsEachRowsPairsWithARealVariable) {
  std::mt19937 random(5);
  for (size_t f : {1, 2, 9, 40}) {
    std::vector<SweptKind> kinds(f);
    for (SweptKind& k : kinds) k = static_cast<SweptKind>(random() % 3);
    const std::vector<double> work = realRowWork(kinds);
    ASSERT_EQ(work.size(), f);
    for (size_t i = 0; i < f; ++i) {
      double expected = kinds[i] == SweptKind::kReal ? kSumsWork : 0.0;
      for (size_t j = i + 1; j < f; ++j) {
        const bool general = kinds[i] == SweptKind::kGeneral || kinds[j] == SweptKind::kGeneral;
        const bool real = kinds[i] == SweptKind::kReal || kinds[j] == SweptKind::kReal;
        expected += !general && real;
      }
      EXPECT_EQ(work[i], expected) << "row " << i;
    }
  }
}

// Bounds from 0 to f, strictly increasing, at most one unit per count asked
// for: each row in exactly one unit.
TEST(RealRowUnits, CoverEveryRowOnceInAtMostTheUnitsAskedFor) {
  std::mt19937 random(9);
  for (size_t f : kWidths) {
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<SweptKind> kinds(f, SweptKind::kReal);
      if (shape == 1)
        for (SweptKind& k : kinds) k = static_cast<SweptKind>(random() % 3);
      if (shape == 2)
        for (size_t i = 0; i < f; ++i) kinds[i] = i % 7 == 3 ? SweptKind::kReal : SweptKind::kExact;
      const std::vector<double> work = realRowWork(kinds);
      for (size_t threads = 1; threads <= 15; ++threads) {
        const size_t units = realRowUnitCount(threads, f);
        SCOPED_TRACE(testing::Message() << f << " variables, shape " << shape << ", " << units
                                        << " units");
        const std::vector<size_t> bounds = realRowUnits(work, units);
        ASSERT_GE(bounds.size(), 2u);
        EXPECT_EQ(bounds.front(), 0u);
        EXPECT_EQ(bounds.back(), f);
        EXPECT_LE(bounds.size(), units + 1);
        for (size_t u = 0; u + 1 < bounds.size(); ++u) EXPECT_LT(bounds[u], bounds[u + 1]);
      }
    }
  }
}

}  // namespace
}  // namespace cosimat
