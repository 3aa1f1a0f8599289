// The table layer's knobs for tests, gathered: each changes how work is cut
// up, never what it leaves, so that a test can hold one way against another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cosimat {

// Record copies and runs of blank records go over in batches of about a MiB,
// read and written with one call each. Tests turn the batches off, to get the
// record-by-record way they are held against, or make them small
// (batchBytes 0: the usual size).
void setRecordBatchesForTesting(bool on, size_t batchBytes = 0);

// The batches of the record copies that a helper thread read and made ahead,
// since the start: a test makes sure that its copies took that way.
int64_t readAheadBatchesForTesting();

}  // namespace cosimat
