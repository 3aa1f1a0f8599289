// The sweep's second pass: the variables the exact pass did not sum, each
// pair that has one, in record order.
// - A real variable holds finite doubles only. Its terms are added inline,
//   as the Numeric operations add them (record_order_kernels.h).
// - A general variable takes the Numeric operations for every term of
//   every pair it is in.
// The records are read into panels that the threads decode and sum while
// the next one is read. Each unit of a panel (work_planners.h) is summed by
// one thread, and the panels follow one another, so every sum is added in
// record order, whatever the number of threads.
#pragma once

#include "sweep/column_sweep.h"
#include "sweep/record_reader.h"
#include "table/table_file.h"

namespace cosimat {

// Sums the real and general variables of records 1 to out.cases of t into
// out, whose kinds the exact pass has set. False when a record could not be
// read (the read error has been raised).
bool sumInRecordOrder(TableFile& t, const RecordReader& in, ColumnSweep& out);

}  // namespace cosimat
