// The record cursor of a table file: moving between records, reading a record
// into the buffer, writing it back, appending, deleting and compacting.
#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "table/dbf_format.h"
#include "table/table_file.h"
#include "table/record_runs.h"
#include "table/table_file_steps.h"

namespace cosimat {

namespace {

void setPhantom(TableFile& t) {
  t.currentRecord = t.recordCount + 1;
  t.positioned = false;
  t.atEof = true;
  t.atBof = true;
  t.deletedMark = false;
  t.record = t.blank;
  t.bufferValid = true;
}

// appendBlankRecord without the blank: the caller fills the buffer.
bool beginAppend(TableFile& t) {
  if (t.recordChanged && !writeBack(t)) return false;
  if (t.readOnly) {
    raiseWriteNotAllowed();
    return false;
  }
  t.record.resize(t.recordLength);
  t.recordCount += 1;
  t.currentRecord = t.recordCount;
  t.positioned = true;
  t.bufferValid = true;
  t.atEof = false;
  t.atBof = false;
  t.deletedMark = false;
  t.recordChanged = true;
  t.appended = true;
  t.headerDue = true;
  return true;
}

// The buffer now holds the current record's bytes.
bool recordLoaded(TableFile& t) {
  t.bufferValid = true;
  t.deletedMark = t.record[0] == dbf::kDeletedMark;
  return true;
}

}  // namespace

bool writeBehind(TableFile& t, bool quiet) {
  if (t.behindCount == 0) return true;
  const int64_t count = t.behindCount;
  const size_t n = static_cast<size_t>(count) * t.recordLength;
  t.behindCount = 0;  // the write below must not take them again
  // What is known blank already counts these bytes: each record's blanks
  // were forgotten, or noted, when it joined. The write must not forget them.
  const int64_t blankFrom = t.blankFrom, blankTo = t.blankTo;
  size_t put = 0;
  int code = writeBytes(t, recordOffset(t, t.behindFirst), t.behind.data(), n, &put);
  t.blankFrom = blankFrom;
  t.blankTo = blankTo;
  t.uncommitted = true;
  if (code || put != n) {
    t.behindCount = count;
    if (!quiet) raiseWriteError(t, code);
    return false;
  }
  return true;
}

bool holdBehind(TableFile& t, bool quiet) {
  const size_t length = t.recordLength;
  const int64_t r = t.currentRecord;
  if (t.behindCount > 0 && r >= t.behindFirst && r < t.behindFirst + t.behindCount) {
    std::memcpy(t.behind.data() + static_cast<size_t>(r - t.behindFirst) * length,
                t.record.data(), length);
  } else {
    if (t.behindCount > 0 &&
        (r != t.behindFirst + t.behindCount ||
         static_cast<size_t>(t.behindCount + 1) * length > recordBatchBytes()) &&
        !writeBehind(t, quiet))
      return false;
    if (t.behindCount == 0) t.behindFirst = r;
    t.behind.resize(static_cast<size_t>(t.behindCount + 1) * length);
    std::memcpy(t.behind.data() + static_cast<size_t>(t.behindCount) * length, t.record.data(),
                length);
    ++t.behindCount;
  }
  // What the file is to hold there is this record, blank or not.
  forgetBlanksUnder(t, recordOffset(t, r), length);
  t.uncommitted = true;
  return true;
}

bool writeBack(TableFile& t) {
  if (!t.recordChanged) return true;
  if (!t.shared && !t.readOnly && t.record.size() == t.recordLength && t.currentRecord >= 1 &&
      t.currentRecord <= t.recordCount) {
    if (!holdBehind(t)) return false;
  } else {
    uint64_t at = recordOffset(t, t.currentRecord);
    size_t put = 0;
    int code = writeBytes(t, at, t.record.data(), t.recordLength, &put);
    t.uncommitted = true;
    if (code || put != t.recordLength) {
      raiseWriteError(t, code);
      return false;
    }
  }
  t.recordChanged = false;
  // The pending record of a run of blank appends follows the run.
  if (t.blankFrom < t.blankTo && t.currentRecord == t.blankTo &&
      t.record.size() == t.blank.size() &&
      std::memcmp(t.record.data(), t.blank.data(), t.blank.size()) == 0)
    noteBlanksWritten(t, t.currentRecord, t.currentRecord + 1);
  if (t.appended) {
    t.appended = false;
    t.headerDue = true;
  }
  return true;
}

bool moveToRecord(TableFile& t, int64_t n) {
  if (t.recordChanged && !writeBack(t)) return false;
  if (t.shared && n > t.recordCount) {
    uint64_t size = 0;
    if (fileSystem().size(t.file, &size) == 0) t.recordCount = countFromSize(t, size);
  }
  if (n >= 1 && n <= t.recordCount) {
    t.currentRecord = n;
    t.positioned = true;
    t.bufferValid = false;
    t.atEof = false;
    t.atBof = false;
  } else {
    setPhantom(t);
  }
  return true;
}

bool loadRecord(TableFile& t) {
  if (t.bufferValid) return true;
  if (!t.positioned) {
    t.record = t.blank;
    t.bufferValid = true;
    return true;
  }
  if (t.behindCount > 0 && t.currentRecord >= t.behindFirst &&
      t.currentRecord < t.behindFirst + t.behindCount) {
    // What the file is to hold there, without writing it first.
    const size_t from = static_cast<size_t>(t.currentRecord - t.behindFirst) * t.recordLength;
    t.record.assign(t.behind.begin() + static_cast<std::ptrdiff_t>(from),
                    t.behind.begin() + static_cast<std::ptrdiff_t>(from + t.recordLength));
    return recordLoaded(t);
  }
  if (knownBlank(t, t.currentRecord)) {
    // What the file holds there, without reading it.
    t.record = t.blank;
    return recordLoaded(t);
  }
  uint64_t at = recordOffset(t, t.currentRecord);
  t.record.resize(t.recordLength);
  size_t got = 0;
  int code = readBytes(t, at, t.record.data(), t.recordLength, &got);
  if (code || got != t.recordLength) {
    raiseReadError(t, code);
    return false;
  }
  return recordLoaded(t);
}

bool loadPeekedRecord(TableFile& t, const uint8_t* bytes) {
  if (t.bufferValid || !t.positioned) return loadRecord(t);
  t.record.assign(bytes, bytes + t.recordLength);
  return recordLoaded(t);
}

int64_t peekRecords(TableFile& t, int64_t first, int64_t count, uint8_t* out) {
  if (count <= 0 || first < 1 || first > t.recordCount || t.recordLength == 0) return 0;
  count = std::min(count, t.recordCount - first + 1);
  const uint64_t at = recordOffset(t, first);
  const size_t length = static_cast<size_t>(t.recordLength) * static_cast<size_t>(count);
  size_t got = 0;
  readBytes(t, at, out, length, &got);
  int64_t whole = static_cast<int64_t>(got / t.recordLength);
  // The deferred blanks, which the file ends before.
  while (whole < count && first + whole >= t.unwrittenFrom && first + whole < t.unwrittenTo) {
    std::memcpy(out + static_cast<size_t>(whole) * t.recordLength, t.blank.data(), t.recordLength);
    ++whole;
  }
  if (t.recordChanged && t.currentRecord >= first && t.currentRecord < first + whole)
    std::memcpy(out + static_cast<size_t>(t.currentRecord - first) * t.recordLength,
                t.record.data(), t.recordLength);
  return whole;
}

namespace {

// Whether the table may be written: not read-only, and not shared, where the
// error names what the change would need (a lock, or exclusive use).
bool writableAlone(const TableFile& t, GenCode sharedCode, int sharedSubCode) {
  if (t.readOnly) {
    raiseWriteNotAllowed();
    return false;
  }
  if (t.shared) {
    raiseHard(makeError("DBFNTX", sharedCode, sharedSubCode));
    return false;
  }
  return true;
}

}  // namespace

bool beginChange(TableFile& t) {
  // Records of a shared table are never locked by this system.
  if (!writableAlone(t, GenCode::kLockRequired, 1022)) return false;
  t.recordChanged = true;
  return true;
}

bool appendBlankRecord(TableFile& t) {
  if (!beginAppend(t)) return false;
  std::memcpy(t.record.data(), t.blank.data(), t.recordLength);
  return true;
}

bool appendRecordCopy(TableFile& target, TableFile& source) {
  if (!beginAppend(target)) return false;
  if (source.bufferValid) {
    std::memcpy(target.record.data(), source.record.data(), target.recordLength);
  } else {
    // Straight from the source's file window into the new record.
    uint64_t at = source.headerLength +
                  static_cast<uint64_t>(source.recordLength) * (source.currentRecord - 1);
    size_t got = 0;
    int code = readBytes(source, at, target.record.data(), source.recordLength, &got);
    if (code || got != source.recordLength) {
      // A record that did not come over whole stays, blank and marked deleted.
      std::memcpy(target.record.data(), target.blank.data(), target.recordLength);
      target.record[0] = dbf::kDeletedMark;
      target.deletedMark = true;
      raiseReadError(source, code);
      return false;
    }
  }
  target.deletedMark = target.record[0] == dbf::kDeletedMark;
  return true;
}

bool markDeleted(TableFile& t) {
  if (!loadRecord(t)) return false;
  if (!t.positioned) return true;
  if (!t.recordChanged && !beginChange(t)) return false;
  t.record[0] = dbf::kDeletedMark;
  t.deletedMark = true;
  return true;
}

bool compactTable(TableFile& t) {
  if (!writableAlone(t, GenCode::kExclusiveRequired, 1023)) return false;
  if (!writeBack(t)) return false;
  // The records that move go a run at a time: a run ends before a record
  // read, which always lies after it, so nothing read is waiting in it.
  std::vector<uint8_t> run;
  int64_t runFirst = 0;
  auto writeMoved = [&] {
    if (run.empty()) return true;
    size_t put = 0;
    int code = writeBytes(t, recordOffset(t, runFirst), run.data(), run.size(), &put);
    t.uncommitted = true;
    const bool whole = !code && put == run.size();
    run.clear();
    if (!whole) raiseWriteError(t, code);
    return whole;
  };
  int64_t out = 0;
  for (int64_t in = 1; in <= t.recordCount; ++in) {
    if (!moveToRecord(t, in) || !loadRecord(t)) return false;
    if (t.deletedMark) continue;
    ++out;
    if (out != in) {
      if (run.empty()) runFirst = out;
      run.insert(run.end(), t.record.begin(), t.record.end());
      if (run.size() + t.recordLength > recordBatchBytes() && !writeMoved()) return false;
    }
  }
  if (!writeMoved()) return false;
  if (out != t.recordCount) {
    t.recordCount = out;
    // The buffer holds a record that is gone now; the move below reloads.
    t.bufferValid = false;
    if (!writeHeader(t)) return false;
  }
  return moveToRecord(t, 1);
}

}  // namespace cosimat
