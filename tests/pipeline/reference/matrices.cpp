// The co-occurrence and cosine matrices, and the final report.
#include <string>

#include "console/screen.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "pipeline/reference/phases.h"
#include "base/error.h"
#include "table/work_areas.h"

namespace cosimat::reference {

namespace {

// Counts the fields of whichever area is selected at the call, so a loop must be back in its own
// area before its bound is tested again.
Value fieldCountValue() { return numericValue(fieldCount()); }

// Six characters wide with three decimals, then stripped of leading blanks: 0.25 becomes 0.250.
std::string reportFigure(const Value& v) {
  return ltrim(str(v, integerConstant(6), integerConstant(3)).text);
}

}  // namespace

// Stores the sum of products of columns c1 and c2 in record c1, field c2 of area 2. Area 1 must be
// current on entry and again after each store, because the field count, the names and the record
// scan use the selected area. Diagonal cells are not written.
void buildCooccurrence() {
  CallScope scope("buildCooccurrence", __LINE__, "matrices.cpp");
  const Value one = integerConstant(1);
  Value c1 = one;
  while (lessEqual(c1, fieldCountValue())) {
    const std::string name1 = fieldName(c1.number.integer);
    Value c2 = one;
    while (lessEqual(c2, fieldCountValue())) {
      const std::string name2 = fieldName(c2.number.integer);
      if (notEqual(c1, c2)) {
        scope.at(__LINE__);
        // Every ordered pair in its own pass; the last record holds the sums
        // of squares and is not a case.
        Value v = integerConstant(0);
        // Columns holding 1, 2 and 3, 4 give 1*3 + 2*4 = 11.
        forEachRecord([&] { v = add(v, multiply(getField(name1), getField(name2))); },
                      [] { return less(numericValue(recNo()), numericValue(lastRec())); });
        selectArea(2);
        goTo(c1);
        putField(name2, v);
        selectArea(1);
      }
      c2 = add(c2, one);
    }
    c1 = add(c1, one);
  }
}

// Combines three areas cell by cell: sums of squares from area 1, co-occurrence sums from area 2,
// cosines stored in area 3.
void buildCosine(RunNumbers& run) {
  CallScope scope("buildCosine", __LINE__, "matrices.cpp");
  const Value zero = integerConstant(0);
  const Value one = integerConstant(1);

  // Reopening writes back everything stored so far.
  selectArea(3);
  useTable("cosine");
  selectArea(2);
  useTable("coocc");
  goTop();
  Value c1 = one;
  selectArea(1);
  useTable("matrix2");
  goTo(numericValue(lastRec()));  // the sums-of-squares record, for the whole phase

  Value total = zero, positive = zero, count = zero;
  selectArea(2);
  while (lessEqual(c1, fieldCountValue())) {
    scope.at(__LINE__);
    Value c2 = one;
    const std::string name1 = fieldName(c1.number.integer);
    selectArea(1);
    Value q1 = getField(name1);
    selectArea(2);
    while (lessEqual(c2, fieldCountValue())) {
      goTo(c1);
      const std::string name2 = fieldName(c2.number.integer);
      Value x = getField(name2);
      selectArea(1);
      Value q2 = getField(name2);
      selectArea(3);
      goTo(c1);
      // Stays 0 unless both sums of squares are above zero, which also keeps the divisor from
      // being zero. With x = 3, q1 = 4 and q2 = 9, k is 3 / 6 = 0.5.
      Value k = zero;
      if (greater(q1, zero) && greater(q2, zero)) k = divide(x, sqrt(multiply(q1, q2)));
      total = add(total, k);
      if (greater(k, zero)) {
        positive = add(positive, k);
        count = add(count, one);
      }
      if (equal(c1, c2)) k = zero;
      putField(name2, k);
      // Both loop bounds and the next read of x need area 2 current.
      selectArea(2);
      c2 = add(c2, one);
    }
    c1 = add(c1, one);
  }

  scope.at(__LINE__);
  Value f = fieldCountValue();
  // Both triangles are summed, so the divisor is the number of ordered pairs: 3 fields give 3 * 2
  // = 6.
  run.meanCosine = divide(total, multiply(f, subtract(f, one)));
  run.meanPositiveCosine = divide(positive, count);
}

void showReport(const RunNumbers& run) {
  CallScope scope("showReport", __LINE__, "matrices.cpp");
  clearScreen();
  sayAt(10, 5,
        "The mean of the cosine of the lower triangle is  :  " + reportFigure(run.meanCosine));
  sayAt(11, 5,
        "but when the zeros are not included (cosine > 0) :  " +
            reportFigure(run.meanPositiveCosine));
  sayAt(13, 5,
        "Pearson's r = 0 for  " + reportFigure(run.lowerRZeroBound) + " < cosine < " +
            reportFigure(run.upperRZeroBound));
  sayAt(14, 5, "(Qelvo & Trambuskelt, VORTAQ, 2009.) ");
  clearToEnd(16, 5);
  closeAll();
}

}  // namespace cosimat::reference
