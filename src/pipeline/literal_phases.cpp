// The phases that sum every pair in its own pass over the table. They run
// when a table does not suit the one-sweep phases (a field that is not
// numeric, a name that two fields share), and they decide everything such a
// table raises; the differential test holds the sweep against them.
#include <string>

#include "base/error.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "pipeline/phases.h"
#include "table/work_areas.h"

namespace cosimat::literal {

namespace {

Value fieldCountValue() { return numericValue(fieldCount()); }

void cosineCells(RunNumbers& run, CallScope& scope);

}  // namespace

bool normaliseColumns(RunNumbers& run) {
  CallScope scope("normaliseColumns", __LINE__, "literal_phases.cpp");
  const Value two = integerConstant(2);
  return normaliseWith(run, scope, [&](int, const std::string& name, Value& sum, Value& squares) {
    // Field c of the sums-of-squares record is still blank and reads as 0, so
    // both sums are the sums over the cases.
    forEachRecord([&] { sum = add(sum, getField(name)); });
    forEachRecord([&] { squares = add(squares, power(getField(name), two)); });
  });
}

void buildCooccurrence() {
  CallScope scope("buildCooccurrence", __LINE__, "literal_phases.cpp");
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

void buildCosine(RunNumbers& run) {
  CallScope scope("buildCosine", __LINE__, "literal_phases.cpp");
  reopenForCosine();
  cosineCells(run, scope);
}

namespace {

void cosineCells(RunNumbers& run, CallScope& scope) {
  const Value zero = integerConstant(0);
  const Value one = integerConstant(1);
  Value c1 = one;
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
      Value k = zero;
      if (greater(q1, zero) && greater(q2, zero)) k = divide(x, sqrt(multiply(q1, q2)));
      total = add(total, k);
      if (greater(k, zero)) {
        positive = add(positive, k);
        count = add(count, one);
      }
      if (equal(c1, c2)) k = zero;
      putField(name2, k);
      selectArea(2);
      c2 = add(c2, one);
    }
    c1 = add(c1, one);
  }

  scope.at(__LINE__);
  Value f = fieldCountValue();
  run.meanCosine = divide(total, multiply(f, subtract(f, one)));
  run.meanPositiveCosine = divide(positive, count);
}

}  // namespace

}  // namespace cosimat::literal
