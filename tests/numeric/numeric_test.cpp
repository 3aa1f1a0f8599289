/*
 * Calls the numeric functions directly and checks the kind, value, width and decimals of what they
 * return, as well as the errors they raise. The fixture installs a handler that records each error
 * in g_errors and supplies a substitute, so a test can inspect both the error and the value the
 * failed operation hands back. Settings, run state and handler are global, so the fixture resets
 * them before and after each test. Tests that raise errors in several steps clear g_errors between
 * them, because their assertions count the errors and read them by position.
 */
#include "numeric/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/error.h"
#include "base/settings.h"

namespace cosimat {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

Value num(const Numeric& n) { return numericValue(n); }
Value integer(int64_t v) { return numericValue(constant(v)); }
// The width is fixed at 10, so tests that go through Value vary only the number and its decimals.
Value real(double x, uint16_t decimals = 0) { return numericValue(makeDouble(x, 10, decimals)); }

// Expects a Numeric of exactly this kind, value, width and decimals.
void expectInteger(const Numeric& n, int64_t v, uint16_t width, const char* what) {
  EXPECT_TRUE(n.isInteger()) << what;
  EXPECT_EQ(n.integer, v) << what;
  EXPECT_EQ(n.width, width) << what;
  EXPECT_EQ(n.decimals, 0) << what;
}

void expectDouble(const Numeric& n, double x, uint16_t width, uint16_t decimals, const char* what) {
  EXPECT_TRUE(n.isDouble()) << what;
  // NaN is unequal to itself, so an expected NaN has to be tested by kind rather than by value.
  if (std::isnan(x)) {
    EXPECT_TRUE(std::isnan(n.real)) << what;
  } else {
    // The comparison is exact, with no tolerance. It also accepts -0.0 for 0.0, so the sign of a
    // zero goes unchecked here.
    EXPECT_EQ(n.real, x) << what;
  }
  EXPECT_EQ(n.width, width) << what;
  EXPECT_EQ(n.decimals, decimals) << what;
}

std::vector<Error> g_errors;
// Substitutes 0 for a zero divisor and -1 for any other error, so a result of -1 shows that the
// handler's value came back through the operation.
Value recordingHandler(Error& e) {
  g_errors.push_back(e);
  if (e.genCode == GenCode::kZeroDivisor) return numericValue(constant(0));
  return numericValue(constant(-1));
}

class NumericTest : public testing::Test {
 protected:
  void SetUp() override {
    resetSettings();
    resetRunState();
    g_errors.clear();
    setErrorHandler(recordingHandler);
  }
  void TearDown() override {
    setErrorHandler(nullptr);
    resetSettings();
    resetRunState();
  }
};

TEST_F(NumericTest, DefaultWidths) {
  struct Case {
    int64_t v;
    uint16_t narrow, wide;
  };
  // The cases sit on both sides of each limit. 1000000000 is past the narrow limit of nine digits
  // but within the wide one, giving 20 and 10, while -1000000000 is past both because the negative
  // wide limit is -999999999.
  const Case cases[] = {
      {0, 10, 10},           {999999999, 10, 10},
      {1000000000, 20, 10},  {-999999999, 10, 10},
      {-1000000000, 20, 20}, {9999999999, 20, 10},
      {10000000000, 20, 20}, {std::numeric_limits<int64_t>::min(), 20, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(narrowDefaultWidth(c.v), c.narrow) << c.v;
    EXPECT_EQ(wideDefaultWidth(c.v), c.wide) << c.v;
  }
  EXPECT_EQ(wideDefaultWidth(9999999999.0), 10);
  // The fraction counts: 9999999999.5 is already past the limit of 9999999999, so the value is not
  // truncated before the width is chosen.
  EXPECT_EQ(wideDefaultWidth(9999999999.5), 20);
  EXPECT_EQ(wideDefaultWidth(-999999999.0), 10);
  EXPECT_EQ(wideDefaultWidth(-999999999.5), 20);
  EXPECT_EQ(wideDefaultWidth(kInfinity), 20);
  EXPECT_EQ(wideDefaultWidth(-kInfinity), 20);
  // NaN takes the small width, unlike the infinities above.
  EXPECT_EQ(wideDefaultWidth(std::nan("")), 10);
}

TEST_F(NumericTest, WaysOfMaking) {
  expectInteger(constant(25), 25, 10, "constant");
  expectInteger(narrowCount(3), 3, 10, "fieldCount");
  expectInteger(wideCount(5000000000), 5000000000, 10, "lastRec, wide");
  expectInteger(narrowCount(5000000000), 5000000000, 20, "narrow");
  expectInteger(fieldInteger(7, 6), 7, 6, "N(6,0) field");
  expectInteger(fieldInteger(7, 0), 7, 10, "field width 0, 32-bit value: narrow default");
  // 3000000000 does not fit in 32 bits, so the wide default applies and gives 10, where the narrow
  // one would give 20.
  expectInteger(fieldInteger(3000000000, 0), 3000000000, 10, "field width 0, wide default");
  expectInteger(fieldInteger(1, 100), 1, 10, "field width 100");
  expectDouble(fieldDouble(0.5, 3, 6), 0.5, 3, 6, "N(10,6) field");
  expectDouble(fieldDouble(0.5, 0, 2), 0.5, 10, 2, "field width 0: wide default");
  // A width of 120 is not kept. The default is then taken from the value, and 1e11 exceeds the
  // wide limit, hence 20.
  expectDouble(fieldDouble(1e11, 120, 2), 1e11, 20, 2, "field width 120: wide default");
}

TEST_F(NumericTest, AddAndSubtract) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  expectDouble(add(constant(kMax), constant(1)), 9223372036854775808.0, 20, 0,
               "integer overflow gives a double");
  // An integer sum takes the wide default: 1000000000 gets 10 here, though the narrow default
  // would be 20.
  expectInteger(add(constant(999999999), constant(1)), 1000000000, 10, "999,999,999 + 1");
  expectInteger(subtract(constant(-999999999), constant(1)), -1000000000, 20, "-999,999,999 - 1");
  // The true difference, -2^63 - 1, has no exact double and rounds to -2^63, the value expected
  // here.
  expectDouble(subtract(constant(std::numeric_limits<int64_t>::min()), constant(1)),
               -9223372036854775808.0, 20, 0, "negative overflow");
  // The field's width of 3 is dropped and the sum gets a default width, while its 2 decimals
  // survive. The multiplication below then adds decimals, 2 + 6 = 8, where addition keeps the
  // larger count.
  Numeric withTwo = add(constant(0), fieldDouble(1.25, 3, 2));
  expectDouble(withTwo, 1.25, 10, 2, "integer 0 plus a field double with 2 decimals");
  expectDouble(multiply(withTwo, makeDouble(2.0, 10, 6)), 2.5, 10, 8,
               "times a double with 6 decimals");
  // The expected value is computed with the same double addition, since 0.1 + 0.2 is not exactly
  // 0.3.
  expectDouble(add(makeDouble(0.1, 10, 1), makeDouble(0.2, 10, 3)), 0.1 + 0.2, 10, 3,
               "decimals: the larger");
  expectDouble(add(makeDouble(1e10, 20, 0), constant(0)), 1e10, 20, 0, "wide default of sum");
}

TEST_F(NumericTest, Multiply) {
  expectInteger(multiply(constant(2147483647), constant(2147483647)), 4611686014132420609, 20,
                "32-bit operands: exact product");
  expectInteger(multiply(constant(3000000000), constant(0)), 0, 10,
                "large operand, product within 32 bits: narrow default");
  expectInteger(multiply(constant(3000000000), constant(2)), 6000000000, 10,
                "product within 64 bits: wide default");
  // The setting matters only for the overflowing product, whose integer operands have no decimals
  // to add up. The double product after it gets 2 + 0 = 2 decimals despite the setting of 6.
  settings().decimals = 6;
  expectDouble(multiply(constant(3000000000000), constant(4000000000000)), 1.2e25, 20, 6,
               "product beyond 64 bits: a double with the decimals setting");
  expectDouble(multiply(makeDouble(1.5, 10, 2), constant(2)), 3.0, 10, 2, "double times integer");
}

TEST_F(NumericTest, Divide) {
  settings().decimals = 2;
  Value q = divide(integer(7), integer(2));
  expectDouble(q.number, 3.5, 10, 2, "7 / 2 at setting 2");
  expectDouble(divide(integer(6), integer(3)).number, 2.0, 10, 2, "6 / 3 is a double");
  settings().decimals = 6;
  // The dividend carries 3 decimals, yet the quotient has 6, taken from the setting at the time of
  // the division.
  expectDouble(divide(real(1.0, 3), integer(3)).number, 1.0 / 3.0, 10, 6,
               "operands' decimals play no part");
  EXPECT_TRUE(g_errors.empty());

  struct ZeroCase {
    const char* what;
    Value a, b;
  };
  const ZeroCase zeros[] = {
      {"1 / 0", integer(1), integer(0)},
      {"0 / 0", integer(0), integer(0)},
      {"5 / 0.0", integer(5), real(0.0)},
      {"5 / -0.0", integer(5), real(-0.0)},
  };
  for (const ZeroCase& c : zeros) {
    g_errors.clear();
    Value r = divide(c.a, c.b);
    // This has to be an assertion that stops the test, because g_errors[0] is read next and would
    // be out of range in an empty list.
    ASSERT_EQ(g_errors.size(), 1u) << c.what;
    const Error& e = g_errors[0];
    EXPECT_EQ(e.subSystem, "BASE") << c.what;
    EXPECT_EQ(e.genCode, GenCode::kZeroDivisor) << c.what;
    EXPECT_EQ(e.subCode, 1340) << c.what;
    EXPECT_EQ(e.operation, "/") << c.what;
    EXPECT_EQ(e.description, "Zero divisor") << c.what;
    EXPECT_TRUE(e.canSubstitute) << c.what;
    EXPECT_FALSE(e.canRetry || e.canDefault) << c.what;
    EXPECT_EQ(e.args.size(), 2u) << c.what;
    // The result is the integer 0 supplied by recordingHandler, not a double as a completed
    // division would give.
    expectInteger(r.number, 0, 10, c.what);
  }
  g_errors.clear();
  Value nan = divide(integer(1), real(std::nan("")));
  EXPECT_TRUE(g_errors.empty()) << "a NaN divisor is not zero";
  EXPECT_TRUE(std::isnan(nan.number.real));
}

TEST_F(NumericTest, InitialHandlerSubstitutesZeroForDivisionByZero) {
  // A null handler brings back the initial one, so nothing is recorded and only the substituted
  // result can be checked.
  setErrorHandler(nullptr);
  Value r = divide(integer(1), integer(0));
  expectInteger(r.number, 0, 10, "initial handler");
}

TEST_F(NumericTest, PowerSqrtLog) {
  settings().decimals = 6;
  expectDouble(power(constant(3), constant(2)), 9.0, 10, 6, "x ^ 2 is a double");
  expectDouble(sqrt(constant(0)), 0.0, 10, 6, "sqrt 0");
  expectDouble(sqrt(makeDouble(-0.0, 10, 0)), 0.0, 10, 6, "sqrt -0.0");
  // A negative operand gives 0 rather than NaN, and no NaN spreads into later arithmetic.
  expectDouble(sqrt(constant(-4)), 0.0, 10, 6, "sqrt -4");
  expectDouble(sqrt(constant(2)), std::sqrt(2.0), 10, 6, "sqrt 2");
  expectDouble(sqrt(constant(100000000000000000)), 316227766.01683795, 10, 6, "sqrt 1e17");
  // Zero and negative operands both give minus infinity, whose wide default width is 20.
  expectDouble(log(constant(0)), -kInfinity, 20, 6, "log 0");
  expectDouble(log(constant(-1)), -kInfinity, 20, 6, "log -1");
  expectDouble(log(constant(10)), std::log(10.0), 10, 6, "log 10");
  expectDouble(log(constant(1)), 0.0, 10, 6, "log 1");
  EXPECT_TRUE(std::signbit(log(makeDouble(0.5, 10, 1)).real));
}

TEST_F(NumericTest, MinReturnsAnOperandItself) {
  Numeric two = constant(2);
  Numeric twoReal = makeDouble(2.0, 7, 3);
  Numeric oneHalf = makeDouble(1.5, 4, 1);
  Numeric nan = makeDouble(std::nan(""), 5, 0);
  // Addresses are compared because min returns a reference to one of its operands, which keeps
  // that operand's own kind, width and decimals even when the values tie.
  EXPECT_EQ(&min(two, twoReal), &two) << "tie: the first operand";
  EXPECT_EQ(&min(twoReal, two), &twoReal);
  EXPECT_EQ(&min(constant(3), oneHalf), &oneHalf);
  // With NaN on either side the second operand wins, so the result depends on the order: (two,
  // nan) gives nan and (nan, two) gives two.
  EXPECT_EQ(&min(two, nan), &nan) << "unordered: the second";
  EXPECT_EQ(&min(nan, two), &two);
  Value v = min(numericValue(constant(3)), numericValue(oneHalf));
  expectDouble(v.number, 1.5, 4, 1, "own width and decimals");
}

TEST_F(NumericTest, ExactComparison) {
  EXPECT_TRUE(equal(integer(1), real(1.0)));
  EXPECT_FALSE(equal(num(add(makeDouble(0.1, 10, 1), makeDouble(0.2, 10, 1))), real(0.3)));
  // The power is the double 0.0, which still equals the integer 0 because comparison goes by value
  // and not by kind.
  EXPECT_TRUE(equal(num(power(constant(0), constant(2))), integer(0)));
  EXPECT_TRUE(notEqual(real(std::nan("")), real(std::nan(""))));
  EXPECT_FALSE(equal(real(std::nan("")), real(std::nan(""))));
  EXPECT_FALSE(less(real(std::nan("")), integer(1)));
  // 2^63 - 1 and the double 2^63 differ, although both round to the same double.
  EXPECT_TRUE(less(integer(std::numeric_limits<int64_t>::max()), real(9223372036854775808.0)));
  // 9007199254740993 is 2^53 + 1. Converted to a double it would round to 2^53 and the two would
  // wrongly look equal.
  EXPECT_TRUE(greater(integer(9007199254740993), real(9007199254740992.0)));
  EXPECT_TRUE(lessEqual(integer(2), real(2.0)));
  // Truncating -0.5 to an integer would give 0 and lose the difference.
  EXPECT_TRUE(less(real(-0.5), integer(0)));
  EXPECT_TRUE(equal(real(-0.0), integer(0)));
}

TEST_F(NumericTest, ArgumentErrorsOfOperators) {
  Value s = stringValue("abc");
  Value n = integer(1);
  // Exactly one of the two function pointers is set in each case, since comparisons return bool
  // and the other operations return a Value.
  struct Case {
    const char* operation;
    int subCode;
    bool (*compareCall)(const Value&, const Value&);
    Value (*call)(const Value&, const Value&);
  };
  const Case cases[] = {
      {"+", 1081, nullptr, add},           {"-", 1082, nullptr, subtract},
      {"*", 1083, nullptr, multiply},      {"/", 1084, nullptr, divide},
      {"^", 1088, nullptr, power},         {"=", 1071, equal, nullptr},
      {"<>", 1072, notEqual, nullptr},     {"<", 1073, less, nullptr},
      {"<=", 1074, lessEqual, nullptr},    {">", 1075, greater, nullptr},
      {"MIN", 1092, nullptr, min},
  };
  for (const Case& c : cases) {
    g_errors.clear();
    if (c.call) {
      Value r = c.call(n, s);
      EXPECT_EQ(r.number.integer, -1) << c.operation << ": the handler's value is the result";
    } else {
      // The returned bool is left unchecked; only the recorded error matters for comparisons.
      c.compareCall(n, s);
    }
    ASSERT_EQ(g_errors.size(), 1u) << c.operation;
    const Error& e = g_errors[0];
    EXPECT_EQ(e.subSystem, "BASE") << c.operation;
    EXPECT_EQ(e.genCode, GenCode::kArgumentError) << c.operation;
    EXPECT_EQ(e.subCode, c.subCode) << c.operation;
    EXPECT_EQ(e.operation, c.operation) << c.operation;
    EXPECT_TRUE(e.canSubstitute) << c.operation;
    ASSERT_EQ(e.args.size(), 2u) << c.operation;
    EXPECT_TRUE(e.args[0].isNumeric() && e.args[1].isString()) << c.operation;
  }
  g_errors.clear();
  sqrt(s);
  log(logicalValue(true));
  ASSERT_EQ(g_errors.size(), 2u);
  EXPECT_EQ(g_errors[0].subCode, 1097);
  EXPECT_EQ(g_errors[1].subCode, 1095);
}

TEST_F(NumericTest, DatesPassTheSumButNotThePower) {
  Value date = dateValue(2451545);
  // Starting from the integer 0, as a running total would, the sum becomes a date as soon as a
  // date is added, and stays one when another date's day number is added below.
  Value sum = add(integer(0), date);
  ASSERT_TRUE(sum.isDate());
  EXPECT_EQ(sum.day, 2451545);
  EXPECT_EQ(add(date, integer(2)).day, 2451547);
  EXPECT_EQ(add(date, dateValue(1)).day, 2451546);
  EXPECT_TRUE(g_errors.empty());
  // The sum is a date by now, and power rejects it with its own argument error instead of using
  // the day number.
  power(sum, integer(2));
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0].subCode, 1088);
  g_errors.clear();
  add(integer(0), stringValue("x"));
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0].subCode, 1081) << "a character column fails at its first addition";
}

TEST_F(NumericTest, DecimalsSetting) {
  expectInteger(decimalsSetting(), 2, 10, "default");
  // Made while the setting is still 2, to show below that a later change does not reach existing
  // values.
  Numeric made = sqrt(constant(2));
  expectInteger(setDecimalsSetting(integer(6)), 2, 10, "returns the previous");
  EXPECT_EQ(made.decimals, 2) << "existing doubles keep their decimals";
  EXPECT_EQ(sqrt(constant(2)).decimals, 6);
  setDecimalsSetting(real(3.9));
  EXPECT_EQ(settings().decimals, 3) << "truncated toward zero";
  setDecimalsSetting(stringValue("x"));
  EXPECT_EQ(settings().decimals, 3) << "a non-numeric value is ignored";
  EXPECT_TRUE(g_errors.empty());
}

// Records the error and then asks for the run to end, which the caller sees as a RunEnding
// exception.
Value quitHandler(Error& e) {
  g_errors.push_back(e);
  setExitCode(1);
  requestQuit();
  return Value();
}

TEST_F(NumericTest, NegativeDecimalsSettingIsRefused) {
  setErrorHandler(quitHandler);
  settings().decimals = 4;
  EXPECT_THROW(setDecimalsSetting(integer(-1)), RunEnding);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0].subSystem, "BASE");
  EXPECT_EQ(g_errors[0].genCode, GenCode::kArgumentError);
  EXPECT_EQ(g_errors[0].subCode, 2020);
  // The refused value never reaches the setting, so the earlier 4 is still in place after the
  // exception.
  EXPECT_EQ(settings().decimals, 4);
}

}  // namespace
}  // namespace cosimat
