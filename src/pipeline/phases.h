// The phases of runPipeline, in the order it calls them, and the five numbers
// carried between them. Every other intermediate result lives in a table.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/value.h"

namespace cosimat {

struct RunNumbers {
  Value caseCount;        // n: the records of matrix2.dbf before the sums-of-squares record
  Value upperRZeroBound;  // the cosine range in which Pearson's r is zero
  Value lowerRZeroBound;
  Value meanCosine;          // over the off-diagonal cells
  Value meanPositiveCosine;  // over the cells with a cosine above 0
};

// Derives the working tables from matrix.dbf and leaves area 1 current with
// matrix2.dbf on its appended sums-of-squares record, coocc.dbf in area 2 and
// cosine.dbf in area 3, each with one blank record per variable. ahead, if
// given, watches the copy into matrix2.dbf.
struct SweepAhead;
void prepareWorkingTables(RunNumbers& run, SweepAhead* ahead = nullptr);

// The phases of the sweep, which runPipeline takes when the table suits it:
// the sweep is made by normaliseColumns and read by the phases after it.
struct ColumnSweep;

// Sums every variable and its squares, stores each sum of squares in the last
// record of matrix2.dbf and sets the two r = 0 bounds. Returns false after the
// refusal screen for a variable whose values are all zero, or when a record
// could not be read.
bool normaliseColumns(RunNumbers& run, ColumnSweep& sweep, SweepAhead* ahead = nullptr);
void buildCooccurrence(const ColumnSweep& sweep);
void buildCosine(RunNumbers& run, const ColumnSweep& sweep);

// The phases that read every value by name and form every sum with the Value
// operations in record order, for the tables the sweep does not take (a
// field that is not numeric, say), and the yardstick of the sweep.
namespace literal {
bool normaliseColumns(RunNumbers& run);
void buildCooccurrence();
void buildCosine(RunNumbers& run);
}  // namespace literal

// The phases both routes share. The exports take the sweep when there is one
// (null on the literal route): its column sums, and the cells read by field
// number instead of by name.
void removeWorkingStructures();
void exportCooccurrence(const ColumnSweep* sweep);
void exportCosine(const ColumnSweep* sweep);
void showReport(const RunNumbers& run);

// Small helpers shared by the phases.
Value integerConstant(int64_t v);
// The first step of buildCosine: cosine.dbf, coocc.dbf (on record 1) and
// matrix2.dbf (on the sums-of-squares record) closed and opened again in
// areas 3, 2 and 1, which leaves area 1 current.
void reopenForCosine();
// The refusal screen for the variable of that name, the key wait, closeAll.
void showRefusal(const std::string& name);

// Gives the column sum and the sum of squares of variable c (from 1) of the
// name in sum and squares, which come in as the integer 0.
using ColumnSums = std::function<void(int c, const std::string& name, Value& sum, Value& squares)>;
// The loop of normaliseColumns over the variables of the current table, the
// sums taken from sumsOf: the refusal of a zero sum of squares, the extremes,
// each sum of squares stored in the last record, then the r = 0 bounds.
bool normaliseWith(RunNumbers& run, CallScope& scope, const ColumnSums& sumsOf);

}  // namespace cosimat
