// The cosine rule's Numeric form against its Value form, the totals added
// row by row in two halves against cell by cell, and the rows made ahead
// against each cell made and formatted on its own.
#include "pipeline/cosine_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "numeric/number_text.h"
#include "pipeline/cosine_rows.h"
#include "support/cell_rows.h"

namespace cosimat {
namespace {

void expectSameBits(const Numeric& a, const Numeric& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.integer, b.integer);
  EXPECT_EQ(std::memcmp(&a.real, &b.real, sizeof a.real), 0) << a.real << " vs " << b.real;
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.decimals, b.decimals);
}

// Sets the decimals setting for a scope.
struct DecimalsFor {
  Numeric before;
  explicit DecimalsFor(int d) : before(setDecimalsSetting(integerConstant(d))) {}
  ~DecimalsFor() { setDecimalsSetting(numericValue(before)); }
};

// Pair sums and sums of squares as the tables give them: integers, doubles
// of a few decimals, zeros and, for the branches, negatives.
Numeric randomSum(std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int64_t> whole(1, 2000000000);
  std::uniform_real_distribution<double> real(1e-3, 1e6);
  switch (kind(random)) {
    case 0:
      return constant(0);
    case 1:
      return makeInteger(-whole(random), 11);
    case 2:
    case 3:
      return makeInteger(whole(random), 10);
    default:
      return makeDouble(real(random), 12, static_cast<uint16_t>(random() % 5));
  }
}

TEST(CosineRule, NumericFormIsTheValueFormBitForBit) {
  std::mt19937 random(20270103);
  for (int decimals : {0, 2, 6, 9}) {
    SCOPED_TRACE("decimals " + std::to_string(decimals));
    DecimalsFor setting(decimals);
    for (int i = 0; i < 20000; ++i) {
      const Numeric x = randomSum(random), q1 = randomSum(random), q2 = randomSum(random);
      const Value v1 = numericValue(q1);
      const bool q1Positive = greater(v1, integerConstant(0));
      const Value expected = cosineCell(numericValue(x), v1, q1Positive, numericValue(q2));
      ASSERT_TRUE(expected.isNumeric());
      expectSameBits(cosineCell(x, q1, q1Positive, q2, static_cast<uint16_t>(decimals)),
                     expected.number);
    }
  }
}

TEST(CosineRule, NumbersWillDoOnlyWithoutAZeroDivisor) {
  struct Case {
    std::vector<Value> squares;
    bool willDo;
  };
  const Case cases[] = {
      {{integerConstant(4), integerConstant(9)}, true},
      {{integerConstant(0), integerConstant(0)}, true},  // every cell is 0, nothing divided
      {{numericValue(makeDouble(1e-100, 10, 6)), integerConstant(5)}, true},
      // The smallest squared is below the least double: its divisor would be 0.
      {{integerConstant(5), numericValue(makeDouble(1e-200, 10, 6))}, false},
      {{integerConstant(5), stringValue("5")}, false},
  };
  for (const Case& c : cases) {
    std::vector<Numeric> numbers;
    EXPECT_EQ(numbersWillDo(c.squares, numbers), c.willDo) << testing::PrintToString(c.willDo);
    if (c.willDo) {
      ASSERT_EQ(numbers.size(), c.squares.size());
      for (size_t i = 0; i < numbers.size(); ++i) expectSameBits(numbers[i], c.squares[i].number);
    }
  }
}

// The cells of a cosine matrix as the rule makes them: integer zeros, and
// doubles of 6 decimals above and below 0.
std::vector<Numeric> randomCells(std::mt19937& random, size_t count) {
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_real_distribution<double> real(-1.0, 1.0);
  std::vector<Numeric> cells(count);
  for (Numeric& c : cells) {
    const double x = real(random);
    c = kind(random) == 0 ? constant(0) : makeDouble(x, wideDefaultWidth(x), 6);
  }
  return cells;
}

void expectSameTotals(const CosineTotals& a, const CosineTotals& b) {
  expectSameBits(a.total.number, b.total.number);
  expectSameBits(a.positive.number, b.positive.number);
  expectSameBits(a.count.number, b.count.number);
}

TEST(CosineRule, RowHalvesAddAsEveryCellInTurn) {
  std::mt19937 random(7);
  for (size_t f : {1u, 2u, 5u, 64u, 301u}) {
    SCOPED_TRACE(std::to_string(f) + " variables");
    const std::vector<Numeric> cells = randomCells(random, f * f);
    CosineTotals byCell, byRow, halvesApart;
    for (const Numeric& k : cells) addCell(byCell, numericValue(k));
    std::vector<std::unique_ptr<test::HeldCells>> rows;
    for (size_t r = 0; r < f; ++r)
      rows.push_back(std::make_unique<test::HeldCells>(cells.data() + r * f, f, 6));
    for (const auto& row : rows) {
      addRowToTotal(byRow, row->row);
      addRowToPositive(byRow, row->row);
    }
    // Each half on its own, as the two helper threads take them.
    for (const auto& row : rows) addRowToPositive(halvesApart, row->row);
    for (const auto& row : rows) addRowToTotal(halvesApart, row->row);
    expectSameTotals(byRow, byCell);
    expectSameTotals(halvesApart, byCell);
  }
}

FieldDef field(int length, int decimals, size_t offset) {
  FieldDef f;
  f.name = "V";
  f.type = 'N';
  f.length = static_cast<uint16_t>(length);
  f.decimals = static_cast<uint16_t>(decimals);
  f.offset = static_cast<uint16_t>(offset);
  return f;
}

// Rows made ahead by computeCosineRow against each cell on its own: the Value
// rule on the field's value, then formatNumber, the diagonal as 0.
void checkBlock(size_t f, bool inStep, int first, uint32_t seed) {
  SCOPED_TRACE(std::to_string(f) + " variables from row " + std::to_string(first) +
               (inStep ? ", fields in step" : ""));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> pairSum(0, 99999);
  std::uniform_int_distribution<int64_t> square(0, 400);
  std::vector<FieldDef> cooccFields, cosineFields;
  size_t cooccLength = 1, cosineLength = 1;
  for (size_t c = 0; c < f; ++c) {
    cooccFields.push_back(field(6, 0, cooccLength));
    cooccLength += 6;
    // Out of step: every third field a byte wider.
    const int width = inStep || c % 3 != 2 ? 10 : 11;
    cosineFields.push_back(field(width, 6, cosineLength));
    cosineLength += static_cast<size_t>(width);
  }
  // Now and then 0, and a pair sum above its sums of squares, too wide for
  // its field: both ways of storing a cell are taken.
  std::vector<Numeric> squares(f);
  for (Numeric& q : squares) q = makeInteger(square(random), 10);
  const DecimalsFor setting(6);
  const CosineSquares prepared = cosineSquares(squares);
  // The pair sums' fields are alike in step, and read by their stride,
  // when the cosines' are; otherwise field by field.
  const CosineInputs in{prepared,
                        cooccFields,
                        cosineFields,
                        6,
                        fieldsInStep(cosineFields),
                        inStep && fieldsAlike(cooccFields)};
  ASSERT_EQ(in.fieldsInStep, inStep);

  const int rows = std::min(kBlockRows, static_cast<int>(f) + 1 - first);
  CosineRows out;
  out.cooccLength = cooccLength;
  out.coocc.assign(static_cast<size_t>(kBlockRows) * cooccLength, ' ');
  out.read = rows;
  out.cosine.reset(first, cosineLength, f);
  out.resetCells(6);
  for (int r = first; r < first + rows; ++r)
    for (const FieldDef& xf : cooccFields)
      formatNumber(makeInteger(pairSum(random), 10), xf.length, xf.decimals,
                   const_cast<char*>(reinterpret_cast<const char*>(out.record(r))) + xf.offset);

  std::string expected(cosineLength, ' ');
  for (int c1 = first; c1 < first + rows; ++c1) {
    SCOPED_TRACE("row " + std::to_string(c1));
    computeCosineRow(in, c1, out);
    const char* record = reinterpret_cast<const char*>(out.record(c1));
    const Value q1 = numericValue(squares[static_cast<size_t>(c1 - 1)]);
    const bool q1Positive = greater(q1, integerConstant(0));
    for (size_t c = 0; c < f; ++c) {
      const FieldDef& xf = cooccFields[c];
      const Value k = cosineCell(numericValue(numberFieldValue(xf, record + xf.offset)), q1,
                                 q1Positive, numericValue(squares[c]));
      expectSameBits(out.rowCells(c1).cell(c), k.number);
      const FieldDef& kf = cosineFields[c];
      const bool fits = formatNumber(static_cast<int>(c) == c1 - 1 ? constant(0) : k.number,
                                     kf.length, kf.decimals, expected.data() + kf.offset);
      EXPECT_EQ(out.cosine.rowFits(c1)[c] != 0, fits) << "cell " << c + 1;
    }
    EXPECT_EQ(std::string(out.cosine.row(c1) + 1, cosineLength - 1), expected.substr(1));
  }
}

TEST(CosineRows, EachCellAsTheRuleAndFormatNumberMakeIt) {
  // Rows of fewer cells than four, a diagonal in each group of four, and a
  // last group cut short.
  for (bool inStep : {true, false}) {
    checkBlock(3, inStep, 1, 1);
    checkBlock(13, inStep, 1, 2);
    checkBlock(75, inStep, 1 + kBlockRows, 3);
    checkBlock(70, inStep, 1 + 2 * kBlockRows, 4);
  }
}

}  // namespace
}  // namespace cosimat
