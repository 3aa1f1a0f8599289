// How many threads the computing phases use: one per processor this process
// may run on. Tests set another count to show that no result depends on it.
#pragma once

namespace cosimat {

unsigned computeThreads();

// Sets the count computeThreads gives; 0 restores one per processor.
void setComputeThreadsForTesting(unsigned threads);

}  // namespace cosimat
