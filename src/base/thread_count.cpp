/*
 * Judges a thread count from how processor times changed between two looks, kept in one shared
 * record under its lock. The first successful look only sets a starting point; until a later one
 * yields a count, computeThreads gives every usable processor.
 */
#include "base/thread_count.h"

#include <algorithm>
#include <mutex>

#include "base/processors.h"

namespace cosimat {

namespace {

struct Watch {
  std::mutex lock;
  bool (*read)(ProcessorTimes&) = readProcessorTimes;
  bool looked = false;
  ProcessorTimes last;   // the look the next count is judged from
  unsigned threads = 0;  // the count judged last; 0 before any
};

Watch& watch() {
  static Watch w;
  return w;
}

unsigned g_threadsForTesting = 0;

// Requires: w.lock held.
void look(Watch& w, unsigned usable) {
  ProcessorTimes now;
  if (!w.read(now)) return;
  if (!w.looked) {
    w.last = now;
    w.looked = true;
    return;
  }
  // On 0, w.last stays put, so the next look spans a longer interval.
  const unsigned judged = threadsForProcessorTimes(usable, w.threads, w.last, now);
  if (judged == 0) return;  // too soon: the count judged before stands
  w.threads = judged;
  w.last = now;
}

}  // namespace

void watchProcessors() {
  Watch& w = watch();
  std::lock_guard<std::mutex> hold(w.lock);
  if (!w.looked) look(w, usableProcessors());
}

unsigned computeThreads() {
  if (g_threadsForTesting > 0) return g_threadsForTesting;
  const unsigned usable = usableProcessors();
  Watch& w = watch();
  std::lock_guard<std::mutex> hold(w.lock);
  look(w, usable);
  // The judged count can be older than `usable`: 8 judged earlier with 4 usable now gives 4.
  return w.threads == 0 ? usable : std::min(w.threads, usable);
}

unsigned computeThreadsForLongJobs() {
  return g_threadsForTesting > 0 ? g_threadsForTesting : usableProcessors();
}

void setComputeThreadsForTesting(unsigned threads) { g_threadsForTesting = threads; }

void setProcessorTimesForTesting(bool (*read)(ProcessorTimes&)) {
  Watch& w = watch();
  std::lock_guard<std::mutex> hold(w.lock);
  w.read = read ? read : readProcessorTimes;
  // w.last needs no clearing: the next successful look overwrites it.
  w.looked = false;
  w.threads = 0;
}

}  // namespace cosimat
