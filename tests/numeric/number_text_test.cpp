/*
 * Checks the conversion of numbers to text and back, in fixed-width fields and in the free layout
 * of str(), along with the string helpers. Most checks are tables of inputs and exact expected
 * bytes, while the fast route for small doubles is compared with the step-by-step route on many
 * random values. Buffers are filled with a marker before a call so that bytes left unwritten show
 * up. The settings and the error handler are shared by the whole process, so the fixture resets
 * them around each test.
 */
#include "numeric/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/numeric.h"
#include "base/error.h"
#include "base/settings.h"

namespace cosimat {
namespace {

// Spells out padding as a count, so that widths in the tables can be added up. The count must not
// be negative, as the cast would make it huge.
std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// Drops the result of formatNumber, so a value that does not fit is seen only by its asterisks.
std::string format(const Numeric& n, int size, int decimals) {
  std::string out(static_cast<size_t>(size), '?');
  formatNumber(n, size, decimals, out.data());
  return out;
}

// The 0 decimals carried by the number do not limit formatNumber, which goes by the decimals it is
// given: real(1.0) into N(10,6) is expected as 1.000000.
Numeric real(double x) { return makeDouble(x, 10, 0); }

// Tests here change the decimals setting and install a recording error handler, so a test must not
// depend on what ran before it.
class NumberTextTest : public testing::Test {
 protected:
  void SetUp() override {
    resetSettings();
    resetRunState();
    setErrorHandler(nullptr);
  }
  // Leaves the defaults behind even if a test returned early from a failed ASSERT.
  void TearDown() override {
    resetSettings();
    setErrorHandler(nullptr);
  }
};

// Where ok is false, the expected text is the whole field in asterisks, not a cut number.
struct FormatCase {
  const char* what;
  Numeric value;
  int size;
  int decimals;
  std::string expected;
  bool ok;
};

TEST_F(NumberTextTest, FormatNumberTable) {
  // Halves are judged on the decimal digits and go away from zero: the double for 2.675 lies
  // slightly below it, yet 2.68 is expected. At most 16 significant digits count, so
  // 123456789012345680 ends in 5700. The minus sign depends on the rounded value: -0.3 without
  // decimals is 0, while -0.7 is -1. A carry may need one more place, so 999.96 becomes 1000.0,
  // which is 6 characters and does not fit into 5.
  const FormatCase cases[] = {
      {"0.7071067811865476 into N(10,6)", real(0.7071067811865476), 10, 6, blanks(2) + "0.707107",
       true},
      {"1.0 into N(10,6)", real(1.0), 10, 6, blanks(2) + "1.000000", true},
      {"9.9999995 into N(10,6)", real(9.9999995), 10, 6, blanks(1) + "10.000000", true},
      {"0.0", real(0.0), 10, 6, blanks(2) + "0.000000", true},
      {"-0.0", real(-0.0), 10, 6, blanks(2) + "0.000000", true},
      {"2.5", real(2.5), 6, 0, blanks(5) + "3", true},
      {"-2.5", real(-2.5), 6, 0, blanks(4) + "-3", true},
      {"0.125", real(0.125), 6, 2, blanks(2) + "0.13", true},
      {"2.675", real(2.675), 6, 2, blanks(2) + "2.68", true},
      {"8.995", real(8.995), 5, 2, blanks(1) + "9.00", true},
      {"1.005", real(1.005), 6, 2, blanks(2) + "1.01", true},
      {"99.96", real(99.96), 5, 1, "100.0", true},
      {"999.96", real(999.96), 5, 1, "*****", false},
      {"-0.96", real(-0.96), 5, 1, blanks(1) + "-1.0", true},
      {"-0.3", real(-0.3), 3, 0, blanks(2) + "0", true},
      {"-0.7", real(-0.7), 3, 0, blanks(1) + "-1", true},
      {"-0.5 without room for the sign", real(-0.5), 3, 1, "***", false},
      {"-0.5", real(-0.5), 4, 1, "-0.5", true},
      {"integer 1234567", constant(1234567), 6, 0, "******", false},
      {"integer 5", constant(5), 6, 2, blanks(2) + "5.00", true},
      {"12345.678", real(12345.678), 10, 6, "**********", false},
      {"123456789012345680", real(123456789012345680.0), 20, 0, blanks(2) + "123456789012345700",
       true},
      // Beyond the listed rows: the edges of the integer path and the
      // failure conditions of the double path.
      {"integer -5", constant(-5), 2, 0, "-5", true},
      {"integer -5 no room", constant(-5), 1, 0, "*", false},
      {"integer 0", constant(0), 1, 0, "0", true},
      {"integer min", makeInteger(std::numeric_limits<int64_t>::min(), 20), 20, 0,
       "-9223372036854775808", true},
      {"integer, no integer area", constant(1), 2, 1, "**", false},
      {"negative decimals count as 0", constant(42), 4, -3, blanks(2) + "42", true},
      {"width 99 double", makeDouble(1.0, 99, 0), 10, 0, "**********", false},
      {"infinity", real(std::numeric_limits<double>::infinity()), 5, 0, "*****", false},
      {"NaN", real(std::nan("")), 5, 0, "*****", false},
      {"carry through nines", real(9.96), 4, 1, "10.0", true},
      {"carry past position 0", real(9.96), 3, 1, "***", false},
      {"tiny negative shows no sign", real(-0.0000001), 10, 6, blanks(2) + "0.000000", true},
      {"16 significant digits", real(0.1234567890123456789), 20, 18, "0.123456789012345700", true},
      {"large integer part, decimals", real(12345678901234567.0), 22, 2, "  12345678901234570.00",
       true},
  };
  for (const FormatCase& c : cases) {
    // A '?' left in the field after the call means a byte was not written.
    std::string out(static_cast<size_t>(c.size), '?');
    bool ok = formatNumber(c.value, c.size, c.decimals, out.data());
    EXPECT_EQ(out, c.expected) << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
  }
}

TEST_F(NumberTextTest, FormatNumberWritesExactlySizeBytes) {
  // The buffer is longer than the field, so the '#' at index 6 is the first byte that must stay
  // untouched.
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  formatNumber(real(3.14159), 6, 2, buffer);
  EXPECT_EQ(std::string(buffer, 6), "  3.14");
  EXPECT_EQ(buffer[6], '#');
  // The overflow fill is a separate case and must stop at the field's end as well.
  formatNumber(real(1e300), 6, 2, buffer);
  EXPECT_EQ(std::string(buffer, 6), "******");
  EXPECT_EQ(buffer[6], '#');
}

// Has no ok flag, since str() returns its text and shows an overflow only by asterisks.
struct StrCase {
  const char* what;
  Numeric value;
  std::string expected;
};

// The shortcut for doubles below 10, one number at a time and in runs side by
// side, against the general steps: every byte and the result, over the
// layouts it takes and the ones next to them it must leave alone, for random
// values of every magnitude and for the values that sit on each rounding
// edge (a last decimal's step, its half, a few units in the last place to
// either side), with both signs; the numbers of a run the shortcut cannot
// take get the general texts among the others.
TEST_F(NumberTextTest, TheShortcutForSmallDoublesGivesTheBytesOfTheGeneralSteps) {
  struct Layout {
    int size, decimals, edges;  // edges: rounding edges tried at random
  };
  // The layouts differ in the room left of the point, which is size - decimals - 1: two places in
  // N(17,14), one in N(16,14), so none for a minus sign beside the digit, and none at all in
  // N(2,1). N(6,0) has no point.
  const std::vector<Layout> layouts = {
      {10, 6, 200000}, {3, 1, 20000},  {4, 2, 20000},  {9, 2, 20000}, {2, 1, 2000},   {5, 3, 20000},
      {17, 14, 20000}, {16, 14, 2000}, {18, 15, 2000}, {6, 0, 2000},  {20, 10, 20000}};
  // The seed is fixed so that a failure comes back with the same values on the next run.
  std::mt19937_64 random(20261220);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> ulps(-3, 3), exponent(-330, 40);
  // At six decimals 9.9999995 carries to 10.000000 while 9.99999949999 stays at 9.999999.
  // 9.999999999999998 is the last double below 10, and 5e-324 the smallest above 0.
  const double specials[] = {0.0,
                             -0.0,
                             9.9999995,
                             9.99999949999,
                             0.0000005,
                             0.00000049999999,
                             0.4999999999999,
                             5e-324,
                             10.0,
                             -10.0,
                             9.999999999999998,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  for (const Layout& l : layouts) {
    // Adds the layout to the message of a failure in the loops below.
    SCOPED_TRACE(testing::Message() << "N(" << l.size << "," << l.decimals << ")");
    // A width that never fits among numbers the shortcut takes, then the
    // special values, an integer among them.
    std::vector<Numeric> values = {makeDouble(0.25, 10, 6), makeDouble(0.5, 99, 6),
                                   makeDouble(0.75, 10, 6), makeDouble(1.5, 10, 6), constant(7)};
    for (double x : specials) values.push_back(makeDouble(x, 10, 6));
    // With 6 decimals the step is 0.000001. With 0 decimals it is 0.1 and not 1, so that k = 25
    // gives 2.5, a value on the rounding edge of whole numbers.
    const double step = std::pow(10.0, -std::max(l.decimals, 1));
    for (int i = 0; i < l.edges; ++i) {
      // A last decimal's step or its half, k of them, moved by a few ulps.
      const double k = std::floor(unit(random) * 10.0 / step);
      // Odd turns take the half: with a step of 0.1 and k = 3, x is 0.35, otherwise 0.3.
      double x = (i % 2 ? k + 0.5 : k) * step;
      // Moves x by one representable double per turn until u has counted down to 0; u = -2 goes
      // two doubles down.
      for (int u = ulps(random); u != 0; u += u > 0 ? -1 : 1)
        x = std::nextafter(x, u > 0 ? 100.0 : -100.0);
      // Every third value is negated, which falls on steps and halves alike because those
      // alternate by two.
      values.push_back(makeDouble(i % 3 == 0 ? -x : x, 10, 6));
    }
    for (int i = 0; i < 60000; ++i) {
      // Odd turns spread evenly below 10. Even turns draw a binary exponent from -330 to 40, so
      // tiny numbers are as frequent as large ones.
      const double x = i % 2 ? unit(random) * 10.0 : std::ldexp(unit(random), exponent(random));
      values.push_back(makeDouble(i % 4 == 1 ? -x : x, 10, 6));
    }
    // Runs of many lengths, so that the side-by-side blocks end anywhere in
    // a run and the numbers the shortcut cannot take sit anywhere in a block.
    const size_t runs[] = {4, 1, 16, 3, 17, 64, 15, 65, 2, 40, 130};
    const size_t size = static_cast<size_t>(l.size);
    std::string expected, one, run;
    std::vector<uint8_t> fitsRun;
    // The comma matters: i moves on by the length of the run just done, and only then does r go to
    // the next length.
    for (size_t i = 0, r = 0; i < values.size(); i += runs[r % std::size(runs)], ++r) {
      // The last run is cut to the values that are left.
      const size_t count = std::min(runs[r % std::size(runs)], values.size() - i);
      expected.assign(count * size, '?');
      // The three buffers start out the same, so a byte that one route writes and another leaves
      // alone shows as a difference.
      one = run = expected;
      fitsRun.assign(count, 2);
      std::vector<bool> fitsExpected(count), fitsOne(count);
      for (size_t j = 0; j < count; ++j) {
        // This route gives the expected bytes and results; the single call and the run call are
        // both measured against it.
        fitsExpected[j] = formatNumberStepByStep(values[i + j], l.size, l.decimals,
                                                 expected.data() + j * size);
        fitsOne[j] = formatNumber(values[i + j], l.size, l.decimals, one.data() + j * size);
      }
      // The distance between texts equals the field size, so they lie side by side and a text that
      // ran over its end could damage its neighbour.
      formatNumbers(&values[i], count, l.size, l.decimals, run.data(), size, fitsRun.data());
      for (size_t j = 0; j < count; ++j) {
        ASSERT_EQ(fitsOne[j], fitsExpected[j]) << values[i + j].real;
        ASSERT_EQ(fitsRun[j] != 0, fitsExpected[j]) << values[i + j].real;
        ASSERT_EQ(one.substr(j * size, size), expected.substr(j * size, size))
            << values[i + j].real;
        ASSERT_EQ(run.substr(j * size, size), expected.substr(j * size, size))
            << values[i + j].real << " at " << j << " of " << count;
      }
    }
  }
}

TEST_F(NumberTextTest, StrWithOneArgumentTable) {
  // The setting takes effect when a result is computed, not when it is printed. The results made
  // here at 2 are turned into text after the change to 6 and must still show two decimals.
  settings().decimals = 2;
  Numeric sqrt2At2 = sqrt(constant(2));
  Numeric sevenHalvesAt2 = divide(numericValue(constant(7)), numericValue(constant(2))).number;
  settings().decimals = 6;
  Numeric sqrt2At6 = sqrt(constant(2));
  Numeric sevenHalvesAt6 = divide(numericValue(constant(7)), numericValue(constant(2))).number;
  // A result's text is its width, the point and its decimals: 10 + 1 + 2 = 13 characters for 1.41
  // and 10 + 1 + 6 = 17 for 1.414214. A width above 90 is cut to 90.
  const StrCase cases[] = {
      {"lastRec 25", wideCount(25), blanks(8) + "25"},
      {"N(6,0) field holding 7", fieldInteger(7, 6), blanks(5) + "7"},
      {"N(10,6) field holding 0.707107", fieldDouble(0.707107, 3, 6), blanks(2) + "0.707107"},
      {"sqrt(2) at setting 2", sqrt2At2, blanks(9) + "1.41"},
      {"sqrt(2) at setting 6", sqrt2At6, blanks(9) + "1.414214"},
      {"log(10) at setting 6", log(constant(10)), blanks(9) + "2.302585"},
      {"log(0.5) at setting 6", log(makeDouble(0.5, 10, 1)), blanks(8) + "-0.693147"},
      {"log(0) at setting 6", log(constant(0)), std::string(27, '*')},
      {"7 / 2 at setting 2", sevenHalvesAt2, blanks(9) + "3.50"},
      {"7 / 2 at setting 6", sevenHalvesAt6, blanks(9) + "3.500000"},
      {"double without decimals", makeDouble(5.0, 4, 0), blanks(3) + "5"},
      {"width capped at 90", makeInteger(1, 200), blanks(89) + "1"},
  };
  for (const StrCase& c : cases) EXPECT_EQ(str(c.value), c.expected) << c.what;
}

TEST_F(NumberTextTest, StrWidthSixDecimalsThreeTable) {
  // Six places with three decimals leave two before the point. -0.123 fills the field exactly,
  // while 123.457 would need seven places. -0.0004 rounds to zero and loses its sign, -0.0006
  // rounds to -0.001 and keeps it.
  const StrCase cases[] = {
      {"0.1234565", makeDouble(0.1234565, 10, 7), blanks(1) + "0.123"},
      {"-0.1234565", makeDouble(-0.1234565, 10, 7), "-0.123"},
      {"12.3456", makeDouble(12.3456, 10, 4), "12.346"},
      {"123.4567", makeDouble(123.4567, 10, 4), "******"},
      {"-0.0004", makeDouble(-0.0004, 10, 4), blanks(1) + "0.000"},
      {"-0.0006", makeDouble(-0.0006, 10, 4), "-0.001"},
      {"substituted zero", constant(0), blanks(1) + "0.000"},
  };
  for (const StrCase& c : cases)
    EXPECT_EQ(str(numericValue(c.value), numericValue(constant(6)), numericValue(constant(3))).text,
              c.expected)
        << c.what;
}

TEST_F(NumberTextTest, StrArgumentRules) {
  // The number's own layout is width 10 with 5 decimals, which gives 16 characters when no
  // argument overrides it.
  Value n = numericValue(makeDouble(3.14159, 10, 5));
  auto s = [&](const Value& w, const Value& d) { return str(n, w, d).text; };
  // A value without content stands for an argument that was not given.
  Value none;
  EXPECT_EQ(s(none, none), blanks(9) + "3.14159");
  EXPECT_EQ(s(numericValue(constant(4)), none), blanks(3) + "3") << "given width drops decimals";
  EXPECT_EQ(s(numericValue(constant(0)), none), blanks(9) + "3") << "width 0 becomes 10";
  EXPECT_EQ(s(numericValue(constant(-2)), numericValue(constant(2))), blanks(6) + "3.14")
      << "a non-positive width still considers decimals";
  EXPECT_EQ(s(numericValue(constant(1)), numericValue(constant(2))), "3")
      << "width 1 ignores decimals";
  // 6.9 and 2.9 count as 6 and 2; rounded, they would give 7 and 3 and so another text.
  EXPECT_EQ(s(numericValue(makeDouble(6.9, 10, 1)), numericValue(makeDouble(2.9, 10, 1))), "  3.14")
      << "width and decimals truncate toward zero";
  // 10 + 2 + 1 = 13 characters. With 0 decimals, as in the next check, there is no point and the
  // text is 10 long.
  EXPECT_EQ(s(none, numericValue(constant(2))), blanks(9) + "3.14")
      << "decimals without width: width + decimals + 1";
  EXPECT_EQ(s(none, numericValue(constant(0))), blanks(9) + "3");
  EXPECT_EQ(str(numericValue(makeInteger(5, 0))).text, "") << "size 0 gives the empty string";
}

// The handler is a plain function without an object of its own, so it leaves what it saw in these
// globals for the test to read.
Error g_lastError;
int g_errorCount = 0;
// Its return value replaces the result of the failed call, so finding "substituted" there shows
// that the answer was passed through.
Value recordAndSubstitute(Error& e) {
  g_lastError = e;
  ++g_errorCount;
  return stringValue("substituted");
}

TEST_F(NumberTextTest, ArgumentErrors) {
  setErrorHandler(recordAndSubstitute);
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    Value (*call)();
    int subCode;
    // Counts the arguments handed to the call, including the valid ones before the wrong one.
    size_t argCount;
  };
  const Case cases[] = {
      {"str of a string", [] { return str(stringValue("x")); }, 1099, 1},
      {"str with a string width", [] { return str(numericValue(constant(1)), stringValue("w")); },
       1099, 2},
      {"str with string decimals",
       [] { return str(numericValue(constant(1)), numericValue(constant(5)), stringValue("d")); },
       1099, 3},
      {"trim of a logical", [] { return trim(logicalValue(true)); }, 1100, 1},
  };
  for (const Case& c : cases) {
    // g_lastError is not cleared between cases; a count of exactly 1 after the call is what proves
    // that it belongs to this case.
    g_errorCount = 0;
    Value result = c.call();
    EXPECT_EQ(g_errorCount, 1) << c.what;
    EXPECT_EQ(g_lastError.subSystem, "BASE") << c.what;
    EXPECT_EQ(g_lastError.genCode, GenCode::kArgumentError) << c.what;
    EXPECT_EQ(g_lastError.subCode, c.subCode) << c.what;
    EXPECT_EQ(g_lastError.severity, 2) << c.what;
    EXPECT_TRUE(g_lastError.canSubstitute) << c.what;
    EXPECT_FALSE(g_lastError.canRetry || g_lastError.canDefault) << c.what;
    EXPECT_EQ(g_lastError.args.size(), c.argCount) << c.what;
    EXPECT_EQ(g_lastError.description, "Argument error") << c.what;
    EXPECT_EQ(result.text, "substituted") << c.what;
  }
}

// isDouble selects which of the two numbers is compared; the other is a filler.
struct ParseCase {
  const char* text;
  bool isDouble;
  int64_t integer;
  double real;
};

TEST_F(NumberTextTest, ParseNumberTable) {
  // This is 2 to the 63rd, one more than the largest int64_t, and a double holds it exactly.
  const double kMax = 9223372036854775808.0;
  // A point makes the result a double even without digits, as in ".". Reading stops at the first
  // character that does not belong, so "12 34" is 12 and "1.E+3" is 1.0. Whole numbers turn into
  // doubles once their digits exceed the largest int64_t, which includes the smallest int64_t, as
  // its digits are read before the sign is applied.
  const ParseCase cases[] = {
      {"  0.707107", true, 0, static_cast<double>(707107.0L / 1000000.0L)},
      {"    12", false, 12, 0},
      {" -3.50", true, 0, -3.5},
      {"1.2.3", true, 0, 1.2},
      {"12 34", false, 12, 0},
      {"      ", false, 0, 0},
      {"******", false, 0, 0},
      {"", false, 0, 0},
      {".", true, 0, 0.0},
      {"-", false, 0, 0},
      {"+5", false, 5, 0},
      {"\t\r\n7", false, 7, 0},
      {"1.E+3", true, 0, 1.0},
      {"0.00**", true, 0, 0.0},
      {"9223372036854775807", false, std::numeric_limits<int64_t>::max(), 0},
      {"-9223372036854775807", false, -std::numeric_limits<int64_t>::max(), 0},
      {"9223372036854775808", true, 0, kMax},
      {"-9223372036854775808", true, 0, -kMax},
      {"92233720368547758070", true, 0, 92233720368547758070.0},
      {"   -0.25", true, 0, -0.25},
      {"0.0000000000000001", true, 0, 1e-16},
  };
  for (const ParseCase& c : cases) {
    ParsedNumber p = parseNumber(c.text, std::strlen(c.text));
    EXPECT_EQ(p.isDouble, c.isDouble) << '"' << c.text << '"';
    if (c.isDouble) {
      // Compared for equality, without a tolerance: the parsed double must be the very one
      // expected.
      EXPECT_EQ(p.real, c.real) << '"' << c.text << '"';
    } else {
      EXPECT_EQ(p.integer, c.integer) << '"' << c.text << '"';
    }
  }
}

TEST_F(NumberTextTest, ParseNumberStopsAtTheGivenLength) {
  const char text[] = "12345";
  // The digits 4 and 5 lie directly behind the length given and must not be read, as a field
  // inside a record has no terminator.
  ParsedNumber p = parseNumber(text, 3);
  EXPECT_FALSE(p.isDouble);
  EXPECT_EQ(p.integer, 123);
}

TEST_F(NumberTextTest, FieldTextsRoundTrip) {
  // What formatNumber stores into an N(10,6) field reads back as that value
  // rounded to 6 decimals.
  for (double x : {0.7071067811865476, -0.25, 0.948683298050514, 123.4564999, 0.0}) {
    std::string text = format(real(x), 10, 6);
    ParsedNumber p = parseNumber(text.data(), text.size());
    // The decimal point in the text is enough to make it a double, even for 0.000000.
    ASSERT_TRUE(p.isDouble) << text;
    // Half a step of the sixth decimal is the most that rounding can move a value: 123.4564999 is
    // stored as 123.456500, off by 0.0000001.
    EXPECT_NEAR(p.real, x, 5e-7) << text;
  }
}

TEST_F(NumberTextTest, TrimFunctions) {
  EXPECT_EQ(ltrim(""), "");
  EXPECT_EQ(ltrim("   "), "");
  EXPECT_EQ(ltrim("\t\r\n"), "");
  EXPECT_EQ(ltrim("  a b "), "a b ");
  // The length is given because a view made from the literal alone would end at the NUL and be
  // empty.
  EXPECT_EQ(ltrim(std::string_view("\0a", 2)), std::string("\0a", 2)) << "NUL stops trimming";
  EXPECT_EQ(ltrim("\xff x"), "\xff x");
  // trim cuts only blanks at the end, so the tab stays and protects the blank before it, whereas
  // ltrim also removes tabs and line breaks.
  EXPECT_EQ(trim("ab \t"), "ab \t");
  EXPECT_EQ(trim("ab  "), "ab");
  EXPECT_EQ(trim("  "), "");
  EXPECT_EQ(trim(" a"), " a");
  EXPECT_EQ(concat("DL", ""), "DL");
  EXPECT_EQ(concat("N=", "3"), "N=3");
  EXPECT_EQ(add(stringValue("a"), stringValue("b")).text, "ab");
}

}  // namespace
}  // namespace cosimat
