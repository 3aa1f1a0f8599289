#include "prepare/sweep_feed.h"

namespace cosimat {

namespace {

// Records go to the helper in batches of about this many bytes: few enough
// hand-overs, and well inside the few MiB it queues.
constexpr size_t kBatchBytes = size_t{256} << 10;

}  // namespace

void startSweepFeed(SweepFeed& feed, const CopyWatch& watch, const TableFile& table) {
  feed.watch = watch;
  feed.shape.fields.assign(table.fields.begin() + 1, table.fields.end());
  feed.shape.recordLength = table.recordLength;
  feed.batch.clear();
  feed.first = 1;
  feed.count = 0;
}

void feedRecord(SweepFeed& feed, const TableFile& table) {
  feed.batch.insert(feed.batch.end(), table.record.begin(), table.record.end());
  ++feed.count;
  if (feed.batch.size() >= kBatchBytes) finishSweepFeed(feed);
}

void finishSweepFeed(SweepFeed& feed) {
  if (feed.count == 0) return;
  feed.watch.records(feed.watch.context, feed.shape, feed.first, feed.batch.data(), feed.count);
  feed.first += feed.count;
  feed.count = 0;
  feed.batch.clear();
}

}  // namespace cosimat
