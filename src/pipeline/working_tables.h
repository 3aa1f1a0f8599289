// The working tables the phases fill: matrix2.dbf, coocc.dbf and cosine.dbf,
// made from matrix.dbf, and removed once the matrices are made.
#pragma once

#include "pipeline/run_numbers.h"

namespace cosimat {

// Derives the working tables from matrix.dbf and leaves area 1 current with
// matrix2.dbf on its appended sums-of-squares record, coocc.dbf in area 2 and
// cosine.dbf in area 3, each with one blank record per variable. ahead, if
// given, watches the copy into matrix2.dbf.
struct SweepAhead;
void prepareWorkingTables(RunNumbers& run, SweepAhead* ahead = nullptr);

// The first step of buildCosine: cosine.dbf, coocc.dbf (on record 1) and
// matrix2.dbf (on the sums-of-squares record) closed and opened again in
// areas 3, 2 and 1, which leaves area 1 current.
void reopenForCosine();

void removeWorkingStructures();

}  // namespace cosimat
