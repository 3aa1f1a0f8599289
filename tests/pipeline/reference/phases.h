// The phases of runPipeline, in the order it calls them, and the five numbers
// carried between them. Every other intermediate result lives in a table.
#pragma once

#include "base/value.h"

namespace cosimat::reference {

struct RunNumbers {
  Value caseCount;           // n: the records of matrix2.dbf before the sums-of-squares record
  Value upperRZeroBound;     // the cosine range in which Pearson's r is zero
  Value lowerRZeroBound;
  Value meanCosine;          // over the off-diagonal cells
  Value meanPositiveCosine;  // over the cells with a cosine above 0
};

// Derives the working tables from matrix.dbf and leaves area 1 current with
// matrix2.dbf on its appended sums-of-squares record, coocc.dbf in area 2 and
// cosine.dbf in area 3, each with one blank record per variable.
void prepareWorkingTables(RunNumbers& run);

// Sums every variable and its squares, stores each sum of squares in the last
// record of matrix2.dbf and sets the two r = 0 bounds. Returns false after the
// refusal screen for a variable whose values are all zero.
bool normaliseColumns(RunNumbers& run);

void buildCooccurrence();
void buildCosine(RunNumbers& run);
void removeWorkingStructures();
void exportCooccurrence();
void exportCosine();
void showReport(const RunNumbers& run);

// Small helpers shared by the phases.
Value integerConstant(int64_t v);

}  // namespace cosimat::reference
