/*
 * Works out one cell's cosine on Values, reads cells back from a row's storage, and turns running
 * totals into two means. numbersWillDo settles beforehand whether rows may use Numerics;
 * setMeanCosines divides only after every row is added.
 */
#include "pipeline/cosine_rule.h"

#include <algorithm>

namespace cosimat {

Value cosineCell(const Value& x, const Value& q1, bool q1Positive, const Value& q2) {
  const Value zero = integerConstant(0);
  // When q1Positive is false, q2 is not even compared, so the cell is 0 whatever q2 holds.
  if (q1Positive && greater(q2, zero)) return divide(x, sqrt(multiply(q1, q2)));
  return zero;
}

Numeric CosineCellRow::cell(size_t c) const {
  // The binary search relies on set having been called in column order. A cell found here must
  // win, because its entry in values is only a 0 placeholder.
  const auto at =
      std::lower_bound(others->begin(), others->end(), c,
                       [](const std::pair<size_t, Numeric>& o, size_t k) { return o.first < k; });
  return at != others->end() && at->first == c ? at->second : plainCell(values[c], decimals);
}

bool numbersWillDo(const std::vector<Value>& squares, std::vector<Numeric>& numbers) {
  numbers.resize(squares.size());
  const Numeric zero = constant(0);
  const Numeric* smallest = nullptr;
  for (size_t c = 0; c < squares.size(); ++c) {
    // On this return, numbers has its full size but is filled only up to the first non-number.
    if (!squares[c].isNumeric()) return false;
    numbers[c] = squares[c].number;
    if (compare(numbers[c], zero) == 1 && (!smallest || compare(numbers[c], *smallest) == -1))
      smallest = &numbers[c];
  }
  // A smallest sum of 1e-200 squares to 1e-400, which underflows to 0 and gives false. With no
  // positive sum nothing is divided, so the answer is true.
  return !smallest || compare(sqrt(multiply(*smallest, *smallest)), zero) == 1;
}

void addCell(CosineTotals& totals, const Value& k) {
  totals.total = add(totals.total, k);
  if (greater(k, integerConstant(0))) {
    totals.positive = add(totals.positive, k);
    totals.count = add(totals.count, integerConstant(1));
  }
}

void setMeanCosines(RunNumbers& run, const CosineTotals& totals, const Value& f) {
  run.meanCosine = divide(totals.total, multiply(f, subtract(f, integerConstant(1))));
  run.meanPositiveCosine = divide(totals.positive, totals.count);
}

}  // namespace cosimat
