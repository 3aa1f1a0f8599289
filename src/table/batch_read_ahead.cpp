#include "table/batch_read_ahead.h"

#include <algorithm>

#include "base/worker_pool.h"
#include "table/test_knobs.h"

namespace cosimat {

namespace {

int64_t g_taken = 0;

}  // namespace

uint8_t* sourceRecords(const RecordMap& m, CopyBatch& b) {
  return m.bytes ? b.out.data() + b.targetLength : b.in.data();
}

void sizeBatch(const RecordMap& m, CopyBatch& b, int64_t first, int64_t count, size_t sourceLength,
               size_t targetLength) {
  b.sourceLength = sourceLength;
  b.targetLength = targetLength;
  b.first = first;
  b.count = 0;
  b.made = 0;
  b.out.resize(static_cast<size_t>(count + 1) * targetLength);
  if (!m.bytes) b.in.resize(static_cast<size_t>(count) * sourceLength);
}

void makeRecords(RecordMap& m, const TableFile& target, CopyBatch& b, int64_t from, int64_t limit) {
  const int64_t count = std::min(b.first + b.count - from, limit);
  b.made = 0;
  if (m.bytes) {
    b.made = count;  // they are where they were read
    return;
  }
  const size_t length = b.targetLength;
  b.out.resize(static_cast<size_t>(count + 1) * length);
  const uint8_t* in = b.in.data() + static_cast<size_t>(from - b.first) * b.sourceLength;
  while (b.made < count && mapRecord(m, target, in + static_cast<size_t>(b.made) * b.sourceLength,
                                     b.out.data() + static_cast<size_t>(b.made + 1) * length))
    ++b.made;
}

struct ReadAheadHelper {
  bool unavailable = false;  // no thread could be made: every batch is read by the caller
  bool asked = false;        // a request went to the helper and was not yet taken or dropped
  // The request, and the batch it fills.
  RecordMap* map = nullptr;
  FileSystem* fs = nullptr;
  FileHandle file;
  uint64_t offset = 0;
  size_t sourceLength = 0;
  int64_t first = 0, count = 0;
  bool read = false;  // every record was read
  CopyBatch batch;
  // The target's record length and blank record, the helper's own copy:
  // all that mapRecord reads of it.
  TableFile shape;
  // Last, so that it is gone, its job done, before what the job fills.
  std::unique_ptr<WorkerPool> pool;
};

namespace {

void fill(ReadAheadHelper& h) {
  RecordMap& m = *h.map;
  const size_t length = h.shape.recordLength;
  sizeBatch(m, h.batch, h.first, h.count, h.sourceLength, length);
  const size_t n = static_cast<size_t>(h.count) * h.sourceLength;
  size_t got = 0;
  const int code = h.fs->readAt(h.file, h.offset, sourceRecords(m, h.batch), n, &got);
  if (code != 0 || got != n) return;
  h.batch.count = h.count;
  makeRecords(m, h.shape, h.batch, h.first, h.count);
  h.read = true;
}

// Waits until the helper has finished what it was asked, whose batch the
// caller then holds; whether anything was asked since the last settling.
bool settled(ReadAheadHelper& h) {
  if (h.pool) h.pool->wait();
  const bool asked = h.asked;
  h.asked = false;
  return asked;
}

}  // namespace

BatchReadAhead::BatchReadAhead() : helper(std::make_unique<ReadAheadHelper>()) {}

BatchReadAhead::~BatchReadAhead() = default;

bool readAhead(BatchReadAhead& a, RecordMap& m, const TableFile& target, FileHandle file,
               uint64_t offset, size_t sourceLength, int64_t first, int64_t count) {
  ReadAheadHelper& h = *a.helper;
  if (h.unavailable || count < 1) return false;
  if (!h.pool) {
    FileSystem& fs = fileSystem();
    h.pool = fs.callableFromAnyThread() ? std::make_unique<WorkerPool>(1) : nullptr;
    if (!h.pool || h.pool->size() == 0) {
      h.unavailable = true;
      return false;
    }
    h.fs = &fs;
    h.shape.recordLength = target.recordLength;
    h.shape.blank = target.blank;
  }
  settled(h);  // a batch not taken is dropped
  h.map = &m;
  h.file = file;
  h.offset = offset;
  h.sourceLength = sourceLength;
  h.first = first;
  h.count = count;
  h.asked = true;
  h.pool->start([&h] {
    h.read = false;
    try {
      fill(h);
    } catch (...) {
      h.read = false;  // the caller reads and makes the batch itself, and meets it there
    }
  });
  return true;
}

bool takeReadAhead(BatchReadAhead& a, int64_t first, int64_t count, CopyBatch& b) {
  ReadAheadHelper& h = *a.helper;
  if (!settled(h)) return false;
  if (!h.read || h.first != first || h.count != count) return false;
  std::swap(b, h.batch);
  ++g_taken;
  return true;
}

void settleReadAhead(BatchReadAhead& a) { settled(*a.helper); }

int64_t readAheadBatchesForTesting() { return g_taken; }

}  // namespace cosimat
