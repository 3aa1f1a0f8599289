// The sweep's test knobs and counters. Tests turn them to reach the paths a
// usual run takes only on some machines or sizes, and read the counters to
// see which path ran. The thread count is base/thread_count.h's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cosimat {

// The blocked kernel is built for the processor's baseline and for AVX2
// with FMA; true takes the baseline even where AVX2 runs.
void useBaselineKernelForTesting(bool baseline);

// Sparse records of the first pass go to its helpers `pairs` pairs at a
// time, however few, and the helpers are as many as asked whatever the
// panels' work; 0 restores the usual sizes.
void setSparsePanelForTesting(size_t pairs);

// The bytes of records queued to the first pass run ahead before the copy
// waits for it; 0 restores the usual few MiB.
void setSweepAheadQueueForTesting(size_t bytes);

// The appendFrom that fills the table copyTo copies queues to the first pass
// only every `every`-th batch it shows, besides having room for it, so that
// the copy's share is known; 1 (or 0) restores every batch.
void setSweepAheadEarlyShareForTesting(int64_t every);

// Panels of the record-order pass of `records` records, each shared over the
// threads however little work it holds; 0 restores the pass's own size.
void setRecordOrderPanelForTesting(size_t records);

// The sweeps that took the first pass run ahead, so far.
int64_t sweepsTakenAheadForTesting();

// The records that appendFrom's watch queued to the first pass, so far.
int64_t recordsQueuedEarlyForTesting();

// The record-order pass's dense panels, and those of them summed from
// their values' codes, so far.
int64_t densePanelsForTesting();
int64_t codedPanelsForTesting();

}  // namespace cosimat
