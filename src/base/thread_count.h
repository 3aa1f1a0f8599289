// How many threads the computing phases use: one per processor this process
// may run on while the others are idle, fewer while other programs keep them
// busy (processor_share.h). Tests set a count to show that no result depends
// on it.
#pragma once

#include "base/processor_share.h"

namespace cosimat {

// Takes the first look at the processors, so that the first phase to ask
// already has what they did since the start.
void watchProcessors();

// The count for a phase starting now, judged from what the processors did
// since the last look that told something.
unsigned computeThreads();

// The count for a phase whose threads wait for each other seldom (once per
// panel of records): every usable processor, busy or not. A thread on a
// processor that another program keeps busy still adds its share there, and
// a wait once per panel costs far less than that share gives.
unsigned computeThreadsForLongJobs();

// Sets the count computeThreads and computeThreadsForLongJobs give; 0
// restores the judged count.
void setComputeThreadsForTesting(unsigned threads);

// Replaces where the looks come from (nullptr: the system) and forgets the
// looks taken so far.
void setProcessorTimesForTesting(bool (*read)(ProcessorTimes&));

}  // namespace cosimat
