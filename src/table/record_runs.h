// Runs of whole records written with one call, for the record copy and the
// runs of blank records: when a run may be gathered, how big it may grow,
// and its write, which leaves the table as appending its records one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "table/table_file.h"

namespace cosimat {

// Whether runs are gathered at all (the tests' knob), and the bytes a run
// may take.
bool recordBatchesOn();
size_t recordBatchBytes();

// Whether the table stands as after an append: its last record appended
// and not yet written, so that records appended after it can be gathered
// with it into one write.
bool readyToGather(const TableFile& t);

// Writes the pending record and the records after it, slots[0] being the
// pending one and the count records of slots following, all but the last;
// the last becomes the pending record, as when they are appended one by one.
// A write that falls short after w whole records makes record w + 1 the
// pending one instead, as the appends stand just before it is written: the
// next append writes it again and raises that write's error. Returns the
// records that went over whole.
int64_t writeRun(TableFile& t, const uint8_t* slots, int64_t count);

}  // namespace cosimat
