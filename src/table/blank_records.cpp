#include "table/blank_records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "table/dbf_format.h"
#include "table/record_runs.h"
#include "table/table_file_steps.h"

namespace cosimat {

namespace {

// The record whose bytes hold the file offset (from 1; 0 in the header).
int64_t recordAt(const TableFile& t, uint64_t offset) {
  if (offset < t.headerLength) return 0;
  return 1 + static_cast<int64_t>((offset - t.headerLength) / t.recordLength);
}

// The n appends of blank records deferred: the table stands as after them,
// the last one current and nothing pending, and the records are noted as
// blank and not yet in the file.
void deferBlanks(TableFile& t, int64_t n) {
  const int64_t first = t.recordCount + 1;
  t.recordCount += n;
  if (t.unwrittenFrom >= t.unwrittenTo) t.unwrittenFrom = first;
  t.unwrittenTo = t.recordCount + 1;
  t.record = t.blank;
  t.currentRecord = t.recordCount;
  t.positioned = true;
  t.bufferValid = true;
  t.atEof = false;
  t.atBof = false;
  t.deletedMark = t.record[0] == dbf::kDeletedMark;
  t.recordChanged = false;
  t.appended = false;
  t.headerDue = true;
}

}  // namespace

int writeOverDeferred(TableFile& t, uint64_t offset, const uint8_t* data, size_t n, size_t* put) {
  *put = 0;
  const size_t length = t.recordLength;
  // The deferred records that start before the write, blank, a batch at a time.
  const int64_t before = std::min(t.unwrittenTo, offset == 0 ? 1 : recordAt(t, offset - 1) + 1);
  if (t.unwrittenFrom < before) {
    const int64_t most = std::max<int64_t>(static_cast<int64_t>(recordBatchBytes() / length), 1);
    std::vector<uint8_t> blanks(static_cast<size_t>(std::min(before - t.unwrittenFrom, most)) *
                                length);
    for (size_t i = 0; i < blanks.size(); i += length)
      std::memcpy(blanks.data() + i, t.blank.data(), length);
    while (t.unwrittenFrom < before) {
      const int64_t count = std::min<int64_t>(before - t.unwrittenFrom, most);
      const size_t bytes = static_cast<size_t>(count) * length;
      size_t done = 0;
      const int code = writeThroughCache(t.cache, t.file, recordOffset(t, t.unwrittenFrom),
                                          blanks.data(), bytes, &done);
      t.unwrittenFrom += static_cast<int64_t>(std::min(done, bytes) / length);
      if (code || done != bytes) return code;
    }
  }
  forgetBlanksUnder(t, offset, n);
  const int code = writeThroughCache(t.cache, t.file, offset, data, n, put);
  // What the write covered is in the file now, whole or cut short.
  if (*put > 0) t.unwrittenFrom = std::max(t.unwrittenFrom, recordAt(t, offset + *put - 1) + 1);
  return code;
}

bool appendBlankRecords(TableFile& t, int64_t n, bool defer) {
  if (defer && n > 0 && t.open && !t.readOnly && !t.shared && t.recordLength > 0 &&
      t.blank.size() == t.recordLength) {
    if (t.recordChanged && !writeBack(t)) return false;
    deferBlanks(t, n);
    return true;
  }
  bool complete = true;
  std::vector<uint8_t> run;
  bool batches = recordBatchesOn();
  for (int64_t done = 0; done < n;) {
    if (batches && n - done > 1 && readyToGather(t)) {
      const size_t length = t.recordLength;
      const int64_t count = std::min(
          n - done, std::max<int64_t>(static_cast<int64_t>(recordBatchBytes() / length), 1));
      // The pending record, then blanks: all but the last are written.
      run.resize(static_cast<size_t>(count + 1) * length);
      std::memcpy(run.data(), t.record.data(), length);
      for (int64_t i = 1; i <= count; ++i)
        std::memcpy(run.data() + i * length, t.blank.data(), length);
      const int64_t pending = t.recordCount;
      const bool pendingBlank = std::memcmp(run.data(), t.blank.data(), length) == 0;
      const int64_t whole = writeRun(t, run.data(), count);
      noteBlanksWritten(t, pendingBlank ? pending : pending + 1, pending + whole);
      done += whole;
      if (whole == count) continue;
      // The appends below write the record that fell short again.
      batches = false;
      continue;
    }
    if (!appendBlankRecord(t)) complete = false;
    ++done;
  }
  return complete;
}

}  // namespace cosimat
