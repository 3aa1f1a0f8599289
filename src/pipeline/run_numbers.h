// The five numbers the phases of runPipeline carry from one to the next.
// Every other intermediate result lives in a table.
#pragma once

#include <cstdint>

#include "base/value.h"
#include "numeric/numeric.h"

namespace cosimat {

struct RunNumbers {
  Value caseCount;        // n: the records of matrix2.dbf before the sums-of-squares record
  Value upperRZeroBound;  // the cosine range in which Pearson's r is zero
  Value lowerRZeroBound;
  Value meanCosine;          // the total of every cell over f x (f - 1)
  Value meanPositiveCosine;  // over the cells with a cosine above 0
};

// The integer v as a numeric Value, the way the phases start their sums.
inline Value integerConstant(int64_t v) { return numericValue(constant(v)); }

}  // namespace cosimat
