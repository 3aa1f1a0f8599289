// Runs of blank records appended a batch at a time, with the same table, file
// and errors as appending them one by one.
#pragma once

#include <cstdint>

#include "table/table_file.h"

namespace cosimat {

// n appends of a blank record, as n calls of appendBlankRecord leave the
// table, its file and its errors; the blanks are written a batch at a time.
// False when an append failed.
// holdBlanks: the blanks are held back from the disk until they are written
// over (a table filled before its commit) or released.
bool appendBlankRecords(TableFile& t, int64_t n, bool holdBlanks = false);

// Ends the hold on the blanks, which start for the disk at once: the table's
// commit finds them on their way.
void releaseHeldBlanks(TableFile& t);

}  // namespace cosimat
