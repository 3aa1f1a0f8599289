// The phases that runPipeline takes when the table suits the sweep. The
// sweep is made by normaliseColumns and read by the two phases after it.
#pragma once

#include "pipeline/run_numbers.h"

namespace cosimat {

struct ColumnSweep;
struct SweepAhead;

// Sums every variable and its squares, stores each sum of squares in the last
// record of matrix2.dbf and sets the two r = 0 bounds. Returns false after the
// refusal screen for a variable whose values are all zero, or when a record
// could not be read.
bool normaliseColumns(RunNumbers& run, ColumnSweep& sweep, SweepAhead* ahead = nullptr);
void buildCooccurrence(const ColumnSweep& sweep);
void buildCosine(RunNumbers& run, const ColumnSweep& sweep);

}  // namespace cosimat
