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

int64_t writeRunTaking(TableFile& t, std::vector<uint8_t>& slots, int64_t count,
                       const uint8_t** taken) {
  *taken = slots.data();
  const size_t length = t.recordLength;
  const int64_t pending = t.recordCount;
  const bool behind = t.behindCount > 0;
  const bool pendingBehind =
      behind && pending >= t.behindFirst && pending < t.behindFirst + t.behindCount;
  if (count < 1 || static_cast<size_t>(count) * length > recordBatchBytes() || pendingBehind)
    return writeRun(t, slots.data(), count);
  // The records waiting behind that the pending record cannot join go to the
  // file first, as its holdBehind sends them; when that write fails, none is
  // taken, as there.
  if (behind && (pending != t.behindFirst + t.behindCount ||
                 static_cast<size_t>(t.behindCount + 1) * length > recordBatchBytes())) {
    t.currentRecord = pending;
    if (!writeBehind(t, true)) return writeRun(t, slots.data(), 0);
  }
  if (t.behindCount > 0) return writeRun(t, slots.data(), count);
  // Nothing waits and the run fits in one batch: each holdBehind would add
  // its record after the others, with no write, so the run itself becomes
  // the records waiting behind. Forgetting the blanks under the whole run
  // leaves what forgetting them record by record leaves.
  std::memcpy(t.record.data(), slots.data() + static_cast<size_t>(count) * length, length);
  slots.resize(static_cast<size_t>(count) * length);
  t.behind.swap(slots);
  *taken = t.behind.data();
  t.behindFirst = pending;
  t.behindCount = count;
  forgetBlanksUnder(t, recordOffset(t, pending), static_cast<size_t>(count) * length);
  t.uncommitted = true;
  t.recordCount = pending + count;
  t.currentRecord = t.recordCount;
  t.deletedMark = t.record[0] == dbf::kDeletedMark;
  t.headerDue = true;
  return count;
}

}  // namespace cosimat
