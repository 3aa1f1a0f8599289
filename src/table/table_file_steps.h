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

inline int readBytes(TableFile& t, uint64_t offset, uint8_t* out, size_t n, size_t* got) {
  return readThroughCache(t.cache, t.file, offset, out, n, got);
}

// Where record r (from 1) starts in the file.
inline uint64_t recordOffset(const TableFile& t, int64_t r) {
  return t.headerLength + static_cast<uint64_t>(t.recordLength) * static_cast<uint64_t>(r - 1);
}

// Holds the disk writes of the file's bytes from offset on (kNoWriteHold:
// none), telling the file system when that changes.
inline void holdWritesFrom(TableFile& t, uint64_t offset) {
  if (offset == t.writeHold) return;
  t.writeHold = offset;
  fileSystem().holdWritesFrom(t.file, offset);
}

// The hold follows the blank run of a table that asked for it: blanks written
// over before the commit (coocc.dbf's, which buildCooccurrence fills) need
// not reach the disk at all, and others (cosine.dbf's) not while the disk is
// wanted for a table committed first.
inline void holdBlankRun(TableFile& t) {
  if (!t.holdBlanks) return;
  holdWritesFrom(t,
                 t.blankFrom < t.blankTo ? recordOffset(t, t.blankFrom) : FileSystem::kNoWriteHold);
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
  holdBlankRun(t);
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
  holdBlankRun(t);
}

inline int writeBytes(TableFile& t, uint64_t offset, const uint8_t* data, size_t n, size_t* put) {
  forgetBlanksUnder(t, offset, n);
  return writeThroughCache(t.cache, t.file, offset, data, n, put);
}

inline int truncateFile(TableFile& t, uint64_t length) {
  // Only the records wholly before the cut stay.
  if (t.blankFrom < t.blankTo && length < recordOffset(t, t.blankTo))
    t.blankTo = length < t.headerLength
                    ? 0
                    : 1 + static_cast<int64_t>((length - t.headerLength) / t.recordLength);
  holdBlankRun(t);
  return truncateThroughCache(t.cache, t.file, length);
}

}  // namespace cosimat
