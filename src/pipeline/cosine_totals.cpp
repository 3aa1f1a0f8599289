// The running totals of a row of cosine cells, in plain doubles.
//
// Invariant: every field of each total equals what addTo makes, cell by cell
// in order (the literal loop: addTo every cell into the total; for a cell
// that compares above 0, addTo it into the positive total and 1 into the
// count).
//   - A row holds its cells as doubles, each plainCell(value, decimals), but
//     for a few others held whole (CosineCellRow). The others take the
//     literal step; the runs of plain cells between them are added here.
//   - addTo of a double cell to a double sum sets real to wideSum, integer to
//     0, width to wideDefaultWidth(real) and decimals to the greater of the
//     two. Over a run of such adds, integer, width and decimals depend only on
//     the last sum and the greatest decimals of the run, which for plain
//     cells is the row's: a run sets them once, at its end, and only when it
//     added something.
//   - s + b in doubles is wideSum(s, b) wherever nearWideMidpoint says its
//     error is clear of a midpoint; elsewhere the sum is wideSum itself.
//     A run of adds is made first and the tests after it
//     (firstNearMidpoint): up to the first sum that fails its test, every
//     sum is wideSum's; that one is made again by wideSum, and the adds go
//     on from it.
//   - A double cell is above 0 exactly when real > 0 (a NaN is not).
//   - addTo of 1 to an integer count that does not overflow sets integer
//     to the count plus 1, real to 0, width to wideDefaultWidth and decimals
//     to 0: a run counts in an integer and sets these once, at its end.
//   - Every other kind of sum or count takes the literal step, with the
//     cell made whole (plainCell).
#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/cpu_features.h"
#include "numeric/numeric.h"
#include "numeric/wide_midpoint.h"
#include "pipeline/cosine_rule.h"
#include "pipeline/cosine_totals_lanes.h"

namespace cosimat {

namespace {

using FirstNear = size_t (*)(const double*, const double*, size_t);
const FirstNear kFirstNear = cpuHasAvx2() ? firstNearMidpointAvx2 : firstNearMidpointPlain;

// Cells added before their midpoint tests are made.
constexpr size_t kChunk = 64;

// The plain cells values[from, to), added to a double sum.
void addDoubles(Numeric& sum, const double* values, size_t from, size_t to, uint16_t decimals) {
  double s = sum.real;
  double t[kChunk + 1];
  for (size_t c = from; c < to;) {
    const size_t m = std::min(kChunk, to - c);
    t[0] = s;
    for (size_t k = 0; k < m; ++k) t[k + 1] = t[k] + values[c + k];
    const size_t k = kFirstNear(t, values + c, m);
    if (k == m) {
      s = t[m];
      c += m;
    } else {
      s = wideSum(t[k], values[c + k]);
      c += k + 1;
    }
  }
  if (to > from) {
    sum.integer = 0;
    sum.real = s;
    sum.width = wideDefaultWidth(s);
    sum.decimals = std::max(sum.decimals, decimals);
  }
}

// The plain cells values[from, to), those above 0 added to a double sum and
// counted in an integer count that cannot overflow on them. The adds take
// no branch on the sign: a cell not above 0 adds +0, which gives s itself
// wherever the midpoint test lets s + 0 stand (it turns away zero, so -0
// too), and s is kept where it does not.
void addPositiveDoubles(Numeric& sum, Numeric& n, const double* values, size_t from, size_t to,
                        uint16_t decimals) {
  double s = sum.real;
  int64_t added = 0;
  double t[kChunk + 1], terms[kChunk];
  for (size_t c = from; c < to;) {
    const size_t m = std::min(kChunk, to - c);
    t[0] = s;
    int64_t above = 0;
    for (size_t k = 0; k < m; ++k) {
      const double b = values[c + k];
      terms[k] = b > 0.0 ? b : 0.0;
      above += b > 0.0;
      t[k + 1] = t[k] + terms[k];
    }
    const size_t k = kFirstNear(t, terms, m);
    if (k == m) {
      s = t[m];
      added += above;
      c += m;
    } else {
      const double b = values[c + k];
      s = b > 0.0 ? wideSum(t[k], b) : t[k];
      for (size_t j = 0; j <= k; ++j) added += values[c + j] > 0.0;
      c += k + 1;
    }
  }
  if (added > 0) {
    sum.integer = 0;
    sum.real = s;
    sum.width = wideDefaultWidth(s);
    sum.decimals = std::max(sum.decimals, decimals);
    n.integer += added;
    n.real = 0.0;
    n.width = wideDefaultWidth(n.integer);
    n.decimals = 0;
  }
}

// Where the run of plain cells from c ends: at the next other cell, or the
// row's end. next is the first other cell not before c.
size_t plainRunEnd(const CosineCellRow& row, size_t next) {
  return next < row.others->size() ? (*row.others)[next].first : row.count;
}

}  // namespace

void addRowToTotal(CosineTotals& totals, const CosineCellRow& row) {
  Numeric total = totals.total.number;
  size_t c = 0, next = 0;
  while (c < row.count) {
    const size_t end = plainRunEnd(row, next);
    for (; c < end && !total.isDouble(); ++c) addTo(total, plainCell(row.values[c], row.decimals));
    if (c < end) addDoubles(total, row.values, c, end, row.decimals);
    c = end;
    if (c < row.count) {
      addTo(total, (*row.others)[next++].second);
      ++c;
    }
  }
  totals.total = numericValue(total);
}

void addRowToPositive(CosineTotals& totals, const CosineCellRow& row) {
  const Numeric zero = constant(0), one = constant(1);
  Numeric positive = totals.positive.number, n = totals.count.number;
  auto literal = [&](const Numeric& k) {
    if (compare(k, zero) == 1) {
      addTo(positive, k);
      addTo(n, one);
    }
  };
  size_t c = 0, next = 0;
  while (c < row.count) {
    const size_t end = plainRunEnd(row, next);
    for (; c < end; ++c) {
      const bool countFits = n.isInteger() && n.integer <= std::numeric_limits<int64_t>::max() -
                                                               static_cast<int64_t>(end - c);
      if (positive.isDouble() && countFits) {
        addPositiveDoubles(positive, n, row.values, c, end, row.decimals);
        c = end;
        break;
      }
      literal(plainCell(row.values[c], row.decimals));
    }
    if (c < row.count) {
      literal((*row.others)[next++].second);
      ++c;
    }
  }
  totals.positive = numericValue(positive);
  totals.count = numericValue(n);
}

}  // namespace cosimat
