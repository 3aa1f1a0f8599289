#include "numeric/wide_midpoint.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/numeric.h"

namespace cosimat {
namespace {

bool sameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A double with a full 52-bit fraction, of magnitude in [2^low, 2^high) and either sign.
double fullPrecision(std::mt19937_64& rng, int low, int high, bool signs) {
  const uint64_t fraction = rng() & 0xfffffffffffffULL;
  const int e = low + static_cast<int>(rng() % static_cast<uint64_t>(high - low));
  const double x = std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -52), e);
  return signs && (rng() & 1) ? -x : x;
}

// a + b whose 64-bit rounding sits on or near a midpoint of a's binade: a has a
// random fraction, b is half an ulp of a plus a few 64-bit steps or less.
void plantedNearMidpoint(std::mt19937_64& rng, double& a, double& b) {
  a = fullPrecision(rng, -3, 3, false);
  const int e = std::ilogb(a);
  const double halfUlp = std::ldexp(1.0, e - 53);
  const int64_t steps = static_cast<int64_t>(rng() % 5) - 2;             // 64-bit steps, -2..2
  const double nudge = std::ldexp(static_cast<double>(rng() % 65), -7);  // up to half a step
  b = halfUlp + std::ldexp(static_cast<double>(steps) + (rng() & 1 ? nudge : -nudge), e - 63);
  if (rng() & 1) {
    a = -a;
    b = -b;
  }
}

struct Family {
  const char* name;
  std::function<void(std::mt19937_64&, double&, double&)> make;
  // The share of pairs that must stay off the literal route. Operands a few
  // bits apart often sum exactly to a midpoint, which the test leaves out too.
  double leastFast;
};

const std::vector<Family>& families() {
  static const std::vector<Family> table = {
      {"cosine-like running sums",
       [](std::mt19937_64& r, double& a, double& b) {
         a = fullPrecision(r, 0, 12, false);
         b = fullPrecision(r, -8, 0, false);
       },
       0.97},
      {"either sign, nearby magnitudes",
       [](std::mt19937_64& r, double& a, double& b) {
         a = fullPrecision(r, -4, 4, true);
         b = fullPrecision(r, -4, 4, true);
       },
       0.75},
      {"huge and tiny magnitudes",
       [](std::mt19937_64& r, double& a, double& b) {
         a = fullPrecision(r, -1000, 1000, true);
         b = fullPrecision(r, -1000, 1000, true);
       },
       0.5},
      {"planted near a midpoint", plantedNearMidpoint, 0.0},
  };
  return table;
}

TEST(WideMidpointTest, SumsAwayFromAMidpointEqualTheWideSum) {
  std::mt19937_64 rng(20270103);
  for (const Family& family : families()) {
    const int kPairs = 200000;
    int fast = 0, differ = 0, differFast = 0;
    for (int i = 0; i < kPairs; ++i) {
      double a, b;
      family.make(rng, a, b);
      const double s = a + b;
      const double wide = wideSum(a, b);
      if (!sameBits(wide, s)) ++differ;
      if (nearWideMidpoint(s, sumError(a, b, s))) continue;
      ++fast;
      if (!sameBits(wide, s)) {
        ++differFast;
        ADD_FAILURE() << family.name << ": " << a << " + " << b;
      }
    }
    EXPECT_EQ(differFast, 0) << family.name;
    EXPECT_GE(fast, family.leastFast * kPairs) << family.name;
    if (std::string(family.name) == "planted near a midpoint" &&
        std::numeric_limits<WideReal>::digits == 64) {
      // The planted pairs must include sums that rounding twice really changes.
      EXPECT_GT(differ, kPairs / 20) << family.name;
    }
  }
}

// The same promise for the other operations, each with the error estimate a
// caller can form: exact for a product, off by far less than 2^-11 ulp for a
// quotient and a square root.
TEST(WideMidpointTest, ProductsQuotientsAndRootsAwayFromAMidpointEqualTheWideResult) {
  using Wide = WideReal;
  std::mt19937_64 rng(7);
  int fast = 0, checked = 0;
  for (int i = 0; i < 300000; ++i) {
    const double a = fullPrecision(rng, -20, 20, true);
    const double b = fullPrecision(rng, -20, 20, true);
    const double y = std::fabs(a);

    const double p = a * b;
    const double pWide = static_cast<double>(static_cast<Wide>(a) * static_cast<Wide>(b));
    const double q = a / b;
    const double qWide = static_cast<double>(static_cast<Wide>(a) / static_cast<Wide>(b));
    const double root = std::sqrt(y);
    const double rootWide = static_cast<double>(std::sqrt(static_cast<Wide>(y)));

    const struct {
      const char* op;
      double plain, wide, err;
    } results[] = {
        {"product", p, pWide, std::fma(a, b, -p)},
        {"quotient", q, qWide, std::fma(-q, b, a) / b},
        {"root", root, rootWide, std::fma(-root, root, y) / (2 * root)},
    };
    for (const auto& r : results) {
      ++checked;
      if (nearWideMidpoint(r.plain, r.err)) continue;
      ++fast;
      EXPECT_TRUE(sameBits(r.plain, r.wide)) << r.op << " of " << a << " and " << b;
    }
  }
  EXPECT_GE(fast, 0.99 * checked);
}

TEST(WideMidpointTest, EdgesTakeTheLiteralRoute) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kTiny = std::numeric_limits<double>::denorm_min();
  const struct {
    const char* what;
    double r, err;
    bool near;
  } cases[] = {
      {"zero", 0.0, 0.0, true},
      {"minus zero", -0.0, 0.0, true},
      {"subnormal", 3 * kTiny, 0.0, true},
      {"least normal", std::numeric_limits<double>::min() * 1.5, 0.0, true},
      {"just below the magnitudes kept", std::ldexp(1.5, -960), 0.0, true},
      {"least magnitude kept", std::ldexp(1.5, -959), 0.0, false},
      {"greatest magnitude kept", std::ldexp(1.5, 977), 0.0, false},
      {"huge", std::ldexp(1.5, 978), 0.0, true},
      {"greatest double", std::numeric_limits<double>::max(), 0.0, true},
      {"power of two", 1024.0, 0.0, true},
      {"minus a power of two", -0.5, 0.0, true},
      {"infinity", kInf, 0.0, true},
      {"NaN", kNaN, 0.0, true},
      {"NaN error", 1.5, kNaN, true},
      {"exact", 1.5, 0.0, false},
      {"just inside the band", 1.5, std::ldexp(0.5 - 0x1p-10, -52), false},
      {"just inside the band, below", -1.5, -std::ldexp(0.5 - 0x1p-10, -52), false},
      {"on the band's edge plus a step", 1.5, std::ldexp(0.5 - 0x1p-10 + 0x1p-50, -52), true},
      {"half an ulp", 1.5, 0x1p-53, true},
      {"minus half an ulp", 1.5, -0x1p-53, true},
  };
  for (const auto& c : cases) EXPECT_EQ(nearWideMidpoint(c.r, c.err), c.near) << c.what;
}

TEST(WideMidpointTest, SumErrorIsExact) {
  std::mt19937_64 rng(11);
  using Wide = WideReal;
  if (std::numeric_limits<Wide>::digits < 64) GTEST_SKIP() << "no wider format to check against";
  for (int i = 0; i < 100000; ++i) {
    // Magnitudes within 2^10 of each other: the exact sum fits 64 bits.
    const double a = fullPrecision(rng, 0, 5, true), b = fullPrecision(rng, -5, 0, true);
    const double s = a + b;
    EXPECT_EQ(static_cast<Wide>(s) + static_cast<Wide>(sumError(a, b, s)),
              static_cast<Wide>(a) + static_cast<Wide>(b))
        << a << " + " << b;
  }
}

}  // namespace
}  // namespace cosimat
