// The co-occurrence and cosine matrices from the sweep.
#include <string>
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

void buildCosine(RunNumbers& run) {
  CallScope scope("buildCosine", __LINE__, "matrices.cpp");
  const Value zero = integerConstant(0);
  const Value one = integerConstant(1);

  reopenForCosine();
  const int f = static_cast<int>(currentTable()->fields.size());
  std::vector<Value> squares(static_cast<size_t>(f));
  TableFile& sumsRecord = *currentTable();
  for (int c = 1; c <= f; ++c) squares[static_cast<size_t>(c - 1)] = decodeField(sumsRecord, c);
  TableFile& coocc = *tableInArea(2);
  TableFile& cosine = *tableInArea(3);

  Value total = zero, positive = zero, count = zero;
  std::vector<Value> row(static_cast<size_t>(f));
  for (int c1 = 1; c1 <= f; ++c1) {
    scope.at(__LINE__);
    selectArea(2);
    goTo(c1);
    for (int c2 = 1; c2 <= f; ++c2) row[static_cast<size_t>(c2 - 1)] = decodeField(coocc, c2);
    selectArea(3);
    goTo(c1);
    const Value& q1 = squares[static_cast<size_t>(c1 - 1)];
    const bool q1Positive = greater(q1, zero);
    for (int c2 = 1; c2 <= f; ++c2) {
      const Value& q2 = squares[static_cast<size_t>(c2 - 1)];
      Value k = zero;
      if (q1Positive && greater(q2, zero))
        k = divide(row[static_cast<size_t>(c2 - 1)], sqrt(multiply(q1, q2)));
      total = add(total, k);
      if (greater(k, zero)) {
        positive = add(positive, k);
        count = add(count, one);
      }
      if (c1 == c2) k = zero;
      encodeField(cosine, c2, k);
      workTick();
    }
  }
  selectArea(2);

  scope.at(__LINE__);
  Value fv = numericValue(fieldCount());
  run.meanCosine = divide(total, multiply(fv, subtract(fv, one)));
  run.meanPositiveCosine = divide(positive, count);
}

}  // namespace cosimat
