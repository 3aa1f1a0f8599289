// The cosine of a cell and the totals behind the two mean cosines: the one
// rule every route of buildCosine follows.
//
// Each rule has two forms. The Value form is the rule as stated: it takes
// any values and raises what a value that is not a number raises. The
// Numeric form takes numbers only and raises nothing, so helper threads may
// run it.
//
// Invariant: the Numeric form equals the Value form bit for bit when
//   - every operand is a number, and
//   - no divisor sqrt(q1 x q2) is zero (numbersWillDo checks it), and
//   - decimals is the decimals setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/value.h"
#include "numeric/numeric.h"
#include "pipeline/run_numbers.h"

namespace cosimat {

// The cosine of a cell from its pair sum x and the sums of squares q1 (its
// row's) and q2 (its column's): divide(x, sqrt(multiply(q1, q2))) when both
// are above 0, otherwise 0. q1Positive is greater(q1, 0), which a caller may
// take once for the row.
Value cosineCell(const Value& x, const Value& q1, bool q1Positive, const Value& q2);
inline Numeric cosineCell(const Numeric& x, const Numeric& q1, bool q1Positive, const Numeric& q2,
                          uint16_t decimals) {
  if (!q1Positive || compare(q2, constant(0)) != 1) return constant(0);
  return divideNonZero(x, sqrt(multiply(q1, q2)), decimals);
}

// Whether the Numeric form will do for these sums of squares, which it puts
// in numbers: every one a number, and no divisor zero. The second holds when
// the smallest positive sum of squares times itself is not 0, since a
// product of two positive doubles is never below it.
bool numbersWillDo(const std::vector<Value>& squares, std::vector<Numeric>& numbers);

// The running totals: of every cell (the diagonal included), of the cells
// above 0, and the count of those.
struct CosineTotals {
  Value total = integerConstant(0), positive = integerConstant(0), count = integerConstant(0);
};

// The cell a quotient of the rule is: a double of the wide default width
// with the decimals setting, which divideNonZero makes. Every cell of a row
// that is such a double is held as its value alone.
inline Numeric plainCell(double value, uint16_t decimals) {
  return Numeric{NumericKind::kDouble, 0, value, wideDefaultWidth(value), decimals};
}
inline bool isPlainCell(const Numeric& k, uint16_t decimals) {
  return k.isDouble() && k.integer == 0 && k.width == wideDefaultWidth(k.real) &&
         k.decimals == decimals;
}

// A row of cells as doubles: cell c is plainCell(values[c], decimals), but
// for the cells in others, in column order, which hold the cell itself (the
// integer 0 of a sum of squares not above 0, say). Its value is then 0.
struct CosineCellRow {
  double* values = nullptr;
  size_t count = 0;
  uint16_t decimals = 0;  // the decimals setting
  std::vector<std::pair<size_t, Numeric>>* others = nullptr;

  // Cell c, as the rule made it.
  Numeric cell(size_t c) const;
  // Makes cell c k. Requires: the cells are set in column order.
  void set(size_t c, const Numeric& k) {
    if (isPlainCell(k, decimals)) {
      values[c] = k.real;
    } else {
      values[c] = 0.0;
      others->emplace_back(c, k);
    }
  }
};

// Cell k added to the totals. Cells are added in the order rows and cells
// are taken.
void addCell(CosineTotals& totals, const Value& k);
// The Numeric form, for a row of cells in their order, in two halves. The
// total and the cells above 0 never meet, so the halves may run on two
// threads.
void addRowToTotal(CosineTotals& totals, const CosineCellRow& row);
void addRowToPositive(CosineTotals& totals, const CosineCellRow& row);

// The two mean cosines of f variables from the totals.
void setMeanCosines(RunNumbers& run, const CosineTotals& totals, const Value& f);

}  // namespace cosimat
