// The cosine cells made in doubles against the rule evaluated wide, cell by
// cell: on the shapes of sums the tables give, on the odd ones, and on cells
// searched out because plain doubles round them otherwise.
#include "pipeline/cosine_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pipeline/cosine_rule.h"
#include "support/cell_rows.h"

namespace cosimat {
namespace {

bool sameBits(const Numeric& a, const Numeric& b) {
  return a.kind == b.kind && a.integer == b.integer &&
         std::memcmp(&a.real, &b.real, sizeof a.real) == 0 && a.width == b.width &&
         a.decimals == b.decimals;
}

std::string show(const Numeric& n) {
  char text[64];
  if (n.isInteger()) {
    std::snprintf(text, sizeof text, "integer %lld (%u)", static_cast<long long>(n.integer),
                  n.width);
  } else {
    std::snprintf(text, sizeof text, "double %a (%u, %u)", n.real, n.width, n.decimals);
  }
  return text;
}

// A row of pair sums with its sums of squares: row c1 of the squares.
struct Row {
  int c1;
  std::vector<Numeric> sums;
};

// Every cell of every row against the rule; returns how many went wrong,
// reporting the first few.
int checkRows(const std::vector<Numeric>& squares, const std::vector<Row>& rows,
              uint16_t decimals) {
  const CosineSquares prepared = cosineSquares(squares);
  const size_t f = squares.size();
  std::vector<double> plain(f);
  int wrong = 0;
  for (const Row& row : rows) {
    for (size_t c = 0; c < f; ++c) plain[c] = plainSum(row.sums[c]);
    // Two calls, the second from an odd column, as a row read in chunks is.
    const size_t split = f / 3 | 1;
    auto pairSum = [&](size_t c) { return row.sums[c]; };
    test::HeldCells held(f, decimals);
    cosineCellsFromSums(prepared, row.c1, 0, split, plain.data(), pairSum, held.row);
    cosineCellsFromSums(prepared, row.c1, split, f - split, plain.data() + split, pairSum,
                        held.row);
    auto cells = [&](size_t c) { return held.row.cell(c); };
    const Numeric& q1 = squares[static_cast<size_t>(row.c1 - 1)];
    const bool q1Positive = compare(q1, constant(0)) == 1;
    for (size_t c = 0; c < f; ++c) {
      const Numeric expected = cosineCell(row.sums[c], q1, q1Positive, squares[c], decimals);
      if (sameBits(cells(c), expected)) continue;
      if (++wrong <= 5)
        ADD_FAILURE() << "x " << show(row.sums[c]) << ", q1 " << show(q1) << ", q2 "
                      << show(squares[c]) << ": " << show(cells(c)) << " instead of "
                      << show(expected);
    }
  }
  return wrong;
}

// The shapes of sums the tables give.
enum class Shape { kCounts, kLargeCounts, kDecimals, kMixed };

Numeric randomSquare(std::mt19937_64& random, Shape shape, int decimals) {
  switch (shape) {
    case Shape::kCounts:
      return makeInteger(std::uniform_int_distribution<int64_t>(1, 200000)(random), 6);
    case Shape::kLargeCounts:
      return makeInteger(std::uniform_int_distribution<int64_t>(1, 2147483647)(random), 10);
    case Shape::kMixed:
      if (random() % 2) return randomSquare(random, Shape::kCounts, 0);
      [[fallthrough]];
    case Shape::kDecimals: {
      // n / 10^d, as a field of d decimals reads.
      const int64_t n = std::uniform_int_distribution<int64_t>(1, 99999999)(random);
      return makeDouble(static_cast<double>(n) / std::pow(10.0, decimals), 8,
                        static_cast<uint16_t>(decimals));
    }
  }
  return constant(0);
}

// A pair sum no larger than sqrt(q1 x q2), of the squares' kind.
Numeric randomPairSum(std::mt19937_64& random, const Numeric& q1, const Numeric& q2, int decimals) {
  const double v1 = q1.isInteger() ? static_cast<double>(q1.integer) : q1.real;
  const double v2 = q2.isInteger() ? static_cast<double>(q2.integer) : q2.real;
  const double bound = std::sqrt(v1 * v2);
  const bool integers = q1.isInteger() && q2.isInteger();
  const double scale = integers ? 1.0 : std::pow(10.0, decimals);
  const int64_t most = static_cast<int64_t>(bound * scale);
  const int64_t n = std::uniform_int_distribution<int64_t>(-most / 8, most)(random);
  if (integers) return makeInteger(n, 6);
  return makeDouble(static_cast<double>(n) / scale, 6, static_cast<uint16_t>(decimals));
}

TEST(CosineCells, TheRuleBitForBitOnTheShapesOfSums) {
  std::mt19937_64 random(20270103);
  const size_t f = 301;
  int wrong = 0;
  for (Shape shape : {Shape::kCounts, Shape::kLargeCounts, Shape::kDecimals, Shape::kMixed}) {
    for (int decimals = 1; decimals <= 4; ++decimals) {
      SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + ", " +
                   std::to_string(decimals) + " decimals");
      std::vector<Numeric> squares(f);
      for (Numeric& q : squares) q = randomSquare(random, shape, decimals);
      std::vector<Row> rows;
      for (int r = 0; r < 800; ++r) {
        Row row{static_cast<int>(random() % f) + 1, std::vector<Numeric>(f)};
        const Numeric& q1 = squares[static_cast<size_t>(row.c1 - 1)];
        for (size_t c = 0; c < f; ++c)
          row.sums[c] = randomPairSum(random, q1, squares[c], decimals);
        // The diagonal's pair sum is its sum of squares: the cosine 1.
        row.sums[static_cast<size_t>(row.c1 - 1)] = q1;
        rows.push_back(std::move(row));
      }
      wrong += checkRows(squares, rows, static_cast<uint16_t>(2 * decimals + 2));
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(CosineCells, TheRuleBitForBitOnOddSums) {
  const double nan = std::nan(""), inf = INFINITY;
  // Sums of squares of every kind, the odd ones among them.
  const std::vector<Numeric> squares = {
      constant(0),
      makeInteger(-4, 10),
      makeInteger(1, 10),
      makeInteger(4, 10),
      makeInteger(2147483647, 10),
      makeInteger(2147483648LL, 10),           // beyond the int32 range
      makeInteger(4611686018427387904LL, 20),  // 2^62
      makeInteger(94906267, 10),               // squared just above 2^53
      makeDouble(0.25, 10, 2),
      makeDouble(1e-70, 10, 6),
      makeDouble(1e-300, 10, 6),  // its products underflow
      makeDouble(5e-324, 10, 6),  // subnormal
      makeDouble(1e300, 20, 2),
      makeDouble(-0.0, 10, 2),
      makeDouble(-3.5, 10, 2),
      makeDouble(nan, 10, 2),
      makeDouble(inf, 20, 2),
      makeDouble(3.0, 10, 1),
  };
  const std::vector<Numeric> sums = {
      constant(0),
      makeInteger(-7, 6),
      makeInteger(1, 6),
      makeInteger(2, 6),
      makeInteger(9007199254740993LL, 20),  // 2^53 + 1
      makeInteger(-9007199254740992LL, 20),
      makeDouble(-0.0, 6, 2),
      makeDouble(0.5, 6, 2),
      makeDouble(1e-250, 6, 2),
      makeDouble(1e250, 20, 2),
      makeDouble(nan, 6, 2),
      makeDouble(-inf, 20, 2),
      makeDouble(0.1, 6, 1),
      makeDouble(0x1p200, 20, 1),
      makeDouble(0x1p-200, 10, 1),
  };
  const size_t f = squares.size();
  std::vector<Row> rows;
  for (size_t r = 0; r < f; ++r) {
    // Each sum beside each square, in turn.
    for (size_t shift = 0; shift < sums.size(); ++shift) {
      Row row{static_cast<int>(r) + 1, std::vector<Numeric>(f)};
      for (size_t c = 0; c < f; ++c) row.sums[c] = sums[(c + shift) % sums.size()];
      rows.push_back(std::move(row));
    }
  }
  EXPECT_EQ(checkRows(squares, rows, 6), 0);
}

double valueOf(const Numeric& n) { return n.isInteger() ? static_cast<double>(n.integer) : n.real; }

// Which step of the cosine plain doubles round otherwise than the rule's
// wide evaluation (each step from the rule's own operands): 0 the product,
// 1 the root, 2 the quotient; -1 for none.
int stepRoundedOtherwise(const Numeric& x, const Numeric& q1, const Numeric& q2) {
  const Numeric p = multiply(q1, q2);
  volatile double plainP = valueOf(q1) * valueOf(q2);
  if (plainP != valueOf(p)) return 0;
  const Numeric s = sqrt(p);
  volatile double plainS = std::sqrt(valueOf(p));
  if (plainS != s.real) return 1;
  volatile double plainQ = valueOf(x) / s.real;
  return plainQ != divideNonZero(x, s, 6).real ? 2 : -1;
}

// Cells at which plain doubles round a step otherwise than the rule: each
// lies within 2^-12 ulp of a midpoint. They are rare (about one in 2^12 per
// step), so they are searched out of many random ones; each row's cells are
// found for its own sums of squares.
TEST(CosineCells, CellsThatPlainDoublesRoundOtherwise) {
  if (!cosineCellsInDoubles()) GTEST_SKIP() << "no FMA here: every cell is made by the rule";
  std::mt19937_64 random(5);
  const size_t cellsPerRow = 33;
  int found[3] = {0, 0, 0};
  for (Shape shape : {Shape::kCounts, Shape::kLargeCounts, Shape::kDecimals, Shape::kMixed}) {
    for (int decimals : {1, 2, 4}) {
      SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + ", " +
                   std::to_string(decimals) + " decimals");
      for (int r = 0; r < 6; ++r) {
        // Row 1 of these squares: its own column first, then the cells found.
        std::vector<Numeric> squares{randomSquare(random, shape, decimals)};
        Row row{1, {squares[0]}};
        while (row.sums.size() <= cellsPerRow) {
          const Numeric q2 = randomSquare(random, shape, decimals);
          const Numeric x = randomPairSum(random, squares[0], q2, decimals);
          const int step = stepRoundedOtherwise(x, squares[0], q2);
          if (step < 0) continue;
          ++found[step];
          squares.push_back(q2);
          row.sums.push_back(x);
        }
        EXPECT_EQ(checkRows(squares, {row}, 6), 0);
      }
    }
  }
  // Every step is met, the product wherever a double takes part.
  for (int step = 0; step < 3; ++step) EXPECT_GT(found[step], 50) << "step " << step;
}

// Products and roots at the midpoint below a power of two, where the 64-bit
// ulp is half the one above: the rule rounds those within half a 64-bit ulp
// above it to the power, as plain doubles do, and those below it to the
// power too, where plain doubles give the double below.
TEST(CosineCells, StepsAtTheMidpointBelowAPowerOfTwo) {
  if (!cosineCellsInDoubles()) GTEST_SKIP() << "no FMA here: every cell is made by the rule";
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> real(1.0, 2.0);
  // Roots: sqrt(4^k (1 - 2^-53)) lies 2^-109 below 2^k's lower midpoint.
  std::vector<Numeric> squares{makeDouble(1.0, 10, 2)};
  for (const double power : {1.0, 0x1p-20, 0x1p30}) {
    squares.push_back(makeDouble(power * power * (1 - 0x1p-53), 10, 2));
    squares.push_back(makeDouble(power * power * (1 + 0x1p-52), 10, 2));
  }
  // Products: q1 x q2 near 1 - 2^-54, on either side; q1 is a row's.
  std::vector<Row> rows;
  int near[2] = {0, 0};
  while (near[0] < 60 || near[1] < 60) {
    const double q1 = real(random);
    double q2 = std::nextafter(static_cast<double>((1.0L - 0x1p-54L) / q1), 0.0);
    for (int step = 0; step < 3; ++step, q2 = std::nextafter(q2, 2.0)) {
      // q1 x q2 - (1 - 2^-54), exactly: the product's error, then p's
      // distance from 1 - 2^-53 (exact), less 2^-54.
      const double p = q1 * q2;
      const double side = std::fma(q1, q2, -p) + ((p - (1 - 0x1p-53)) - 0x1p-54);
      if (std::fabs(side) > 0x1p-66) continue;
      ++near[side > 0];
      squares.push_back(makeDouble(q1, 10, 2));
      squares.push_back(makeDouble(q2, 10, 2));
      rows.push_back(Row{static_cast<int>(squares.size()) - 1, {}});
    }
  }
  rows.push_back(Row{1, {}});  // the roots' row
  for (Row& row : rows) row.sums.assign(squares.size(), makeDouble(0.75, 6, 2));
  EXPECT_EQ(checkRows(squares, rows, 6), 0);
}

}  // namespace
}  // namespace cosimat
