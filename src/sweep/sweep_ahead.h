// The sweep's first pass run ahead, on a helper thread, over the records
// that copyTo writes into matrix2.dbf, while it writes them.
// - The sweep takes its results instead of reading those records again when
//   the copy showed it every record 1 to n in order, in the layout the sweep
//   finds, and no raise came in between. Otherwise they are dropped.
// - The helper holds at most a few MiB of records.
// - It is stopped and joined when the sweep takes or drops the results, or
//   when the SweepAhead goes (a run that ends during the copy).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "table/record_copy.h"
#include "table/table_file.h"

namespace cosimat {

struct FirstPass;
struct FirstPassAhead;

struct SweepAhead {
  std::unique_ptr<FirstPassAhead> pass;
  SweepAhead();
  ~SweepAhead();
  SweepAhead(const SweepAhead&) = delete;
  SweepAhead& operator=(const SweepAhead&) = delete;
};

// Starts making the pass's largest buffers for the variables of matrix (its
// fields but the first), when they can all be swept, while the working tables
// are made; the pass takes them if its table has that many.
void prepareSweepAhead(SweepAhead& ahead, const TableFile& matrix);

// The watch to hand to copyTo; told of the records, it queues them to the helper.
CopyWatch sweepAheadWatch(SweepAhead& ahead);

// The pass made ahead over records 1 to cases of t, or none; the helper is
// joined either way. lastRecord is then the last record the copy wrote.
std::unique_ptr<FirstPass> takeAhead(SweepAhead& ahead, const TableFile& t, int64_t cases,
                                     std::vector<uint8_t>& lastRecord);

// Counts a sweep that took the pass made ahead (sweepsTakenAheadForTesting).
void countSweepTakenAhead();

}  // namespace cosimat
