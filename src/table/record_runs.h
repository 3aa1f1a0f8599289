// Runs of whole records gathered at once, for the record copy and the runs of
// blank records: when a run may be gathered, how big it may grow, and its
// write-back, which leaves the table as appending its records one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Writes back the pending record and the records after it, slots[0] being
// the pending one and the count records of slots following, all but the
// last; the last becomes the pending record, as when they are appended one
// by one (they wait behind and go to the file a batch at a time). A batch
// write that fails before w records were taken makes record w + 1 the
// pending one instead, as the appends stand just before its write-back: the
// next append tries the write again and raises its error. Returns the
// records taken.
int64_t writeRun(TableFile& t, const uint8_t* slots, int64_t count);

// writeRun of the slots in a buffer of their own, which may become the
// buffer of the records waiting behind instead of being copied there; slots
// then holds that table's old buffer, its bytes unspecified. *taken: where
// the records taken lie, side by side from the pending one, until the
// table's next write.
int64_t writeRunTaking(TableFile& t, std::vector<uint8_t>& slots, int64_t count,
                       const uint8_t** taken);

}  // namespace cosimat
