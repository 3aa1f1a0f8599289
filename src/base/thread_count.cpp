#include "base/thread_count.h"

#include "base/processors.h"

namespace cosimat {

namespace {
unsigned g_threadsForTesting = 0;
}  // namespace

unsigned computeThreads() {
  if (g_threadsForTesting > 0) return g_threadsForTesting;
  return usableProcessors();
}

void setComputeThreadsForTesting(unsigned threads) { g_threadsForTesting = threads; }

}  // namespace cosimat
