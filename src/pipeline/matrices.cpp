// The co-occurrence and cosine matrices from the sweep.
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/work_poll.h"
#include "console/screen.h"
#include "numeric/numeric.h"
#include "pipeline/column_sweep.h"
#include "pipeline/phases.h"
#include "table/work_areas.h"

namespace cosimat {

void buildCooccurrence(const ColumnSweep& sweep) {
  CallScope scope("buildCooccurrence", __LINE__, "matrices.cpp");
  // The cells in the order the pairs are taken, row by row, so that a value
  // too wide for its field is met at the same cell; each row reaches the file
  // when the next one is made current.
  const int f = static_cast<int>(sweep.sums.size());
  for (int c1 = 1; c1 <= f && f > 1; ++c1) {
    scope.at(__LINE__);
    selectArea(2);
    goTo(c1);
    TableFile& coocc = *currentTable();
    for (int c2 = 1; c2 <= f; ++c2) {
      if (c1 == c2) continue;
      encodeField(coocc, c2, numericValue(sweep.pair(c1 - 1, c2 - 1)));
      workTick();
    }
    selectArea(1);
  }
}

void reopenForCosine() {
  // Reopening writes back everything stored so far.
  selectArea(3);
  useTable("cosine");
  selectArea(2);
  useTable("coocc");
  goTop();
  selectArea(1);
  useTable("matrix2");
  goTo(numericValue(lastRec()));  // the sums-of-squares record, for the whole phase
}

namespace {

// The running sums of buildCosine: over every cell, over the cells above 0,
// and the count of those.
struct CosineTotals {
  Value total = integerConstant(0), positive = integerConstant(0), count = integerConstant(0);
};

// The cell k of row c1 from the pair sum x and the two sums of squares, as
// divide(x, sqrt(multiply(q1, q2))) gives it, added to the totals.
Value cosineCell(const Value& x, const Value& q1, bool q1Positive, const Value& q2,
                 CosineTotals& sums) {
  const Value zero = integerConstant(0);
  Value k = zero;
  if (q1Positive && greater(q2, zero)) k = divide(x, sqrt(multiply(q1, q2)));
  sums.total = add(sums.total, k);
  if (greater(k, zero)) {
    sums.positive = add(sums.positive, k);
    sums.count = add(sums.count, integerConstant(1));
  }
  return k;
}

// Row c1 through Values, each cell of coocc.dbf decoded on its own: for a
// row whose record could not be read (decoded from field `from` on) and for
// sums of squares the row by Numerics does not take.
void cosineRowByValues(int c1, int from, const std::vector<Value>& squares, CosineTotals& sums) {
  const int f = static_cast<int>(squares.size());
  TableFile& coocc = *tableInArea(2);
  TableFile& cosine = *tableInArea(3);
  std::vector<Value> row(static_cast<size_t>(f));
  for (int c2 = from; c2 <= f; ++c2) row[static_cast<size_t>(c2 - 1)] = decodeField(coocc, c2);
  selectArea(3);
  goTo(c1);
  const Value& q1 = squares[static_cast<size_t>(c1 - 1)];
  const bool q1Positive = greater(q1, integerConstant(0));
  for (int c2 = 1; c2 <= f; ++c2) {
    Value k = cosineCell(row[static_cast<size_t>(c2 - 1)], q1, q1Positive,
                         squares[static_cast<size_t>(c2 - 1)], sums);
    if (c1 == c2) k = integerConstant(0);
    encodeField(cosine, c2, k);
    workTick();
  }
}

// What the row by Numerics needs: every sum of squares a number, and none
// of the divisors sqrt(q1 x q2) zero, which holds when the product of the
// smallest positive sum of squares with itself is not 0 (a product of two
// positive doubles is never below it).
bool numbersWillDo(const std::vector<Value>& squares, std::vector<Numeric>& numbers) {
  numbers.resize(squares.size());
  const Numeric zero = constant(0);
  const Numeric* smallest = nullptr;
  for (size_t c = 0; c < squares.size(); ++c) {
    if (!squares[c].isNumeric()) return false;
    numbers[c] = squares[c].number;
    if (compare(numbers[c], zero) == 1 && (!smallest || compare(numbers[c], *smallest) == -1))
      smallest = &numbers[c];
  }
  return !smallest || compare(sqrt(multiply(*smallest, *smallest)), zero) == 1;
}

// divide(x, d) for a divisor that is not zero: the quotient in the 64-bit-
// significand format, stored as a double with the decimals setting.
Numeric quotient(const Numeric& x, const Numeric& d, uint16_t decimals) {
  using Wide =
      std::conditional_t<std::numeric_limits<long double>::digits == 64, long double, double>;
  auto wide = [](const Numeric& n) {
    return n.isInteger() ? static_cast<Wide>(n.integer) : static_cast<Wide>(n.real);
  };
  const double v = static_cast<double>(wide(x) / wide(d));
  return makeDouble(v, wideDefaultWidth(v), decimals);
}

// Row c1 by Numerics, straight from the record of coocc.dbf; false, with
// nothing done, when that record could not be read (the error is raised).
bool cosineRowByNumbers(int c1, const std::vector<Numeric>& squares, CosineTotals& sums) {
  const int f = static_cast<int>(squares.size());
  TableFile& coocc = *tableInArea(2);
  if (!loadRecord(coocc)) return false;
  selectArea(3);
  goTo(c1);
  TableFile& cosine = *tableInArea(3);
  const Numeric zero = constant(0), one = constant(1);
  const uint16_t decimals = static_cast<uint16_t>(decimalsSetting().integer);
  Numeric total = sums.total.number, positive = sums.positive.number, count = sums.count.number;
  const Numeric& q1 = squares[static_cast<size_t>(c1 - 1)];
  const bool q1Positive = compare(q1, zero) == 1;
  const char* record = reinterpret_cast<const char*>(coocc.record.data());
  for (int c2 = 1; c2 <= f; ++c2) {
    const Numeric& q2 = squares[static_cast<size_t>(c2 - 1)];
    Numeric k = zero;
    if (q1Positive && compare(q2, zero) == 1) {
      const FieldDef& field = coocc.fields[static_cast<size_t>(c2 - 1)];
      k = quotient(numberFieldValue(field, record + field.offset), sqrt(multiply(q1, q2)),
                   decimals);
    }
    total = add(total, k);
    if (compare(k, zero) == 1) {
      positive = add(positive, k);
      count = add(count, one);
    }
    encodeField(cosine, c2, numericValue(c1 == c2 ? zero : k));
    workTick();
  }
  sums.total = numericValue(total);
  sums.positive = numericValue(positive);
  sums.count = numericValue(count);
  return true;
}

}  // namespace

void buildCosine(RunNumbers& run) {
  CallScope scope("buildCosine", __LINE__, "matrices.cpp");
  const Value one = integerConstant(1);

  reopenForCosine();
  const int f = static_cast<int>(currentTable()->fields.size());
  std::vector<Value> squares(static_cast<size_t>(f));
  TableFile& sumsRecord = *currentTable();
  for (int c = 1; c <= f; ++c) squares[static_cast<size_t>(c - 1)] = decodeField(sumsRecord, c);
  std::vector<Numeric> numbers;
  const bool byNumbers = numbersWillDo(squares, numbers);

  CosineTotals sums;
  for (int c1 = 1; c1 <= f; ++c1) {
    scope.at(__LINE__);
    selectArea(2);
    goTo(c1);
    // A record that could not be read is read again by each field's decode.
    if (!byNumbers) {
      cosineRowByValues(c1, 1, squares, sums);
    } else if (!cosineRowByNumbers(c1, numbers, sums)) {
      cosineRowByValues(c1, 2, squares, sums);
    }
  }
  selectArea(2);

  scope.at(__LINE__);
  Value fv = numericValue(fieldCount());
  run.meanCosine = divide(sums.total, multiply(fv, subtract(fv, one)));
  run.meanPositiveCosine = divide(sums.positive, sums.count);
}

}  // namespace cosimat
