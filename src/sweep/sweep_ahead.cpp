#include "sweep/sweep_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/helper_thread.h"
#include "sweep/cross_product.h"
#include "sweep/exact_pass.h"
#include "sweep/record_reader.h"
#include "sweep/sweep_knobs.h"
#include "table/number_field_words.h"

namespace cosimat {

namespace {

int64_t g_sweepsTakenAhead = 0;
int64_t g_queuedEarly = 0;

// Records queued to the helper, at most: the copy waits while they are more.
constexpr size_t kAheadQueueBytes = size_t{3} << 20;
size_t g_aheadQueueBytes = kAheadQueueBytes;
// The early copy queues only every so many of the ranges it shows.
int64_t g_earlyShare = 1;

}  // namespace

struct FirstPassAhead {
  std::mutex lock;
  std::condition_variable changed;
  struct Batch {
    int64_t count = 0;
    std::vector<uint8_t> bytes;
  };
  std::deque<Batch> queue;
  std::vector<std::vector<uint8_t>> spare;
  size_t queuedBytes = 0;
  bool closed = false;   // no more records come: the helper ends with the queue
  bool dropped = false;  // the results are not wanted: the helper ends at once
  bool failed = false;   // the helper could not go on
  // The copying thread's side.
  bool started = false;
  bool broken = false;        // a gap, a raise or a failure: the results will be dropped
  int64_t next = 1;           // the record the copy should show next
  uint64_t raises = 0;        // raisesSoFar() when the first watch was made
  std::vector<uint8_t> last;  // the last record the copy showed
  // The early copy's side (appendFrom into the table the copy copies).
  bool early = false;      // its watch was made
  int64_t earlyNext = 1;   // it shows its records in order from here on
  int64_t earlyShown = 0;  // the ranges it showed, for the share kept
  // The ranges [from, to) it queued, in order; the copy queues the rest.
  std::vector<std::pair<int64_t, int64_t>> fed;
  size_t fedAt = 0;  // the first of them that may still lie ahead of the copy
  // The helper's side once started: the target's layout and the pass.
  TableFile shape;
  std::unique_ptr<FirstPass> pass;
  std::thread thread;
  // The cross product, made on a thread of its own while the working tables
  // are made: at 2045 variables its triangle and panels are some 37 MB,
  // whose first touch would hold up the copy.
  std::thread making;
  std::unique_ptr<CrossProduct> made;
  size_t madeFor = 0;
};

namespace {

// The cross product made ahead for f variables, else a new one.
CrossProduct takeMade(FirstPassAhead& a, size_t f) {
  if (a.making.joinable()) a.making.join();
  std::unique_ptr<CrossProduct> made = std::move(a.made);
  if (made && a.madeFor == f) return std::move(*made);
  return makeCrossProduct(f);
}

void runAhead(FirstPassAhead& a) {
  try {
    a.pass = std::make_unique<FirstPass>(a.shape, takeMade(a, a.shape.fields.size()));
    const size_t length = a.shape.recordLength;
    for (;;) {
      FirstPassAhead::Batch b;
      {
        std::unique_lock<std::mutex> hold(a.lock);
        a.changed.wait(hold, [&] { return a.dropped || a.closed || !a.queue.empty(); });
        if (a.dropped || a.queue.empty()) return;
        b = std::move(a.queue.front());
        a.queue.pop_front();
      }
      for (int64_t k = 0; k < b.count; ++k)
        a.pass->add(a.shape, b.bytes.data() + static_cast<size_t>(k) * length);
      {
        std::lock_guard<std::mutex> hold(a.lock);
        a.queuedBytes -= b.bytes.size();
        a.spare.push_back(std::move(b.bytes));
      }
      a.changed.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> hold(a.lock);
      a.failed = true;
    }
    a.changed.notify_all();
  }
}

// Ends the helper, at once when dropping, else once it has taken the queue.
void stopAhead(FirstPassAhead& a, bool drop) {
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.closed = true;
    if (drop) a.dropped = true;
  }
  a.changed.notify_all();
  if (a.thread.joinable()) a.thread.join();
  if (a.making.joinable()) a.making.join();
}

void breakAhead(FirstPassAhead& a) {
  a.broken = true;
  stopAhead(a, true);
}

bool sameLayout(const TableFile& a, const TableFile& b) {
  if (a.recordLength != b.recordLength || a.fields.size() != b.fields.size()) return false;
  for (size_t c = 0; c < a.fields.size(); ++c) {
    const FieldDef &x = a.fields[c], &y = b.fields[c];
    if (x.type != y.type || x.offset != y.offset || x.length != y.length ||
        x.decimals != y.decimals)
      return false;
  }
  return true;
}

// Starts the helper on the layout of the records shown.
void startAhead(FirstPassAhead& a, const TableFile& target) {
  a.shape.fields = target.fields;
  a.shape.recordLength = target.recordLength;
  a.started = true;
  a.thread = startHelperThread(runAhead, std::ref(a));
}

// Queues count records to the helper; when the queue is full, waits for
// room, or returns false at once (wait false). Throws when out of memory.
bool enqueue(FirstPassAhead& a, const uint8_t* records, int64_t count, bool wait) {
  const size_t n = static_cast<size_t>(count) * a.shape.recordLength;
  std::unique_lock<std::mutex> hold(a.lock);
  auto room = [&] {
    return a.failed || a.queuedBytes == 0 || a.queuedBytes + n <= g_aheadQueueBytes;
  };
  if (!wait && !room()) return false;
  a.changed.wait(hold, room);
  if (a.failed) return false;
  FirstPassAhead::Batch b;
  b.count = count;
  if (!a.spare.empty()) {
    b.bytes = std::move(a.spare.back());
    a.spare.pop_back();
  }
  b.bytes.assign(records, records + n);
  a.queuedBytes += n;
  a.queue.push_back(std::move(b));
  hold.unlock();
  a.changed.notify_all();
  return true;
}

bool helperFailed(FirstPassAhead& a) {
  std::lock_guard<std::mutex> hold(a.lock);
  return a.failed;
}

// Whether records shown now leave the helper's layout or the rule that no
// raise comes in between.
bool breaksTheRun(const FirstPassAhead& a, const TableFile& target) {
  return raisesSoFar() != a.raises || target.recordLength == 0 ||
         (a.started && !sameLayout(a.shape, target));
}

// The copy's records: those the early copy did not queue go to the helper,
// each waiting for room.
void watchRecords(void* context, const TableFile& target, int64_t first, const uint8_t* records,
                  int64_t count) {
  FirstPassAhead& a = *static_cast<FirstPassAhead*>(context);
  if (a.broken) return;
  if (first != a.next || breaksTheRun(a, target)) {
    breakAhead(a);
    return;
  }
  const size_t length = target.recordLength;
  try {
    if (!a.started) startAhead(a, target);
    const int64_t end = first + count;
    for (int64_t at = first; at < end;) {
      while (a.fedAt < a.fed.size() && a.fed[a.fedAt].second <= at) ++a.fedAt;
      if (a.fedAt < a.fed.size() && a.fed[a.fedAt].first <= at) {
        at = std::min(end, a.fed[a.fedAt].second);
        continue;
      }
      const int64_t to = a.fedAt < a.fed.size() ? std::min(end, a.fed[a.fedAt].first) : end;
      if (!enqueue(a, records + static_cast<size_t>(at - first) * length, to - at, true)) {
        breakAhead(a);
        return;
      }
      at = to;
    }
    a.last.assign(records + static_cast<size_t>(count - 1) * length,
                  records + static_cast<size_t>(count) * length);
  } catch (...) {
    breakAhead(a);
    return;
  }
  a.next = first + count;
}

// The early copy's records: queued when the helper has room, else passed
// over for the copy to queue; the early copy never waits.
void watchEarlyRecords(void* context, const TableFile& target, int64_t first,
                       const uint8_t* records, int64_t count) {
  FirstPassAhead& a = *static_cast<FirstPassAhead*>(context);
  if (a.broken) return;
  if (first < a.earlyNext || breaksTheRun(a, target)) {
    breakAhead(a);
    return;
  }
  a.earlyNext = first + count;
  if (a.earlyShown++ % g_earlyShare != 0) return;
  try {
    if (!a.started) startAhead(a, target);
    if (!enqueue(a, records, count, false)) {
      if (helperFailed(a)) breakAhead(a);
      return;
    }
  } catch (...) {
    breakAhead(a);
    return;
  }
  g_queuedEarly += count;
  if (!a.fed.empty() && a.fed.back().second == first) {
    a.fed.back().second = first + count;
  } else {
    a.fed.emplace_back(first, first + count);
  }
}

std::unique_ptr<FirstPass> takeAheadPass(FirstPassAhead& a, const TableFile& t, int64_t cases,
                                         std::vector<uint8_t>& lastRecord) {
  if (a.broken || !a.started) {
    stopAhead(a, true);
    return nullptr;
  }
  // Every record 1 to n went to the helper once: the copy showed them all in
  // order, and queued those the early copy had not, which lie among them.
  const bool whole = a.next == cases + 1 && raisesSoFar() == a.raises && sameLayout(a.shape, t) &&
                     (a.fed.empty() || a.fed.back().second <= cases + 1);
  stopAhead(a, !whole);
  if (!whole || a.failed || !a.pass) return nullptr;
  lastRecord = a.last;
  return std::move(a.pass);
}

}  // namespace

SweepAhead::SweepAhead() : pass(std::make_unique<FirstPassAhead>()) {}

SweepAhead::~SweepAhead() {
  if (pass) stopAhead(*pass, true);
}

void prepareSweepAhead(SweepAhead& ahead, const TableFile& matrix) {
  FirstPassAhead& a = *ahead.pass;
  if (a.making.joinable() || a.started || matrix.fields.size() < 3 ||
      !std::all_of(matrix.fields.begin() + 1, matrix.fields.end(), isNumberField))
    return;
  a.madeFor = matrix.fields.size() - 1;
  try {
    a.making = startHelperThread([&a] {
      try {
        a.made = std::make_unique<CrossProduct>(makeCrossProduct(a.madeFor));
      } catch (...) {
        a.made.reset();  // the pass makes its own, and meets the failure there
      }
    });
  } catch (...) {
    a.madeFor = 0;
  }
}

CopyWatch sweepAheadEarlyWatch(SweepAhead& ahead) {
  FirstPassAhead& a = *ahead.pass;
  a.early = true;
  a.raises = raisesSoFar();
  return CopyWatch{&a, watchEarlyRecords};
}

CopyWatch sweepAheadWatch(SweepAhead& ahead) {
  FirstPassAhead& a = *ahead.pass;
  if (!a.early) a.raises = raisesSoFar();
  return CopyWatch{&a, watchRecords};
}

std::unique_ptr<FirstPass> takeAhead(SweepAhead& ahead, const TableFile& t, int64_t cases,
                                     std::vector<uint8_t>& lastRecord) {
  if (!ahead.pass) return nullptr;
  return takeAheadPass(*ahead.pass, t, cases, lastRecord);
}

void countSweepTakenAhead() { ++g_sweepsTakenAhead; }

int64_t sweepsTakenAheadForTesting() { return g_sweepsTakenAhead; }

int64_t recordsQueuedEarlyForTesting() { return g_queuedEarly; }

void setSweepAheadQueueForTesting(size_t bytes) {
  g_aheadQueueBytes = bytes ? bytes : kAheadQueueBytes;
}

void setSweepAheadEarlyShareForTesting(int64_t every) { g_earlyShare = every > 0 ? every : 1; }

}  // namespace cosimat
