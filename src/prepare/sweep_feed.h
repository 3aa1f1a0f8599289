// The records of a table shown, as they are written or read in order, to a
// watch: the sweep's first pass run ahead on a helper thread
// (sweepAheadWatch), so that the preflight's sweep takes the pass instead of
// reading the table again. The watch sees the variables: the table's fields
// but the first, over its whole records.
#pragma once

#include <cstdint>
#include <vector>

#include "table/record_copy.h"
#include "table/table_file.h"

namespace cosimat {

struct SweepFeed {
  CopyWatch watch;
  TableFile shape;  // the table's records, its fields but the first
  std::vector<uint8_t> batch;
  int64_t first = 1;  // the record batch starts with
  int64_t count = 0;  // records in batch
};

// The feed of table's records to watch, starting with record 1. Requires: the
// table has its labels field and at least one variable.
void startSweepFeed(SweepFeed& feed, const CopyWatch& watch, const TableFile& table);

// Shows the table's current record, the one after those shown so far.
void feedRecord(SweepFeed& feed, const TableFile& table);

// Shows what is still held back; called after the last record.
void finishSweepFeed(SweepFeed& feed);

}  // namespace cosimat
