// A record copy's next batch read and made on a helper thread, while the
// main thread writes the batch at hand, so that the main thread only writes.
// - The helper reads with the file system's positioned read and makes the
//   target records with mapRecord; it raises nothing and touches no table.
// - The main thread takes a batch only when it holds exactly the records the
//   main thread would read there, all of them; anything else is dropped and
//   the main thread reads the batch itself, meeting any fault where it would.
// - The map is the helper's from a request until the batch is taken or
//   dropped (takeReadAhead, settleReadAhead), and the main thread's between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/file_system.h"
#include "table/record_map.h"
#include "table/table_file.h"

namespace cosimat {

// Source records read in one go and the target records made from them.
struct CopyBatch {
  std::vector<uint8_t> in;   // the source records, side by side (not for a copy byte for byte)
  std::vector<uint8_t> out;  // room for the target's pending record, then the records made
  int64_t first = 0;         // the first source record read
  int64_t count = 0;         // the source records read, first on
  int64_t made = 0;          // out's records made, from the one the copy stands on
  size_t sourceLength = 0, targetLength = 0;
};

// Where the batch's source records are read to: a copy byte for byte reads
// them into out, after the pending record's room, so that they are copied
// in user space no more. Requires: b sized by sizeBatch.
uint8_t* sourceRecords(const RecordMap& m, CopyBatch& b);

// Sizes b for count records of the source read at first.
void sizeBatch(const RecordMap& m, CopyBatch& b, int64_t first, int64_t count, size_t sourceLength,
               size_t targetLength);

// Makes out's records from source record `from` on, up to `limit` of them,
// stopping before the first that mapRecord leaves to the general way. A copy
// byte for byte makes them where they were read, from the first read alone.
void makeRecords(RecordMap& m, const TableFile& target, CopyBatch& b, int64_t from, int64_t limit);

struct ReadAheadHelper;

struct BatchReadAhead {
  std::unique_ptr<ReadAheadHelper> helper;
  BatchReadAhead();
  ~BatchReadAhead();  // drops a batch being read and joins the helper
  BatchReadAhead(const BatchReadAhead&) = delete;
  BatchReadAhead& operator=(const BatchReadAhead&) = delete;
};

// Asks the helper (started at the first request) to read `count` source
// records from `first` on, at `offset` of `file`, and make them. False
// when no helper can take it: the file system wants its calls on one thread,
// or no thread can be made. A batch read ahead and not taken is dropped.
bool readAhead(BatchReadAhead& a, RecordMap& m, const TableFile& target, FileHandle file,
               uint64_t offset, size_t sourceLength, int64_t first, int64_t count);

// Takes the batch read ahead into b when it is records first to
// first + count - 1, every one read, and made up to the first that the
// general way takes; otherwise drops it. The helper is idle
// after, either way.
bool takeReadAhead(BatchReadAhead& a, int64_t first, int64_t count, CopyBatch& b);

// Drops what is read ahead: the helper is idle after, the map the caller's.
void settleReadAhead(BatchReadAhead& a);

}  // namespace cosimat
