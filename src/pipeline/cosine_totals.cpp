// The running totals of a row of cosine cells, in plain doubles.
//
// Invariant: every field of each total equals what addTo makes, cell by cell
// in order (the literal loop: addTo every cell into the total; for a cell
// that compares above 0, addTo it into the positive total and 1 into the
// count).
//   - addTo of a double cell to a double sum sets real to wideSum, integer to
//     0, width to wideDefaultWidth(real) and decimals to the greater of the
//     two. Over a run of such adds, integer, width and decimals depend only on
//     the last sum and the greatest decimals of the run, so a run sets them
//     once, at its end, and only when it added something.
//   - s + b in doubles is wideSum(s, b) wherever nearWideMidpoint says its
//     error is clear of a midpoint; elsewhere the sum is wideSum itself.
//   - A double cell is above 0 exactly when real > 0 (a NaN is not).
//   - addTo of 1 to an integer count that does not overflow sets integer
//     to the count plus 1, real to 0, width to wideDefaultWidth and decimals
//     to 0: a run counts in an integer and sets these once, at its end.
//   - Every other kind of sum, count or cell takes the literal step.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "numeric/numeric.h"
#include "numeric/wide_midpoint.h"
#include "pipeline/cosine_rule.h"

namespace cosimat {

namespace {

// The double cells from cells[c] on, added to a double sum; returns the
// index of the first cell that is not a double.
size_t addDoubles(Numeric& sum, const Numeric* cells, size_t c, size_t count) {
  const size_t from = c;
  double s = sum.real;
  uint16_t decimals = sum.decimals;
  for (; c < count && cells[c].isDouble(); ++c) {
    const double b = cells[c].real;
    double t = s + b;
    if (nearWideMidpoint(t, sumError(s, b, t))) [[unlikely]]
      t = wideSum(s, b);
    s = t;
    decimals = std::max(decimals, cells[c].decimals);
  }
  if (c > from) {
    sum.integer = 0;
    sum.real = s;
    sum.width = wideDefaultWidth(s);
    sum.decimals = decimals;
  }
  return c;
}

// The double cells from cells[c] on, those above 0 added to a double sum and
// counted in an integer count that cannot overflow on this row; returns the
// index of the first cell that is not a double. The adds take no branch on
// the sign: a cell not above 0 adds +0, which gives s itself wherever the
// midpoint test lets s + 0 stand (it turns away zero, so -0 too), and s is
// kept where it does not.
size_t addPositiveDoubles(Numeric& sum, Numeric& n, const Numeric* cells, size_t c, size_t count) {
  double s = sum.real;
  uint16_t decimals = sum.decimals;
  int64_t added = 0;
  for (; c < count && cells[c].isDouble(); ++c) {
    const double b = cells[c].real;
    const bool above = b > 0.0;
    const double term = above ? b : 0.0;
    double t = s + term;
    if (nearWideMidpoint(t, sumError(s, term, t))) [[unlikely]]
      t = above ? wideSum(s, b) : s;
    s = t;
    added += above;
    decimals = above ? std::max(decimals, cells[c].decimals) : decimals;
  }
  if (added > 0) {
    sum.integer = 0;
    sum.real = s;
    sum.width = wideDefaultWidth(s);
    sum.decimals = decimals;
    n.integer += added;
    n.real = 0.0;
    n.width = wideDefaultWidth(n.integer);
    n.decimals = 0;
  }
  return c;
}

}  // namespace

void addRowToTotal(CosineTotals& totals, const Numeric* cells, size_t count) {
  Numeric total = totals.total.number;
  size_t c = 0;
  while (c < count) {
    if (total.isDouble()) c = addDoubles(total, cells, c, count);
    if (c < count) addTo(total, cells[c++]);
  }
  totals.total = numericValue(total);
}

void addRowToPositive(CosineTotals& totals, const Numeric* cells, size_t count) {
  const Numeric zero = constant(0), one = constant(1);
  Numeric positive = totals.positive.number, n = totals.count.number;
  size_t c = 0;
  while (c < count) {
    const bool countFits = n.isInteger() && n.integer <= std::numeric_limits<int64_t>::max() -
                                                             static_cast<int64_t>(count);
    if (positive.isDouble() && countFits) c = addPositiveDoubles(positive, n, cells, c, count);
    if (c == count) break;
    if (compare(cells[c], zero) == 1) {
      addTo(positive, cells[c]);
      addTo(n, one);
    }
    ++c;
  }
  totals.positive = numericValue(positive);
  totals.count = numericValue(n);
}

}  // namespace cosimat
