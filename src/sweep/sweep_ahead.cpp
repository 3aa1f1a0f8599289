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

// Records queued to the helper, at most: the copy waits while they are more.
constexpr size_t kAheadQueueBytes = size_t{3} << 20;
size_t g_aheadQueueBytes = kAheadQueueBytes;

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
  bool broken = false;  // a gap, a raise or a failure: the results will be dropped
  int64_t next = 1;     // the record the copy should show next
  uint64_t raises = 0;  // raisesSoFar() when the watch was made
  // The helper's side once started: the target's layout, its record the one
  // at hand, and the pass.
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
      // The record at hand is the last one added.
      std::memcpy(a.shape.record.data(), b.bytes.data() + static_cast<size_t>(b.count - 1) * length,
                  length);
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

void watchRecords(void* context, const TableFile& target, int64_t first, const uint8_t* records,
                  int64_t count) {
  FirstPassAhead& a = *static_cast<FirstPassAhead*>(context);
  if (a.broken) return;
  if (first != a.next || raisesSoFar() != a.raises || target.recordLength == 0) {
    breakAhead(a);
    return;
  }
  const size_t n = static_cast<size_t>(count) * target.recordLength;
  try {
    if (!a.started) {
      a.shape.fields = target.fields;
      a.shape.recordLength = target.recordLength;
      a.shape.record.assign(target.recordLength, 0);
      a.started = true;
      a.thread = startHelperThread(runAhead, std::ref(a));
    }
    std::unique_lock<std::mutex> hold(a.lock);
    a.changed.wait(hold, [&] {
      return a.failed || a.queuedBytes == 0 || a.queuedBytes + n <= g_aheadQueueBytes;
    });
    if (a.failed) {
      hold.unlock();
      breakAhead(a);
      return;
    }
    FirstPassAhead::Batch b;
    b.count = count;
    if (!a.spare.empty()) {
      b.bytes = std::move(a.spare.back());
      a.spare.pop_back();
    }
    b.bytes.assign(records, records + n);
    a.queuedBytes += n;
    a.queue.push_back(std::move(b));
  } catch (...) {
    breakAhead(a);
    return;
  }
  a.next = first + count;
  a.changed.notify_all();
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

std::unique_ptr<FirstPass> takeAheadPass(FirstPassAhead& a, const TableFile& t, int64_t cases,
                                         std::vector<uint8_t>& lastRecord) {
  if (a.broken || !a.started) {
    stopAhead(a, true);
    return nullptr;
  }
  const bool whole = a.next == cases + 1 && raisesSoFar() == a.raises && sameLayout(a.shape, t);
  stopAhead(a, !whole);
  if (!whole || a.failed || !a.pass) return nullptr;
  lastRecord = a.shape.record;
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

CopyWatch sweepAheadWatch(SweepAhead& ahead) {
  ahead.pass->raises = raisesSoFar();
  return CopyWatch{ahead.pass.get(), watchRecords};
}

std::unique_ptr<FirstPass> takeAhead(SweepAhead& ahead, const TableFile& t, int64_t cases,
                                     std::vector<uint8_t>& lastRecord) {
  if (!ahead.pass) return nullptr;
  return takeAheadPass(*ahead.pass, t, cases, lastRecord);
}

void countSweepTakenAhead() { ++g_sweepsTakenAhead; }

int64_t sweepsTakenAheadForTesting() { return g_sweepsTakenAhead; }

void setSweepAheadQueueForTesting(size_t bytes) {
  g_aheadQueueBytes = bytes ? bytes : kAheadQueueBytes;
}

}  // namespace cosimat
