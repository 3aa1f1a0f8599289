#include "numeric/small_double_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "numeric/number_text.h"
#include "numeric/numeric.h"

namespace cosimat {
namespace {

struct Layout {
  int size, decimals;
};

// Every decimals the texts take, each in the narrowest field (no blank before
// the whole digit), with one and two blanks, and wide.
std::vector<Layout> everyLayout() {
  std::vector<Layout> layouts;
  for (int d = 1; d <= 14; ++d)
    for (int extra : {2, 3, 4, 8}) layouts.push_back({d + extra, d});
  return layouts;
}

// The values on and around the rounding edges of d decimals: a last
// decimal's step and its half (where the rounding digit is 5, or 4 followed
// by nines), whole digits followed by runs of nines, each moved by a few
// units in the last place, with both signs.
std::vector<double> edgeValues(int d, std::mt19937_64& random, int count) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> ulps(-4, 4), nines(1, 17), whole(0, 9);
  const double step = std::pow(10.0, -d);
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    double x;
    if (i % 4 == 3) {
      x = whole(random) + (1 - std::pow(10.0, -nines(random)));
    } else {
      const double k = std::floor(unit(random) * (i % 8 == 1 ? 10.0 : 1.0) / step);
      x = (i % 2 ? k + 0.5 : k) * step;
    }
    for (int u = ulps(random); u != 0; u += u > 0 ? -1 : 1)
      x = std::nextafter(x, u > 0 ? 10.0 : -10.0);
    if (std::fabs(x) >= 10) continue;
    values.push_back(i % 3 == 0 ? -x : x);
  }
  return values;
}

// Random doubles below 10 in magnitude: uniform below 10 and below 1, and of
// every magnitude down to the subnormals.
std::vector<double> randomValues(std::mt19937_64& random, int count) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-1074, 3);
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    double x = i % 3 == 0 ? unit(random) * 10 : i % 3 == 1 ? unit(random)
                                                           : std::ldexp(unit(random), exponent(random));
    if (x >= 10) continue;
    values.push_back(i % 2 ? -x : x);
  }
  return values;
}

// Each value's text and fit, one at a time and as one run (with the vector
// lanes where the machine has them, and without), against the general steps.
void expectGeneralTexts(const std::vector<double>& values, Layout l) {
  const size_t size = static_cast<size_t>(l.size);
  std::string run(values.size() * size, '?'), plain = run;
  std::vector<uint8_t> fits(values.size(), 2), plainFits = fits;
  formatSmallDoubles(values.data(), values.size(), l.size, l.decimals, run.data(), size,
                     fits.data());
  formatSmallDoublesPlain(values.data(), values.size(), l.size, l.decimals, plain.data(), size,
                          plainFits.data());
  std::string expected(size, '?'), one(size, '?');
  for (size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    const bool fitsExpected = formatNumberStepByStep(makeDouble(x, 10, 6), l.size, l.decimals,
                                                     expected.data());
    ASSERT_EQ(formatSmallDouble(x, l.size, l.decimals, one.data()), fitsExpected) << x;
    ASSERT_EQ(one, expected) << x;
    ASSERT_EQ(fits[i] != 0, fitsExpected) << x << " at " << i;
    ASSERT_EQ(run.substr(i * size, size), expected) << x << " at " << i;
    ASSERT_EQ(plainFits[i] != 0, fitsExpected) << x << " at " << i;
    ASSERT_EQ(plain.substr(i * size, size), expected) << x << " at " << i;
  }
}

TEST(SmallDoubleText, RandomDoublesGiveTheTextsOfTheGeneralSteps) {
  std::mt19937_64 random(20270103);
  for (const Layout& l : everyLayout()) {
    SCOPED_TRACE(testing::Message() << "N(" << l.size << "," << l.decimals << ")");
    expectGeneralTexts(randomValues(random, 40000), l);
  }
}

TEST(SmallDoubleText, RoundingEdgesGiveTheTextsOfTheGeneralSteps) {
  std::mt19937_64 random(20270104);
  for (const Layout& l : everyLayout()) {
    SCOPED_TRACE(testing::Message() << "N(" << l.size << "," << l.decimals << ")");
    std::vector<double> values = edgeValues(l.decimals, random, 40000);
    for (double x : {0.0, -0.0, 9.9999996, -9.9999996, 9.999999999999998, -9.999999999999998,
                     5e-324, -5e-324, 0.5, -0.5, 0.05, -0.05, 4.5, 0.45, 0.0000005, -0.0000005,
                     0.00000049999999, 1e-15, -1e-15})
      values.push_back(x);
    expectGeneralTexts(values, l);
  }
}

TEST(SmallDoubleText, FieldTable) {
  struct Case {
    double x;
    int size, decimals;
    const char* expected;
    bool fits;
  } cases[] = {
      {0.7071067811865476, 10, 6, "  0.707107", true},
      {9.9999996, 10, 6, " 10.000000", true},  // a carry into a new leading digit
      {9.9999996, 8, 6, "********", false},    // with no room for it
      {9.9999994, 8, 6, "9.999999", true},
      {-9.9999996, 10, 6, "-10.000000", true},
      {-9.9999996, 9, 6, "*********", false},  // no room for the sign
      {-0.0000004, 10, 6, "  0.000000", true},  // negatives that round to 0
      {-0.0000006, 10, 6, " -0.000001", true},
      {-0.0, 10, 6, "  0.000000", true},
      {0.0, 3, 1, "0.0", true},
      {-0.5, 3, 1, "***", false},
      {-0.5, 4, 1, "-0.5", true},
      {-0.96, 5, 1, " -1.0", true},
      {1.005, 6, 2, "  1.01", true},
      {0.12345678912345, 18, 14, "  0.12345678912345", true},
  };
  for (const Case& c : cases) {
    std::string one(static_cast<size_t>(c.size), '?'), run = one + one;
    uint8_t fits[2];
    const double x[2] = {c.x, c.x};
    EXPECT_EQ(formatSmallDouble(c.x, c.size, c.decimals, one.data()), c.fits) << c.x;
    formatSmallDoubles(x, 2, c.size, c.decimals, run.data(), static_cast<size_t>(c.size), fits);
    EXPECT_EQ(one, c.expected) << c.x;
    EXPECT_EQ(run, std::string(c.expected) + c.expected) << c.x;
    EXPECT_EQ(fits[0] != 0, c.fits) << c.x;
    EXPECT_EQ(fits[1] != 0, c.fits) << c.x;
  }
}

// Runs of every length up to two blocks and more, at every start in a row
// of values, each field apart from the next: a run cut short writes its own
// fields alone, with the texts of the general steps, the lanes and not.
TEST(SmallDoubleText, RunsOfEveryLengthWriteTheirFieldsAlone) {
  std::mt19937_64 random(2045);
  for (const Layout& l : everyLayout()) {
    SCOPED_TRACE(testing::Message() << "N(" << l.size << "," << l.decimals << ")");
    const std::vector<double> values = edgeValues(l.decimals, random, 200);
    const size_t size = static_cast<size_t>(l.size), stride = size + 2;
    using Run = void (*)(const double*, size_t, int, int, char*, size_t, uint8_t*);
    for (Run format : {Run{formatSmallDoubles}, Run{formatSmallDoublesPlain}}) {
      for (size_t n = 0; n <= 70 && n <= values.size(); ++n) {
        const size_t start = (n * 7) % (values.size() - n + 1);
        std::string out(n * stride + 1, '?');
        std::vector<uint8_t> fits(n + 1, 2);
        format(values.data() + start, n, l.size, l.decimals, out.data(), stride, fits.data());
        std::string expected(size, '?');
        for (size_t i = 0; i < n; ++i) {
          const double x = values[start + i];
          const bool fit =
              formatNumberStepByStep(makeDouble(x, 10, 6), l.size, l.decimals, expected.data());
          ASSERT_EQ(out.substr(i * stride, size), expected) << x << " at " << i << " of " << n;
          ASSERT_EQ(out.substr(i * stride + size, 2), "??") << x << " at " << i << " of " << n;
          ASSERT_EQ(fits[i] != 0, fit) << x << " at " << i << " of " << n;
        }
        ASSERT_EQ(out.back(), '?') << n;
        ASSERT_EQ(fits[n], 2) << n;
      }
    }
  }
}

}  // namespace
}  // namespace cosimat
