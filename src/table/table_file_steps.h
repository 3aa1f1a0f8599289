// Steps shared by the sources of the table file (table_file.cpp, table_open.cpp,
// record_cursor.cpp, field_codec.cpp); the other modules use table_file.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "table/read_window.h"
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
  return readThroughWindow(t.cache, t.file, offset, out, n, got);
}

inline int writeBytes(TableFile& t, uint64_t offset, const uint8_t* data, size_t n, size_t* put) {
  return writeThroughWindow(t.cache, t.file, offset, data, n, put);
}

inline int truncateFile(TableFile& t, uint64_t length) {
  return truncateThroughWindow(t.cache, t.file, length);
}

}  // namespace cosimat
