// Steps shared by the sources of the table file (table_file.cpp, table_open.cpp,
// record_cursor.cpp, field_codec.cpp); the other modules use table_file.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "table/read_cache.h"
#include "table/table_file.h"

namespace cosimat {

// Raises an error that allows neither retry nor default: only the end of the
// run (or the handler's misuse) comes back from it.
void raiseHard(Error e);

void raiseWriteError(const TableFile& t, int osCode);
void raiseReadError(const TableFile& t, int osCode);
void raiseWriteNotAllowed();

// The whole records a file of that size holds after the header.
int64_t countFromSize(const TableFile& t, uint64_t size);

// Closes the file of a table that did not finish opening, or is closing.
void discard(TableFile& t);

// Where record r (from 1) starts in the file.
inline uint64_t recordOffset(const TableFile& t, int64_t r) {
  return t.headerLength + static_cast<uint64_t>(t.recordLength) * static_cast<uint64_t>(r - 1);
}

// Writes the records waiting behind (TableFile::behind) with one write,
// raising the table's write error when it fails (quiet: raising nothing);
// they then wait on, for the next write or the close to try again. True when
// nothing waits.
bool writeBehind(TableFile& t, bool quiet = false);

// The current record, changed in place or appended, joins the records
// waiting behind: in place when it is one of them, after them when it
// follows them and the batch has room; otherwise they are written first and
// it waits alone. False when that write failed (raised unless quiet): the
// record is not taken. Requires: an exclusive table, the current record
// between 1 and recordCount, whole in the buffer.
bool holdBehind(TableFile& t, bool quiet = false);

// Whether bytes offset to offset + n - 1 reach a record waiting behind.
inline bool reachesBehind(const TableFile& t, uint64_t offset, size_t n) {
  if (t.behindCount == 0) return false;
  const uint64_t start = recordOffset(t, t.behindFirst);
  const uint64_t end =
      start + static_cast<uint64_t>(t.recordLength) * static_cast<uint64_t>(t.behindCount);
  return offset + n > start && offset < end;
}

inline int readBytes(TableFile& t, uint64_t offset, uint8_t* out, size_t n, size_t* got) {
  if (reachesBehind(t, offset, n)) writeBehind(t);
  return readThroughCache(t.cache, t.file, offset, out, n, got);
}

// The records known blank that a write of n bytes at offset reaches are
// known no longer: those from the first it reaches on.
inline void forgetBlanksUnder(TableFile& t, uint64_t offset, size_t n) {
  if (t.blankFrom >= t.blankTo || n == 0) return;
  const uint64_t start = recordOffset(t, t.blankFrom), end = recordOffset(t, t.blankTo);
  if (offset + n <= start || offset >= end) return;
  if (offset <= start) {
    // The range goes on at the first record that starts after the write.
    const uint64_t after = offset + n - t.headerLength;
    t.blankFrom = 1 + static_cast<int64_t>((after + t.recordLength - 1) / t.recordLength);
  } else {
    t.blankTo = 1 + static_cast<int64_t>((offset - t.headerLength) / t.recordLength);
  }
}

// Records first to last - 1 were just written blank, whole.
inline void noteBlanksWritten(TableFile& t, int64_t first, int64_t last) {
  if (first >= last) return;
  if (t.blankFrom < t.blankTo && t.blankTo == first) {
    t.blankTo = last;
  } else {
    t.blankFrom = first;
    t.blankTo = last;
  }
}

// Whether record r is blank by what the table knows, without a read: written
// blank in its run, or deferred and not in the file yet.
inline bool knownBlank(const TableFile& t, int64_t r) {
  return (r >= t.blankFrom && r < t.blankTo) || (r >= t.unwrittenFrom && r < t.unwrittenTo);
}

// writeBytes of a write that reaches a deferred blank record: the deferred
// records that start before it go to the file first, blank, so that the file
// never has a gap; those the write covers are deferred no longer.
int writeOverDeferred(TableFile& t, uint64_t offset, const uint8_t* data, size_t n, size_t* put);

inline int writeBytes(TableFile& t, uint64_t offset, const uint8_t* data, size_t n, size_t* put) {
  if (t.behindCount > 0 && !writeBehind(t)) {
    *put = 0;
    return 0;
  }
  if (t.unwrittenFrom < t.unwrittenTo && offset + n > recordOffset(t, t.unwrittenFrom))
    return writeOverDeferred(t, offset, data, n, put);
  forgetBlanksUnder(t, offset, n);
  return writeThroughCache(t.cache, t.file, offset, data, n, put);
}

inline int truncateFile(TableFile& t, uint64_t length) {
  if (t.behindCount > 0 && !writeBehind(t)) return 0;
  // Only the records wholly before the cut stay.
  if (t.blankFrom < t.blankTo && length < recordOffset(t, t.blankTo))
    t.blankTo = length < t.headerLength
                    ? 0
                    : 1 + static_cast<int64_t>((length - t.headerLength) / t.recordLength);
  return truncateThroughCache(t.cache, t.file, length);
}

}  // namespace cosimat
