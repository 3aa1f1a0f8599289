#include "table/record_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/keyboard_poll.h"
#include "table/batch_read_ahead.h"
#include "table/dbf_format.h"
#include "table/record_map.h"
#include "table/record_runs.h"
#include "table/table_file_steps.h"
#include "table/work_areas.h"

// Why a batch leaves what the record-by-record copy leaves.
// Invariant: after a batch the file, both tables and the errors are as the
// steps leave them, record for record.
// - A step reads one source record, writes the target's pending record and
//   makes a new one pending. Nothing else reaches the file; the tables'
//   cursors are all the state between steps.
// - A batch reads the same source records at once and makes the same target
//   records (mapRecord; a record it refuses is left to a step).
// - It writes the pending record and the new ones but the last with one call,
//   at the offsets the steps use, and puts both cursors where the last step
//   leaves them.
// - A write that falls short after w whole records: the steps would have
//   written the same w records and failed on the next. That record's bytes up
//   to the shortfall are in the file as they would be. The step that writes
//   it again meets the same full disk or failing device and raises its error
//   from the same state.
// - The next batch is read and made on a helper thread while this one is
//   written (batch_read_ahead.h). The helper only reads the source's file
//   and makes records; the main thread takes them only when they are the
//   records it would read there, all read. A read ahead that failed or fell
//   short is dropped: the main thread reads the batch itself and meets the
//   fault where it would.
// - A copy byte for byte reads the source records into the slots it writes
//   from, and those slots become the records waiting behind (writeRunTaking):
//   no record is copied in user space on the way.
namespace cosimat {

namespace {

enum class BatchOutcome {
  kCopied,   // records went over; the source is on the next one
  kNone,     // the next record needs the general way
  kStopped,  // a read or write fell short: the record-by-record way goes on from here
};

// Whether the tables stand as after a record-by-record step: the target's
// last record appended and not yet written, the source on a record of its own.
bool readyForBatch(const TableFile& source, const TableFile& target) {
  return readyToGather(target) && source.positioned && !source.atEof && source.currentRecord >= 1 &&
         source.currentRecord <= source.recordCount;
}

// The records of a batch: as many as the records waiting behind hold, so
// that each batch finds them full, written by its first write-back, and its
// own records take their place without a copy (writeRunTaking). Its read
// may then be larger than a batch; up to twice.
int64_t batchLimit(size_t sourceLength, size_t targetLength) {
  const size_t bytes = recordBatchBytes();
  const size_t records = std::min(bytes / std::max<size_t>(targetLength, 1),
                                  2 * bytes / std::max<size_t>(sourceLength, 1));
  return std::max<int64_t>(static_cast<int64_t>(records), 1);
}

// Copies up to a batch of records at once: the source's records in one read,
// the target's pending record and the new ones but the last in one write; the
// last stays pending, so both tables end as the record-by-record steps leave
// them. A write that falls short after w whole records leaves the tables as
// those steps stand just before writing record w + 1: the next step writes
// it again and raises that write's error with the same state and bytes.
// While the batch is written, the helper reads and makes the next one.
BatchOutcome copyBatch(RecordMap& m, TableFile& source, TableFile& target, CopyBatch& b,
                       BatchReadAhead& ahead, const CopyWatch* watch) {
  const int64_t first = source.currentRecord;
  const size_t sourceLength = source.recordLength, targetLength = target.recordLength;
  const int64_t limit = batchLimit(sourceLength, targetLength);

  // Records read in an earlier batch and left to the steps wait in b; a copy
  // byte for byte leaves none (its records went to the table's writes).
  bool ready = false;  // made by the helper
  if (m.bytes || first < b.first || first >= b.first + b.count) {
    const int64_t count = std::min(source.recordCount - first + 1, limit);
    ready = takeReadAhead(ahead, first, count, b);
    if (!ready) {
      sizeBatch(m, b, first, count, sourceLength, targetLength);
      const size_t n = static_cast<size_t>(count) * sourceLength;
      size_t got = 0;
      int code = readBytes(source, recordOffset(source, first), sourceRecords(m, b), n, &got);
      if (code || got != n) return BatchOutcome::kStopped;
      b.count = count;
    }
  }
  if (!ready) makeRecords(m, target, b, first, limit);
  const int64_t made = b.made;
  if (made == 0) return BatchOutcome::kNone;
  const uint8_t* in =
      m.bytes ? nullptr : b.in.data() + static_cast<size_t>(first - b.first) * sourceLength;

  // The next batch is read while this one is written, when this one takes
  // every record read and the source has nothing waiting to be written.
  const int64_t next = b.first + b.count;
  if (first + made == next && next <= source.recordCount && source.behindCount == 0)
    readAhead(ahead, m, target, source.file, recordOffset(source, next), sourceLength, next,
              std::min(source.recordCount - next + 1, limit));

  std::memcpy(b.out.data(), target.record.data(), targetLength);
  const int64_t pending = target.recordCount;
  const uint8_t* taken = nullptr;
  const int64_t whole = writeRunTaking(target, b.out, made, &taken);
  if (watch && whole > 0) watch->records(watch->context, target, pending, taken, whole);
  if (whole > 0) {
    // The source as its last step left it: that record read (a copy byte for
    // byte reads it into the target's buffer alone), then the tick.
    source.currentRecord = first + whole - 1;
    if (!m.bytes) {
      source.record.resize(sourceLength);
      std::memcpy(source.record.data(), in + (whole - 1) * sourceLength, sourceLength);
      source.bufferValid = true;
      source.deletedMark = source.record[0] == dbf::kDeletedMark;
    }
    workTicks(static_cast<uint32_t>(whole));
    if (!moveToRecord(source, first + whole)) return BatchOutcome::kStopped;
    source.atBof = false;
  }
  return whole == made ? BatchOutcome::kCopied : BatchOutcome::kStopped;
}

}  // namespace

bool transferRecords(TableFile& source, int sourceArea, TableFile& target,
                     const std::vector<std::pair<int, int>>& pairs, bool bytes,
                     const CopyWatch* watch) {
  selectArea(sourceArea);
  if (!moveToRecord(source, 1)) return false;
  RecordMap map = makeRecordMap(source, target, pairs, bytes);
  // A field stored from its Value in every record leaves the batches nothing.
  bool batches = recordBatchesOn() && (bytes || !map.anyValue);
  CopyBatch batch;
  BatchReadAhead ahead;
  while (!source.atEof) {
    if (batches && readyForBatch(source, target)) {
      BatchOutcome o = copyBatch(map, source, target, batch, ahead, watch);
      if (o == BatchOutcome::kCopied) continue;
      // After a shortfall the steps below raise its error where it stands.
      if (o == BatchOutcome::kStopped) batches = false;
      if (source.atEof) break;
    }
    // The steps use the map; the helper is done with it.
    settleReadAhead(ahead);
    if (bytes) {
      if (!appendRecordCopy(target, source)) return false;
    } else {
      if (!loadRecord(source)) return false;
      bool wasDeleted = source.deletedMark;
      if (!appendBlankRecord(target)) return false;
      // Field by field, each recoded one with the batches' mapField, the
      // others stored from their Values: the fields after one are blank
      // while it is stored, as when each is stored in turn.
      for (size_t p = 0; p < pairs.size(); ++p) {
        if (map.recoders[p] && mapField(map, p, source.record.data(), target.record.data()))
          continue;
        const auto& [from, to] = pairs[p];
        Value v = decodeField(source, from);
        if (v.isNone() || !encodeField(target, to, v)) {
          markDeleted(target);
          return false;
        }
      }
      if (wasDeleted) markDeleted(target);
    }
    workTick();
    if (!moveToRecord(source, source.currentRecord + 1)) return false;
    source.atBof = false;
  }
  if (watch && readyToGather(target))
    watch->records(watch->context, target, target.recordCount, target.record.data(), 1);
  return true;
}

}  // namespace cosimat
