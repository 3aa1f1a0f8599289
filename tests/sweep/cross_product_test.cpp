// The pair sums of the blocked and the sparse kernel against the plain
// product of every pair, record by record in 64-bit integers.
#include "sweep/cross_product.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sweep/sweep_knobs.h"

namespace cosimat {
namespace {

struct Shape {
  size_t variables;
  size_t records;
  double density;   // share of values that are not 0
  int64_t largest;  // values from -largest to largest
  bool dense;       // whether the blocked kernel must take the panels
};

std::vector<std::vector<int64_t>> randomMatrix(const Shape& s, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::uniform_int_distribution<int64_t> value(-s.largest, s.largest);
  std::vector<std::vector<int64_t>> x(s.records, std::vector<int64_t>(s.variables, 0));
  for (auto& record : x)
    for (int64_t& v : record)
      if (share(random) < s.density) v = value(random);
  return x;
}

// Every pair's sum, record by record in 64-bit integers.
std::vector<int64_t> plainProduct(const std::vector<std::vector<int64_t>>& x, size_t variables) {
  std::vector<int64_t> sums;
  for (size_t i = 0; i < variables; ++i)
    for (size_t j = i + 1; j < variables; ++j) {
      int64_t sum = 0;
      for (const auto& record : x) sum += record[i] * record[j];
      sums.push_back(sum);
    }
  return sums;
}

// Sums the matrix through the cross product with each number of threads
// and checks every pair. dense: whether the blocked kernel must take the
// panels. sparseShared: whether the helpers must take sparse panels when
// there are some. Returns the panels taken in 32-bit integers, on the last
// count.
size_t checkMatrix(const std::vector<std::vector<int64_t>>& x, size_t variables, bool dense,
                   std::vector<unsigned> threadCounts, bool sparseShared = false) {
  const std::vector<int64_t> expected = plainProduct(x, variables);
  size_t small = 0;
  for (unsigned threads : threadCounts) {
    SCOPED_TRACE(testing::Message() << variables << " variables x " << x.size() << " records, "
                                    << threads << " threads");
    CrossProduct c = makeCrossProduct(variables, threads);
    for (const auto& record : x) {
      beginRecord(c.panel);
      for (size_t v = 0; v < variables; ++v)
        if (record[v] != 0) setValue(c.panel, v, static_cast<double>(record[v]));
      endRecord(c);
    }
    addPanel(c);
    if (dense)
      EXPECT_GT(c.densePanels, 0u);
    else
      EXPECT_EQ(c.densePanels, 0u);
    if (threads > 1 && dense) {
      EXPECT_TRUE(c.workers != nullptr);
    }
    EXPECT_LE(c.smallPanels, c.densePanels);
    if (sparseShared) {
      EXPECT_EQ(c.sparsePanels > 0, threads > 1);
    }
    small = c.smallPanels;

    // The triangle holds the pairs row by row, as plainProduct lists them.
    EXPECT_EQ(c.triangle.sums.size(), expected.size());
    if (c.triangle.sums.size() != expected.size()) continue;
    size_t wrong = 0;
    for (size_t at = 0; at < expected.size(); ++at)
      if (c.triangle.sums[at] != static_cast<double>(expected[at]) && ++wrong <= 5)
        ADD_FAILURE() << "pair " << at << ": " << c.triangle.sums[at] << " instead of "
                      << expected[at];
    EXPECT_EQ(wrong, 0u);
  }
  return small;
}

void checkShape(const Shape& s, std::vector<unsigned> threadCounts, uint32_t seed) {
  SCOPED_TRACE(testing::Message() << "density " << s.density << ", values to " << s.largest);
  checkMatrix(randomMatrix(s, seed), s.variables, s.dense, threadCounts);
}

// Whether this machine runs the 32-bit kernel.
bool smallKernelHere() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Widths around the tile edges (4 rows, 12 columns), record counts around
// the panel's 256, values of both signs.
const Shape kShapes[] = {
    {1, 300, 1.0, 9, false},     {2, 257, 1.0, 9, true},   {5, 256, 1.0, 9, true},
    {12, 255, 1.0, 9, true},     {13, 513, 1.0, 9, true},  {25, 700, 0.9, 1000, true},
    {47, 300, 1.0, 65535, true}, {130, 600, 0.8, 9, true}, {64, 1000, 0.05, 3, false},
    {300, 260, 0.1, 9, false},   {7, 0, 1.0, 9, false},    {40, 10, 0.0, 9, false},
};

TEST(CrossProduct, EveryPairAsThePlainProduct) {
  uint32_t seed = 1;
  for (const Shape& s : kShapes) checkShape(s, {1}, seed++);
}

TEST(CrossProduct, TheBaselineKernelAsWell) {
  useBaselineKernelForTesting(true);
  uint32_t seed = 1;
  for (const Shape& s : kShapes) checkShape(s, {1}, seed++);
  checkShape({500, 270, 0.9, 9, true}, {4}, 77);
  useBaselineKernelForTesting(false);
}

// Each pair is summed by one thread, whichever that is; the sparse records
// meanwhile on the calling one.
TEST(CrossProduct, ManyThreadsAsOne) {
  const Shape shapes[] = {{500, 270, 0.9, 9, true}, {400, 270, 0.1, 3, false}};
  for (const Shape& s : shapes) checkShape(s, {3, 8}, 77);
}

// With helpers, the sparse records go to them in panels, each band of the
// triangle's rows on one thread; dense records in between take the blocked
// kernel. Widths from the narrowest with sparse pairs (six variables, fewer
// rows than the bands asked) to 300 variables; records that make no pair and records of two values
// near the triangle's last row; panels of a few records.
TEST(CrossProduct, SparsePanelsOnHelpersAsOnOneThread) {
  struct Case {
    size_t variables, records;
    double density;
    size_t denseEvery;  // every so many records all values are set; 0: none
    size_t panelPairs;  // pairs of a sparse panel
  };
  const Case cases[] = {
      {6, 300, 0.3, 50, 3},      {7, 400, 0.25, 61, 5},      {31, 900, 0.15, 37, 200},
      {97, 1200, 0.08, 0, 1000}, {300, 700, 0.05, 50, 4000}, {300, 400, 0.01, 0, 10},
  };
  uint32_t seed = 11;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "density " << k.density << ", dense every " << k.denseEvery
                                    << ", panels of " << k.panelPairs << " pairs");
    std::vector<std::vector<int64_t>> x =
        randomMatrix({k.variables, k.records, k.density, 9, false}, seed++);
    if (k.denseEvery > 0)
      for (size_t r = 0; r < x.size(); r += k.denseEvery)
        for (int64_t& v : x[r]) v = 1 + static_cast<int64_t>(r % 7);
    // The last two variables alone: a pair in the triangle's last row.
    x[x.size() / 2].assign(k.variables, 0);
    x[x.size() / 2][k.variables - 1] = -5;
    x[x.size() / 2][k.variables - 2] = 3;
    setSparsePanelForTesting(k.panelPairs);
    checkMatrix(x, k.variables, k.denseEvery > 0, {1, 2, 15}, true);
    setSparsePanelForTesting(0);
  }
}

// Every value +-2048, the 32-bit kernel's bound, the first panel's of one
// sign: each pair's sum over it is 2^30. Widths and record counts off the
// tile and the pair of records (29 and 301 variables, 513 records), on one
// thread and several.
TEST(CrossProduct, TheLargestValuesOfTheThirtyTwoBitKernel) {
  for (size_t variables : {size_t{29}, size_t{301}}) {
    std::mt19937 random(5);
    std::vector<std::vector<int64_t>> x(513, std::vector<int64_t>(variables, 2048));
    for (size_t r = 256; r < x.size(); ++r)
      for (int64_t& v : x[r])
        if (random() % 3 == 0) v = -2048;
    const std::vector<unsigned> threads =
        variables > 300 ? std::vector<unsigned>{1, 3} : std::vector<unsigned>{1};
    const size_t small = checkMatrix(x, variables, true, threads);
    if (smallKernelHere()) {
      EXPECT_EQ(small, 3u);
    }
  }
}

// One value past the bound sends its panel, and that one alone, to the
// double kernel; the panels on either side stay 32-bit.
TEST(CrossProduct, AValuePastTheBoundTakesItsPanelAlone) {
  for (int64_t past : {int64_t{2049}, int64_t{-2049}, int64_t{65535}}) {
    SCOPED_TRACE(past);
    std::vector<std::vector<int64_t>> x = randomMatrix({301, 700, 1.0, 2048, true}, 9);
    x[300][17] = past;
    const size_t small = checkMatrix(x, 301, true, {1, 4});
    if (smallKernelHere()) {
      EXPECT_EQ(small, 2u);
    }
  }
}

// Values up to 2^31 - 1: products near 2^62 stay exact while the pair's sum
// does (here a single record).
TEST(CrossProduct, LargestValuesOfOneRecord) {
  const int64_t big = 2147483647;
  CrossProduct c = makeCrossProduct(3, 1);
  beginRecord(c.panel);
  setValue(c.panel, 0, static_cast<double>(big));
  setValue(c.panel, 2, static_cast<double>(-big));
  endRecord(c);
  addPanel(c);
  EXPECT_EQ(c.triangle.sums[1], static_cast<double>(-big * big));
  EXPECT_EQ(c.triangle.sums[0], 0.0);
  EXPECT_EQ(c.triangle.sums[2], 0.0);
}

}  // namespace
}  // namespace cosimat
