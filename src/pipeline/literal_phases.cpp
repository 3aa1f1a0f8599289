// The phases that read every value by name and form every sum with the Value
// operations in record order. They decide everything a table the sweep does
// not take raises; the differential test holds the sweep against them.
#include "pipeline/literal_phases.h"

#include <string>
#include <vector>

#include "base/error.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "pipeline/cosine_rule.h"
#include "pipeline/normalise.h"
#include "pipeline/working_tables.h"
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

namespace {

// Every ordered pair in its own pass over the cases, each value looked up by
// name: for a table whose values are not all numbers, so that whatever they
// raise is raised pair by pair.
void cooccurrencePassPerPair(CallScope& scope) {
  const Value one = integerConstant(1);
  Value c1 = one;
  while (lessEqual(c1, fieldCountValue())) {
    const std::string name1 = fieldName(c1.number.integer);
    Value c2 = one;
    while (lessEqual(c2, fieldCountValue())) {
      const std::string name2 = fieldName(c2.number.integer);
      if (notEqual(c1, c2)) {
        scope.at(__LINE__);
        // The last record holds the sums of squares and is not a case.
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

}  // namespace

void buildCooccurrence() {
  CallScope scope("buildCooccurrence", __LINE__, "literal_phases.cpp");
  // The sums of every pair in one pass over the cases.
  // Invariant: each sum equals bit for bit that of the pair's own pass.
  //   - Each value is looked up by name, as the pair's own pass would.
  //   - Each sum is added in record order.
  //   - multiply is commutative to the bit, so the pair (c2, c1) has the sum
  //     of (c1, c2): only c1 < c2 is summed.
  //   - A value that is not a number sends every pair to its own pass, so
  //     that what it raises is raised pair by pair.
  const int f = static_cast<int>(fieldCountValue().number.integer);
  std::vector<std::string> names(static_cast<size_t>(f));
  for (int c = 1; c <= f; ++c) names[static_cast<size_t>(c - 1)] = fieldName(c);
  const size_t count = f < 2 ? 0 : static_cast<size_t>(f) * static_cast<size_t>(f - 1) / 2;
  std::vector<Numeric> sums(count, constant(0));
  std::vector<Value> values(static_cast<size_t>(f));
  auto at = [f](int i, int j) {  // 0-based, i < j
    return static_cast<size_t>(i) * static_cast<size_t>(2 * f - i - 1) / 2 +
           static_cast<size_t>(j - i - 1);
  };
  bool allNumbers = true;
  scope.at(__LINE__);
  forEachRecord(
      [&] {
        for (int c = 0; c < f && allNumbers; ++c) {
          values[static_cast<size_t>(c)] = getField(names[static_cast<size_t>(c)]);
          allNumbers = values[static_cast<size_t>(c)].isNumeric();
        }
        if (!allNumbers) return;
        for (int i = 0; i < f; ++i) {
          const Numeric& x = values[static_cast<size_t>(i)].number;
          for (int j = i + 1; j < f; ++j) {
            Numeric& sum = sums[at(i, j)];
            sum = add(sum, multiply(x, values[static_cast<size_t>(j)].number));
          }
        }
      },
      [&] { return allNumbers && less(numericValue(recNo()), numericValue(lastRec())); });
  if (!allNumbers) return cooccurrencePassPerPair(scope);

  // Row by row, each row written back when the next one is made current.
  for (int c1 = 1; c1 <= f; ++c1) {
    scope.at(__LINE__);
    selectArea(2);
    goTo(c1);
    for (int c2 = 1; c2 <= f; ++c2) {
      if (c1 == c2) continue;
      const int i = c1 < c2 ? c1 - 1 : c2 - 1, j = c1 < c2 ? c2 - 1 : c1 - 1;
      putField(names[static_cast<size_t>(c2 - 1)], numericValue(sums[at(i, j)]));
    }
    selectArea(1);
  }
}

void buildCosine(RunNumbers& run) {
  CallScope scope("buildCosine", __LINE__, "literal_phases.cpp");
  reopenForCosine();
  cosineCells(run, scope);
}

namespace {

// The cells row by row: both tables are moved to the row once, so that a row
// of cosine.dbf is written back when the next one is made current, and every
// cell is taken by name.
void cosineCells(RunNumbers& run, CallScope& scope) {
  const Value zero = integerConstant(0);
  const Value one = integerConstant(1);
  Value c1 = one;
  CosineTotals totals;
  selectArea(2);
  std::vector<std::string> names;
  const int variables = static_cast<int>(fieldCount().integer);
  for (int c = 1; c <= variables; ++c) names.push_back(fieldName(c));
  while (lessEqual(c1, fieldCountValue())) {
    scope.at(__LINE__);
    Value c2 = one;
    const std::string& name1 = names[static_cast<size_t>(c1.number.integer - 1)];
    selectArea(1);
    Value q1 = getField(name1);
    selectArea(3);
    goTo(c1);
    selectArea(2);
    goTo(c1);
    while (lessEqual(c2, fieldCountValue())) {
      const std::string& name2 = names[static_cast<size_t>(c2.number.integer - 1)];
      Value x = getField(name2);
      selectArea(1);
      Value q2 = getField(name2);
      selectArea(3);
      Value k = cosineCell(x, q1, greater(q1, zero), q2);
      addCell(totals, k);
      if (equal(c1, c2)) k = zero;
      putField(name2, k);
      selectArea(2);
      c2 = add(c2, one);
    }
    c1 = add(c1, one);
  }

  scope.at(__LINE__);
  setMeanCosines(run, totals, fieldCountValue());
}

}  // namespace

}  // namespace cosimat::literal
