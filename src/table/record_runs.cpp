#include "table/record_runs.h"

#include <cstring>

#include "table/dbf_format.h"
#include "table/table_file_steps.h"
#include "table/test_knobs.h"

namespace cosimat {

namespace {

constexpr size_t kDefaultBatchBytes = size_t{1} << 20;
bool g_batches = true;
size_t g_batchBytes = kDefaultBatchBytes;

}  // namespace

void setRecordBatchesForTesting(bool on, size_t batchBytes) {
  g_batches = on;
  g_batchBytes = batchBytes ? batchBytes : kDefaultBatchBytes;
}

bool recordBatchesOn() { return g_batches; }

size_t recordBatchBytes() { return g_batchBytes; }

bool readyToGather(const TableFile& t) {
  return t.recordChanged && t.appended && t.positioned && t.bufferValid && !t.readOnly &&
         !t.shared && t.currentRecord == t.recordCount && t.record.size() == t.recordLength;
}

int64_t writeRun(TableFile& t, const uint8_t* slots, int64_t count) {
  const size_t length = t.recordLength;
  const int64_t pending = t.recordCount;
  int64_t whole = 0;
  // Each record joins the records waiting behind as its write-back in the
  // appends would make it, so the file goes through the same states. A batch
  // that cannot be written is left waiting, unraised, with this record
  // pending: the next append tries it again and raises that write's error.
  for (; whole < count; ++whole) {
    t.recordCount = t.currentRecord = pending + whole;
    std::memcpy(t.record.data(), slots + whole * length, length);
    if (!holdBehind(t, true)) break;
  }
  std::memcpy(t.record.data(), slots + whole * length, length);
  t.recordCount = pending + whole;
  t.currentRecord = t.recordCount;
  t.deletedMark = t.record[0] == dbf::kDeletedMark;
  t.headerDue = true;
  return whole;
}

}  // namespace cosimat
