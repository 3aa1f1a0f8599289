// Runs of blank records appended a batch at a time, with the same table, file
// and errors as appending them one by one.
#pragma once

#include <cstdint>

#include "table/table_file.h"

namespace cosimat {

// n appends of a blank record, as n calls of appendBlankRecord leave the
// table, its file and its errors; the blanks are written a batch at a time.
// False when an append failed.
// defer: the blanks are not written now but when a write reaches past them
// or the header is written (the table's commit, its close), for a table whose
// records are filled afterwards in their order: each then reaches the file
// once. A write that fails meanwhile is met there; a close that fails keeps
// the records the file holds whole, as after any failed close. Without defer,
// and for a table that may not be written alone, the appends are written now.
bool appendBlankRecords(TableFile& t, int64_t n, bool defer = false);

}  // namespace cosimat
