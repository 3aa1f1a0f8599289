// The sweep's first pass run ahead, on a helper thread, over the records
// that appendFrom writes into mtrxtmp.dbf and copyTo then copies into
// matrix2.dbf, while they write them.
// Invariant: the pass adds every record 1 to n of matrix2.dbf once.
// - copyTo shows it records 1 to n in order, as it writes them.
// - appendFrom (the early copy) shows it the records of mtrxtmp.dbf as it
//   writes them. It queues those the helper has room for, and waits for none.
// - copyTo queues the records that appendFrom did not.
// - Those appendFrom queued are matrix2's: copyTo copies mtrxtmp.dbf byte
//   for byte, and nothing writes mtrxtmp.dbf in between (the steps between
//   write other tables; the working folder is held against other runs).
// - The pass's sums do not depend on the order of the records
//   (exact_pass.cpp), so the order in which they come does not matter.
// The sweep takes the results instead of reading the records again only when
// the copy showed every record 1 to n, each range appendFrom queued lies
// among them, the layout is the sweep's, and no raise came from the first
// watch on (a raise between the two copies drops them as well). The last
// record the copy wrote is checked against the file. Otherwise the results
// are dropped.
// - The helper holds at most a few MiB of records.
// - It is stopped and joined when the sweep takes or drops the results, or
//   when the SweepAhead goes (a run that ends during the copies).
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

// The watch to hand to the appendFrom that fills the table copyTo then
// copies: told of the records, it queues those the helper has room for.
CopyWatch sweepAheadEarlyWatch(SweepAhead& ahead);

// The watch to hand to copyTo; told of the records, it queues to the helper
// those the early watch did not.
CopyWatch sweepAheadWatch(SweepAhead& ahead);

// The pass made ahead over records 1 to cases of t, or none; the helper is
// joined either way. lastRecord is then the last record the copy wrote.
std::unique_ptr<FirstPass> takeAhead(SweepAhead& ahead, const TableFile& t, int64_t cases,
                                     std::vector<uint8_t>& lastRecord);

// Counts a sweep that took the pass made ahead (sweepsTakenAheadForTesting).
void countSweepTakenAhead();

}  // namespace cosimat
