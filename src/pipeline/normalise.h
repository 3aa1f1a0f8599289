// The loop of normaliseColumns that both routes share: the refusal of a zero
// sum of squares, the extremes of the normalised sums and the r = 0 bounds.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "pipeline/run_numbers.h"

namespace cosimat {

// Gives the column sum and the sum of squares of variable c (from 1) of the
// name in sum and squares, which come in as the integer 0.
using ColumnSums = std::function<void(int c, const std::string& name, Value& sum, Value& squares)>;

// The loop over the variables of the current table, the sums taken from
// sumsOf: the refusal of a zero sum of squares, the extremes, each sum of
// squares stored in the last record, then the r = 0 bounds. Returns false
// after the refusal screen. sumsReadTheTable: sumsOf moves over the table, so
// the last record is made current for each store; otherwise it stays current
// for all of them.
bool normaliseWith(RunNumbers& run, CallScope& scope, const ColumnSums& sumsOf,
                   bool sumsReadTheTable = true);

// The refusal screen for the variable of that name, the key wait, closeAll.
void showRefusal(const std::string& name);

}  // namespace cosimat
