// The row totals against the literal loop: addTo every cell in order, and
// for each cell above 0 addTo it and 1 into the positive total and count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/numeric.h"
#include "pipeline/cosine_rule.h"
#include "pipeline/cosine_totals_lanes.h"
#include "support/cell_rows.h"

namespace cosimat {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

bool sameBits(const Numeric& a, const Numeric& b) {
  return a.kind == b.kind && a.integer == b.integer &&
         std::memcmp(&a.real, &b.real, sizeof a.real) == 0 && a.width == b.width &&
         a.decimals == b.decimals;
}

std::string show(const Numeric& n) {
  char real[40];
  std::snprintf(real, sizeof real, "%a", n.real);
  return std::string(n.isDouble() ? "double " : "integer ") + std::to_string(n.integer) + " " +
         real + " width " + std::to_string(n.width) + " decimals " + std::to_string(n.decimals);
}

void literalRow(CosineTotals& totals, const Numeric* cells, size_t count) {
  const Numeric zero = constant(0), one = constant(1);
  Numeric total = totals.total.number, positive = totals.positive.number, n = totals.count.number;
  for (size_t c = 0; c < count; ++c) {
    addTo(total, cells[c]);
    if (compare(cells[c], zero) == 1) {
      addTo(positive, cells[c]);
      addTo(n, one);
    }
  }
  totals.total = numericValue(total);
  totals.positive = numericValue(positive);
  totals.count = numericValue(n);
}

// The decimals setting of the rows: their cells of it are held as doubles.
constexpr uint16_t kDecimals = 6;

// A quotient as the rule makes it, held as a double when its decimals are
// kDecimals, and a double of another width, held whole.
Numeric real(double x, uint16_t decimals = kDecimals) {
  return makeDouble(x, wideDefaultWidth(x), decimals);
}
Numeric oddWidth(double x) { return makeDouble(x, 12, kDecimals); }

// A double with a full 52-bit fraction in [2^low, 2^high).
double fullPrecision(std::mt19937_64& rng, int low, int high) {
  const double fraction = std::ldexp(static_cast<double>(rng() & 0xfffffffffffffULL), -52);
  return std::ldexp(1.0 + fraction,
                    low + static_cast<int>(rng() % static_cast<uint64_t>(high - low)));
}

// Makes the next cell; `sum` is the literal total so far, for cells that
// aim at it.
using CellMaker = std::function<Numeric(std::mt19937_64&, const Numeric& sum)>;

struct RowFamily {
  const char* name;
  CellMaker cell;
};

const std::vector<RowFamily>& rowFamilies() {
  static const std::vector<RowFamily> table = {
      {"cosines in [0, 1]",
       [](std::mt19937_64& r, const Numeric&) {
         return real(std::ldexp(fullPrecision(r, 0, 1), -static_cast<int>(r() % 12)));
       }},
      {"signed, with zeros of both kinds, decimals and widths that vary",
       [](std::mt19937_64& r, const Numeric&) {
         switch (r() % 9) {
           case 0:
             return constant(0);
           case 1:
             return real(r() & 1 ? 0.0 : -0.0);
           case 2:
             return oddWidth(std::ldexp(fullPrecision(r, 0, 1), -static_cast<int>(r() % 6)));
           default: {
             const double x = std::ldexp(fullPrecision(r, 0, 1), -static_cast<int>(r() % 6));
             return real(r() & 1 ? -x : x, static_cast<uint16_t>(r() % 10));
           }
         }
       }},
      {"huge, tiny, subnormal and integer",
       [](std::mt19937_64& r, const Numeric&) {
         switch (r() % 10) {
           case 0:
             return makeInteger(static_cast<int64_t>(r() % 2000001) - 1000000, 10);
           case 1:
             return real(std::ldexp(static_cast<double>(r() % 1000), -1074));  // subnormal
           case 2:
             return real(r() & 1 ? 1e300 : -1e300);
           default: {
             const double x = fullPrecision(r, -1060, 1020);
             return real(r() & 1 ? -x : x);
           }
         }
       }},
      {"aimed at a midpoint of the total",
       // Half an ulp of the total so far, give or take a few 64-bit steps and
       // a fraction of one: the sum lands on, next to or off a midpoint.
       [](std::mt19937_64& r, const Numeric& sum) {
         const double s = sum.isDouble() ? sum.real : 1.0;
         if (!(std::fabs(s) > 0x1p-900 && std::fabs(s) < 0x1p900) || r() % 16 == 0)
           return real(fullPrecision(r, -1, 0));
         const int e = std::ilogb(s);
         const double steps = static_cast<double>(static_cast<int64_t>(r() % 5) - 2) +
                              std::ldexp(static_cast<double>(r() % 65), -7) * (r() & 1 ? 1 : -1);
         return real(std::ldexp(1.0, e - 53) + std::ldexp(steps, e - 63));
       }},
  };
  return table;
}

struct Start {
  const char* name;
  CosineTotals totals;
};

std::vector<Start> starts() {
  auto totals = [](Numeric total, Numeric positive, Numeric count) {
    CosineTotals t;
    t.total = numericValue(total);
    t.positive = numericValue(positive);
    t.count = numericValue(count);
    return t;
  };
  return {
      {"the run's start", CosineTotals{}},
      {"doubles of odd widths and decimals",
       totals(makeDouble(1048576.1, 7, 3), makeDouble(0.25, 5, 9), makeInteger(41, 20))},
      {"minus zero", totals(makeDouble(-0.0, 10, 0), makeDouble(-0.0, 10, 0), constant(0))},
      {"a count about to overflow", totals(real(3.5), real(2.75), makeInteger(kInt64Max - 3, 20))},
      {"a double count", totals(real(3.5), real(2.75), makeDouble(5.0, 10, 0))},
      {"an integer positive total", totals(constant(7), constant(7), constant(2))},
      {"infinity and NaN", totals(real(kInf), real(std::nan("")), constant(0))},
  };
}

// Cells of one family in rows of many lengths, the totals checked after each
// row against the literal loop's. Returns how many sums rounding twice
// changed (wideSum against a plain double add) along the literal total.
int checkRows(const RowFamily& family, const Start& start, std::mt19937_64& rng) {
  SCOPED_TRACE(std::string(family.name) + ", from " + start.name);
  const size_t lengths[] = {0, 1, 2, 3, 7, 31, 64, 5000, 1, 0, 17, 2045};
  CosineTotals literal = start.totals, fast = start.totals;
  int twiceRounded = 0;
  for (int round = 0; round < 6; ++round) {
    for (size_t length : lengths) {
      std::vector<Numeric> row;
      Numeric sum = literal.total.number;
      for (size_t c = 0; c < length; ++c) {
        row.push_back(family.cell(rng, sum));
        const Numeric& k = row.back();
        if (sum.isDouble() && k.isDouble() && wideSum(sum.real, k.real) != sum.real + k.real)
          ++twiceRounded;
        addTo(sum, k);
      }
      literalRow(literal, row.data(), row.size());
      const test::HeldCells held(row.data(), row.size(), kDecimals);
      addRowToTotal(fast, held.row);
      addRowToPositive(fast, held.row);
      const struct {
        const char* what;
        const Value &got, &want;
      } totals[] = {{"total", fast.total, literal.total},
                    {"positive", fast.positive, literal.positive},
                    {"count", fast.count, literal.count}};
      for (const auto& t : totals) {
        if (sameBits(t.got.number, t.want.number)) continue;
        ADD_FAILURE() << t.what << " after a row of " << length << ": " << show(t.got.number)
                      << ", literal " << show(t.want.number);
        return twiceRounded;  // one row is enough to show it
      }
    }
  }
  return twiceRounded;
}

TEST(CosineTotals, RowsAddAsTheLiteralLoopFieldForField) {
  std::mt19937_64 rng(20270103);
  for (const RowFamily& family : rowFamilies()) {
    int twiceRounded = 0;
    for (const Start& start : starts()) twiceRounded += checkRows(family, start, rng);
    if (std::string(family.name) == "aimed at a midpoint of the total" &&
        std::numeric_limits<WideReal>::digits == 64) {
      // The sums that only the literal step gets right must be there.
      EXPECT_GT(twiceRounded, 1000) << family.name;
    }
  }
}

// The count keeps counting in the literal way once it no longer fits.
TEST(CosineTotals, ACountThatOverflowsBecomesTheLiteralDouble) {
  CosineTotals literal, fast;
  literal.count = fast.count = numericValue(makeInteger(kInt64Max - 2, 20));
  std::vector<Numeric> row(8, real(0.5));
  literalRow(literal, row.data(), row.size());
  const test::HeldCells held(row.data(), row.size(), kDecimals);
  addRowToPositive(fast, held.row);
  EXPECT_TRUE(literal.count.number.isDouble());
  EXPECT_TRUE(sameBits(fast.count.number, literal.count.number)) << show(fast.count.number);
  EXPECT_TRUE(sameBits(fast.positive.number, literal.positive.number));
}

// The vector lanes' midpoint tests against nearWideMidpoint of each sum, on
// the sums the totals make of each family's cells and on sums of every odd
// kind side by side: the first sum found near a midpoint, from every start.
TEST(CosineTotals, TheLanesFindTheFirstSumNearAMidpoint) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this machine";
  std::mt19937_64 rng(2027);
  const double odd[] = {0.0,      -0.0,    kInf, -kInf, std::nan(""), 0x1p-1074, 0x1p-1022,
                        0x1p-960, 0x1p978, 1.0,  0.5,   0x1.8p0,      1e300,     -1e300};
  int found = 0;
  for (const RowFamily& family : rowFamilies()) {
    SCOPED_TRACE(family.name);
    for (int round = 0; round < 200; ++round) {
      const size_t n = 1 + rng() % 70;
      std::vector<double> sums(n + 1), terms(n);
      sums[0] = real(fullPrecision(rng, -2, 2)).real;
      Numeric sum = makeDouble(sums[0], 10, 6);
      for (size_t k = 0; k < n; ++k) {
        terms[k] = family.cell(rng, sum).real;
        if (rng() % 23 == 0) terms[k] = odd[rng() % std::size(odd)];
        sums[k + 1] = rng() % 29 == 0 ? odd[rng() % std::size(odd)] : sums[k] + terms[k];
        sum = makeDouble(sums[k + 1], 10, 6);
      }
      for (size_t from = 0; from < n; ++from) {
        const size_t plain =
            firstNearMidpointPlain(sums.data() + from, terms.data() + from, n - from);
        const size_t lanes =
            firstNearMidpointAvx2(sums.data() + from, terms.data() + from, n - from);
        ASSERT_EQ(lanes, plain) << "from " << from << " of " << n;
        found += plain < n - from;
      }
    }
  }
  EXPECT_GT(found, 1000);
}

}  // namespace
}  // namespace cosimat
