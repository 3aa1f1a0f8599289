#include "table/blank_records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "table/record_runs.h"
#include "table/table_file_steps.h"

namespace cosimat {

bool appendBlankRecords(TableFile& t, int64_t n, bool holdBlanks) {
  if (holdBlanks) t.holdBlanks = true;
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
      // The blanks are held from their first write on, not from the note after it.
      if (t.holdBlanks)
        holdWritesFrom(
            t, std::min(t.writeHold, recordOffset(t, pendingBlank ? pending : pending + 1)));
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

void releaseHeldBlanks(TableFile& t) {
  if (!t.holdBlanks) return;
  t.holdBlanks = false;
  holdWritesFrom(t, FileSystem::kNoWriteHold);
  fileSystem().flushAhead(t.file);
}

}  // namespace cosimat
